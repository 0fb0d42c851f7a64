/*
 * Feeds the game keys, mouse actions and screenshots from a script, or just keys from standard
 * input. ParseEventScript turns the text into a list of events, and ScriptInput walks that list
 * with one index, Next, shared by its polls and reads, so an event holds back those behind it
 * until the right kind of call takes it. StdinInput moves bytes into a key decoder through Fill,
 * called by Waiting, Read and PollMouse. StartGameMachine checks the paths and the script before
 * it installs one input device and registers the clean-up for the program's end.
 */
#include "platform/events.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/graphics.h"
#include "platform/machine.h"
#include "platform/terminal.h"
#include "platform/window.h"

namespace {

constexpr int MaxIdle = 100000;
constexpr int MaxCoordinate = 32767;

// A script poll that finds nothing still waits this long, as every empty poll does.
constexpr auto IdlePause = std::chrono::milliseconds(1);
// Without a mouse, a query waits this long for a key; a key-waiting test that finds none
// waits a shorter while.
constexpr int MouseWaitMs = 10;
constexpr int KeyWaitMs = 5;

// Takes decimal digits with an optional minus sign and leaves `out` untouched on failure. The
// seven-character limit keeps `v` at 9999999 or less, so it cannot overflow before the range
// check.
bool ParseInt(const std::string& s, int lo, int hi, int& out) {
  if (s.empty() || s.size() > 7) return false;
  size_t i = s[0] == '-' ? 1 : 0;
  if (i == s.size()) return false;
  long v = 0;
  for (; i < s.size(); i++) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  if (s[0] == '-') v = -v;
  if (v < lo || v > hi) return false;
  out = static_cast<int>(v);
  return true;
}

// A Code of 0 marks a key that is read in two steps: first the 0, then Scan.
struct NamedKey {
  const char* Name;
  int Code;
  int Scan;
};
constexpr NamedKey NamedKeys[] = {
    {"ENTER", KeyEnter, 0}, {"ESC", KeyEsc, 0},    {"BACKSPACE", KeyBackspace, 0},
    {"UP", 0, ScanUp},      {"DOWN", 0, ScanDown}, {"F1", 0, ScanF1},
};

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string ParseLine(const std::string& line, ScriptEvent& ev) {
  std::string word = line.substr(0, line.find_first_of(" \t"));
  // Drops exactly one separator, so "key" followed by two spaces leaves a single space, which is
  // the space key.
  std::string rest = word.size() < line.size() ? line.substr(word.size() + 1) : "";
  // Trailing blanks are no part of an event, except the one character of `key` (a space).
  if (!(word == "key" && rest.size() == 1))
    while (!rest.empty() && IsBlank(rest.back())) rest.pop_back();
  if (word == "key") {
    if (rest.size() == 1) {
      ev = ScriptEvent{};
      ev.What = ScriptEvent::Key;
      ev.Code = static_cast<unsigned char>(rest[0]);
      return "";
    }
    for (const NamedKey& k : NamedKeys)
      if (rest == k.Name) {
        ev = ScriptEvent{};
        ev.What = ScriptEvent::Key;
        ev.Code = k.Code;
        ev.Scan = k.Scan;
        return "";
      }
    return "key: expected one character, ENTER, ESC, BACKSPACE, UP, DOWN or F1, not '" + rest + "'";
  }
  std::istringstream in(rest);
  std::vector<std::string> args;
  for (std::string a; in >> a;) args.push_back(a);
  if (word == "shot") {
    if (args.size() != 1) return "shot: expected one file name";
    ev = ScriptEvent{};
    ev.What = ScriptEvent::Shot;
    ev.File = args[0];
    return "";
  }
  if (word == "idle") {
    ev = ScriptEvent{};
    ev.What = ScriptEvent::Idle;
    // The count of arguments is tested first, so args[0] is not touched when the line has none.
    if (args.size() != 1 || !ParseInt(args[0], 0, MaxIdle, ev.Count))
      return "idle: expected a number of polls from 0 to " + std::to_string(MaxIdle);
    return "";
  }
  static const std::pair<const char*, ScriptEvent::Kind> MouseWords[] = {
      {"click", ScriptEvent::Click},
      {"press", ScriptEvent::Press},
      {"release", ScriptEvent::Release},
      {"move", ScriptEvent::Move},
  };
  for (const auto& [name, kind] : MouseWords) {
    if (word != name) continue;
    ev = ScriptEvent{};
    ev.What = kind;
    if (args.size() != 2 || !ParseInt(args[0], -MaxCoordinate, MaxCoordinate, ev.X) ||
        !ParseInt(args[1], -MaxCoordinate, MaxCoordinate, ev.Y))
      return word + ": expected X Y";
    return "";
  }
  return "unknown event '" + word + "'";
}

// True when `path` can be written: it exists and is writable, or its folder is.
std::string CheckWritable(const std::string& path) {
  // An empty result means the path can be written; otherwise the result is the message to show.
  // Nothing is created or opened here.
  if (access(path.c_str(), F_OK) == 0) {
    if (access(path.c_str(), W_OK) != 0)
      return "cannot write '" + path + "': " + std::strerror(errno);
    return "";
  }
  auto slash = path.rfind('/');
  // "shots/a" gives "shots", "/a" gives "/", and a bare "a" gives the current folder.
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (access(dir.c_str(), W_OK) != 0) return "cannot write '" + path + "': " + std::strerror(errno);
  return "";
}

// Text mode is restored only if graphics is still on, while the window is shut in either case.
void LeaveGraphicsAtEnd() {
  if (GfxInGraphicsMode()) GfxRestoreMode();
  WindowShut();
}

[[noreturn]] void Refuse(const char* programName, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", programName, message.c_str());
  std::exit(2);
}

}  // namespace

std::string ParseEventScript(const std::string& text, std::vector<ScriptEvent>& out) {
  out.clear();
  std::istringstream in(text);
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    number++;
    // getline leaves the carriage return of a CRLF line ending in place, and it would otherwise
    // become part of the last argument.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Blank lines, and comments after leading blanks, are skipped.
    size_t start = 0;
    while (start < line.size() && IsBlank(line[start])) start++;
    if (start == line.size() || line[start] == '#') continue;
    line.erase(0, start);
    ScriptEvent ev;
    std::string err = ParseLine(line, ev);
    // `out` then still holds the events before the bad line, so callers must check the result
    // before using it. The number counts skipped lines too.
    if (!err.empty()) return "line " + std::to_string(number) + ": " + err;
    // An idle of 0 is dropped here because TakeQuietEvent would still spend one poll on it.
    if (ev.What == ScriptEvent::Idle && ev.Count == 0) continue;
    out.push_back(ev);
  }
  return "";
}

// Callers must first make sure that Next is inside the list.
bool ScriptInput::TakeQuietEvent() {
  const ScriptEvent& ev = Events[Next];
  if (ev.What == ScriptEvent::Shot) {
    Next++;
    std::string err = GfxWriteScreenshot(ev.File);
    if (!err.empty()) FatalPlatformError("--events: shot: " + err);
    return true;
  }
  if (ev.What != ScriptEvent::Idle) return false;
  // The count is loaded on the first poll of an idle. With Count = 3, IdleLeft goes 2, 1, 0 over
  // three polls, and the third moves Next on and resets it to -1 for the next idle.
  if (IdleLeft < 0) IdleLeft = ev.Count;
  if (--IdleLeft <= 0) {
    IdleLeft = -1;
    Next++;
  }
  // Paced only where someone may watch: a headless run takes its idle polls at once.
  if (WindowIsOpen()) std::this_thread::sleep_for(IdlePause);
  return true;
}

// A pending scan code keeps the input open, so a script ending in F1 still delivers its second
// code.
bool ScriptInput::Closed() {
  // A script used up is a window closed: seen at the next input wait, even one that polls
  // nothing (hint mode types its proposal without asking the mouse).
  return Ended || (Next >= Events.size() && PendingScan < 0) || WindowCloseRequested();
}

void ScriptInput::PollMouse() {
  WindowRefresh();
  // No event is taken between the two codes of a function or cursor key.
  if (PendingScan >= 0) return;
  if (Next >= Events.size()) {
    Ended = true;
    return;
  }
  if (TakeQuietEvent()) return;
  const ScriptEvent& ev = Events[Next];
  switch (ev.What) {
    case ScriptEvent::Click:
      MouseFeedPress(0, ev.X, ev.Y);
      MouseFeedRelease(0, ev.X, ev.Y);
      break;
    case ScriptEvent::Press:
      MouseFeedPress(0, ev.X, ev.Y);
      break;
    case ScriptEvent::Release:
      MouseFeedRelease(0, ev.X, ev.Y);
      break;
    case ScriptEvent::Move:
      MouseFeedMove(ev.X, ev.Y);
      break;
    default:
      return;  // a key: it waits for a read
  }
  // Only mouse events get here; a key has returned above and keeps its place.
  Next++;
}

bool ScriptInput::Waiting() {
  WindowRefresh();
  if (PendingScan >= 0) return true;
  if (Next >= Events.size()) {
    Ended = true;
    return false;
  }
  if (TakeQuietEvent()) return false;
  // A mouse event at the head gives false and stays there until PollMouse takes it.
  return Events[Next].What == ScriptEvent::Key;
}

// Does not wait for a key: -1 means that a mouse event is next or the script is used up, and only
// the latter sets Ended. Shots and whole idles in front of a key are worked through in this one
// call.
int ScriptInput::Read() {
  if (PendingScan >= 0) {
    int scan = PendingScan;
    PendingScan = -1;
    return scan;
  }
  while (Next < Events.size()) {
    if (TakeQuietEvent()) continue;
    const ScriptEvent& ev = Events[Next];
    if (ev.What != ScriptEvent::Key) return -1;  // only the mouse could take what comes next
    Next++;
    // For UP this call returns 0 and the next one returns ScanUp.
    if (ev.Code == 0) PendingScan = ev.Scan;
    return ev.Code;
  }
  Ended = true;
  return -1;
}

void StdinInput::Fill(int waitMs) {
  if (!Started) {
    Started = true;
    // Raw mode is for a terminal only; a pipe or file is read as it is.
    if (isatty(Fd)) TerminalRawInput();
  }
  int timeout = waitMs;
  while (!InputEnded && Decoder.Room() > 0) {
    pollfd p{Fd, POLLIN, 0};
    const int r = poll(&p, 1, timeout);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;
    uint8_t buf[256];
    // The read is capped at the decoder's free room, so Feed never gets more than fits. The loop
    // condition keeps that size above 0, so a result of 0 really means end of input.
    const ssize_t n = read(Fd, buf, std::min<size_t>(sizeof buf, size_t(Decoder.Room())));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      InputEnded = true;
      return;
    }
    Decoder.Feed(buf, static_cast<int>(n));
    // Only the first byte is worth waiting for; later rounds just drain what is already there.
    timeout = 0;
  }
}

bool StdinInput::Waiting() {
  Fill(0);
  // The second, timed wait is skipped when a key is already held, so only an empty test costs up
  // to KeyWaitMs.
  if (!Decoder.HoldsKey(InputEnded)) Fill(KeyWaitMs);
  return Decoder.HoldsKey(InputEnded);
}

int StdinInput::Read() {
  for (;;) {
    Fill(0);
    const int key = Decoder.Next(InputEnded);
    if (key >= 0 || InputEnded) return key;
    // Blocks without a time limit until bytes arrive or the input ends, then the decoder is asked
    // again.
    Fill(-1);
  }
}

void StdinInput::PollMouse() {
  // No mouse: the query only waits a little, waking early when a key arrives.
  if (!Decoder.HoldsKey(InputEnded)) Fill(MouseWaitMs);
}

bool StdinInput::Closed() {
  return InputEnded && !Decoder.HoldsKey(true);
}

// The order of the tests matters: a script wins over headless mode, which wins over the window.
void StartGameMachine(const char* programName) {
  const MachineOptions& m = Machine();
  if (!m.ScreenshotFile.empty()) {
    std::string err = CheckWritable(m.ScreenshotFile);
    if (!err.empty()) Refuse(programName, "--screenshot: " + err);
  }
  if (!m.EventsFile.empty()) {
    std::ifstream in(m.EventsFile, std::ios::binary);
    if (!in) Refuse(programName, "--events: cannot open '" + m.EventsFile + "'");
    std::stringstream text;
    text << in.rdbuf();
    std::vector<ScriptEvent> events;
    std::string err = ParseEventScript(text.str(), events);
    if (!err.empty()) Refuse(programName, "--events: " + m.EventsFile + ": " + err);
    // Every shot path is checked up front, so an unusable one stops the program at the start
    // rather than midway through the script.
    for (const ScriptEvent& ev : events)
      if (ev.What == ScriptEvent::Shot && !(err = CheckWritable(ev.File)).empty())
        Refuse(programName, "--events: shot: " + err);
    SetInputDevice(new ScriptInput(std::move(events)));  // lives as long as the program
  } else if (m.Headless) {
    SetInputDevice(new StdinInput(STDIN_FILENO));
  } else {
    SetInputDevice(WindowInputDevice());
  }
  AtProgramEnd(LeaveGraphicsAtEnd);
}
