#include "disklib/logdrives.h"
#include "disklib/physdrives.h"
#include "filetwin/filetwin.h"
#include "platform/machine.h"
#include "platform/xms.h"

int main(int argc, char** argv) {
  StartMachine(argc, argv, {"filetwin", ConsoleKind::Screen, false});
  BuildPhysDriveTable();
  BuildLogDriveTable();
  XmsInit();
  RunFileTwin();
}
