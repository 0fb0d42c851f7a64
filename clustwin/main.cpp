/*
 * Starts the copier: it passes the command line and the help text to StartMachine, builds the
 * table of physical drives and then that of logical drives, and hands over to RunClusTwin, which
 * takes the copy from the choice of drives to the summary.
 */
#include <string>

#include "clustwin/clustwin.h"
#include "copyfront/copyfront.h"
#include "disklib/logdrives.h"
#include "disklib/physdrives.h"
#include "platform/machine.h"

namespace {

// The program's part of --help, before the exit statuses both copiers share.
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
    "\n";

}  // namespace

int main(int argc, char** argv) {
  // Static, so the pointer that c_str() hands to StartMachine stays valid through the rest of
  // main.
  static const std::string help = std::string(Help) + CopierExitStatusHelp;
  StartMachine(argc, argv, {"clustwin", ConsoleKind::Screen, false, help.c_str()});
  BuildPhysDriveTable();
  BuildLogDriveTable();
  RunClusTwin();
}
