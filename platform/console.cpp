#include "platform/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>

#include "platform/machine.h"
#include "platform/progress.h"
#include "platform/termcaps.h"
#include "platform/terminal.h"

namespace {

constexpr uint8_t Bell = 0x07;
constexpr auto RenderInterval = std::chrono::milliseconds(20);
// Rows that left the screen, kept to draw them above it again after a resize or `fg`.
constexpr size_t HistoryRows = 256;

enum class Face { Lines, Screen };

Face Mode = Face::Lines;
bool Script = false;          // the transcript goes to standard output (or the test sink)
bool Draw = false;            // the screen is drawn in a terminal
std::string* Sink = nullptr;  // tests: transcript into a string
bool Started = false;

uint8_t Chars[ScreenRows][ScreenCols];
uint8_t Attrs[ScreenRows][ScreenCols];
int CurCol = 1;
int CurRow = 1;

// ---- the terminal face ----
struct Row {
  uint8_t C[ScreenCols];
  uint8_t A[ScreenCols];
};
FILE* DrawOut = nullptr;  // standard output, or the controlling terminal
int DrawFd = -1;
bool Mono = false;         // NO_COLOR: reverse video instead of colours
std::deque<Row> Departed;  // rows that scrolled off, not yet drawn above the screen
std::deque<Row> History;   // rows drawn above the screen, newest last
int TermCols = ScreenCols;
int TermRows = ScreenRows;
int Top = 0;      // terminal row (0-based) of the first screen row shown
int ViewTop = 0;  // the first screen row shown: above 0 only in a terminal of fewer rows
int ViewRows = ScreenRows;
bool StatusRow = false;  // a terminal row to spare below the screen
// What the terminal shows: view row v is on terminal row Top + v.
uint8_t ShownChars[ScreenRows][ScreenCols];
uint8_t ShownAttrs[ScreenRows][ScreenCols];
bool ShownOk[ScreenRows];
bool StatusOk = false;
std::string StatusShown;
std::string TitleShown;
bool TitleUsed = false;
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

void Out(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), DrawOut);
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
}

int LastNonBlankRow() {  // 0-based, -1 for a blank screen
  int last = ScreenRows - 1;
  while (last >= 0 && RowBlank(last)) last--;
  return last;
}

// The transcript receives the rows from the top down to the last one that is not blank.
void EmitScreenRows() {
  int last = LastNonBlankRow();
  for (int r = 0; r <= last; r++) Emit(RowUtf8(r) + "\n");
}

void ScrollUp() {
  if (Script) Emit(RowUtf8(0) + "\n");
  if (Draw) {
    Row gone;
    std::memcpy(gone.C, Chars[0], ScreenCols);
    std::memcpy(gone.A, Attrs[0], ScreenCols);
    Departed.push_back(gone);
  }
  std::memmove(Chars[0], Chars[1], sizeof Chars - sizeof Chars[0]);
  std::memmove(Attrs[0], Attrs[1], sizeof Attrs - sizeof Attrs[0]);
  BlankRow(ScreenRows - 1);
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
    if (Draw) Out(CapBell());
    return;
  }
  Chars[CurRow - 1][CurCol - 1] = ch;
  Attrs[CurRow - 1][CurCol - 1] = NormalAttr;
  if (++CurCol > ScreenCols) LineFeed();
}

// One row's cells as the terminal draws them, cut at its width, the rest of its line cleared.
std::string RowCells(const uint8_t* chars, const uint8_t* attrs) {
  std::string out = CapNormal();
  int attr = NormalAttr;
  int cols = TermCols < ScreenCols ? TermCols : ScreenCols;
  for (int c = 0; c < cols; c++) {
    if (attrs[c] != attr) {
      attr = attrs[c];
      out += CapAttr(static_cast<uint8_t>(attr), Mono);
    }
    out += Cp437[chars[c]];
  }
  out += CapNormal();
  if (TermCols > ScreenCols) out += CapClearEol();
  return out;
}

// Areas of the terminal: the screen's view, then the status line when there is room.
int AreaRows() {
  return ViewRows + (StatusRow ? 1 : 0);
}

// A row that scrolled off the screen goes above it: written on the screen's first terminal
// row, which then moves up by one, either because the screen moves down into free rows or
// because the terminal scrolls it into its scrollback.
void PutAbove(std::string& out, const Row& r) {
  out += CapGoto(Top, 0) + RowCells(r.C, r.A);
  if (TermRows > ScreenRows && Top + AreaRows() < TermRows) {
    Top++;
  } else {
    out += CapGoto(TermRows - 1, 0) + "\n";
  }
  // The terminal's rows moved up by one against the screen's: so does what they show.
  std::memmove(ShownChars[0], ShownChars[1], sizeof ShownChars - sizeof ShownChars[0]);
  std::memmove(ShownAttrs[0], ShownAttrs[1], sizeof ShownAttrs - sizeof ShownAttrs[0]);
  std::memmove(ShownOk, ShownOk + 1, sizeof ShownOk - sizeof ShownOk[0]);
  ShownOk[ViewRows - 1] = false;
  StatusOk = false;
  History.push_back(r);
  if (History.size() > HistoryRows) History.pop_front();
}

void MeasureTerminal() {
  TermSize(DrawFd, TermCols, TermRows);
  if (TermRows < 1) TermRows = 1;
  ViewRows = TermRows < ScreenRows ? TermRows : ScreenRows;
  StatusRow = TermRows > ScreenRows;
  if (ViewTop > ScreenRows - ViewRows) ViewTop = ScreenRows - ViewRows;
}

// Everything again: after a resize, after `fg`. The rows kept above the screen are drawn
// again as far as they fit.
void FullRedraw(std::string& out) {
  MeasureTerminal();
  int room = TermRows - AreaRows();
  if (Top > room) Top = room > 0 ? room : 0;
  if (static_cast<size_t>(Top) > History.size()) Top = static_cast<int>(History.size());
  out += CapNormal() + CapGoto(0, 0) + CapClearBelow();
  for (int i = 0; i < Top; i++) {
    const Row& r = History[History.size() - static_cast<size_t>(Top) + static_cast<size_t>(i)];
    out += CapGoto(i, 0) + RowCells(r.C, r.A);
  }
  for (bool& ok : ShownOk) ok = false;
  StatusOk = false;
}

std::string Clip(const std::string& s, int width) {
  // The status text is ASCII: cut at the width, leaving the last column free.
  return static_cast<int>(s.size()) < width ? s : s.substr(0, width > 1 ? width - 1 : 0);
}

// Where the cursor goes when the terminal is given back: below the screen.
void UpdateRestore() {
  int below = Top + ViewRows;
  std::string text = CapNormal() + CapShowCursor();
  if (below < TermRows)
    text += CapGoto(below, 0) + CapClearEol();
  else
    text += CapGoto(TermRows - 1, 0) + "\n";
  TerminalSetOutputRestore(DrawFd, text.c_str());
}

void Render() {
  if (!Draw) return;
  std::string out;
  if (TerminalTakeRedraw()) FullRedraw(out);
  while (!Departed.empty()) {
    PutAbove(out, Departed.front());
    Departed.pop_front();
  }
  // The view holds the cursor's row.
  int cur = CurRow - 1;
  int top = ViewTop;
  if (cur < top) top = cur;
  if (cur >= top + ViewRows) top = cur - ViewRows + 1;
  if (top != ViewTop) {
    ViewTop = top;
    for (bool& ok : ShownOk) ok = false;
  }
  for (int v = 0; v < ViewRows; v++) {
    int r = ViewTop + v;
    if (ShownOk[v] && std::memcmp(Chars[r], ShownChars[v], ScreenCols) == 0 &&
        std::memcmp(Attrs[r], ShownAttrs[v], ScreenCols) == 0)
      continue;
    out += CapGoto(Top + v, 0) + RowCells(Chars[r], Attrs[r]);
    std::memcpy(ShownChars[v], Chars[r], ScreenCols);
    std::memcpy(ShownAttrs[v], Attrs[r], ScreenCols);
    ShownOk[v] = true;
  }
  std::string status = Clip(StatusText(), TermCols);
  if (StatusRow) {
    if (!StatusOk || status != StatusShown) {
      out += CapGoto(Top + ViewRows, 0) + CapNormal() + status + CapClearEol();
      StatusShown = status;
      StatusOk = true;
    }
  } else if (CapHasTitle() && status != TitleShown) {
    out += CapTitle(status);
    TitleShown = status;
    TitleUsed = true;
  }
  int col = CurCol > ScreenCols ? ScreenCols : CurCol;
  if (col > TermCols) col = TermCols;
  out += CapGoto(Top + cur - ViewTop, col - 1);
  Out(out);
  std::fflush(DrawOut);
  UpdateRestore();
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

// The terminal to draw on: standard output, or with output piped and keys from a
// terminal, the controlling terminal. Ends the program when it is too small to be used.
void StartTerminal(int fd, FILE* out, const char* program) {
  DrawFd = fd;
  DrawOut = out;
  std::string why;
  int cols = 0, rows = 0;
  bool ok = LoadTermCaps(fd, why);
  TermSize(fd, cols, rows);
  if (!ok || cols < ScreenCols) {
    std::string found = std::to_string(cols) + "x" + std::to_string(rows);
    if (ok)
      std::fprintf(stderr,
                   "%s: the screen needs a terminal of at least %d columns; this one is %s\n",
                   program, ScreenCols, found.c_str());
    else
      std::fprintf(stderr,
                   "%s: the screen needs a terminal of at least %d columns that can place the "
                   "cursor; this one is %s and %s\n",
                   program, ScreenCols, found.c_str(), why.c_str());
    std::exit(2);
  }
  const char* noColor = std::getenv("NO_COLOR");
  Mono = noColor && *noColor;
  Draw = true;
  Departed.clear();
  History.clear();
  Top = ViewTop = 0;
  MeasureTerminal();
  // What the terminal showed before goes up into its scrollback; the screen starts blank.
  std::string start = CapNormal() + CapGoto(TermRows - 1, 0);
  for (int i = 0; i < TermRows; i++) start += "\n";
  start += CapGoto(0, 0) + CapClearBelow();
  Out(start);
  for (bool& ok : ShownOk) ok = false;
  StatusOk = false;
  TerminalWatchScreen();
  UpdateRestore();
}

}  // namespace

const char* Cp437ToUtf8(uint8_t c) {
  return Cp437[c];
}

void ConsoleStart(bool screenMode, const char* program) {
  Sink = nullptr;
  Mode = screenMode ? Face::Screen : Face::Lines;
  Script = false;
  Draw = false;
  ResetScreen();
  Started = true;
  if (!screenMode) return;
  if (isatty(1)) {
    StartTerminal(1, stdout, program);
  } else {
    Script = true;
    // Output piped or redirected, keys from a terminal: the screen on that terminal.
    if (isatty(0)) {
      int fd = open("/dev/tty", O_WRONLY | O_CLOEXEC | O_NOCTTY);
      FILE* tty = fd >= 0 ? fdopen(fd, "w") : nullptr;
      if (tty) {
        StartTerminal(fd, tty, program);
      } else if (fd >= 0) {
        close(fd);
      }
    }
  }
}

void ConsoleStartForTests(bool screenMode, std::string* sink) {
  Mode = screenMode ? Face::Screen : Face::Lines;
  Script = screenMode;
  Draw = false;
  Sink = sink;
  ResetScreen();
  Started = true;
}

void ConShowStatus() {
  if (Draw) Render();
}

void ConsoleFinish() {
  if (!Started) return;
  Started = false;
  if (Script) EmitScreenRows();
  if (Draw) {
    Render();
    // The status line goes; the cursor is left on the line below the last used one.
    std::string out;
    if (StatusRow) out += CapGoto(Top + ViewRows, 0) + CapClearEol();
    if (TitleUsed) out += CapTitle("");
    int last = LastNonBlankRow();
    if (last < CurRow - 1) last = CurRow - 1;
    if (last < ViewTop) last = ViewTop;
    out += CapNormal() + CapShowCursor() + CapGoto(Top + last - ViewTop, 0) + "\n";
    Out(out);
    std::fflush(DrawOut);
    TerminalSetOutputRestore(DrawFd, "");
  }
  TerminalRestore();
  std::fflush(stdout);
  if (Mode == Face::Screen && !Machine().ScreenFile.empty()) WriteScreenDump(Machine().ScreenFile);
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
  CheckEndSignal();
  if (Draw) {
    if (std::chrono::steady_clock::now() - LastRender >= RenderInterval) Render();
  } else if (!Sink) {
    std::fflush(stdout);
  }
}

void ConRenderNow() {
  CheckEndSignal();
  if (Draw)
    Render();
  else if (!Sink)
    std::fflush(stdout);
}

void ConClearScreen() {
  if (Mode == Face::Lines) return;
  // The rows down to the last that is not blank leave the screen as if scrolled off: the
  // transcript gets them, and the terminal keeps them above the screen.
  for (int last = LastNonBlankRow(); last >= 0; last--) ScrollUp();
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
}

void ConToggleAttr(int col, int row, int count, uint8_t mask) {
  if (row < 1 || row > ScreenRows) return;
  for (int i = 0; i < count; i++) {
    int c = col + i;
    if (c < 1 || c > ScreenCols) continue;
    Attrs[row - 1][c - 1] ^= mask;
  }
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
