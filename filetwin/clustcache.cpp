// The cluster cache of the directory walks: one working cluster in ClusterBuf and, when
// extended memory allows, 16 clusters per drive in XMS blocks. Source clusters are only
// read; destination clusters stay in their block until they are pushed out or flushed.
#include <cstring>

#include "disklib/access.h"
#include "disklib/logdrives.h"
#include "filetwin/filetwin.h"
#include "filetwin/xms.h"
#include "format/ondisk.h"
#include "platform/console.h"
#include "platform/machine.h"

int16_t LastDrive = -1;
int32_t LastCluster = -1;
bool ClusterCacheInXms = false;
uint16_t SrcCacheHandle = 0, DstCacheHandle = 0;
CacheEntry SrcCacheList[ClusterCacheEntries];
CacheEntry DstCacheList[ClusterCacheEntries];
int32_t XmsClusterReads = 0, XmsClusterWrites = 0;

namespace {

bool InRange(int16_t drive, int32_t cluster) {
  return cluster >= 2 && cluster <= LogDrives[drive].MaxCluster;
}

int32_t ClusterBytes(int16_t drive) {
  return LogDrives[drive].SecPerClus * BytesPerSector;
}

// The cluster LDRC last loaded could not be read: ClusterBuf holds zeros in its place,
// which must never be written back over what the disk holds there.
bool LastReadFailed = false;

// Reads one cluster into ClusterBuf; a cluster that cannot be read is seen as zeros (an
// empty stretch of directory), never as whatever the buffer held before.
bool ReadIntoClusterBuf(int16_t drive, int32_t cluster) {
  LastReadFailed =
      !CheckClusters(ReadClusters(drive, cluster, 1, ClusterBuf), "Reading", drive, cluster);
  if (LastReadFailed) std::memset(ClusterBuf, 0, ClusterBytes(drive));
  return !LastReadFailed;
}

void WriteDstCluster(int32_t cluster, const uint8_t* from) {
  CheckClusters(WriteClusters(DstDrive, cluster, 1, from), "Writing", DstDrive, cluster);
}

// Moves entry k one place toward the front; returns its new position.
int Promote(CacheEntry* list, int k) {
  if (k == 0) return 0;
  CacheEntry t = list[k];
  list[k] = list[k - 1];
  list[k - 1] = t;
  return k - 1;
}

int Search(const CacheEntry* list, int32_t tag) {
  int found = -1;
  for (int i = 0; i < ClusterCacheEntries; i++)
    if (list[i].Tag == tag) found = i;
  return found;
}

// Drops the back entry and puts `tag` at the front with the back entry's offset.
int32_t Rotate(CacheEntry* list, int32_t tag) {
  int32_t offset = list[ClusterCacheEntries - 1].Offset;
  std::memmove(&list[1], &list[0], (ClusterCacheEntries - 1) * sizeof(CacheEntry));
  list[0] = CacheEntry{tag, offset};
  return offset;
}

void ToBlock(uint16_t handle, int32_t offset, const uint8_t* from, int32_t bytes) {
  XmsMoveBlock(0, ConvFar(from), handle, static_cast<uint32_t>(offset),
               static_cast<uint32_t>(bytes));
}

void FromBlock(uint16_t handle, int32_t offset, uint8_t* to, int32_t bytes) {
  XmsMoveBlock(handle, static_cast<uint32_t>(offset), 0, ConvFar(to), static_cast<uint32_t>(bytes));
}

}  // namespace

void SetUpClusterCache() {
  LastDrive = -1;
  LastCluster = -1;
  ClusterCacheInXms = false;
  if (!XmsPresent) return;
  uint16_t largest = 0, total = 0;
  XmsQueryFree(largest, total);
  const LogDriveRec& s = LogDrives[SrcDrive];
  const LogDriveRec& d = LogDrives[DstDrive];
  if (largest < (s.SecPerClus + d.SecPerClus) * 8) return;
  ClusterCacheInXms = true;
  XmsAllocate(static_cast<uint16_t>(s.SecPerClus * 8), SrcCacheHandle);
  XmsAllocate(static_cast<uint16_t>(d.SecPerClus * 8), DstCacheHandle);
  for (int i = 0; i < ClusterCacheEntries; i++) {
    SrcCacheList[i] = CacheEntry{-1, i * SrcClusterBytes};
    DstCacheList[i] = CacheEntry{-1, i * DstClusterBytes};
  }
}

void LDRC(int16_t LogDrive, int32_t ClustNum) {
  if (ClustNum == LastCluster && LogDrive == LastDrive) return;
  LastCluster = ClustNum;
  LastDrive = LogDrive;
  LastReadFailed = false;
  if (!ClusterCacheInXms) {
    ReadIntoClusterBuf(LogDrive, ClustNum);
    return;
  }
  bool src = LogDrive == SrcDrive;
  CacheEntry* list = src ? SrcCacheList : DstCacheList;
  uint16_t handle = src ? SrcCacheHandle : DstCacheHandle;
  int32_t bytes = ClusterBytes(LogDrive);
  int k = Search(list, ClustNum);
  if (k >= 0) {
    XmsClusterReads++;
    k = Promote(list, k);
    FromBlock(handle, list[k].Offset, ClusterBuf, bytes);
    return;
  }
  if (!src) {
    const CacheEntry& back = list[ClusterCacheEntries - 1];
    if (back.Tag != -1) {
      FromBlock(handle, back.Offset, ClusterBuf, bytes);
      if (InRange(DstDrive, back.Tag)) {
        WriteDstCluster(back.Tag, ClusterBuf);
      } else {
        // Reported and dropped: nothing is written outside the destination's clusters.
        ConWriteLine("\aError! Bad cluster value in LDRC.");
        ConWrite("LogDrive = ");
        ConWriteInt(LogDrive);
        ConWrite("  ClustNum = ");
        ConWriteInt(ClustNum);
        ConNewLine();
        ConWrite("Cache entry = ");
        ConWriteInt(ClusterCacheEntries - 1);
        ConNewLine();
        ConWrite("    Cluster = ");
        ConWriteInt(back.Tag);
        ConNewLine();
      }
    }
  }
  // A cluster that could not be read is not cached: a later write must not put the zeros
  // that stand in for it on the disk.
  if (!ReadIntoClusterBuf(LogDrive, ClustNum)) return;
  int32_t offset = Rotate(list, ClustNum);
  ToBlock(handle, offset, ClusterBuf, bytes);
}

void LDWC() {
  if (LastDrive == SrcDrive) {
    ConNewLine();
    ConWriteLine("\aError!  Attempting to write to source drive!");
    ConWrite("Cluster ");
    ConWriteInt(LastCluster);
    ConNewLine();
    CleanUp();
    EndProgram(0);
  }
  if (!ClusterCacheInXms) {
    WriteDstCluster(LastCluster, ClusterBuf);
    return;
  }
  int k = Search(DstCacheList, LastCluster);
  if (k >= 0) {
    XmsClusterWrites++;
    k = Promote(DstCacheList, k);
    ToBlock(DstCacheHandle, DstCacheList[k].Offset, ClusterBuf, DstClusterBytes);
    return;
  }
  ConWrite("LDWC not in cache!  Cluster = ");
  ConWriteInt(LastCluster);
  ConNewLine();
  const CacheEntry& back = DstCacheList[ClusterCacheEntries - 1];
  FromBlock(DstCacheHandle, back.Offset, XferBuf, DstClusterBytes);
  if (!InRange(DstDrive, back.Tag)) {
    ConWriteLine("\aError! Bad cluster value in LDWC.");
    ConWrite("Cache entry = ");
    ConWriteInt(ClusterCacheEntries - 1);
    ConNewLine();
    ConWrite("    Cluster = ");
    ConWriteInt(back.Tag);
    ConNewLine();
  } else {
    WriteDstCluster(back.Tag, XferBuf);
  }
  int32_t offset = Rotate(DstCacheList, LastCluster);
  ToBlock(DstCacheHandle, offset, ClusterBuf, DstClusterBytes);
}

namespace {
// The cluster of a directory's chain that holds slot Index, and the slot within it. The
// chain ends at the first link that names no data cluster of the drive, so that no walk
// reads or writes outside the volume: false then.
bool EntryCluster(int16_t Drive, int32_t DirCluster, uint16_t Index, int32_t& C, int32_t& I) {
  const int32_t E = LogDrives[Drive].SecPerClus * DirEntriesPerSector;
  C = DirCluster;
  I = Index;
  if (!InRange(Drive, C)) return false;
  while (I >= E) {
    C = static_cast<int32_t>(GetFatEntry(Drive, C));
    if (!InRange(Drive, C)) return false;
    I -= E;
  }
  return true;
}
}  // namespace

void ReadDirEntry(int16_t Drive, int32_t DirCluster, uint16_t Index, uint8_t* Entry) {
  const LogDriveRec& d = LogDrives[Drive];
  std::memset(Entry, 0, DirEntrySize);
  if (DirCluster == 0) {
    int32_t sector = Index / DirEntriesPerSector;
    if (sector >= d.RootDirSecs) return;
    if (!CheckTransfer(ReadLogSectors(Drive, d.RootDirSec + sector, 1, WorkSector),
                       "Reading root sector", Drive, d.RootDirSec + sector))
      return;
    std::memcpy(Entry, WorkSector + (Index % DirEntriesPerSector) * DirEntrySize, DirEntrySize);
    return;
  }
  int32_t C = 0, I = 0;
  if (!EntryCluster(Drive, DirCluster, Index, C, I)) return;
  LDRC(Drive, C);
  std::memcpy(Entry, ClusterBuf + I * DirEntrySize, DirEntrySize);
}

void WriteDirEntry(int16_t Drive, int32_t DirCluster, uint16_t Index, const uint8_t* Entry) {
  const LogDriveRec& d = LogDrives[Drive];
  uint8_t copy[DirEntrySize];
  std::memcpy(copy, Entry, DirEntrySize);
  if (DirCluster == 0) {
    int32_t sector = Index / DirEntriesPerSector;
    if (sector >= d.RootDirSecs) return;
    int32_t at = d.RootDirSec + sector;
    // A sector that could not be read is not written back.
    if (!CheckTransfer(ReadLogSectors(Drive, at, 1, WorkSector), "Reading root sector", Drive, at))
      return;
    std::memcpy(WorkSector + (Index % DirEntriesPerSector) * DirEntrySize, copy, DirEntrySize);
    CheckTransfer(WriteLogSectors(Drive, at, 1, WorkSector), "Writing root sector", Drive, at);
    return;
  }
  int32_t C = 0, I = 0;
  if (!EntryCluster(Drive, DirCluster, Index, C, I)) return;  // past the chain's end
  LDRC(Drive, C);
  if (LastReadFailed) return;  // reported; the other entries there are not overwritten
  std::memcpy(ClusterBuf + I * DirEntrySize, copy, DirEntrySize);
  LDWC();
}

void FlushClusterCache() {
  if (!ClusterCacheInXms) return;
  for (int i = 0; i < ClusterCacheEntries; i++) {
    const CacheEntry& e = DstCacheList[i];
    if (e.Tag == -1) continue;
    FromBlock(DstCacheHandle, e.Offset, ClusterBuf, DstClusterBytes);
    if (!InRange(DstDrive, e.Tag)) {
      ConWriteLine("\aError! Bad cluster value.");
      ConWrite("Cache entry = ");
      ConWriteInt(i);
      ConNewLine();
      ConWrite("    Cluster = ");
      ConWriteInt(e.Tag);
      ConNewLine();
      continue;
    }
    WriteDstCluster(e.Tag, ClusterBuf);
  }
  // ClusterBuf no longer holds the cluster LDRC last loaded.
  LastDrive = -1;
  LastCluster = -1;
}
