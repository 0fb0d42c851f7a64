#include "platform/keyboard.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/console.h"
#include "platform/machine.h"
#include "platform/terminal.h"

namespace {

constexpr int MaxSequence = 32;       // longest cursor-key sequence taken as one key
constexpr int EscWaitMs = 30;         // a terminal sends a key's sequence in one burst
constexpr int UnknownKeyScan = 0xFF;  // scan code of keys we have no name for

int CsiScan(const uint8_t* params, int len, uint8_t final) {
  switch (final) {
    case 'A':
      return ScanUp;
    case 'B':
      return ScanDown;
    case 'C':
      return ScanRight;
    case 'D':
      return ScanLeft;
    case 'H':
      return 0x47;  // Home
    case 'F':
      return 0x4F;  // End
    case 'P':
      return ScanF1;
    case 'Q':
      return ScanF1 + 1;
    case 'R':
      return ScanF1 + 2;
    case 'S':
      return ScanF1 + 3;
    case '~': {
      int n = 0;
      for (int i = 0; i < len && params[i] >= '0' && params[i] <= '9'; i++)
        n = n * 10 + (params[i] - '0');
      switch (n) {
        case 1:
          return 0x47;
        case 2:
          return 0x52;  // Insert
        case 3:
          return 0x53;  // Delete
        case 4:
          return 0x4F;
        case 5:
          return 0x49;  // Page Up
        case 6:
          return 0x51;  // Page Down
        case 11:
        case 12:
        case 13:
        case 14:
        case 15:
          return ScanF1 + (n - 11);
        case 17:
        case 18:
        case 19:
        case 20:
        case 21:
          return 0x40 + (n - 17);
        case 23:
          return 0x85;  // F11
        case 24:
          return 0x86;  // F12
        default:
          return UnknownKeyScan;
      }
    }
    default:
      return UnknownKeyScan;
  }
}

}  // namespace

void KeyDecoder::Feed(const uint8_t* data, int len) {
  if (Head == Tail) Head = Tail = 0;
  if (Head > 0 && len > Room()) {
    std::memmove(Buf, Buf + Head, static_cast<size_t>(Tail - Head));
    Tail -= Head;
    Head = 0;
  }
  if (len > Room()) len = Room();
  std::memcpy(Buf + Tail, data, static_cast<size_t>(len));
  Tail += len;
}

int KeyDecoder::Decode(bool inputEnded, bool consume) {
  if (PendingScan >= 0) {
    int k = PendingScan;
    if (consume) PendingScan = -1;
    return k;
  }
  if (AfterCR && Head < Tail) {
    if (Buf[Head] == '\n') Head++;
    AfterCR = false;
  }
  if (Head >= Tail) return -1;
  uint8_t b = Buf[Head];
  int len = 1;
  int key = b;
  int scan = -1;
  if (b == '\r' || b == '\n') {
    key = KeyEnter;
  } else if (b == 0x7F) {
    key = KeyBackspace;
  } else if (b == 0x1B && Head + 1 < Tail && (Buf[Head + 1] == '[' || Buf[Head + 1] == 'O')) {
    bool csi = Buf[Head + 1] == '[';
    int end = -1;
    if (csi) {
      for (int i = Head + 2; i < Tail && i < Head + MaxSequence; i++)
        if (Buf[i] >= 0x40 && Buf[i] <= 0x7E) {
          end = i;
          break;
        }
    } else if (Head + 2 < Tail) {
      end = Head + 2;
    }
    if (end < 0) {
      if (csi && Tail - Head >= MaxSequence) {
        key = KeyEsc;  // no sequence of ours is that long: a plain Esc
      } else {
        if (inputEnded && consume) Head = Tail;  // an unfinished sequence at the end
        return -1;
      }
    } else {
      len = end - Head + 1;
      key = 0;
      scan =
          csi ? CsiScan(Buf + Head + 2, end - Head - 2, Buf[end]) : CsiScan(nullptr, 0, Buf[end]);
    }
  }
  if (consume) {
    Head += len;
    AfterCR = b == '\r';
    if (scan >= 0) PendingScan = scan;
  }
  return key;
}

int KeyDecoder::Next(bool inputEnded) {
  return Decode(inputEnded, true);
}
bool KeyDecoder::HoldsKey(bool inputEnded) {
  return Decode(inputEnded, false) >= 0;
}

namespace {

class StdinKeys : public KeySource {
 public:
  bool Waiting() override {
    // The copiers ask once a cluster; a person at a terminal cannot tell a millisecond,
    // and a system call per cluster would cost more than the cluster's copy. Pipes and
    // files are looked at every time, so a scripted run takes its keys where it always did.
    if (Tty && !Dec.HoldsKey(Ended)) {
      auto now = std::chrono::steady_clock::now();
      if (now - LastLook < std::chrono::milliseconds(1)) return false;
      LastLook = now;
    }
    Pump(false);
    return Dec.HoldsKey(Ended);
  }
  int Read() override {
    while (true) {
      Pump(false);
      int k = Dec.Next(Ended);
      if (k >= 0) return k;
      if (Ended) return -1;
      Pump(true);
    }
  }

 private:
  // Takes every byte readable now; with `block`, waits until at least one comes.
  void Pump(bool block) {
    if (!Started) {
      Started = true;
      Tty = isatty(0);
      if (Tty) TerminalRawInput();
    }
    int timeout = block ? -1 : 0;
    while (!Ended && Dec.Room() > 0) {
      struct pollfd p = {0, POLLIN, 0};
      int r = poll(&p, 1, timeout);
      if (r < 0 && errno == EINTR) {
        // A signal: Ctrl-C ends the program here; after `fg` or a resize the screen is
        // drawn again while the key wait goes on.
        CheckEndSignal();
        ConRenderNow();
        continue;
      }
      if (r <= 0) break;
      uint8_t buf[512];
      int want = Dec.Room() < 512 ? Dec.Room() : 512;
      ssize_t n = read(0, buf, static_cast<size_t>(want));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        Ended = true;
        break;
      }
      Dec.Feed(buf, static_cast<int>(n));
      // A terminal's cursor key arrives as one burst; give its tail a moment.
      timeout = Tty && Dec.EndsInEsc() ? EscWaitMs : 0;
    }
  }
  KeyDecoder Dec;
  bool Started = false;
  bool Tty = false;
  std::chrono::steady_clock::time_point LastLook{};
  bool Ended = false;
};

StdinKeys Stdin;
KeySource* Source = nullptr;

KeySource& Current() {
  return Source ? *Source : Stdin;
}

}  // namespace

void SetKeySource(KeySource* source) {
  Source = source;
}

bool KeyWaiting() {
  return Current().Waiting();
}

int ReadKey() {
  ConRenderNow();
  int k = Current().Read();
  if (k < 0) FatalPlatformError("input ended");
  return k;
}
