/*
 * Looks up the terminal's capability strings once and then builds output text from them.
 * LoadTermCaps fills the shared pointers and must return true before CapGoto is used, since that
 * is what ensures a cursor string. Other strings may be missing and then turn into empty text, or
 * into a plain BEL for the bell. The functions return text and leave writing it to the caller.
 */
#include "platform/termcaps.h"

#include <sys/ioctl.h>
// term.h defines short names of capabilities as macros: it is kept to this file.
#include <term.h>
#include <unistd.h>

namespace {

const char* Cup = nullptr;
const char* Sgr0 = nullptr;
const char* SetFg = nullptr;
const char* SetBg = nullptr;
const char* Bold = nullptr;
const char* Rev = nullptr;
const char* El = nullptr;
const char* Ed = nullptr;
const char* Cnorm = nullptr;
const char* Bel = nullptr;
const char* Tsl = nullptr;
const char* Fsl = nullptr;
int Colours = 0;

// A string capability, or nullptr when the terminal lacks it.
const char* Str(const char* name) {
  char* s = tigetstr(name);
  // tigetstr gives -1 for a name that is not a string capability and null for one the terminal
  // lacks; both become nullptr here.
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return nullptr;
  return s;
}

std::string Text(const char* s) {
  return s ? s : "";
}

// PC colour numbers in the terminals' (ANSI) order.
const int AnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

bool LoadTermCaps(int fd, std::string& why) {
  int err = 0;
  // With `err` passed, setupterm returns a failure instead of printing a message and exiting the
  // program.
  if (setupterm(nullptr, fd, &err) != 0) {
    const char* term = getenv("TERM");
    why = term && *term ? std::string("no terminfo entry for TERM=") + term : "TERM is not set";
    return false;
  }
  Cup = Str("cup");
  if (!Cup) {
    const char* term = getenv("TERM");
    why = std::string("TERM=") + (term ? term : "") + " cannot place the cursor";
    return false;
  }
  Sgr0 = Str("sgr0");
  SetFg = Str("setaf");
  SetBg = Str("setab");
  Bold = Str("bold");
  Rev = Str("rev");
  El = Str("el");
  Ed = Str("ed");
  Cnorm = Str("cnorm");
  Bel = Str("bel");
  Colours = tigetnum("colors");
  if (tigetflag("hs") > 0) {
    Tsl = Str("tsl");
    Fsl = Str("fsl");
  }
  return true;
}

void TermSize(int fd, int& cols, int& rows) {
  struct winsize ws {};
  if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    cols = ws.ws_col;
    rows = ws.ws_row;
    return;
  }
  // cur_term is null until an entry is loaded, and then there is nothing to ask: the size falls
  // back to 80 x 24.
  cols = cur_term ? tigetnum("cols") : 0;
  rows = cur_term ? tigetnum("lines") : 0;
  if (cols <= 0) cols = 80;
  if (rows <= 0) rows = 24;
}

std::string CapGoto(int row, int col) {
  return Text(tiparm(Cup, row, col));
}

std::string CapAttr(uint8_t attr, bool mono) {
  // Starting from the reset keeps bold or reverse of earlier text out of the new attribute.
  std::string s = Text(Sgr0);
  constexpr uint8_t Normal = 0x07;
  if (attr == Normal) return s;
  if (mono || Colours < 8 || !SetFg || !SetBg) return s + Text(Rev);
  // Attribute 0x1F, bright white on blue: fg is AnsiColour[7] = 7 and bg is AnsiColour[1] = 4.
  // With 16 colours fg becomes 15, otherwise bold is added. Bit 7 is masked out of the background.
  int fg = AnsiColour[attr & 7];
  int bg = AnsiColour[(attr >> 4) & 7];
  bool bright = attr & 8;
  if (bright && Colours >= 16)
    fg += 8;
  else if (bright)
    s += Text(Bold);
  s += Text(tiparm(SetFg, fg));
  s += Text(tiparm(SetBg, bg));
  return s;
}

std::string CapNormal() {
  return Text(Sgr0);
}
std::string CapClearEol() {
  return Text(El);
}
std::string CapClearBelow() {
  return Text(Ed);
}
std::string CapShowCursor() {
  return Text(Cnorm);
}
std::string CapBell() {
  return Bel ? Bel : "\a";
}
bool CapHasTitle() {
  return Tsl && Fsl;
}
std::string CapTitle(const std::string& text) {
  if (!CapHasTitle()) return "";
  return Text(tiparm(Tsl, 0)) + text + Fsl;
}
