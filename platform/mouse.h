// The mouse driver of the emulated PC, with the four services the game uses: reset and
// detect (0), show cursor (1), hide cursor (2) and button release information (6).
// Positions are screen pixels of the 640x480 graphics screen.
#pragma once

#include <cstdint>

#include "platform/keyboard.h"

// Service 0: resets the driver (cursor hidden, in the middle of the screen, no buttons
// counted, range the whole 640x480 screen). Returns 0 when there is no mouse driver, else
// FFFFh.
uint16_t MouseReset();
// Service 1 and 2: the driver's cursor level; the cursor shows while it is 0.
void MouseShowCursor();
void MouseHideCursor();

// Service 6 for `button` (0 the left, 1 the right).
struct MouseReleaseInfo {
  uint16_t Buttons;   // bit 0: left button down now, bit 1: right
  uint16_t Releases;  // releases of `button` since the previous query for it (then cleared)
  int16_t X;          // position of the last of those releases
  int16_t Y;
};
MouseReleaseInfo MouseButtonReleases(int button);

bool MouseDriverPresent();
bool MouseCursorShown();
void MousePosition(int& x, int& y);

// What the input devices hand to the driver; positions are clamped to the screen.
void MouseFeedMove(int x, int y);
void MouseFeedPress(int button, int x, int y);
void MouseFeedRelease(int button, int x, int y);

// Where the game's mouse actions and keys come from: the window, a script of events, or
// standard input with no mouse. Also the keyboard's key source while it is installed.
struct InputDevice : KeySource {
  // Called by each query of the driver before it answers: hands pending mouse actions to
  // the driver. A poll that finds nothing waits briefly for input, so that busy polling
  // does not spin a processor.
  virtual void PollMouse() = 0;
  // True once the input is over: the window was closed, the script or standard input used up.
  virtual bool Closed() = 0;
  // Throws away mouse releases until the mouse has been still for a moment (a real mouse
  // only; scripted input has no time in it).
  virtual void Settle() {}
};

// Installs `device` as the mouse's and the keyboard's source (nullptr: none).
void SetInputDevice(InputDevice* device);
InputDevice* CurrentInputDevice();

// True once the player has closed the game's window; for scripted input and standard
// input, once that input has been used up.
bool WindowClosed();

// Waits, in the same manner as a query, until the mouse has been still for a moment,
// throwing away the releases seen meanwhile.
void MouseSettle();
