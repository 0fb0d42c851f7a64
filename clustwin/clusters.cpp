#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "clustwin/clustwin.h"
#include "copyfront/copyfront.h"
#include "disklib/access.h"
#include "disklib/logdrives.h"
#include "format/ondisk.h"
#include "platform/console.h"
#include "platform/keyboard.h"

int32_t LastXferCluster;
int32_t ClustersDone;

namespace {

constexpr int ProgressColumn = 28;
constexpr int PluralColumn = 25;
constexpr int MaxClusterBytes = 128 * BytesPerSector;

uint8_t FatScanBuf[BytesPerSector];
// One cluster; 64 KiB so that clusters of 128 sectors are carried whole.
uint8_t ClusterData[MaxClusterBytes];

void ShowProgress(const char* title, int32_t cluster, int32_t& errorsSeen) {
  if (errorsSeen != DiskErrorCount) {
    // An error report took the line: start the progress line again below it.
    errorsSeen = DiskErrorCount;
    ConWrite(title);
  }
  ConGotoXY(ProgressColumn, ConWhereY());
  ConWriteInt(cluster, 5);
  ConFlush();
}

int32_t ClusterSector(const LogDriveRec& d, int32_t cluster) {
  return Add32(d.ClusterBase, Mul32(cluster, d.SecPerClus));
}

// Turns the progress line into the step's text ending in "s...done.". A counter of more
// than six digits reaches past that text: what is left of it is blanked.
void EndProgress(int32_t lastShown) {
  ConGotoXY(PluralColumn, ConWhereY());
  ConWrite("s...done.");
  int counterEnd =
      ProgressColumn + std::max<int>(5, static_cast<int>(std::to_string(lastShown).size())) - 1;
  for (int col = PluralColumn + 9; col <= counterEnd; col++) ConWriteChar(' ');
  ConNewLine();
}

}  // namespace

void Xfer_Clusters() {
  const LogDriveRec& src = LogDrives[SrcDrive];
  const LogDriveRec& dst = LogDrives[DstDrive];
  LastXferCluster = src.MaxCluster;
  if (LastXferCluster > dst.MaxCluster) {
    LastXferCluster = dst.MaxCluster;
    ConWrite("Destination drive is smaller...will only transfer ");
    ConWriteInt(dst.MaxCluster - 1, 0);
    ConWriteLine(" clusters.");
    ConWrite("Make sure there is nothing in clusters ");
    ConWriteInt(dst.MaxCluster + 1, 0);
    ConWrite(" to ");
    ConWriteInt(src.MaxCluster, 0);
    ConWriteLine("!");
  }
  const char* title = "Now transferring cluster #      ";
  ConWrite(title);
  ConFlush();
  int32_t errorsSeen = DiskErrorCount;

  int32_t cluster = 2;
  ClustersDone = 1;
  bool wide = FatCombo == 1 || FatCombo == 3;
  uint32_t mask = wide ? 127 : 255;
  int32_t fatCursor = src.Fat1Sec;
  // A FAT12 source's entries are packed 12-bit values: its FAT is read whole instead.
  std::vector<uint8_t> fat12;
  if (src.FatType == 12) {
    int32_t secs = (src.MaxCluster + 1) * 3 / 2 / BytesPerSector + 1;
    if (secs > src.FatSecs) secs = src.FatSecs;
    fat12.assign(static_cast<size_t>(secs + 1) * BytesPerSector, 0);
    if (!CheckTransfer(ReadLogSectors(SrcDrive, src.Fat1Sec, secs, fat12.data()), "Reading the FAT",
                       SrcDrive, src.Fat1Sec))
      std::memset(fat12.data(), 0xFF, fat12.size());  // unknown: copy every cluster
  } else {
    if (!CheckTransfer(ReadLogSectors(SrcDrive, fatCursor, 1, FatScanBuf), "Reading the FAT",
                       SrcDrive, fatCursor))
      std::memset(FatScanBuf, 0xFF, sizeof FatScanBuf);
    fatCursor++;
  }

  while (cluster <= LastXferCluster) {
    uint32_t i = static_cast<uint32_t>(cluster) & 0xFFFF & mask;
    if (src.FatType != 12 && i == 0) {
      if (!CheckTransfer(ReadLogSectors(SrcDrive, fatCursor, 1, FatScanBuf), "Reading the FAT",
                         SrcDrive, fatCursor))
        std::memset(FatScanBuf, 0xFF, sizeof FatScanBuf);  // unknown: copy every cluster
      fatCursor++;
    }
    ShowProgress(title, cluster, errorsSeen);
    uint32_t entry = src.FatType == 12
                         ? GetFatEntry(fat12.data(), 12, static_cast<uint32_t>(cluster))
                     : wide ? Get32(FatScanBuf + 4 * i)
                            : Get16(FatScanBuf + 2 * i);
    if (TransferUnused || entry != 0) {
      // A cluster that could not be read is not written: the destination would get stale data.
      if (CheckTransfer(ReadClusters(SrcDrive, cluster, 1, ClusterData), "Reading a cluster",
                        SrcDrive, ClusterSector(src, cluster)))
        CheckTransfer(WriteClusters(DstDrive, cluster, 1, ClusterData), "Writing a cluster",
                      DstDrive, ClusterSector(dst, cluster));
      ShowProgress(title, cluster, errorsSeen);
    }
    if (KeyWaiting() && ReadKey() == KeyEsc) cluster = LastXferCluster;
    ClustersDone++;
    cluster++;
  }
  EndProgress(ClustersDone);
}

void ClearExcessClusters() {
  const LogDriveRec& src = LogDrives[SrcDrive];
  const LogDriveRec& dst = LogDrives[DstDrive];
  if (!ClearExcess || src.MaxCluster >= dst.MaxCluster) return;
  const char* title = "Now clearing out cluster #      ";
  ConWrite(title);
  ConFlush();
  int32_t errorsSeen = DiskErrorCount;
  std::memset(ClusterData, 0, static_cast<size_t>(dst.SecPerClus) * BytesPerSector);
  for (int32_t c = src.MaxCluster + 1; c <= dst.MaxCluster; c++) {
    ShowProgress(title, c, errorsSeen);
    CheckTransfer(WriteClusters(DstDrive, c, 1, ClusterData), "Clearing a cluster", DstDrive,
                  ClusterSector(dst, c));
  }
  EndProgress(dst.MaxCluster);
}
