// PegSleuth: find the hidden code of four pegs in six colours within ten guesses.
#include "pegsleuth/game.h"
#include "platform/events.h"
#include "platform/machine.h"

int main(int argc, char** argv) {
  StartMachine(argc, argv, {"pegsleuth", ConsoleKind::Lines, true});
  StartGameMachine("pegsleuth");
  StartUp();
  MainLoop();
}
