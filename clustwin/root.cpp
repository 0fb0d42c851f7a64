/*
 * Fills the destination's root directory and follows the root chain of a FAT32 source. Xfer_FATs
 * stores that chain in SrcRootChain and Xfer_Root reads it there, so the FATs have to be done
 * first. A fixed root that becomes clusters also gets its chain entered in the destination's FATs;
 * a chained root is laid out flat in the fixed area. Sectors left over behind the copied ones are
 * zeroed.
 */
#include <cstring>

#include "clustwin/clustwin.h"
#include "copyfront/copyfront.h"
#include "disklib/access.h"
#include "disklib/logdrives.h"
#include "format/ondisk.h"
#include "platform/console.h"
#include "platform/machine.h"

int32_t RootSectorsDone;
uint32_t EndTicks;

namespace {

// More root clusters than any fixed root directory can take are never needed.
constexpr int32_t MaxRootChain = 65536;

uint8_t* const Sector = SectorBuf32K;

// A failed read skips the write, so old buffer contents do not reach the destination. Xfer_Root
// ignores the result and goes on with the next sector.
bool CopySector(int32_t from, int32_t to) {
  if (!CheckTransfer(ReadLogSectors(SrcDrive, from, 1, Sector), "Reading the root directory",
                     SrcDrive, from))
    return false;
  return CheckTransfer(WriteLogSectors(DstDrive, to, 1, Sector), "Writing the root directory",
                       DstDrive, to);
}

// The destination's root sectors past those copied would otherwise show its old entries.
void ClearSectors(int32_t from, int32_t count) {
  static const uint8_t zeros[BytesPerSector] = {};
  for (int32_t k = 0; k < count; k++)
    CheckTransfer(WriteLogSectors(DstDrive, from + k, 1, zeros), "Clearing the root directory",
                  DstDrive, from + k);
}

// The next cluster of a FAT32 chain of the source, or 0 when it cannot be followed.
uint32_t NextSourceCluster(uint32_t cluster) {
  const LogDriveRec& src = LogDrives[SrcDrive];
  uint8_t fat[BytesPerSector];
  // A FAT sector holds 128 FAT32 entries: cluster 300 is entry 44 of the FAT's sector 2.
  int32_t at = src.Fat1Sec + static_cast<int32_t>(cluster / FatGroupEntries(32));
  if (!CheckTransfer(ReadLogSectors(SrcDrive, at, 1, fat), "Reading the FAT", SrcDrive, at))
    return 0;
  return GetFatEntry(fat, 32, cluster % FatGroupEntries(32));
}

bool InVolume(uint32_t cluster, const LogDriveRec& d) {
  return cluster >= 2 && cluster <= static_cast<uint32_t>(d.MaxCluster);
}

}  // namespace

std::vector<int32_t> SrcRootChain;

std::vector<int32_t> SourceRootChain() {
  std::vector<int32_t> chain;
  const LogDriveRec& src = LogDrives[SrcDrive];
  if (src.FatType != 32 || src.SecPerClus == 0) return chain;
  // ClusterBase is where cluster 0 would start: with base 1000 and 8 sectors per cluster, root
  // sector 1040 gives cluster 5.
  uint32_t c = static_cast<uint32_t>((src.RootDirSec - src.ClusterBase) / src.SecPerClus);
  // A free, bad or unreadable link ends the walk, and the clusters found so far are kept. The size
  // limits stop a chain that loops.
  while (InVolume(c, src) && static_cast<int32_t>(chain.size()) < MaxRootChain &&
         static_cast<int32_t>(chain.size()) < src.MaxCluster) {
    chain.push_back(static_cast<int32_t>(c));
    uint32_t next = NextSourceCluster(c);
    if (IsFatEndOfChain(32, next)) break;
    c = next;
  }
  return chain;
}

void Xfer_Root() {
  const LogDriveRec& src = LogDrives[SrcDrive];
  const LogDriveRec& dst = LogDrives[DstDrive];
  ConWrite("Now transferring Root Directory...");
  ConFlush();
  bool cut = false;
  // FAT32 to FAT32 matches no branch below, so the count stays 0 for it.
  RootSectorsDone = 0;

  if (FatCombo == Fat16To16) {
    ConWrite("(FAT16 to FAT16)...");
    ConFlush();
    int32_t n = src.RootDirSecs;
    // CheckPair has already made sure that the live entries fit, so the sectors cut off here hold
    // none.
    if (n > dst.RootDirSecs) {
      n = dst.RootDirSecs;
      cut = true;
    }
    for (int32_t k = 0; k < n; k++) CopySector(src.RootDirSec + k, dst.RootDirSec + k);
    RootSectorsDone = n;
    ClearSectors(dst.RootDirSec + n, dst.RootDirSecs - n);
  } else if (FatCombo == Fat16To32) {
    ConWrite("(FAT16 to FAT32)...");
    ConFlush();
    int32_t n = src.RootDirSecs;
    int32_t c = dst.SecPerClus;
    int32_t first = dst.ClusterBase + ConvertedRootCluster * c;
    for (int32_t k = 0; k < n; k++) CopySector(src.RootDirSec + k, first + k);
    RootSectorsDone = n;
    // One cluster for each started group of c sectors, at least one.
    int32_t chain = n <= 0 ? 1 : (n + c - 1) / c;
    // With 14 root sectors and 8 per cluster the chain has 2 clusters, and the last 2 of their 16
    // sectors are zeroed.
    ClearSectors(first + n, chain * c - n);
    uint8_t fat[BytesPerSector];
    int32_t at = dst.Fat1Sec + ConvertedRootCluster / static_cast<int32_t>(FatGroupEntries(32));
    // The sector is read back, not built anew, so that bad marks behind the chain survive. Cluster
    // 65536 is entry 0 of its FAT sector, which is why j alone serves as the index.
    if (CheckTransfer(ReadLogSectors(DstDrive, at, 1, fat), "Reading the FAT", DstDrive, at)) {
      for (int32_t j = 0; j < chain; j++) {
        if (j > 0) SetFatEntry(fat, 32, j - 1, static_cast<uint32_t>(ConvertedRootCluster + j));
        SetFatEntry(fat, 32, j, FatEndOfChain(32));
      }
      // Every FAT copy the destination declares gets the chain.
      for (int32_t k = 0; k < FatCount(dst); k++) {
        int32_t to = dst.Fat1Sec + k * dst.FatSecs +
                     ConvertedRootCluster / static_cast<int32_t>(FatGroupEntries(32));
        CheckTransfer(WriteLogSectors(DstDrive, to, 1, fat), "Writing the FAT", DstDrive, to);
      }
    }
  } else if (FatCombo == Fat32To16) {
    ConWrite("(FAT32 to FAT16)...");
    ConFlush();
    int32_t count = 0;
    for (size_t i = 0; i < SrcRootChain.size() && !cut; i++) {
      int32_t base = src.ClusterBase + SrcRootChain[i] * src.SecPerClus;
      for (int32_t k = 0; k < src.SecPerClus; k++) {
        // Tested before each copy, so a root that fits exactly does not count as cut.
        if (count >= dst.RootDirSecs) {
          cut = true;
          break;
        }
        CopySector(base + k, dst.RootDirSec + count);
        count++;
      }
    }
    RootSectorsDone = count;
    ClearSectors(dst.RootDirSec + count, dst.RootDirSecs - count);
  }

  ConWriteLine(cut ? "done. (Too many source entries...dir truncated.)" : "done.");
  EndTicks = ReadTicks();
}
