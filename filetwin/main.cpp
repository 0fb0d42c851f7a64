#include "disklib/logdrives.h"
#include "disklib/physdrives.h"
#include "filetwin/filetwin.h"
#include "filetwin/xms.h"
#include "platform/machine.h"

namespace {

// The program's part of --help.
const char* const Help =
    "Usage: filetwin [MACHINE OPTION]...\n"
    "\n"
    "Copies one logical drive to another file by file, rebuilding the source's tree on the\n"
    "destination in consecutive clusters from cluster 2 (a defragmented copy); FAT16 and\n"
    "FAT32, any cluster sizes. It takes no arguments of its own (any argument shows its\n"
    "usage text): the source and the destination are chosen on its screen among the\n"
    "drives of the disks attached with --disk, and nothing is written before the choice\n"
    "is confirmed with Y.\n"
    "\n"
    "Keys: up and down arrows or a drive letter move the bar, Enter chooses, Esc cancels;\n"
    "Y or N answer the questions.\n"
    "\n"
    "Example:\n"
    "  filetwin --disk old.img --disk new.img\n"
    "\n"
    "Exit status: 0 for every end the program chooses itself (a refusal or Esc included);\n"
    "3 when failed disk transfers were reported (the copy is not complete); 2 for a bad\n"
    "machine option or a disk that cannot be used; 1 when the run was ended for the\n"
    "program (input ended, a platform error); 128 + N when ended by signal N (130 for\n"
    "Ctrl-C: the destination is then incomplete).\n";

}  // namespace

int main(int argc, char** argv) {
  StartMachine(argc, argv, {"filetwin", ConsoleKind::Screen, false, Help});
  BuildPhysDriveTable();
  BuildLogDriveTable();
  XmsInit();
  RunFileTwin();
}
