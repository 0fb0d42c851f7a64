#include "fdcstat/fdcstat.h"
#include "platform/machine.h"

int main(int argc, char** argv) {
  StartMachine(argc, argv, {"fdcstat", ConsoleKind::Lines, true});
  FloppyControllerReport();
}
