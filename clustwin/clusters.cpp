#include <algorithm>
#include <cstring>
#include <string>

#include "clustwin/clustwin.h"
#include "copyfront/copyfront.h"
#include "disklib/access.h"
#include "disklib/logdrives.h"
#include "format/ondisk.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/progress.h"

int32_t LastXferCluster;
int32_t ClustersDone;

namespace {

constexpr int ProgressColumn = 28;
constexpr int PluralColumn = 25;
constexpr int MaxClusterBytes = 128 * BytesPerSector;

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
  ProgressBegin(LastXferCluster - 1, "clusters");
  int64_t bytesMoved = 0;

  int32_t cluster = 2;
  ClustersDone = 1;
  // The source's first FAT, read alongside the clusters and never beyond its own sectors.
  FatReader fat(SrcDrive, src.Fat1Sec);
  uint32_t bad = FatBadCluster(src.FatType);
  while (cluster <= LastXferCluster) {
    // A FAT sector that cannot be read leaves its clusters unknown: they are all copied.
    uint16_t r = fat.Load(static_cast<uint32_t>(cluster));
    if (r != 0) CheckTransfer(r, "Reading the FAT", SrcDrive, fat.Sector());
    bool known = fat.Known();
    uint32_t entry = known ? fat.Entry(static_cast<uint32_t>(cluster)) : 0;
    // A cluster marked bad holds no data and would not read on a real disk; one that the
    // destination marks bad is left alone (the source does not use it).
    bool transfer =
        !DstBad(cluster) && (!known || ((TransferUnused || entry != 0) && entry != bad));
    // The counter is drawn wherever the screen could be looked at next: before a transfer
    // or a FAT read (either may report an error below it), at the end, and now and then
    // for the eye. Drawing it for each of millions of free clusters would cost more than
    // the copy, and its final form is the same.
    if (transfer || !fat.Holds(static_cast<uint32_t>(cluster) + 1) || cluster == LastXferCluster ||
        errorsSeen != DiskErrorCount || cluster % 4096 == 0)
      ShowProgress(title, cluster, errorsSeen);
    if (transfer) {
      // A cluster that could not be read is not written: the destination would get stale data.
      if (CheckTransfer(ReadClusters(SrcDrive, cluster, 1, ClusterData), "Reading a cluster",
                        SrcDrive, ClusterSector(src, cluster)))
        CheckTransfer(WriteClusters(DstDrive, cluster, 1, ClusterData), "Writing a cluster",
                      DstDrive, ClusterSector(dst, cluster));
      ShowProgress(title, cluster, errorsSeen);
      bytesMoved += static_cast<int64_t>(src.SecPerClus) * BytesPerSector;
    }
    ProgressAt(cluster - 1, bytesMoved);
    if (KeyWaiting() && ReadKey() == KeyEsc) cluster = LastXferCluster;
    ClustersDone++;
    cluster++;
  }
  ProgressEnd();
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
  ProgressBegin(dst.MaxCluster - src.MaxCluster, "clusters");
  for (int32_t c = src.MaxCluster + 1; c <= dst.MaxCluster; c++) {
    // The write prints nothing itself: the counter is drawn before a report of its failure,
    // at the end and now and then, not for each of millions of clusters.
    uint16_t r = DstBad(c) ? 0 : WriteClusters(DstDrive, c, 1, ClusterData);
    if (r != 0 || c == dst.MaxCluster || errorsSeen != DiskErrorCount || c % 4096 == 0)
      ShowProgress(title, c, errorsSeen);
    if (r != 0) CheckTransfer(r, "Clearing a cluster", DstDrive, ClusterSector(dst, c));
    ProgressAt(c - src.MaxCluster,
               static_cast<int64_t>(c - src.MaxCluster) * dst.SecPerClus * BytesPerSector);
  }
  ProgressEnd();
  EndProgress(dst.MaxCluster);
}
