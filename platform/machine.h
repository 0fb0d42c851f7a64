// The emulated PC's configuration: the machine options given on the command line, and
// the start and end of every program's life on it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct SectorRange {
  uint32_t First;
  uint32_t Last;
};

// One `--disk FILE[,SUB]...` option (FILE may also be an NBD URI).
struct DiskOption {
  std::string Path;
  int Heads = 0;      // 0: not given, guess
  int Sectors = 0;    // 0: not given, guess
  int Cylinders = 0;  // 0: not given, guess
  bool NoEdd = false;
  bool ReadOnly = false;
  std::string Format;   // format=: "" recognises the image format from the file itself
  bool Volume = false;  // the file is one FAT volume, with no partition table
  int Timeout = 0;      // timeout=: seconds an NBD request may take (0: the default)
  std::vector<SectorRange> FailRead;
  std::vector<SectorRange> FailWrite;
};

enum class VideoAdapter { Vga, Ega, None };

struct MachineOptions {
  std::vector<DiskOption> Disks;  // at most 8: 80h upwards
  bool XmsPresent = true;
  uint32_t XmsKB = 65535;
  int Floppies = 0;
  uint32_t ConvMem = 589824;
  bool FdcPresent = true;
  uint8_t FdcVersion = 0x90;
  VideoAdapter Video = VideoAdapter::Vga;
  bool NoMouse = false;
  bool Headless = false;
  std::string EventsFile;
  std::string ScreenshotFile;
  std::string ScreenFile;
  bool ClockFrozen = false;
  uint32_t ClockCentis = 0;            // hundredths of a second since midnight, when frozen
  std::string CommandLine;             // the program's own arguments joined by single spaces
  std::vector<std::string> Arguments;  // the same as given, each whole (spaces and all)
  // --help or --version was given: StartMachine prints it and ends; nothing is opened.
  enum class Request { Run, Help, Version } Asked = Request::Run;
};

// How a program uses the console: the copiers draw an 80x25 text screen; CLUSPAN and
// FDCSTAT write plain lines to standard output as they go; the game writes plain lines
// once it has left graphics mode.
enum class ConsoleKind { Screen, Lines };

struct ProgramInfo {
  const char* Name;     // lower-case executable name, for messages
  ConsoleKind Console;  // which console face the program uses
  bool DisksReadOnly;   // open every disk read-only (a program that never writes)
  // The program's own part of --help: what it does, its arguments and keys, an example
  // with --disk, its exit statuses. The machine options follow it.
  const char* Help = nullptr;
  // The program's window library turns Ctrl-C into a window close itself.
  bool OwnSignals = false;
};

// Parses the machine options (exit 2 with a message on a bad one, exit 0 after --help or
// --version), attaches the disks and sets up the console. Call first in main.
void StartMachine(int argc, char** argv, const ProgramInfo& info);

// The options in effect. Valid after StartMachine (or after ParseMachineOptions in tests).
MachineOptions& Machine();

// Parses options into `out`. Returns an empty string on success (`out.Asked` tells whether
// --help or --version was given), else the message. Does not open anything.
std::string ParseMachineOptions(const std::vector<std::string>& args, MachineOptions& out);

// Ends the program at once with `code`: finishes the console (transcript, `--screen`,
// terminal state), the graphics screenshot, and flushes the disks.
[[noreturn]] void EndProgram(int code);

// The end when SIGINT, SIGTERM or SIGHUP came: what ends every run (transcript, `--screen`,
// terminal, disks), one line on standard error, then the signal's own status. Returns
// only when the program is already ending.
void EndBySignal(int sig);

// An end forced by the platform: `message` on standard error, exit status 1.
[[noreturn]] void FatalPlatformError(const std::string& message);

// Tests that run a whole program inside their own process: `end` is called with the exit
// status instead of ending the process, and must not return (it throws back to the test).
// nullptr puts the normal end back.
void SetProgramEndForTests(void (*end)(int code));

// Work to run once when the program ends, latest registered first (console, graphics,
// disks register theirs).
void AtProgramEnd(void (*fn)());

// After a usage text or a too-few-drives message: one line on standard error saying how
// disks are attached.
void HintAttachDisks();

// Command-line parameters of the program's own command line: runs of characters above
// the space character.
int ParamCount();
std::string ParamStr(int n);  // 1-based; empty when there is no such parameter
// The program's own arguments as the shell gave them: a file name may hold spaces.
const std::vector<std::string>& ProgramArguments();

// Free conventional memory for dynamic allocation, as the copiers' memory check sees it.
uint32_t FreeMemory();

// Time of day: real, or frozen by --clock.
void GetTimeOfDay(int& hours, int& minutes, int& seconds, int& hundredths);

// The BIOS timer tick count since midnight, about 18.2 a second.
uint32_t ReadTicks();
