// Scripted mouse and keyboard input for the game (--events FILE), the input of a headless
// run without a script, and the set-up of the game machine's input and screenshots.
#pragma once

#include <string>
#include <vector>

#include "platform/mouse.h"

struct ScriptEvent {
  enum Kind { Click, Press, Release, Move, Key, Shot, Idle };
  Kind What = Idle;
  int X = 0;
  int Y = 0;
  int Code = 0;      // Key: the key code, 0 for a function or cursor key
  int Scan = 0;      // Key: the scan code that follows a 0
  int Count = 0;     // Idle: polls that find nothing
  std::string File;  // Shot
};

// Parses a script: one event per line; blank lines and lines starting with '#' skipped.
// Returns an empty string, or "line N: what is wrong".
std::string ParseEventScript(const std::string& text, std::vector<ScriptEvent>& out);

// Hands scripted events over strictly in order: a mouse event to the next query of the
// mouse driver, a key to the next read of a key (a key-waiting test sees it without taking
// it), `shot` and `idle` to the next poll of either. Used up: closed.
class ScriptInput : public InputDevice {
 public:
  explicit ScriptInput(std::vector<ScriptEvent> events) : Events(std::move(events)) {}
  bool Waiting() override;
  int Read() override;
  void PollMouse() override;
  bool Closed() override;
  size_t Position() const { return Next; }

 private:
  std::vector<ScriptEvent> Events;
  size_t Next = 0;
  int IdleLeft = -1;     // polls still to find nothing for the current idle, -1 none begun
  int PendingScan = -1;  // second code of a function or cursor key, -1 none
  bool Ended = false;
  // Takes a shot or an idle at the head; true when this poll has thereby found nothing.
  bool TakeQuietEvent();
};

// Keys from standard input, decoded as for a pipe, and no mouse actions. Closed once standard
// input has ended and every key was read.
class StdinInput : public InputDevice {
 public:
  explicit StdinInput(int fd) : Fd(fd) {}
  bool Waiting() override;
  int Read() override;
  void PollMouse() override;
  bool Closed() override;

 private:
  int Fd;
  bool Started = false;
  bool InputEnded = false;
  KeyDecoder Decoder;
  // Takes the bytes readable now, first waiting up to `waitMs` for one to come.
  void Fill(int waitMs);
};

// Sets up the game's input as the machine options say (--events, --headless, else the
// window once graphics begins) and the --screenshot at the program's end. Reports a bad
// script or an unusable screenshot path on standard error with exit status 2. Call after
// StartMachine.
void StartGameMachine(const char* programName);
