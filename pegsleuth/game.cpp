/*
 * Runs the program from its hardware checks through game after game to the closing score. StartUp
 * has to succeed before MainLoop, which has no exit of its own: the program ends through
 * EndProgram, as in ExitSequence. Turn and the two counters are shared state that outlives a
 * single call.
 */
#include "pegsleuth/game.h"

#include <cctype>
#include <string>

#include "pegsleuth/board.h"
#include "pegsleuth/input.h"
#include "pegsleuth/logic.h"
#include "platform/console.h"
#include "platform/graphics.h"
#include "platform/machine.h"
#include "platform/mouse.h"

int16_t GamesWon = 0;
int16_t GamesPlayed = 0;
int16_t Turn = 1;

namespace {

[[noreturn]] void RefuseToStart(const char* first, const char* second) {
  GfxRestoreMode();
  ConSetTextMode();
  ConNewLine();
  ConWriteLine(first);
  if (second) ConWriteLine(second);
  EndProgram(0);
}

}  // namespace

void StartUp() {
  const std::string first = ParamStr(1);
  // Only the first letter counts, in either case, so "h" and "Hint" both turn the mode on; a
  // missing argument turns it off.
  HintMode = !first.empty() && std::toupper(static_cast<unsigned char>(first[0])) == 'H';
  ClickX = 0;
  ClickY = 0;
  GamesWon = 0;
  GamesPlayed = 0;
  GfxRegisterBuiltInDriver();
  GfxAdapter adapter = GfxAdapter::None;
  if (GfxInitAutoDetect(adapter, "") != GfxOk || adapter != GfxAdapter::Vga)
    RefuseToStart("Could not detect a VGA video adapter!  PegsSleuth",
                  "requires at least a VGA graphics adapter to play.");
  GfxSetMode(VgaHiMode);
  // After the mode switch, so that the driver's range is the 640x480 screen.
  if (MouseReset() == 0)
    RefuseToStart("Could not detect a mouse driver!  PegsSleuth requires a mouse to play.",
                  nullptr);
}

void MainLoop() {
  for (;;) {
    DrawBoard();
    MouseShowCursor();
    PlayOneGame();
    FinishGame();
  }
}

void PlayOneGame() {
  NewGameSetup();
  // The loop ends only by the return below, which leaves Turn at the last guess made.
  for (Turn = 1;; Turn++) {
    EnterGuess(Turn);
    EvaluateGuess();
    DrawAnalysis(Turn);
    const bool won = GuessWon();  // tested before the turn limit: a tenth-guess win counts
    if (won) GamesWon++;
    if (won || Turn == TurnCount) {
      MouseHideCursor();
      ShowResult(won);
      MouseShowCursor();
      return;
    }
  }
}

void FinishGame() {
  // Counted before the question is asked, so a program ended from the prompt reports this game
  // too.
  GamesPlayed++;
  MouseHideCursor();
  DrawPlayAgainPrompt();
  MouseShowCursor();
  AskPlayAgain();
}

// The text mode has to be back before the score is written to the console.
void ExitSequence() {
  MouseHideCursor();
  GfxRestoreMode();
  ConSetTextMode();
  ConNewLine();
  ConWriteLine("You won " + std::to_string(GamesWon) + " out of " + std::to_string(GamesPlayed) +
               " game(s).");
  ConWriteLine("Thank you for playing PegSleuth.");
  EndProgram(0);
}
