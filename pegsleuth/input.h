// The player's mouse clicks and key presses: guess entry, once a turn, and the play-again
// prompt. Both waits poll the mouse driver and the keyboard.
#pragma once

#include <cstdint>

// Click state, replaced by every poll of the mouse.
extern bool Clicked;
extern int16_t ClickX;
extern int16_t ClickY;
// Pegs placed in the guess being entered (0..4).
extern int16_t PlacedCount;

// One query of the driver: a click is a completed press and release, reported once.
void PollMouse();

// Collects a complete guess in row r into Guess and returns once the player accepts it.
// QUIT and Esc leave through the exit sequence.
void EnterGuess(int r);

// Returns when the player chose YES; NO leaves through the exit sequence.
void AskPlayAgain();
