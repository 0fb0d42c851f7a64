// The game's main program: start-up checks, game after game, and the tally at the end.
#pragma once

#include <cstdint>

extern int16_t GamesWon;
extern int16_t GamesPlayed;
extern int16_t Turn;  // 1..10, also the board row of the guess being entered

// Reads the hint-mode option and checks for a VGA adapter and then a mouse driver; either
// missing ends the program with a message.
void StartUp();
// Board, one game, play-again prompt, for ever.
[[noreturn]] void MainLoop();
void PlayOneGame();
void FinishGame();
// Leaves graphics mode, prints the tally and ends the program.
[[noreturn]] void ExitSequence();
