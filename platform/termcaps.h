// What the user's terminal can do, from its terminfo entry: cursor addressing, colours,
// clearing, the title, and its size. The console's terminal face builds its output from
// these strings instead of assuming one terminal's escape codes.
#pragma once

#include <cstdint>
#include <string>

// Loads the entry of $TERM for the terminal on `fd`. False, with the reason, when there
// is none or it cannot place the cursor.
bool LoadTermCaps(int fd, std::string& why);
// The terminal's size now (the kernel's idea first, then the entry's).
void TermSize(int fd, int& cols, int& rows);

std::string CapGoto(int row, int col);  // 0-based
// A PC text attribute: colours (bright foreground by the terminal's 16 colours or bold),
// or with `mono` reverse video for anything but light grey on black.
std::string CapAttr(uint8_t attr, bool mono);
std::string CapNormal();      // attributes off
std::string CapClearEol();    // from the cursor to the end of its line
std::string CapClearBelow();  // from the cursor to the end of the screen
std::string CapShowCursor();
std::string CapBell();
// The title (the terminal's status line); empty when it has none.
bool CapHasTitle();
std::string CapTitle(const std::string& text);
