// The run: the command line, the map, the report and the exit status.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>

#include "clusmap/clusmap.h"
#include "disklib/logdrives.h"
#include "platform/console.h"
#include "platform/machine.h"
#include "platform/terminal.h"

namespace {

[[noreturn]] void ShowUsage() {
  ConNewLine();
  ConWriteLine("CLUSMAP drive [pngfile]");
  ConNewLine();
  ConWriteLine("  where drive is the letter of the drive to map, and pngfile a picture of the");
  ConWriteLine("  map to write");
  HintAttachDisks();
  EndProgram(2);
}

// A drive argument is a letter, with or without its colon.
int16_t ParseDrive(const std::string& arg) {
  if (arg.empty() || arg.size() > 2 || (arg.size() == 2 && arg[1] != ':')) return -1;
  char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(arg[0])));
  if (letter < 'A' || letter > 'Z') return -1;
  return static_cast<int16_t>(letter - 'A');
}

// The picture must not land on one of the disks, nor on any block device.
std::string CheckPictureFile(const std::string& path) {
  struct stat target {};
  if (stat(path.c_str(), &target) != 0) return "";
  if (S_ISBLK(target.st_mode) || S_ISDIR(target.st_mode))
    return "'" + path + "' is not a file for a picture";
  for (const DiskOption& d : Machine().Disks) {
    struct stat disk {};
    if (stat(d.Path.c_str(), &disk) == 0 && disk.st_dev == target.st_dev &&
        disk.st_ino == target.st_ino)
      return "'" + path + "' is one of the disks; the picture would overwrite it";
  }
  return "";
}

[[noreturn]] void Fail(int code, const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "clusmap: %s\n", message.c_str());
  EndProgram(code);
}

}  // namespace

void ClusterMapRun() {
  // The arguments as given, not the DOS command tail: a picture's file name may hold spaces.
  const std::vector<std::string>& args = ProgramArguments();
  if (args.empty() || args.size() > 2) ShowUsage();
  int16_t drive = ParseDrive(args[0]);
  if (drive < 0) ShowUsage();
  if (drive < 2 || drive >= LogDriveCount) {
    std::string msg = "there is no drive " + std::string(1, static_cast<char>('A' + drive)) + ":";
    if (LogDriveCount > 2)
      msg += " (the drives are C: to " +
             std::string(1, static_cast<char>('A' + LogDriveCount - 1)) + ":)";
    else
      msg += " (no FAT volume found)";
    HintAttachDisks();
    Fail(2, msg);
  }
  std::string picture = args.size() == 2 ? args[1] : "";
  if (!picture.empty()) {
    std::string why = CheckPictureFile(picture);
    if (!why.empty()) Fail(2, why);
  }

  std::string err = BuildClusterMap(drive);
  if (!err.empty()) Fail(ClusterMap.ReadErrors > 0 ? 3 : 1, err);

  std::fflush(stdout);
  for (const std::string& p : ClusterMap.Problems) std::fprintf(stderr, "clusmap: %s\n", p.c_str());
  if (ClusterMap.ProblemCount > static_cast<int64_t>(ClusterMap.Problems.size()))
    std::fprintf(stderr, "clusmap: ... and %lld more problems\n",
                 static_cast<long long>(ClusterMap.ProblemCount -
                                        static_cast<int64_t>(ClusterMap.Problems.size())));

  if (isatty(STDOUT_FILENO)) {
    int cols = 80, rows = 24, colours = 0;
    TerminalLook(cols, rows, colours);
    // Ended by a signal halfway through a coloured row, the terminal still gets its colours
    // back.
    if (colours > 0) TerminalSetOutputRestore(STDOUT_FILENO, "\x1b[0m");
    DrawMap(cols, rows, colours);
  }
  for (const std::string& line : SummaryLines()) ConWriteLine(line);

  if (!picture.empty()) {
    err = WriteMapPicture(picture);
    if (!err.empty()) Fail(2, err);
  }
  EndProgram(ClusterMap.ReadErrors > 0 ? 3 : 0);
}
