/*
 * Turns key presses and mouse releases into the pegs of Guess and into the answer to the
 * play-again prompt. EnterGuess alternates between a wait, which leaves one key or click in
 * LastKey, Clicked, ClickX and ClickY, and a step that acts on it, until a full row is accepted.
 * In hint mode the proposal is fed through LastKey as digits, so proposed and typed pegs take the
 * same path. PlacedCount doubles as the next free position.
 */
#include "pegsleuth/input.h"

#include <cctype>

#include "pegsleuth/board.h"
#include "pegsleuth/game.h"
#include "pegsleuth/logic.h"
#include "platform/graphics.h"
#include "platform/keyboard.h"
#include "platform/mouse.h"

bool Clicked = false;
int16_t ClickX = 0;
int16_t ClickY = 0;
int16_t PlacedCount = 0;

namespace {

char LastKey = 0;  // 0: none
bool Accepted = false;

// 29.5 squared is 870.25, so 870 is the largest whole sum that still counts; 30 pixels straight
// out gives 900 and misses.
constexpr int DiscHitLimit = 870;  // dx^2 + dy^2 for a distance that rounds to 29

bool GuessCommandKey(int key) {
  return key == KeyBackspace || key == KeyEnter || key == KeyEsc || (key >= '1' && key <= '6');
}

bool PromptCommandKey(int key) {
  return key == 'Y' || key == 'N';
}

// Reads the waiting key, upper-cased; a key outside the wait's command set is thrown away.
void ReadCommandKey(bool (*commandKey)(int)) {
  int key = ReadKey();
  if (key == 0) {
    ReadKey();  // the scan code of a function or cursor key
    return;
  }
  key = std::toupper(key);
  if (commandKey(key)) LastKey = static_cast<char>(key);
}

void PlaceColour(int colour, int r) {
  if (PlacedCount >= 4) return;
  Guess.Peg[PlacedCount] = static_cast<uint8_t>(colour);
  DrawPlacedPeg(colour, PlacedCount, r);
  PlacedCount++;
}

void TakeBack(int r) {
  if (PlacedCount <= 0) return;
  // PlacedCount is one past the last peg, so it names the peg to erase only after the decrement.
  PlacedCount--;
  ErasePeg(PlacedCount, r);
}

// The palette disc within reach of (x, y), as a colour number, or 0.
int PaletteHit(int x, int y) {
  for (int row = 0; row < 2; row++)
    for (int column = 0; column < 3; column++) {
      const int dx = x - DiscX(column);
      const int dy = y - DiscY(row);
      // Row 1, column 0 gives 3 * 1 + 0 + 1 = 4.
      if (dx * dx + dy * dy <= DiscHitLimit) return 3 * row + column + 1;
    }
  return 0;
}

void WaitForGuessInput() {
  do {
    if (WindowClosed()) ExitSequence();
    LastKey = 0;
    Clicked = false;
    // The mouse is left unread while a proposal is typed in, so clicks cannot mix with its pegs.
    if (!ProposalActive) PollMouse();
    if (ProposalActive) {
      const int colour = NextProposalColour(PlacedCount);
      if (colour != 0) LastKey = static_cast<char>('0' + colour);
    }
    // Not an else: with four pegs placed the call above ends the proposal, and the same pass goes
    // on to the keyboard.
    if (!ProposalActive && KeyWaiting()) ReadCommandKey(GuessCommandKey);
  } while (!Clicked && LastKey == 0);
}

void ActOnGuessKey(int r) {
  switch (LastKey) {
    case KeyEsc:
      // Does not return, so this case cannot run into the next.
      ExitSequence();
    case KeyEnter:
      if (PlacedCount == 4) Accepted = true;
      return;
    case KeyBackspace:
      TakeBack(r);
      return;
    default:
      PlaceColour(LastKey - '0', r);
  }
}

void ActOnGuessClick(int r) {
  const int x = ClickX;
  const int y = ClickY;
  if (x <= 15 || x >= 280) return;
  if (y > 28 && y < 168 && PlacedCount < 4) {
    const int colour = PaletteHit(x, y);
    if (colour != 0) PlaceColour(colour, r);
  }
  // The y bands of the controls do not overlap, so one click acts on one control at most.
  if (y > 255 && y < 305 && PlacedCount > 0) TakeBack(r);
  if (y > 190 && y < 240 && PlacedCount == 4) Accepted = true;
  if (y > 320 && y < 370) ExitSequence();
}

}  // namespace

void PollMouse() {
  const MouseReleaseInfo info = MouseButtonReleases(0);
  Clicked = false;
  if (!(info.Buttons & 1) && info.Releases > 0) {
    ClickX = info.X;
    ClickY = info.Y;
    Clicked = true;
  }
}

void EnterGuess(int r) {
  ProposalActive = HintMode;
  GfxSetColour(White);
  PlacedCount = 0;
  Accepted = false;
  while (!Accepted) {
    WaitForGuessInput();
    if (LastKey != 0)
      ActOnGuessKey(r);  // a click from the same pass is lost
    else
      ActOnGuessClick(r);
  }
  GfxSetColour(White);
}

void AskPlayAgain() {
  for (;;) {
    do {
      if (WindowClosed()) ExitSequence();
      LastKey = 0;
      PollMouse();
      if (KeyWaiting()) ReadCommandKey(PromptCommandKey);
    } while (!Clicked && LastKey != 'Y' && LastKey != 'N');
    // Keys are tested before the click position, so a key wins over a click from the same pass.
    if (LastKey == 'N') ExitSequence();
    if (LastKey == 'Y') return;
    if (ClickY > 340 && ClickY < 390) {
      if (ClickX > 15 && ClickX < 135) {
        // Throw away further releases, such as the second half of a double click.
        do PollMouse();
        while (Clicked);
        MouseSettle();
        return;
      }
      if (ClickX > 160 && ClickX < 280) ExitSequence();
    }
  }
}
