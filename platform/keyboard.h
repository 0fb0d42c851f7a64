// The keyboard: one code per key press; a function or cursor key gives 0 followed by its
// scan code (up arrow 48h, down arrow 50h).
#pragma once

#include <cstdint>

constexpr int KeyBackspace = 8;
constexpr int KeyEnter = 13;
constexpr int KeyEsc = 27;
constexpr int ScanUp = 0x48;
constexpr int ScanDown = 0x50;
constexpr int ScanLeft = 0x4B;
constexpr int ScanRight = 0x4D;
constexpr int ScanF1 = 0x3B;

// True when a key can be read without waiting; never waits.
bool KeyWaiting();

// Waits for a key and returns its code without echo. When the input has ended, the
// platform ends the program ("input ended", exit status 1).
int ReadKey();

// Where keys come from. By default: standard input, raw from a terminal or decoded from
// a pipe. The graphics window and scripted events install their own source.
struct KeySource {
  virtual ~KeySource() = default;
  virtual bool Waiting() = 0;
  // Returns the next key code, or -1 when the input has ended.
  virtual int Read() = 0;
};
void SetKeySource(KeySource* source);  // nullptr: back to standard input

// The decoder of key bytes from standard input, exposed for tests. The caller feeds it
// every byte that is readable now, so an ESC at the end of what it holds has nothing
// readable after it and is Esc.
class KeyDecoder {
 public:
  // Room for more bytes; Feed takes at most this many.
  int Room() const { return static_cast<int>(sizeof Buf) - Tail; }
  void Feed(const uint8_t* data, int len);
  // The next key, or -1 when none can be decoded from the bytes held: nothing held, or a
  // cursor-key sequence that has begun but not ended (with `inputEnded` such a rest is
  // dropped).
  int Next(bool inputEnded);
  bool HoldsKey(bool inputEnded);  // a key can be decoded now (may drop a swallowed LF)
  bool EndsInEsc() const { return Tail > Head && Buf[Tail - 1] == 0x1B; }

 private:
  uint8_t Buf[4096] = {};
  int Head = 0;
  int Tail = 0;
  int PendingScan = -1;  // second half of a 0-prefixed key
  bool AfterCR = false;  // a LF right after a CR belongs to the same Enter
  int Decode(bool inputEnded, bool consume);
};
