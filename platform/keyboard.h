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

// The standard-input decoder of a pipe, exposed for tests: feeds bytes, yields keys.
// `more` tells whether further bytes are readable right now (an ESC with nothing
// readable after it is Esc).
class PipeKeyDecoder {
 public:
  void Feed(const uint8_t* data, int len);
  // Returns the next key, or -1 when none can be decoded from the bytes held. With
  // `inputEnded`, a lone ESC or CR at the end is decoded as itself.
  int Next(bool moreMayFollow);
  bool Empty() const { return Head == Tail && !PendingScan; }

 private:
  uint8_t Buf[4096];
  int Head = 0;
  int Tail = 0;
  int PendingScan = 0;  // second half of a 0-prefixed key, 0 when none
  void Compact();
};
