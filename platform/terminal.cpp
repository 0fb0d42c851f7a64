#include "platform/terminal.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "platform/machine.h"
#include "platform/sectordev.h"

namespace {

struct termios Saved;
struct termios Raw;
volatile sig_atomic_t InputRaw = 0;
// Two restore texts: the handler reads the one that is complete while the other is written.
char OutputRestore[2][256];
volatile sig_atomic_t RestoreIndex = 0;
volatile sig_atomic_t OutputPending = 0;
volatile sig_atomic_t OutputFd = 1;
volatile sig_atomic_t RedrawWanted = 0;
volatile sig_atomic_t EndSignal = 0;
volatile sig_atomic_t Suspended = 0;
bool FatalHandlersInstalled = false;

void RestoreOutput() {
  if (OutputPending) {
    OutputPending = 0;
    const char* text = OutputRestore[RestoreIndex];
    ssize_t n = write(OutputFd, text, std::strlen(text));
    (void)n;
  }
}

void RestoreNow() {
  RestoreOutput();
  if (InputRaw) {
    InputRaw = 0;
    tcsetattr(0, TCSAFLUSH, &Saved);
  }
}

void OnFatalSignal(int sig) {
  // Writes that returned are the disk's even when a signal ends the program (not after a
  // crash, whose memory cannot be trusted).
  if (sig == SIGQUIT) FlushHeldWritesNow();
  RestoreNow();
  signal(sig, SIG_DFL);
  raise(sig);
}

void InstallFatalHandlers() {
  if (FatalHandlersInstalled) return;
  FatalHandlersInstalled = true;
  for (int sig : {SIGQUIT, SIGSEGV, SIGABRT, SIGBUS, SIGFPE}) {
    struct sigaction sa {};
    sa.sa_handler = OnFatalSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
}

// Ctrl-Z: the terminal as it was while stopped; on `fg` raw mode again and a full redraw.
void OnStop(int) {
  int saved = errno;
  bool wasRaw = InputRaw;
  bool hadOutput = OutputPending;
  RestoreNow();
  Suspended = 1;
  signal(SIGTSTP, SIG_DFL);
  // The handler runs with SIGTSTP blocked: let it stop the program now.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);
  // Running again.
  struct sigaction sa {};
  sa.sa_handler = OnStop;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTSTP, &sa, nullptr);
  if (wasRaw && tcsetattr(0, TCSANOW, &Raw) == 0) InputRaw = 1;
  OutputPending = hadOutput;
  Suspended = 0;
  RedrawWanted = 1;
  errno = saved;
}

void OnResize(int) {
  RedrawWanted = 1;
}

void OnEndSignal(int sig) {
  if (EndSignal != 0) {
    // A second one: the program did not reach a safe point; end now, with the writes that
    // returned put into the file.
    FlushHeldWritesNow();
    RestoreNow();
    signal(sig, SIG_DFL);
    raise(sig);
    return;
  }
  EndSignal = sig;
}

void Install(int sig, void (*fn)(int)) {
  struct sigaction old {};
  sigaction(sig, nullptr, &old);
  if (old.sa_handler == SIG_IGN) return;  // kept ignored, as the shell asked (nohup, &)
  struct sigaction sa {};
  sa.sa_handler = fn;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no restart: a key wait wakes up and looks
  sigaction(sig, &sa, nullptr);
}

}  // namespace

void TerminalRawInput() {
  if (InputRaw || tcgetattr(0, &Saved) != 0) return;
  Raw = Saved;
  Raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN));
  Raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR | IGNCR));
  Raw.c_cc[VMIN] = 1;
  Raw.c_cc[VTIME] = 0;
  InstallFatalHandlers();
  TerminalWatchScreen();
  if (tcsetattr(0, TCSANOW, &Raw) == 0) InputRaw = 1;
}

void TerminalSetOutputRestore(int fd, const char* text) {
  InstallFatalHandlers();
  int next = 1 - RestoreIndex;
  std::strncpy(OutputRestore[next], text, sizeof OutputRestore[next] - 1);
  OutputRestore[next][sizeof OutputRestore[next] - 1] = 0;
  OutputFd = fd;
  RestoreIndex = next;
  OutputPending = text[0] != 0;
}

void TerminalRestore() {
  RestoreNow();
}

void TerminalWatchScreen() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  Install(SIGTSTP, OnStop);
  Install(SIGWINCH, OnResize);
}

bool TerminalTakeRedraw() {
  if (!RedrawWanted) return false;
  RedrawWanted = 0;
  return true;
}

void InstallEndSignals() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) Install(sig, OnEndSignal);
}

void CheckEndSignal() {
  if (EndSignal != 0) EndBySignal(EndSignal);
}
