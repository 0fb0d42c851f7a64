/*
 * Starts the program and hands it to ClusterMapRun, which ends the process itself, so main has no
 * return of its own. Each step builds on the one before: the machine from the command line, the
 * physical drives, then the logical drives. The exit codes in Help are those ClusterMapRun passes
 * to EndProgram, so a change to either belongs in both.
 */
#include "clusmap/clusmap.h"
#include "disklib/logdrives.h"
#include "disklib/physdrives.h"
#include "platform/machine.h"

namespace {

// The program's part of --help.
const char* const Help =
    "Usage: clusmap [MACHINE OPTION]... DRIVE [PNGFILE]\n"
    "\n"
    "Maps every cluster of logical drive DRIVE (a letter, C: for the first hard drive):\n"
    "free, bad, reserved, directory, file data in one run, data of a fragmented file, lost\n"
    "(used in the FAT but owned by no entry) and cross-linked (owned twice). In a terminal\n"
    "it draws the map in colour (NO_COLOR set: glyphs alone), each cell as many clusters as\n"
    "the terminal's size needs, then a summary; piped, it prints the summary alone, one\n"
    "\"Name: value\" line each. With PNGFILE it also writes the map as a PNG picture.\n"
    "Loops, chains that leave the drive and the like are named on standard error. It only\n"
    "reads: every disk is opened read-only.\n"
    "\n"
    "Example:\n"
    "  clusmap --disk hd.img c: map.png\n"
    "\n"
    "Exit status: 0 when the map is made; 2 for a bad command line, a drive that is not\n"
    "there, a picture file that cannot be written, a bad machine option or a disk that\n"
    "cannot be used; 3 when sectors of the drive could not be read; 1 when the run was\n"
    "ended for the program (a platform error, no memory for the map); 128 + N when ended\n"
    "by signal N (130 for Ctrl-C).\n";

}  // namespace

int main(int argc, char** argv) {
  StartMachine(argc, argv, {"clusmap", ConsoleKind::Lines, true, Help});
  BuildPhysDriveTable();
  // Must come before ClusterMapRun, which checks the drive letter against LogDriveCount.
  BuildLogDriveTable();
  ClusterMapRun();
}
