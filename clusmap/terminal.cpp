// What the terminal on standard output can show, from its terminfo entry (the header of
// terminfo defines macros such as `columns`, so it stays in this file alone).
#include <curses.h>
#include <sys/ioctl.h>
#include <term.h>
#include <unistd.h>

#include <cstdlib>

#include "clusmap/clusmap.h"

void TerminalLook(int& cols, int& rows, int& colours) {
  cols = 80;
  rows = 24;
  colours = 0;
  int err = 0;
  if (setupterm(nullptr, STDOUT_FILENO, &err) == OK) {
    if (int n = tigetnum(const_cast<char*>("cols")); n > 0) cols = n;
    if (int n = tigetnum(const_cast<char*>("lines")); n > 0) rows = n;
    char* setaf = tigetstr(const_cast<char*>("setaf"));
    if (setaf != nullptr && setaf != reinterpret_cast<char*>(-1))
      colours = tigetnum(const_cast<char*>("colors"));
    if (colours < 0) colours = 0;
    del_curterm(cur_term);
  }
  // The size the terminal has now, when the kernel knows it.
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    cols = ws.ws_col;
    rows = ws.ws_row;
  }
  // NO_COLOR, when set to anything, asks for no colour at all.
  if (const char* no = std::getenv("NO_COLOR"); no != nullptr && *no != 0) colours = 0;
}
