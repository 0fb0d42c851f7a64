/*
 * Runs the copy from start to end and decides beforehand whether the chosen pair of drives can be
 * copied at all. Init derives FatCombo from the two FAT types, and CheckPair then reads both
 * drives and refuses what would not fit or would land on bad clusters. Those checks leave
 * DstBadClusters behind, which the FAT transfer consults through DstBad. RunClusTwin calls the
 * transfer steps in a fixed order, and ShowSummary reports the counters they leave in globals.
 */
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "clustwin/clustwin.h"
#include "copyfront/copyfront.h"
#include "disklib/access.h"
#include "disklib/logdrives.h"
#include "format/ondisk.h"
#include "platform/biosdisk.h"
#include "platform/console.h"
#include "platform/progress.h"

namespace {

std::string Num(int64_t n) {
  return std::to_string(n);
}

// Slots of the source root directory up to its last live entry (deleted entries after the
// last live one and the free slots behind the end mark carry nothing). `chain` is the root
// chain of a FAT32 source.
int32_t SourceRootSlotsUsed(const std::vector<int32_t>& chain) {
  const LogDriveRec& src = LogDrives[SrcDrive];
  std::vector<int32_t> sectors;
  if (src.FatType == 32) {
    for (int32_t c : chain)
      for (int32_t k = 0; k < src.SecPerClus; k++)
        sectors.push_back(src.ClusterBase + c * src.SecPerClus + k);
  } else {
    for (int32_t k = 0; k < src.RootDirSecs; k++) sectors.push_back(src.RootDirSec + k);
  }
  int32_t used = 0;
  int32_t slot = 0;
  uint8_t sector[BytesPerSector];
  // Slots are counted in copy order, and a deleted entry in front of a live one still takes its
  // place: live, deleted, live, deleted, end mark gives 3.
  for (int32_t s : sectors) {
    if (StatusOf(ReadLogSectors(SrcDrive, s, 1, sector)) != StatusOk)
      Refuse("Cannot read the source's root directory at sector " + Num(s) + ".");
    for (int e = 0; e < BytesPerSector / DirEntrySize; e++, slot++) {
      uint8_t first = sector[e * DirEntrySize + DeName];
      if (first == NameEnd) return used;
      if (first != NameDeleted) used = slot + 1;
    }
  }
  return used;
}

// The highest cluster above `from` that the source's first FAT marks as used (neither free
// nor bad), leaving out the clusters in `skip`; 0 when there is none.
int32_t HighestUsedAbove(int32_t from, const std::vector<int32_t>& skip) {
  const LogDriveRec& src = LogDrives[SrcDrive];
  // Entries that straddle sectors (FAT12) are read from the whole FAT, the others sector by
  // sector.
  bool packed = FatGroupSectors(src.FatType) > 1;
  auto perSector = static_cast<int32_t>(FatGroupEntries(src.FatType));
  uint32_t bad = FatBadCluster(src.FatType);
  int32_t highest = 0;
  uint8_t sector[BytesPerSector];
  // No sector has this number, so the first cluster looked at always loads one.
  int32_t loaded = -1;
  std::vector<uint8_t> fat12;
  if (packed) {
    // One zeroed sector more than the FAT has, so that a read running over the FAT's last byte
    // stays inside the buffer.
    fat12.assign(static_cast<size_t>(src.FatSecs + 1) * BytesPerSector, 0);
    if (StatusOf(ReadLogSectors(SrcDrive, src.Fat1Sec, src.FatSecs, fat12.data())) != StatusOk)
      Refuse("Cannot read the source's FAT.");
  }
  for (int32_t c = from + 1; c <= src.MaxCluster; c++) {
    uint32_t e;
    if (packed) {
      // MaxCluster can lie beyond what the FAT has entries for; the search ends where the entries
      // do.
      if (c >= FatEntriesIn(src.FatType, src.FatSecs)) break;
      e = GetFatEntry(fat12.data(), src.FatType, static_cast<uint32_t>(c));
    } else {
      // On FAT32, with 128 entries to a sector, cluster 70000 is entry 112 of the FAT's sector
      // 546.
      int32_t at = src.Fat1Sec + c / perSector;
      if (at != loaded) {
        if (StatusOf(ReadLogSectors(SrcDrive, at, 1, sector)) != StatusOk)
          Refuse("Cannot read the source's FAT at sector " + Num(at) + ".");
        loaded = at;
      }
      e = GetFatEntry(sector, src.FatType, static_cast<uint32_t>(c % perSector));
    }
    if (e == 0 || e == bad) continue;
    bool skipped = false;
    // The chain is in link order, not sorted, so it is searched from end to end. Clusters rise in
    // the outer loop, so the last one kept is the highest: with 60005 and 60010 in use and 60010
    // in `skip`, the result is 60005.
    for (int32_t s : skip) skipped = skipped || s == c;
    if (!skipped) highest = c;
  }
  return highest;
}

// Finds the destination's bad clusters, and refuses a copy that would put used source
// clusters (or the FAT16 root moved to cluster 65536 on) on any of them.
void CheckDestinationBadClusters(const std::vector<int32_t>& rootChain) {
  const LogDriveRec& src = LogDrives[SrcDrive];
  const LogDriveRec& dst = LogDrives[DstDrive];
  DstBadClusters.clear();
  FatReader dfat(DstDrive, dst.Fat1Sec);
  uint32_t dstBad = FatBadCluster(dst.FatType);
  // Going up by cluster number leaves DstBadClusters sorted, which the binary search in DstBad
  // depends on.
  for (int32_t c = 2; c <= dst.MaxCluster; c++) {
    if (dfat.Load(static_cast<uint32_t>(c)) != 0)
      Refuse("Cannot read the destination's FAT at sector " + Num(dfat.Sector()) + ".");
    if (dfat.Entry(static_cast<uint32_t>(c)) == dstBad) DstBadClusters.push_back(c);
  }
  FatReader sfat(SrcDrive, src.Fat1Sec);
  uint32_t srcBad = FatBadCluster(src.FatType);
  for (int32_t c : DstBadClusters) {
    // This test has to come before the one against the source's last cluster, because the new root
    // usually lies above that. A root of 32 sectors at 8 per cluster takes clusters 65536 to
    // 65539.
    if (FatCombo == Fat16To32 && c >= ConvertedRootCluster) {
      int32_t n = src.RootDirSecs;
      int32_t clusters = n <= 0 ? 1 : (n + dst.SecPerClus - 1) / dst.SecPerClus;
      if (c < ConvertedRootCluster + clusters)
        Refuse("The destination marks cluster " + Num(c) + " bad; the root directory needs it.");
    }
    // The FAT transfer frees entries above the source's last cluster, so a bad mark there is in
    // nobody's way.
    if (c > src.MaxCluster) continue;
    if (sfat.Load(static_cast<uint32_t>(c)) != 0)
      Refuse("Cannot read the source's FAT at sector " + Num(sfat.Sector()) + ".");
    uint32_t e = sfat.Entry(static_cast<uint32_t>(c));
    // Clusters of a root that moves into the fixed area are not needed on the destination, so a
    // bad mark on them does no harm.
    bool moved = std::find(rootChain.begin(), rootChain.end(), c) != rootChain.end();
    if (e != 0 && e != srcBad && !moved)
      Refuse("The destination marks cluster " + Num(c) + " bad, but the source uses it.");
  }
}

// What CLUSTWIN refuses, right after the confirmation and before anything is written.
void CheckPair() {
  const LogDriveRec& src = LogDrives[SrcDrive];
  const LogDriveRec& dst = LogDrives[DstDrive];
  // FatCombo has no value for FAT12: a pair of FAT12 drives runs as Fat16To16, and a mixed pair
  // has no conversion.
  if ((src.FatType == 12) != (dst.FatType == 12))
    Refuse("A FAT12 drive can only be copied to or from another FAT12 drive.");

  std::vector<int32_t> rootChain;
  // Stays empty for the other combinations, where the root's clusters keep their places and must
  // pass the checks like any others.
  if (FatCombo == Fat32To16) rootChain = SourceRootChain();
  if (FatCombo == Fat16To16 || FatCombo == Fat32To16) {
    int32_t need = SourceRootSlotsUsed(rootChain);
    // A sector takes 16 entries of 32 bytes, so 14 root sectors have room for 224.
    int32_t room = dst.RootDirSecs * (BytesPerSector / DirEntrySize);
    if (need > room)
      Refuse("The source's root directory holds " + Num(need) +
             " entries; the destination's takes " + Num(room) + ".");
  }
  if (FatCombo == Fat16To32) {
    int32_t n = src.RootDirSecs;
    int32_t clusters = n <= 0 ? 1 : (n + dst.SecPerClus - 1) / dst.SecPerClus;
    if (clusters > MaxConvertedRootClusters)
      Refuse("The source's root directory needs " + Num(clusters) + " clusters; at most " +
             Num(MaxConvertedRootClusters) + " can be chained.");
    // With 32 root sectors and 4 per cluster, 8 clusters are needed and the last one is 65543.
    int32_t last = ConvertedRootCluster + clusters - 1;
    if (dst.MaxCluster < last)
      Refuse("The FAT32 destination ends at cluster " + Num(dst.MaxCluster) +
             "; the root needs cluster " + Num(last) + ".");
    // Reads the source's whole directory tree, so it waits until the checks that need only the
    // drive records have passed.
    CheckSourceEntriesForFat32();
  }
  if (src.MaxCluster > dst.MaxCluster) {
    int32_t used = HighestUsedAbove(dst.MaxCluster, rootChain);
    if (used > 0)
      Refuse("The destination ends at cluster " + Num(dst.MaxCluster) +
             ", but the source uses cluster " + Num(used) + ".");
  }
  // Needed even when nothing is refused: it fills the list by which the FAT transfer keeps the
  // destination's bad marks.
  CheckDestinationBadClusters(rootChain);
}

void SummaryRange(const char* label, int32_t from, int32_t to) {
  ConWrite(label);
  ConWriteInt(from, 5);
  ConWrite(" to ");
  ConWriteInt(to, 5);
  ConNewLine();
}

}  // namespace

// Sorted upwards and rebuilt for each pair checked; while it is empty, DstBad answers false for
// every cluster.
std::vector<int32_t> DstBadClusters;

bool DstBad(int32_t cluster) {
  return std::binary_search(DstBadClusters.begin(), DstBadClusters.end(), cluster);
}

void Init() {
  InitCommon(ClusTwinInfo);
  const LogDriveRec& src = LogDrives[SrcDrive];
  const LogDriveRec& dst = LogDrives[DstDrive];
  PartCodeDone = 0;
  BootCodeDone = 0;
  FatCombo = Fat16To16;
  if (src.FatType == 32) FatCombo = Fat32To16;
  // The source has been settled above, so a FAT32 destination turns Fat32To16 into Fat32To32 and
  // Fat16To16 into Fat16To32. CheckPair relies on the result.
  if (dst.FatType == 32) FatCombo = FatCombo == Fat32To16 ? Fat32To32 : Fat16To32;
  CheckPair();
  TransferUnused = 0;
  ClearExcess = 0;
  if (AskYesNo("Transfer unused clusters? ")) TransferUnused = 1;
  // Asked only when the destination has more clusters than the source; otherwise ClearExcess stays
  // 0.
  if (src.MaxCluster < dst.MaxCluster && AskYesNo("Clear out excess clusters on destination? "))
    ClearExcess = 1;
}

void ShowSummary() {
  const LogDriveRec& src = LogDrives[SrcDrive];
  const LogDriveRec& dst = LogDrives[DstDrive];
  ConNewLine();
  ConWriteLine("SUMMARY:");
  ConWrite("       Transferred code from partition sector: ");
  ConWriteLine(PartCodeDone ? "TRUE" : "FALSE");
  ConWrite("            Transferred code from boot sector: ");
  ConWriteLine(BootCodeDone ? "TRUE" : "FALSE");
  ConWrite("            Sectors transferred from each FAT: ");
  // Each FAT pass sets this count afresh, so it is that of the last pass. From FAT16 to FAT32 it
  // counts source sectors, each filling two on the destination.
  ConWriteInt(FatSectorsDone, 5);
  ConNewLine();
  ConWrite("  Sectors transferred from the root directory: ");
  ConWriteInt(RootSectorsDone, 5);
  ConNewLine();
  ConWrite("                    Transferred clusters from:     2 to ");
  ConWriteInt(ClustersDone, 5);
  ConNewLine();
  // If the transfer stopped at cluster 500 of 2000, the range shown is 501 to 2000.
  if (ClustersDone != LastXferCluster)
    SummaryRange("               Did NOT transfer clusters from: ", ClustersDone + 1,
                 LastXferCluster);
  if (src.MaxCluster > dst.MaxCluster)
    SummaryRange("            No room to transfer clusters from: ", dst.MaxCluster + 1,
                 src.MaxCluster);
  if (ClearExcess && src.MaxCluster < dst.MaxCluster)
    SummaryRange("                    Cleared out clusters from: ", src.MaxCluster + 1,
                 dst.MaxCluster);
  ConNewLine();
  ConWrite("Time = ");
  // The ticks run from the start of Xfer_FATs to the end of Xfer_Root, so the questions and the
  // partition and boot steps are left out. Both are widened to signed values, so an end below the
  // start shows as negative instead of wrapping.
  ConWriteInt(static_cast<int64_t>(EndTicks) - static_cast<int64_t>(StartTicks), 0);
  ConWriteLine(" ticks.");
}

void RunClusTwin() {
  StepBegin("Init");
  Init();
  StepBegin("Xfer_Part");
  Xfer_Part();
  StepBegin("Xfer_Boot");
  Xfer_Boot();
  StepBegin("Xfer_FATs");
  Xfer_FATs();
  StepBegin("Xfer_Clusters");
  Xfer_Clusters();
  StepBegin("ClearExcessClusters");
  ClearExcessClusters();
  StepBegin("Xfer_Root");
  // The root follows the clearing because the excess range can take in cluster 65536 on, where a
  // converted root goes. It also follows Xfer_FATs, which would overwrite the new root's chain.
  Xfer_Root();
  CarryLabel();
  FlushCopierDisks();
  StepBegin("ShowSummary");
  ShowSummary();
  EndCopierRun();
}
