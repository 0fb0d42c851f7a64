#include "clusmap/clusmap.h"
#include "disklib/logdrives.h"
#include "disklib/physdrives.h"
#include "platform/machine.h"

int main(int argc, char** argv) {
  StartMachine(argc, argv, {"clusmap", ConsoleKind::Lines, true});
  BuildPhysDriveTable();
  BuildLogDriveTable();
  ClusterMapRun();
}
