#include "clustwin/clustwin.h"
#include "disklib/logdrives.h"
#include "disklib/physdrives.h"
#include "platform/machine.h"

int main(int argc, char** argv) {
  StartMachine(argc, argv, {"clustwin", ConsoleKind::Screen, false});
  BuildPhysDriveTable();
  BuildLogDriveTable();
  RunClusTwin();
}
