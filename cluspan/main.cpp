/*
 * Puts the command's help text and its start-up sequence together: the machine is set up from the
 * arguments, the drive tables are built, and the report then works from those tables and ends the
 * process.
 */
#include "cluspan/cluspan.h"
#include "disklib/logdrives.h"
#include "disklib/physdrives.h"
#include "platform/machine.h"

namespace {

// The program's part of --help.
const char* const Help =
    "Usage: cluspan [MACHINE OPTION]... DRIVE\n"
    "\n"
    "Prints the first and last used cluster of logical drive DRIVE (a letter, C: for the\n"
    "first hard drive) with their logical sector and physical position: BIOS drive,\n"
    "cylinder, head, sector and absolute sector. It only reads: every disk is opened\n"
    "read-only.\n"
    "\n"
    "Example:\n"
    "  cluspan --disk hd.img c:\n"
    "\n"
    "Exit status: 0 for every end the program chooses itself (a refusal or Esc included);\n"
    "2 for a bad machine option or a disk that cannot be used; 1 when the run was ended\n"
    "for the program (input ended, a platform error); 128 + N when ended by signal N\n"
    "(130 for Ctrl-C).\n";

}  // namespace

int main(int argc, char** argv) {
  StartMachine(argc, argv, {"cluspan", ConsoleKind::Lines, true, Help});
  BuildPhysDriveTable();
  // Has to run before the report, which checks the drive letter against LogDriveCount and takes
  // the FAT's place and the cluster layout from LogDrives; C: is index 2.
  BuildLogDriveTable();
  // Never comes back, since its paths all finish in EndProgram, so main needs no return value
  // here.
  ClusterSpanReport();
}
