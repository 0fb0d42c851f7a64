#include "clustwin/clustwin.h"
#include "disklib/logdrives.h"
#include "disklib/physdrives.h"
#include "platform/machine.h"

namespace {

// The program's part of --help.
const char* const Help =
    "Usage: clustwin [MACHINE OPTION]...\n"
    "\n"
    "Copies one logical drive to another cluster by cluster (cluster n stays cluster n),\n"
    "converting between FAT16 and FAT32; both drives need the same cluster size. It takes\n"
    "no arguments of its own (any argument shows its usage text): the source and the\n"
    "destination are chosen on its screen among the drives of the disks attached with\n"
    "--disk, and nothing is written before the choice is confirmed with Y.\n"
    "\n"
    "Keys: up and down arrows or a drive letter move the bar, Enter chooses, Esc cancels;\n"
    "Y or N answer the questions; Esc during the cluster transfer ends it early.\n"
    "\n"
    "Example:\n"
    "  clustwin --disk old.img --disk new.img\n"
    "\n"
    "Exit status: 0 for every end the program chooses itself (a refusal or Esc included);\n"
    "3 when failed disk transfers were reported (the copy is not complete); 2 for a bad\n"
    "machine option or a disk that cannot be used; 1 when the run was ended for the\n"
    "program (input ended, a platform error); 128 + N when ended by signal N (130 for\n"
    "Ctrl-C: the destination is then incomplete).\n";

}  // namespace

int main(int argc, char** argv) {
  StartMachine(argc, argv, {"clustwin", ConsoleKind::Screen, false, Help});
  BuildPhysDriveTable();
  BuildLogDriveTable();
  RunClusTwin();
}
