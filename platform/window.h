// The window that shows the graphics screen: 640x480 at the largest integer scale that fits
// the display, the mouse cursor drawn over the frame, and the window's mouse and keys as the
// game's input.
#pragma once

#include "platform/mouse.h"

// Opens the window; false when no display can be used.
bool WindowOpen();
void WindowShut();
bool WindowIsOpen();
// Shows the frame and the cursor when either has changed since they were last shown.
void WindowPresent();

// The window's mouse and keyboard.
InputDevice* WindowInputDevice();
