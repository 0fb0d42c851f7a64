// PegSleuth: find the hidden code of four pegs in six colours within ten guesses.
#include "pegsleuth/game.h"
#include "platform/events.h"
#include "platform/machine.h"

namespace {

// The program's part of --help.
const char* const Help =
    "Usage: pegsleuth [MACHINE OPTION]... [h]\n"
    "\n"
    "A code-breaking game on a 640x480 16-colour screen: find the hidden code of four\n"
    "pegs in six colours within ten guesses. With h (hint mode) the game types in a code\n"
    "that is still possible. It uses no disk, so --disk is not needed.\n"
    "\n"
    "Mouse or keys: a colour disc or 1-6 places the next peg, BACKUP or Backspace takes\n"
    "it back, ACCEPT or Enter accepts a full guess, QUIT or Esc quits, YES/NO or Y/N\n"
    "after a game. Closing the window quits too; the tally is printed at the end.\n"
    "\n"
    "Example:\n"
    "  pegsleuth h\n"
    "  pegsleuth --headless --events moves.txt --screenshot end.png\n"
    "\n"
    "Exit status: 0 for every end the program chooses itself (a refusal or Esc included);\n"
    "2 for a bad machine option or a disk that cannot be used; 1 when the run was ended\n"
    "for the program (input ended, a platform error); 128 + N when ended by signal N\n"
    "(130 for Ctrl-C).\n";

}  // namespace

// Brings up the machine, then start-up, then the game loop. There is no return statement because
// MainLoop does not return; the program ends through ExitSequence or inside one of the start-up
// calls.
int main(int argc, char** argv) {
  // The command line goes in here together with the Help text above, ahead of the game's own
  // start-up.
  StartMachine(argc, argv, {"pegsleuth", ConsoleKind::Lines, true, Help, true});
  StartGameMachine("pegsleuth");
  // Has to finish before the loop, since guess entry reads HintMode at the start of each turn.
  StartUp();
  MainLoop();
}
