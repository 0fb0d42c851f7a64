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

// For input that does not come from the window (a script): takes the window's events without
// acting on its mouse or keys, and shows the frame.
void WindowRefresh();
// True once the player has asked to close the window.
bool WindowCloseRequested();

// The window's mouse and keyboard.
InputDevice* WindowInputDevice();
