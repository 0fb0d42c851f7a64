#include "platform/console.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/machine.h"
#include "platform/terminal.h"

namespace {

constexpr uint8_t Bell = 0x07;
constexpr auto RenderInterval = std::chrono::milliseconds(20);

enum class Face { Lines, Transcript, Terminal };

Face Mode = Face::Lines;
std::string* Sink = nullptr;  // tests: transcript into a string
bool Started = false;

uint8_t Chars[ScreenRows][ScreenCols];
uint8_t Attrs[ScreenRows][ScreenCols];
int CurCol = 1;
int CurRow = 1;

// Terminal face: what the terminal shows, and which rows may differ from it.
uint8_t ShownChars[ScreenRows][ScreenCols];
uint8_t ShownAttrs[ScreenRows][ScreenCols];
bool RowDirty[ScreenRows];
std::chrono::steady_clock::time_point LastRender;

const char* const Cp437[256] = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",  "►",  "◄", "↕",
    "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼", " ", "!", "\"", "#",  "$", "%",
    "&", "'", "(", ")", "*", "+", ",", "-", ".", "/", "0", "1", "2", "3", "4", "5",  "6",  "7", "8",
    "9", ":", ";", "<", "=", ">", "?", "@", "A", "B", "C", "D", "E", "F", "G", "H",  "I",  "J", "K",
    "L", "M", "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "[",  "\\", "]", "^",
    "_", "`", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n",  "o",  "p", "q",
    "r", "s", "t", "u", "v", "w", "x", "y", "z", "{", "|", "}", "~", "⌂", "Ç", "ü",  "é",  "â", "ä",
    "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å", "É", "æ", "Æ", "ô", "ö",  "ò",  "û", "ù",
    "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ", "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º",  "¿",  "⌐", "¬",
    "½", "¼", "¡", "«", "»", "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║",  "╗",  "╝", "╜",
    "╛", "┐", "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═",  "╬",  "╧", "╨",
    "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀", "α",  "ß",  "Γ", "π",
    "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩", "≡", "±", "≥", "≤",  "⌠",  "⌡", "÷",
    "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", " ",
};

void Emit(const std::string& s) {
  if (Sink) {
    *Sink += s;
  } else {
    std::fwrite(s.data(), 1, s.size(), stdout);
  }
}

std::string RowUtf8(int r) {  // r 0-based, trailing spaces removed
  int end = ScreenCols;
  while (end > 0 && Chars[r][end - 1] == ' ') end--;
  std::string s;
  for (int c = 0; c < end; c++) s += Cp437[Chars[r][c]];
  return s;
}

bool RowBlank(int r) {
  for (int c = 0; c < ScreenCols; c++)
    if (Chars[r][c] != ' ') return false;
  return true;
}

void BlankRow(int r) {
  std::memset(Chars[r], ' ', ScreenCols);
  std::memset(Attrs[r], NormalAttr, ScreenCols);
  RowDirty[r] = true;
}

// The transcript receives the rows from the top down to the last one that is not blank.
void EmitScreenRows() {
  int last = ScreenRows - 1;
  while (last >= 0 && RowBlank(last)) last--;
  for (int r = 0; r <= last; r++) Emit(RowUtf8(r) + "\n");
}

void ScrollUp() {
  if (Mode == Face::Transcript) Emit(RowUtf8(0) + "\n");
  std::memmove(Chars[0], Chars[1], sizeof Chars - sizeof Chars[0]);
  std::memmove(Attrs[0], Attrs[1], sizeof Attrs - sizeof Attrs[0]);
  BlankRow(ScreenRows - 1);
  for (bool& d : RowDirty) d = true;
}

void LineFeed() {
  CurCol = 1;
  if (CurRow == ScreenRows)
    ScrollUp();
  else
    CurRow++;
}

void PutChar(uint8_t ch) {
  if (ch == Bell) {
    if (Mode == Face::Terminal) Emit("\a");
    return;
  }
  Chars[CurRow - 1][CurCol - 1] = ch;
  Attrs[CurRow - 1][CurCol - 1] = NormalAttr;
  RowDirty[CurRow - 1] = true;
  if (++CurCol > ScreenCols) LineFeed();
}

// Terminal colours: PC colour numbers to the ANSI order.
const int AnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

std::string Sgr(uint8_t attr) {
  if (attr == NormalAttr) return "\x1b[0m";
  int fg = attr & 7;
  int bg = (attr >> 4) & 7;
  char buf[32];
  std::snprintf(buf, sizeof buf, "\x1b[0;%d;%dm", (attr & 8 ? 90 : 30) + AnsiColour[fg],
                40 + AnsiColour[bg]);
  return buf;
}

void Render() {
  std::string out;
  int attr = -1;
  for (int r = 0; r < ScreenRows; r++) {
    if (!RowDirty[r]) continue;
    RowDirty[r] = false;
    if (std::memcmp(Chars[r], ShownChars[r], ScreenCols) == 0 &&
        std::memcmp(Attrs[r], ShownAttrs[r], ScreenCols) == 0)
      continue;
    char pos[24];
    std::snprintf(pos, sizeof pos, "\x1b[%d;1H", r + 1);
    out += pos;
    for (int c = 0; c < ScreenCols; c++) {
      if (Attrs[r][c] != attr) {
        attr = Attrs[r][c];
        out += Sgr(static_cast<uint8_t>(attr));
      }
      out += Cp437[Chars[r][c]];
    }
    std::memcpy(ShownChars[r], Chars[r], ScreenCols);
    std::memcpy(ShownAttrs[r], Attrs[r], ScreenCols);
  }
  if (attr != -1) out += "\x1b[0m";
  char pos[24];
  std::snprintf(pos, sizeof pos, "\x1b[%d;%dH", CurRow, CurCol > ScreenCols ? ScreenCols : CurCol);
  out += pos;
  Emit(out);
  std::fflush(stdout);
  LastRender = std::chrono::steady_clock::now();
}

void WriteScreenDump(const std::string& path) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) {
    std::fprintf(stderr, "--screen: cannot write '%s'\n", path.c_str());
    return;
  }
  for (int r = 0; r < ScreenRows; r++) f << RowUtf8(r) << "\n";
  f << "attributes\n";
  static const char hex[] = "0123456789ABCDEF";
  for (int r = 0; r < ScreenRows; r++) {
    std::string line;
    for (int c = 0; c < ScreenCols; c++) {
      line += hex[Attrs[r][c] >> 4];
      line += hex[Attrs[r][c] & 15];
    }
    f << line << "\n";
  }
}

void ResetScreen() {
  for (int r = 0; r < ScreenRows; r++) BlankRow(r);
  CurCol = CurRow = 1;
}

}  // namespace

const char* Cp437ToUtf8(uint8_t c) {
  return Cp437[c];
}

void ConsoleStart(bool screenMode) {
  Sink = nullptr;
  Mode = !screenMode ? Face::Lines : isatty(1) ? Face::Terminal : Face::Transcript;
  ResetScreen();
  Started = true;
  if (Mode == Face::Terminal) {
    std::memset(ShownChars, 0, sizeof ShownChars);
    Emit("\x1b[0m\x1b[2J\x1b[H");
    // Given back with normal attributes, the cursor shown, below the screen.
    TerminalSetOutputRestore("\x1b[0m\x1b[?25h\x1b[26;1H\n");
  }
}

void ConsoleStartForTests(bool screenMode, std::string* sink) {
  Mode = screenMode ? Face::Transcript : Face::Lines;
  Sink = sink;
  ResetScreen();
  Started = true;
}

void ConsoleFinish() {
  if (!Started) return;
  Started = false;
  if (Mode == Face::Transcript) EmitScreenRows();
  if (Mode == Face::Terminal) {
    Render();
    // Leave the terminal's cursor on the line below the last used one.
    int last = ScreenRows;
    while (last > CurRow && RowBlank(last - 1)) last--;
    char pos[48];
    std::snprintf(pos, sizeof pos, "\x1b[0m\x1b[%d;1H\n", last);
    TerminalSetOutputRestore(pos);
  }
  TerminalRestore();
  std::fflush(stdout);
  if (Mode != Face::Lines && !Machine().ScreenFile.empty()) WriteScreenDump(Machine().ScreenFile);
}

void ConWrite(const char* text) {
  if (Mode == Face::Lines) {
    Emit(text);
    return;
  }
  for (const char* p = text; *p; p++) PutChar(static_cast<uint8_t>(*p));
}

void ConWrite(const std::string& text) {
  ConWrite(text.c_str());
}

void ConWriteChar(char c) {
  char s[2] = {c, 0};
  if (Mode == Face::Lines) {
    Emit(std::string(1, c));
    return;
  }
  ConWrite(s);
}

void ConWriteInt(int64_t value, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%*lld", width, static_cast<long long>(value));
  ConWrite(buf);
}

void ConWriteReal(double value, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  ConWrite(buf);
}

void ConNewLine() {
  if (Mode == Face::Lines) {
    Emit("\n");
    return;
  }
  LineFeed();
}

void ConWriteLine(const std::string& text) {
  ConWrite(text);
  ConNewLine();
}

void ConFlush() {
  if (Mode == Face::Terminal) {
    if (std::chrono::steady_clock::now() - LastRender >= RenderInterval) Render();
  } else if (!Sink) {
    std::fflush(stdout);
  }
}

void ConRenderNow() {
  if (Mode == Face::Terminal)
    Render();
  else if (!Sink)
    std::fflush(stdout);
}

void ConClearScreen() {
  if (Mode == Face::Lines) return;
  if (Mode == Face::Transcript) EmitScreenRows();
  ResetScreen();
}

void ConSetTextMode() {
  ConClearScreen();
}

void ConGotoXY(int col, int row) {
  if (col < 1) col = 1;
  if (col > ScreenCols) col = ScreenCols;
  if (row < 1) row = 1;
  if (row > ScreenRows) row = ScreenRows;
  CurCol = col;
  CurRow = row;
}

int ConWhereY() {
  return CurRow;
}
int ConWhereX() {
  return CurCol;
}

void ConDeleteLine() {
  if (Mode == Face::Lines) return;
  int r = CurRow - 1;
  std::memmove(Chars[r], Chars[r + 1], static_cast<size_t>(ScreenRows - 1 - r) * ScreenCols);
  std::memmove(Attrs[r], Attrs[r + 1], static_cast<size_t>(ScreenRows - 1 - r) * ScreenCols);
  BlankRow(ScreenRows - 1);
  for (int i = r; i < ScreenRows; i++) RowDirty[i] = true;
}

void ConToggleAttr(int col, int row, int count, uint8_t mask) {
  if (row < 1 || row > ScreenRows) return;
  for (int i = 0; i < count; i++) {
    int c = col + i;
    if (c < 1 || c > ScreenCols) continue;
    Attrs[row - 1][c - 1] ^= mask;
  }
  RowDirty[row - 1] = true;
}

uint8_t ConCharAt(int col, int row) {
  return Chars[row - 1][col - 1];
}
uint8_t ConAttrAt(int col, int row) {
  return Attrs[row - 1][col - 1];
}
std::string ConRowText(int row) {
  return RowUtf8(row - 1);
}
