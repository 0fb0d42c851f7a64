// The text console of the copiers (an 80x25 screen with a cursor and colour attributes)
// and the plain line output of the other programs. Columns and rows count from 1.
#pragma once

#include <cstdint>
#include <string>

constexpr int ScreenCols = 80;
constexpr int ScreenRows = 25;
constexpr uint8_t NormalAttr = 0x07;

void ConWrite(const char* text);
void ConWrite(const std::string& text);
void ConWriteChar(char c);
// A whole number right-aligned in a minimum width; a longer number takes what it needs.
void ConWriteInt(int64_t value, int width = 0);
// A real number with the given number of decimals.
void ConWriteReal(double value, int decimals);
void ConNewLine();
void ConWriteLine(const std::string& text);  // text, then a new line
void ConFlush();
void ConClearScreen();
void ConGotoXY(int col, int row);
int ConWhereY();
int ConWhereX();
void ConDeleteLine();
// XORs the attribute of `count` cells from (col, row) rightwards with `mask`.
void ConToggleAttr(int col, int row, int count, uint8_t mask);
// 80x25 colour text mode, screen cleared.
void ConSetTextMode();

// For tests and the `--screen` dump: the character and attribute of a cell.
uint8_t ConCharAt(int col, int row);
uint8_t ConAttrAt(int col, int row);
std::string ConRowText(int row);  // without trailing spaces, in UTF-8

// Makes all written text visible now (the terminal face draws at most every few
// milliseconds on ConFlush; before a key is read and at the end it draws at once).
void ConRenderNow();
// The status line (platform/progress.h) changed: drawn now in the terminal face.
void ConShowStatus();

// Set-up by StartMachine: the copiers' screen or plain lines. The screen is drawn in the
// terminal on standard output, or on the controlling terminal when output is piped and
// keys come from a terminal; output that is not a terminal gets the transcript. A terminal
// narrower than 80 columns, or one that cannot place the cursor, ends the program (exit 2). Finish
// writes the rest of the transcript, the
// `--screen` dump and gives the terminal back.
void ConsoleStart(bool screenMode, const char* program);
void ConsoleFinish();
// Tests: the transcript face writing into `sink` instead of standard output.
void ConsoleStartForTests(bool screenMode, std::string* sink);

// UTF-8 text of a code page 437 character.
const char* Cp437ToUtf8(uint8_t c);
