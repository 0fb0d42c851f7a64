/*
 * Program entry: joins the help text, starts the machine layer with it, builds the drive tables,
 * and hands over to RunFileTwin, which does the whole copy.
 */
#include <string>

#include "copyfront/copyfront.h"
#include "disklib/logdrives.h"
#include "disklib/physdrives.h"
#include "filetwin/filetwin.h"
#include "filetwin/xms.h"
#include "platform/machine.h"

namespace {

// The program's part of --help, before the exit statuses both copiers share.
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
    "\n";

}  // namespace

int main(int argc, char** argv) {
  // Static, so the pointer from c_str() passed below stays valid for as long as the program runs.
  static const std::string help = std::string(Help) + CopierExitStatusHelp;
  StartMachine(argc, argv, {"filetwin", ConsoleKind::Screen, false, help.c_str()});
  BuildPhysDriveTable();
  BuildLogDriveTable();
  // Must precede the run: SetUpFileTwin tests XmsPresent to decide whether the cluster cache and
  // FAT store get set up in XMS.
  XmsInit();
  // Declared [[noreturn]], so nothing placed after this call would run.
  RunFileTwin();
}
