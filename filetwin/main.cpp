#include "disklib/logdrives.h"
#include "disklib/physdrives.h"
#include "filetwin/filetwin.h"
#include "filetwin/xms.h"
#include "platform/machine.h"

int main(int argc, char** argv) {
  StartMachine(argc, argv, {"filetwin", ConsoleKind::Screen, false});
  BuildPhysDriveTable();
  BuildLogDriveTable();
  XmsInit();
  RunFileTwin();
}
