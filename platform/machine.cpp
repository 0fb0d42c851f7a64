/*
 * Sets the emulated machine up from the command line and takes it down again when the program
 * ends. Startup parses the options into one shared record, attaches the disks, starts the console
 * and registers a hook for each thing that must be undone. The hooks run last registered first,
 * once only, whether the program returns from main, asks to end, fails or is stopped by a signal.
 * The rest answers from the same record: the program's parameters, its free memory and the time of
 * day, which may be frozen.
 */
#include "platform/machine.h"

#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/biosdisk.h"
#include "platform/console.h"
#include "platform/imageformat.h"
#include "platform/progress.h"
#include "platform/terminal.h"

namespace {

MachineOptions Options;
std::vector<void (*)()> EndHooks;
void (*TestEnd)(int) = nullptr;  // SetProgramEndForTests
// Set as soon as the hooks start running, so that a second way out, such as a signal during the
// first, does not run them again.
bool Ending = false;
const char* ProgramName = "";
bool HintPending = false;      // printed once the console has given the terminal back
bool DiskFlushFailed = false;  // the run then ends with status 3
bool ExitChosen = false;       // EndProgram chose the status (not a return from main)

constexpr int MaxDisks = 8;
constexpr int MaxFloppies = 4;

const char* HelpText =
    "Machine options (they come before the program's own arguments):\n"
    "  --disk FILE[,SUB]...   attach a disk image or block device as the next BIOS hard\n"
    "                         disk (80h, 81h, ... at most 8): raw, qcow2, VMDK, VDI, VHD\n"
    "                         or VHDX (told from the file's header), or an NBD URI:\n"
    "                         nbd://HOST[:PORT]/EXPORT, nbd+unix:///EXPORT?socket=PATH,\n"
    "                         nbds://... and nbds+unix://... for TLS. SUB is one of:\n"
    "                         heads=N sectors=N cylinders=N noedd readonly volume\n"
    "                         format=raw|qcow2|vmdk|vdi|vpc|vhdx\n"
    "                         failread=FIRST[-LAST] failwrite=FIRST[-LAST]\n"
    "                         timeout=SECONDS\n"
    "  --xms KB               XMS driver with KB (0-65535) kilobytes free (default 65535)\n"
    "  --no-xms               no XMS driver\n"
    "  --floppies N           number of 1.44 MB floppy drives, 0-4 (default 0)\n"
    "  --conv-mem BYTES       free conventional memory (default 589824)\n"
    "  --fdc HEX | none       floppy controller version byte (default 90), or none\n"
    "  --video vga|ega|none   the adapter that graphics detection finds (default vga)\n"
    "  --no-mouse             no mouse driver\n"
    "  --headless             graphics to an off-screen framebuffer, no window\n"
    "  --events FILE          scripted mouse and keyboard input\n"
    "  --screenshot FILE      write the last graphics frame to FILE as PNG\n"
    "  --screen FILE          write a copier's final 80x25 text screen to FILE\n"
    "  --clock HH:MM:SS.CC    a frozen time of day\n"
    "  --help, --version      this text; the version\n"
    "  --OPTION=VALUE         the same as --OPTION VALUE\n"
    "  --                     everything after it belongs to the program\n";

// The options that take no value.
bool FlagOption(const std::string& a) {
  return a == "--help" || a == "--version" || a == "--no-xms" || a == "--no-mouse" ||
         a == "--headless";
}

// Parses an unsigned decimal number in [lo, hi]; false on anything else.
bool ParseNumber(const std::string& s, uint64_t lo, uint64_t hi, uint64_t& out) {
  // Nineteen digits are at most 9999999999999999999, which still fits in 64 bits, so the loop
  // below cannot overflow. Leading zeros count towards the limit.
  if (s.empty() || s.size() > 19) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v < lo || v > hi) return false;
  out = v;
  return true;
}

// Parses FIRST or FIRST-LAST, both ends included: "7" gives 7 to 7 and "100-200" gives 100 to 200.
// An empty half ("5-"), a second dash or a LAST below FIRST fails, and `out` is then left alone.
bool ParseRange(const std::string& s, SectorRange& out) {
  uint64_t a = 0;
  uint64_t b = 0;
  auto dash = s.find('-');
  if (dash == std::string::npos) {
    if (!ParseNumber(s, 0, UINT32_MAX, a)) return false;
    b = a;
  } else if (!ParseNumber(s.substr(0, dash), 0, UINT32_MAX, a) ||
             !ParseNumber(s.substr(dash + 1), 0, UINT32_MAX, b) || b < a) {
    return false;
  }
  out = {static_cast<uint32_t>(a), static_cast<uint32_t>(b)};
  return true;
}

// Splits the value at every comma, so a path cannot contain one; the first part is the path and
// the rest are sub-options. Returns an empty string or the error message. On an error `disk` may
// be half filled, and the caller drops it.
std::string ParseDisk(const std::string& value, DiskOption& disk) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t comma = value.find(',', start);
    parts.push_back(value.substr(start, comma == std::string::npos ? comma : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  disk.Path = parts[0];
  if (disk.Path.empty()) return "--disk: no file name given";
  for (size_t i = 1; i < parts.size(); i++) {
    const std::string& sub = parts[i];
    auto eq = sub.find('=');
    // Without '=' the key is the whole sub-option. `eq` is still checked below, so that a bare
    // "heads" is reported as unknown and not as a bad number.
    std::string key = sub.substr(0, eq);
    std::string val = eq == std::string::npos ? "" : sub.substr(eq + 1);
    uint64_t n = 0;
    if (key == "heads" && eq != std::string::npos) {
      if (!ParseNumber(val, 1, 255, n)) return "--disk: heads must be 1 to 255, not '" + val + "'";
      disk.Heads = static_cast<int>(n);
    } else if (key == "sectors" && eq != std::string::npos) {
      if (!ParseNumber(val, 1, 63, n)) return "--disk: sectors must be 1 to 63, not '" + val + "'";
      disk.Sectors = static_cast<int>(n);
    } else if (key == "cylinders" && eq != std::string::npos) {
      if (!ParseNumber(val, 1, 1024, n))
        return "--disk: cylinders must be 1 to 1024, not '" + val + "'";
      disk.Cylinders = static_cast<int>(n);
    } else if (key == "timeout" && eq != std::string::npos) {
      if (!ParseNumber(val, 1, 3600, n))
        return "--disk: timeout must be 1 to 3600 seconds, not '" + val + "'";
      disk.Timeout = static_cast<int>(n);
    } else if (sub == "noedd") {
      disk.NoEdd = true;
    } else if (sub == "readonly") {
      disk.ReadOnly = true;
    } else if (sub == "volume") {
      disk.Volume = true;
    } else if (key == "format" && eq != std::string::npos) {
      ImageFormat f;
      if (!FormatByName(val, f))
        return "--disk: format must be raw, qcow2, vmdk, vdi, vpc or vhdx, not '" + val + "'";
      // Only the name is kept; `f` serves just to check it. A repeated sub-option replaces the
      // earlier value, except failread and failwrite, whose ranges add up.
      disk.Format = val;
    } else if ((key == "failread" || key == "failwrite") && eq != std::string::npos) {
      SectorRange r{};
      if (!ParseRange(val, r))
        return "--disk: " + key + " needs FIRST or FIRST-LAST, not '" + val + "'";
      (key == "failread" ? disk.FailRead : disk.FailWrite).push_back(r);
    } else {
      return "--disk: unknown sub-option '" + sub + "'";
    }
  }
  return "";
}

std::string ParseClock(const std::string& s, uint32_t& centis) {
  int h = 0, m = 0, sec = 0, c = 0;
  char tail = 0;
  // The `tail` conversion catches text after the last field: a match would make the count 5. The
  // fixed length and separator positions demand two characters for each field.
  if (s.size() != 11 || std::sscanf(s.c_str(), "%2d:%2d:%2d.%2d%c", &h, &m, &sec, &c, &tail) != 4 ||
      s[2] != ':' || s[5] != ':' || s[8] != '.' || h > 23 || m > 59 || sec > 59 || h < 0 || m < 0 ||
      sec < 0 || c < 0)
    return "--clock: expected HH:MM:SS.CC, not '" + s + "'";
  // sscanf also takes signs and leading blanks, so "+1:02:03.04" gets this far and is refused
  // here.
  for (char ch : s)
    if (ch != ':' && ch != '.' && (ch < '0' || ch > '9'))
      return "--clock: expected HH:MM:SS.CC, not '" + s + "'";
  // 01:02:03.04 becomes ((1 * 60 + 2) * 60 + 3) * 100 + 4 = 372304.
  centis = static_cast<uint32_t>(((h * 60 + m) * 60 + sec) * 100 + c);
  return "";
}

void RunEndHooks() {
  if (Ending) return;
  Ending = true;
  while (!EndHooks.empty()) {
    // The hook leaves the list before it is called, so no hook can run twice, and one that
    // registers another while running still has it called.
    auto fn = EndHooks.back();
    EndHooks.pop_back();
    fn();
  }
  if (HintPending) {
    // Buffered output goes out first, so that the hint on stderr comes after it.
    std::fflush(stdout);
    std::fprintf(stderr,
                 "%s: disks are attached with --disk FILE before the program's own arguments "
                 "(see %s --help)\n",
                 ProgramName, ProgramName);
  }
}

// Held-back writes reach the disks before the console writes its last lines; one that
// failed is a failed transfer (exit status 3) even where no copier reported it.
void FlushDisksAtEnd() {
  for (const auto& f : FlushDisks()) {
    DiskFlushFailed = true;
    std::fflush(stdout);
    std::fprintf(stderr, "%s: writing to disk %02Xh failed: sectors %u-%u%s%s\n", ProgramName,
                 static_cast<unsigned>(f.Drive), static_cast<unsigned>(f.Sectors.First),
                 static_cast<unsigned>(f.Sectors.Last), f.Error ? ": " : "",
                 f.Error ? std::strerror(f.Error) : "");
  }
}

// Covers a return from main, where nothing has run the hooks yet. After EndProgram the hooks are
// done, and the call does nothing.
void RunEndHooksAtExit() {
  RunEndHooks();
  if (DiskFlushFailed && !ExitChosen) {
    // The status can no longer be changed from inside an exit handler, so the process leaves at
    // once with 3. _exit does not flush stdio, hence the flush of all streams before it.
    std::fflush(nullptr);
    _exit(3);
  }
}

}  // namespace

MachineOptions& Machine() {
  return Options;
}

// Reads options up to "--" or the first argument that does not start with "--"; the rest belongs
// to the program. Returns an empty string or the first error. Single options that are repeated
// take the last value, while each --disk adds a disk.
std::string ParseMachineOptions(const std::vector<std::string>& args, MachineOptions& out) {
  out = MachineOptions{};
  size_t i = 0;
  // `--option=value` carries its value in the same argument.
  std::string inlineValue;
  bool hasInline = false;
  auto needValue = [&](const std::string& opt, std::string& value) -> std::string {
    if (hasInline) {
      value = inlineValue;
      return "";
    }
    if (i + 1 >= args.size()) return opt + ": a value is missing";
    // Advancing `i` keeps the main loop from reading the value as an option. The next argument is
    // taken whatever it looks like: "--xms --headless" fails because "--headless" is not a number.
    value = args[++i];
    return "";
  };
  for (; i < args.size(); i++) {
    if (args[i] == "--") {
      // Steps over the "--" itself, which is not passed to the program.
      i++;
      break;
    }
    if (args[i].size() < 2 || args[i].compare(0, 2, "--") != 0) break;
    std::string a = args[i];
    size_t eq = a.find('=');
    hasInline = eq != std::string::npos;
    // Only the first '=' splits, so "--disk=a.img,heads=16" gives the option "--disk" and the
    // value "a.img,heads=16".
    if (hasInline) {
      inlineValue = a.substr(eq + 1);
      a.resize(eq);
    }
    std::string value;
    std::string err;
    uint64_t n = 0;
    // Checked before any flag is acted on, so "--help=x" is an error and not a request for help.
    if (hasInline && FlagOption(a)) return a + ": takes no value";
    if (a == "--help") {
      // Help and version end the parsing here: later arguments are not looked at, but an error in
      // an earlier one has already been returned.
      out.Asked = MachineOptions::Request::Help;
      return "";
    }
    if (a == "--version") {
      out.Asked = MachineOptions::Request::Version;
      return "";
    }
    if (a == "--disk") {
      if (!(err = needValue(a, value)).empty()) return err;
      if (out.Disks.size() >= MaxDisks) return "--disk: at most 8 hard disks can be attached";
      DiskOption d;
      if (!(err = ParseDisk(value, d)).empty()) return err;
      out.Disks.push_back(d);
    } else if (a == "--xms") {
      if (!(err = needValue(a, value)).empty()) return err;
      if (!ParseNumber(value, 0, 65535, n))
        return "--xms: KB must be 0 to 65535, not '" + value + "'";
      out.XmsKB = static_cast<uint32_t>(n);
    } else if (a == "--no-xms") {
      out.XmsPresent = false;
    } else if (a == "--floppies") {
      if (!(err = needValue(a, value)).empty()) return err;
      if (!ParseNumber(value, 0, MaxFloppies, n))
        return "--floppies: N must be 0 to 4, not '" + value + "'";
      out.Floppies = static_cast<int>(n);
    } else if (a == "--conv-mem") {
      if (!(err = needValue(a, value)).empty()) return err;
      if (!ParseNumber(value, 0, UINT32_MAX, n))
        return "--conv-mem: BYTES must be a number of bytes, not '" + value + "'";
      out.ConvMem = static_cast<uint32_t>(n);
    } else if (a == "--fdc") {
      if (!(err = needValue(a, value)).empty()) return err;
      if (value == "none") {
        out.FdcPresent = false;
      } else {
        char* end = nullptr;
        errno = 0;
        unsigned long v = std::strtoul(value.c_str(), &end, 16);
        // strtoul is more lenient than wanted. The first-character test refuses signs and blanks
        // (" 9", "-1"), `*end` refuses leftovers ("9g", "0x"), and two digits are the limit. "90"
        // gives 90h, which is 144.
        if (value.empty() || value.size() > 2 || *end != 0 || errno != 0 || v > 0xFF ||
            !std::isxdigit(static_cast<unsigned char>(value[0])))
          return "--fdc: expected a hexadecimal byte or 'none', not '" + value + "'";
        out.FdcPresent = true;
        out.FdcVersion = static_cast<uint8_t>(v);
      }
    } else if (a == "--video") {
      if (!(err = needValue(a, value)).empty()) return err;
      if (value == "vga")
        out.Video = VideoAdapter::Vga;
      else if (value == "ega")
        out.Video = VideoAdapter::Ega;
      else if (value == "none")
        out.Video = VideoAdapter::None;
      else
        return "--video: expected vga, ega or none, not '" + value + "'";
    } else if (a == "--no-mouse") {
      out.NoMouse = true;
    } else if (a == "--headless") {
      out.Headless = true;
    } else if (a == "--events" || a == "--screenshot" || a == "--screen") {
      if (!(err = needValue(a, value)).empty()) return err;
      if (value.empty()) return a + ": no file name given";
      (a == "--events"       ? out.EventsFile
       : a == "--screenshot" ? out.ScreenshotFile
                             : out.ScreenFile) = value;
    } else if (a == "--clock") {
      if (!(err = needValue(a, value)).empty()) return err;
      if (!(err = ParseClock(value, out.ClockCentis)).empty()) return err;
      out.ClockFrozen = true;
    } else {
      return a + ": unknown machine option (--help lists them)";
    }
  }
  for (; i < args.size(); i++) {
    // The program's arguments are kept twice: joined with single spaces for ParamStr, and
    // unchanged in Arguments. An argument "my file" is therefore two parameters in the first and
    // one entry in the second.
    if (!out.CommandLine.empty()) out.CommandLine += ' ';
    out.CommandLine += args[i];
    out.Arguments.push_back(args[i]);
  }
  return "";
}

// Must run before the program uses the machine. Bad options, an unreadable events file and disks
// that cannot be attached end the run with status 2. Those exits come before any hook is
// registered here, so there is nothing to undo.
void StartMachine(int argc, char** argv, const ProgramInfo& info) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Only the pointer is kept, and messages at the very end still use it, so the name must live as
  // long as the process.
  ProgramName = info.Name;
  std::string err = ParseMachineOptions(args, Options);
  if (err.empty() && Options.Asked == MachineOptions::Request::Help) {
    if (info.Help) std::fputs(info.Help, stdout);
    std::printf("\n%s", HelpText);
    // A failed flush means the text did not reach its destination, which gives status 1.
    std::exit(std::fflush(stdout) == 0 ? 0 : 1);
  }
  if (err.empty() && Options.Asked == MachineOptions::Request::Version) {
    std::printf("%s %s\n", info.Name, SUITE_VERSION);
    std::exit(std::fflush(stdout) == 0 ? 0 : 1);
  }
  if (!err.empty()) {
    std::fprintf(stderr, "%s: %s\n", info.Name, err.c_str());
    std::exit(2);
  }
  if (!Options.EventsFile.empty() && access(Options.EventsFile.c_str(), R_OK) != 0) {
    std::fprintf(stderr, "%s: --events: cannot open '%s': %s\n", info.Name,
                 Options.EventsFile.c_str(), std::strerror(errno));
    std::exit(2);
  }
  err = AttachDisks(Options.Disks, Options.Floppies, info.DisksReadOnly);
  if (!err.empty()) {
    std::fprintf(stderr, "%s: %s\n", info.Name, err.c_str());
    std::exit(2);
  }
  // Registration order is the reverse of the order at the end: FlushDisksAtEnd runs before
  // ConsoleFinish, and DetachDisks comes last, when no more writes are pending. Hooks the program
  // adds later run before all three.
  AtProgramEnd(DetachDisks);
  if (!info.OwnSignals) InstallEndSignals();
  ConsoleStart(info.Console == ConsoleKind::Screen, info.Name);
  AtProgramEnd(ConsoleFinish);
  AtProgramEnd(FlushDisksAtEnd);
  std::atexit(RunEndHooksAtExit);
}

void HintAttachDisks() {
  HintPending = true;
}

// Adds a hook that runs before those already registered. Hooks take no arguments and should not
// count on anything set up after them, which is already gone by then.
void AtProgramEnd(void (*fn)()) {
  EndHooks.push_back(fn);
}

void SetProgramEndForTests(void (*end)(int code)) {
  TestEnd = end;
}

// Ends the program with `code`. A failed disk flush turns 0 into 3, but another code stays as it
// is, since it already reports a failure.
void EndProgram(int code) {
  if (TestEnd) TestEnd(code);
  // Must be set before std::exit, whose handler would otherwise replace the code with 3 after a
  // failed flush.
  ExitChosen = true;
  RunEndHooks();
  std::fflush(stdout);
  std::exit(DiskFlushFailed && code == 0 ? 3 : code);
}

void EndBySignal(int sig) {
  if (Ending) return;  // already on its way out: let that end finish
  RunEndHooks();
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", EndSignalMessage(sig, ProgramName).c_str());
  // Raising the signal again with its default action lets the parent process see a death by
  // signal. Should raise return, the status is the shell's convention of 128 plus the number: 130
  // for SIGINT, which is 2.
  signal(sig, SIG_DFL);
  raise(sig);
  std::_Exit(128 + sig);
}

void FatalPlatformError(const std::string& message) {
  if (TestEnd) TestEnd(1);
  // The hooks come before the message, so that it is printed after ConsoleFinish has run.
  RunEndHooks();
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(1);
}

namespace {
// Parameters are runs of characters above the space character.
std::vector<std::string> SplitParams() {
  std::vector<std::string> out;
  std::string cur;
  for (char ch : Options.CommandLine) {
    // The cast matters where char is signed: bytes from 80h up, as in UTF-8 names, would be
    // negative and split the parameter.
    if (static_cast<unsigned char>(ch) > ' ') {
      cur += ch;
    } else if (!cur.empty()) {
      out.push_back(cur);
      cur.clear();
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}
}  // namespace

int ParamCount() {
  return static_cast<int>(SplitParams().size());
}

// Parameters count from 1. Zero, a negative number or one past the last gives an empty string.
std::string ParamStr(int n) {
  auto p = SplitParams();
  if (n < 1 || n > static_cast<int>(p.size())) return "";
  return p[static_cast<size_t>(n - 1)];
}

const std::vector<std::string>& ProgramArguments() {
  return Options.Arguments;
}

uint32_t FreeMemory() {
  return Options.ConvMem;
}

namespace {
// Local time in hundredths of a second, or the fixed --clock value, which does not advance between
// calls.
uint32_t CentisSinceMidnight() {
  if (Options.ClockFrozen) return Options.ClockCentis;
  struct timeval tv {};
  gettimeofday(&tv, nullptr);
  time_t t = tv.tv_sec;
  struct tm lt {};
  localtime_r(&t, &lt);
  return static_cast<uint32_t>(((lt.tm_hour * 60 + lt.tm_min) * 60 + lt.tm_sec) * 100 +
                               tv.tv_usec / 10000);
}
}  // namespace

void GetTimeOfDay(int& hours, int& minutes, int& seconds, int& hundredths) {
  // One reading supplies all four fields, so they cannot straddle a second's change. 372304 gives
  // 04 hundredths, then 3723 seconds split into 3, 2 minutes and 1 hour.
  uint32_t c = CentisSinceMidnight();
  hundredths = static_cast<int>(c % 100);
  c /= 100;
  seconds = static_cast<int>(c % 60);
  c /= 60;
  minutes = static_cast<int>(c % 60);
  hours = static_cast<int>(c / 60);
}

uint32_t ReadTicks() {
  // The PC timer interrupt runs at 1193182 / 65536 Hz, and the BIOS counts 1573040 ticks
  // in 24 hours before it starts again at 0: the count stays below that.
  uint64_t c = CentisSinceMidnight();
  // The product needs 64 bits: late in the day it is above 10^13. Noon, 4320000 hundredths, gives
  // 786520 ticks, and 23:59:59.99 gives 1573039.
  return static_cast<uint32_t>(c * 1573040ULL / 8640000ULL);
}
