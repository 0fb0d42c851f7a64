#include "platform/terminal.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>

#include "platform/sectordev.h"

namespace {

struct termios Saved;
volatile sig_atomic_t InputRaw = 0;
char OutputRestore[256];
volatile sig_atomic_t OutputPending = 0;
bool HandlersInstalled = false;

void RestoreNow() {
  if (OutputPending) {
    OutputPending = 0;
    ssize_t n = write(1, OutputRestore, std::strlen(OutputRestore));
    (void)n;
  }
  if (InputRaw) {
    InputRaw = 0;
    tcsetattr(0, TCSAFLUSH, &Saved);
  }
}

void OnSignal(int sig) {
  // Writes that returned are the disk's even when a signal ends the program (not after a
  // crash, whose memory cannot be trusted).
  if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP || sig == SIGQUIT) FlushHeldWritesNow();
  RestoreNow();
  signal(sig, SIG_DFL);
  raise(sig);
}

void InstallHandlers() {
  if (HandlersInstalled) return;
  HandlersInstalled = true;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGABRT, SIGBUS, SIGFPE}) {
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
}

}  // namespace

void TerminalRawInput() {
  if (InputRaw || tcgetattr(0, &Saved) != 0) return;
  struct termios raw = Saved;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN));
  raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR | IGNCR));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  InstallHandlers();
  if (tcsetattr(0, TCSANOW, &raw) == 0) InputRaw = 1;
}

void TerminalSetOutputRestore(const char* text) {
  InstallHandlers();
  std::strncpy(OutputRestore, text, sizeof OutputRestore - 1);
  OutputRestore[sizeof OutputRestore - 1] = 0;
  OutputPending = text[0] != 0;
}

void TerminalRestore() {
  RestoreNow();
}
