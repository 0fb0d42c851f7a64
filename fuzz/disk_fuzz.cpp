// Fuzz target: the input is a hard-disk image. The library's start-up walks its partition
// tables and reads its boot sectors, then CLUSPAN's scan and physical positions run on
// every volume found. Nothing may crash, hang or reach outside the image.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cluspan/cluspan.h"
#include "disklib/access.h"
#include "disklib/logdrives.h"
#include "disklib/physdrives.h"
#include "format/ondisk.h"
#include "platform/biosdisk.h"

namespace {
// Big enough for partition chains and a FAT or two; larger inputs are cut.
constexpr size_t MaxImageBytes = 256 * 512;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<uint8_t> image;
  image.assign(data, data + (size < MaxImageBytes ? size : MaxImageBytes));
  ResetBiosForTests(0);
  AttachDeviceForTests(MemoryDisk(image), DiskOption{});
  BuildPhysDriveTable();
  BuildLogDriveTable();
  for (int16_t k = 0; k < LogDriveCount; k++) {
    int32_t first = 0, last = 0;
    ScanFat(k, first, last);
    for (int32_t c : {first, last}) {
      const LogDriveRec& d = LogDrives[k];
      uint16_t bios = 0, cyl = 0, head = 0, sec = 0;
      uint32_t abs = 0;
      LogSectorToPhys(k, Add32(d.ClusterBase, Mul32(c, d.SecPerClus)), bios, cyl, head, sec, abs);
    }
  }
  ResetBiosForTests(0);
  return 0;
}
