/*
 * Entry point that sets up the emulated machine from the command line, then runs the controller
 * report on it. The machine must be started first, because the report talks to its ports and
 * console.
 */
#include "fdcstat/fdcstat.h"
#include "platform/machine.h"

namespace {

// The program's part of --help.
const char* const Help =
    "Usage: fdcstat [MACHINE OPTION]...\n"
    "\n"
    "Asks the floppy disk controller for its version byte and names the controller\n"
    "family. Arguments of its own are ignored; the controller is the emulated PC's, set\n"
    "with --fdc. It uses no disk, so --disk is not needed.\n"
    "\n"
    "Example:\n"
    "  fdcstat --fdc 90\n"
    "\n"
    "Exit status: 0 for every end the program chooses itself (a refusal or Esc included);\n"
    "2 for a bad machine option or a disk that cannot be used; 1 when the run was ended\n"
    "for the program (input ended, a platform error); 128 + N when ended by signal N\n"
    "(130 for Ctrl-C).\n";

}  // namespace

int main(int argc, char** argv) {
  StartMachine(argc, argv, {"fdcstat", ConsoleKind::Lines, true, Help});
  // This call is declared noreturn and ends the program itself, so no exit status is returned
  // here.
  FloppyControllerReport();
}
