/*
 * Keeps the state of the running step in file-level variables and turns it into the status line
 * and the message for an ending signal. ProgressBegin, ProgressAt and ProgressEnd update the
 * counters, store the composed text in Shown and then call ConShowStatus; StatusText hands that
 * text out. While no progress is active, the text lists the disks instead.
 */
#include "platform/progress.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/biosdisk.h"
#include "platform/console.h"
#include "platform/machine.h"

namespace {

using Clock = std::chrono::steady_clock;
// The status line changes a few times a second at most.
constexpr auto StatusInterval = std::chrono::milliseconds(250);
// Time left is guessed only once the rate has settled a little.
constexpr double SettleSeconds = 1.0;

// Only the pointer is kept, so the string given to StepBegin must stay valid as long as this is
// set.
const char* Step = nullptr;
std::string Destination;
bool Active = false;
bool Bytes = false;
const char* Unit = "";
int64_t Total = 0;
int64_t Done = 0;
// Bytes, whatever unit Done and Total count in; the rate is worked out from this.
int64_t Moved = 0;
Clock::time_point Started;
Clock::time_point LastShown;
std::string Shown;  // the text as last composed
uint32_t Calls = 0;
std::string Compose();

// With Bytes set, 1572864 gives "1.5"; otherwise the plain count is printed.
std::string Amount(int64_t n) {
  char buf[32];
  if (Bytes)
    std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(n) / (1024.0 * 1024.0));
  else
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(n));
  return buf;
}

// Rounds to whole seconds before splitting, so 3599.6 becomes "1:00:00" and not "59:60".
std::string Duration(double seconds) {
  long s = static_cast<long>(seconds + 0.5);
  char buf[32];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  return buf;
}

}  // namespace

void StepBegin(const char* name) {
  Step = name;
}

void DestinationChosen(const std::string& drive) {
  Destination = drive;
}

void ProgressBegin(int64_t total, const char* unit) {
  Active = true;
  // Set before Compose runs, because Amount chooses its format by it.
  Bytes = std::strcmp(unit, "MiB") == 0;
  Unit = unit;
  Total = total > 0 ? total : 0;
  Done = Moved = 0;
  Started = LastShown = Clock::now();
  Shown = Compose();
  ConShowStatus();
}

void ProgressAt(int64_t done, int64_t bytes) {
  Done = done;
  Moved = bytes;
  // Called for each cluster: the clock is looked at only now and then.
  if (++Calls % 64 != 0) return;
  auto now = Clock::now();
  if (now - LastShown < StatusInterval) return;
  LastShown = now;
  Shown = Compose();
  ConShowStatus();
}

void ProgressEnd() {
  if (!Active) return;
  // Forces 100% and the "done in" text, even if the last ProgressAt stopped short.
  Done = Total;
  Shown = Compose();
  ConShowStatus();  // the final figures, drawn once
  Active = false;
  ConShowStatus();
}

namespace {

std::string Compose() {
  if (!Active) {
    std::string s;
    const auto& disks = Machine().Disks;
    for (size_t i = 0; i < disks.size(); i++) {
      char drive[16];
      // The first two disks come out as "80h " and "  81h ", each followed by its path.
      std::snprintf(drive, sizeof drive, "%s%02Xh ", i ? "  " : "",
                    static_cast<unsigned>(0x80 + i));
      s += drive + disks[i].Path;
    }
    return s;
  }
  std::string s =
      std::string(Step ? Step : "") + ": " + Amount(Done) + "/" + Amount(Total) + " " + Unit;
  char buf[64];
  // Rounds down, so 199 of 200 shows 99%; a zero total counts as complete and avoids a division by
  // zero.
  int percent = Total > 0 ? static_cast<int>(Done * 100 / Total) : 100;
  std::snprintf(buf, sizeof buf, "  %d%%", percent);
  s += buf;
  double seconds = std::chrono::duration<double>(Clock::now() - Started).count();
  // Too short a time would give a meaningless rate.
  if (seconds > 0.05) {
    std::snprintf(buf, sizeof buf, "  %.1f MiB/s",
                  static_cast<double>(Moved) / seconds / 1048576.0);
    s += buf;
  }
  // Time left assumes a steady pace: 25 of 100 done in 10 seconds gives 10 * 75 / 25, shown as
  // "0:30 left".
  if (Done >= Total)
    s += "  done in " + Duration(seconds);
  else if (seconds >= SettleSeconds && Done > 0)
    s += "  " + Duration(seconds * static_cast<double>(Total - Done) / static_cast<double>(Done)) +
         " left";
  return s;
}

}  // namespace

std::string StatusText() {
  if (!Active) return Compose();  // the disks: cheap, and always current
  return Shown;
}

std::string EndSignalMessage(int sig, const char* program) {
  const char* name = sig == SIGINT    ? "SIGINT"
                     : sig == SIGTERM ? "SIGTERM"
                     : sig == SIGHUP  ? "SIGHUP"
                                      : "a signal";
  std::string s = std::string(program) + ": ended by " + name;
  if (Step) s += std::string(" during ") + Step;
  if (!Destination.empty()) {
    // A write that was merely tried already counts as leaving the drive incomplete.
    if (DiskWritesTried())
      s += "; destination drive " + Destination + " is incomplete";
    else
      s += "; nothing was written";
  }
  return s;
}
