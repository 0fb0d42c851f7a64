/*
 * Keeps the driver's state in file-level variables: the feed functions write positions and
 * buttons, and the queries read them back. A release query polls the installed device first, so
 * input fed during that poll is part of its answer. Feeds are recorded even while no driver is
 * present.
 */
#include "platform/mouse.h"

#include <algorithm>

#include "platform/graphics.h"
#include "platform/machine.h"

namespace {

constexpr int Buttons = 2;

struct ButtonState {
  bool Down = false;
  uint16_t Releases = 0;
  int ReleaseX = 0;
  int ReleaseY = 0;
};

bool Present = false;  // a reset found the driver
// Hides nest: two hides from 0 give -2, and two shows are needed to return.
int CursorLevel = -1;  // shown at 0
int PosX = GfxWidth / 2;
int PosY = GfxHeight / 2;
ButtonState State[Buttons];
InputDevice* Device = nullptr;

void Clamp(int& x, int& y) {
  x = std::clamp(x, 0, GfxWidth - 1);
  y = std::clamp(y, 0, GfxHeight - 1);
}

}  // namespace

uint16_t MouseReset() {
  Present = !Machine().NoMouse;
  CursorLevel = -1;
  PosX = GfxWidth / 2;
  PosY = GfxHeight / 2;
  for (auto& b : State) b = ButtonState{};
  return Present ? 0xFFFF : 0;
}

void MouseShowCursor() {
  // Stopping at 0 means surplus shows cannot cancel a later hide.
  if (Present && CursorLevel < 0) CursorLevel++;
}

void MouseHideCursor() {
  if (Present) CursorLevel--;
}

MouseReleaseInfo MouseButtonReleases(int button) {
  MouseReleaseInfo info{0, 0, 0, 0};
  if (!Present || button < 0 || button >= Buttons) return info;
  // Must precede the reads of State below, which the poll may change.
  if (Device) Device->PollMouse();
  for (int i = 0; i < Buttons; i++)
    if (State[i].Down) info.Buttons |= static_cast<uint16_t>(1 << i);
  ButtonState& b = State[button];
  info.Releases = b.Releases;
  info.X = static_cast<int16_t>(b.ReleaseX);
  info.Y = static_cast<int16_t>(b.ReleaseY);
  // Only this button's count is cleared; its release position stays for later queries.
  b.Releases = 0;
  return info;
}

bool MouseDriverPresent() {
  return Present;
}
bool MouseCursorShown() {
  return Present && CursorLevel == 0;
}

void MousePosition(int& x, int& y) {
  x = PosX;
  y = PosY;
}

void MouseFeedMove(int x, int y) {
  Clamp(x, y);
  PosX = x;
  PosY = y;
}

void MouseFeedPress(int button, int x, int y) {
  MouseFeedMove(x, y);
  if (button >= 0 && button < Buttons) State[button].Down = true;
}

void MouseFeedRelease(int button, int x, int y) {
  MouseFeedMove(x, y);
  if (button < 0 || button >= Buttons) return;
  ButtonState& b = State[button];
  b.Down = false;
  // Saturates, since wrapping to 0 would read as no releases.
  if (b.Releases < 0xFFFF) b.Releases++;
  // Takes the clamped position: a release at x = 700 is stored as 639.
  b.ReleaseX = PosX;
  b.ReleaseY = PosY;
}

void SetInputDevice(InputDevice* device) {
  // Only the pointer is kept, so the device must outlive its installation.
  Device = device;
  SetKeySource(device);
}

InputDevice* CurrentInputDevice() {
  return Device;
}

bool WindowClosed() {
  return Device && Device->Closed();
}

void MouseSettle() {
  if (Device) Device->Settle();
}
