// The FAT tables: one 64-slot cache of FAT sectors shared by both drives, behind it either
// an XMS copy of each drive's first FAT or the first FAT on disk, and the hand-out of the
// destination's clusters from cluster 2 upwards.
#include <cstring>

#include "disklib/access.h"
#include "disklib/logdrives.h"
#include "filetwin/filetwin.h"
#include "filetwin/xms.h"
#include "format/ondisk.h"
#include "platform/biosdisk.h"
#include "platform/console.h"

bool FatInXms = false;
uint16_t SrcFatHandle = 0, DstFatHandle = 0;
FatSlot FatSectorCache[FatCacheSlots];
int32_t NextFree = 2;
int32_t XmsFatReads = 0, XmsFatWrites = 0, HeapFatAccesses = 0;

namespace {

uint8_t* SlotData(int slot) {
  return FatCacheBuf + slot * BytesPerSector;
}

int32_t EntriesPerSector(int16_t drive) {
  return static_cast<int32_t>(FatGroupEntries(LogDrives[drive].FatType));
}

uint16_t BlockOf(int16_t drive) {
  return drive == SrcDrive ? SrcFatHandle : DstFatHandle;
}

// Slot 0 receives the sector.
void ReadFatSector(int16_t Drive, int32_t Sector) {
  const LogDriveRec& d = LogDrives[Drive];
  if (FatInXms) {
    XmsFatReads++;
    XmsMoveBlock(BlockOf(Drive), static_cast<uint32_t>(Sector - d.Fat1Sec) * BytesPerSector, 0,
                 ConvFar(SlotData(0)), BytesPerSector);
    return;
  }
  if (!CheckTransfer(ReadLogSectors(Drive, Sector, 1, SlotData(0)), "Reading FAT sector", Drive,
                     Sector))
    std::memset(SlotData(0), 0, BytesPerSector);  // never work on another sector's bytes
}

void WriteFatSector(int16_t Drive, int32_t Sector, int Slot) {
  if (Drive != DstDrive) return;  // only the destination's FAT is ever written
  const LogDriveRec& d = LogDrives[Drive];
  if (FatInXms) {
    XmsFatWrites++;
    XmsMoveBlock(0, ConvFar(SlotData(Slot)), BlockOf(Drive),
                 static_cast<uint32_t>(Sector - d.Fat1Sec) * BytesPerSector, BytesPerSector);
    return;
  }
  CheckTransfer(WriteLogSectors(Drive, Sector, 1, SlotData(Slot)), "Writing FAT sector", Drive,
                Sector);
}

void ExchangeSlots(int a, int b) {
  FatSlot t = FatSectorCache[a];
  FatSectorCache[a] = FatSectorCache[b];
  FatSectorCache[b] = t;
  std::memcpy(WorkSector, SlotData(a), BytesPerSector);
  std::memcpy(SlotData(a), SlotData(b), BytesPerSector);
  std::memcpy(SlotData(b), WorkSector, BytesPerSector);
}

// The slot that holds the FAT sector of Cluster, and the entry's index in it; nullptr when
// the cluster lies beyond the drive's FAT.
uint8_t* GetFatSlot(int16_t Drive, int32_t Cluster, int32_t& Index) {
  const LogDriveRec& d = LogDrives[Drive];
  int32_t per = EntriesPerSector(Drive);
  if (Cluster < 0 || Cluster / per >= d.FatSecs) return nullptr;
  Index = Cluster % per;
  int32_t sector = d.Fat1Sec + Cluster / per;
  int16_t slot = FindFatSector(Drive, sector);
  if (slot >= 0) {
    HeapFatAccesses++;
    return SlotData(slot);
  }
  FatSlot& last = FatSectorCache[FatCacheSlots - 1];
  if (last.Dirty) WriteFatSector(last.Drive, last.Sector, FatCacheSlots - 1);
  std::memmove(&FatSectorCache[1], &FatSectorCache[0], (FatCacheSlots - 1) * sizeof(FatSlot));
  std::memmove(SlotData(1), SlotData(0), (FatCacheSlots - 1) * BytesPerSector);
  ReadFatSector(Drive, sector);
  FatSectorCache[0] = FatSlot{Drive, sector, 0};
  return SlotData(0);
}

// Moves `sectors` FAT sectors from `from` to each FAT copy of the destination, from
// sector k of the FAT on; with `skipFirst` the first FAT is left as it is.
void WriteFatCopies(int32_t k, int32_t sectors, const uint8_t* from, bool skipFirst) {
  const LogDriveRec& d = LogDrives[DstDrive];
  int copies = FatCount(d);
  for (int c = skipFirst ? 1 : 0; c < copies; c++) {
    int32_t at = d.Fat1Sec + c * d.FatSecs + k;
    CheckTransfer(WriteLogSectors(DstDrive, at, sectors, from), "Writing FAT sector", DstDrive, at);
  }
}

// Clears FAT sectors k to k + sectors - 1 in every copy. A piece that already reads as
// zeros (a freshly formatted destination) is not written again.
void ClearFatCopies(int32_t k, int32_t sectors) {
  const LogDriveRec& d = LogDrives[DstDrive];
  int copies = FatCount(d);
  size_t bytes = static_cast<size_t>(sectors) * BytesPerSector;
  for (int c = 0; c < copies; c++) {
    int32_t at = d.Fat1Sec + c * d.FatSecs + k;
    if (StatusOf(ReadLogSectors(DstDrive, at, sectors, XferBuf)) == StatusOk &&
        std::memcmp(XferBuf, ZeroBuf, bytes) == 0)
      continue;
    CheckTransfer(WriteLogSectors(DstDrive, at, sectors, ZeroBuf), "Writing FAT sector", DstDrive,
                  at);
  }
}

// Frees the entries from index `first` on of `sectors` destination FAT sectors at `buf`,
// but for the destination's own bad marks: a cluster the copy leaves unused stays marked.
// Returns true when any mark was kept.
bool FreeKeepingBadMarks(uint8_t* buf, int32_t sectors, int32_t first) {
  const LogDriveRec& d = LogDrives[DstDrive];
  int32_t per = EntriesPerSector(DstDrive);
  int32_t bytes = BytesPerSector / per;
  uint32_t bad = FatBadCluster(d.FatType);
  bool kept = false;
  for (int32_t i = first; i < sectors * per; i++) {
    if (::GetFatEntry(buf, d.FatType, static_cast<uint32_t>(i)) == bad)
      kept = true;
    else
      std::memset(buf + i * bytes, 0, static_cast<size_t>(bytes));
  }
  return kept;
}

// FAT sectors k to k + n - 1 as the destination held them before the copy: from its XMS
// copy, or from its first FAT on disk (which the copy has not reached that far).
bool ReadOldFatSectors(int32_t k, int32_t n, uint8_t* to) {
  const LogDriveRec& d = LogDrives[DstDrive];
  if (FatInXms) {
    XmsMoveBlock(DstFatHandle, static_cast<uint32_t>(k) * BytesPerSector, 0, ConvFar(to),
                 static_cast<uint32_t>(n) * BytesPerSector);
    return true;
  }
  return CheckTransfer(ReadLogSectors(DstDrive, d.Fat1Sec + k, n, to), "Reading FAT sector",
                       DstDrive, d.Fat1Sec + k);
}

}  // namespace

void ResetFatCache() {
  std::memset(FatCacheBuf, 0, BufBytes);
  for (FatSlot& s : FatSectorCache) s = FatSlot{-1, 0, 0};
  NextFree = 2;
}

void SetUpFatStore() {
  const LogDriveRec& s = LogDrives[SrcDrive];
  const LogDriveRec& d = LogDrives[DstDrive];
  uint16_t largest = 0, total = 0;
  XmsQueryFree(largest, total);
  // The block sizes are 16-bit counts of KB: a larger need goes to the disk store.
  int64_t need = (static_cast<int64_t>(s.FatSecs) + d.FatSecs + 2) / 2 + 1;
  if (need > 0xFFFF || largest < need) return;
  FatInXms = true;
  uint16_t srcKB = static_cast<uint16_t>((s.FatSecs + 1) / 2);
  uint16_t dstKB = static_cast<uint16_t>((d.FatSecs + 1) / 2);
  ConWrite("Allocating ");
  ConWriteInt(srcKB);
  ConWriteLine("K for source FAT XMS buffer.");
  XmsAllocate(srcKB, SrcFatHandle);
  ConWrite("Allocating ");
  ConWriteInt(dstKB);
  ConWriteLine("K for dest FAT XMS buffer.");
  XmsAllocate(dstKB, DstFatHandle);
  for (int pass = 0; pass < 2; pass++) {
    int16_t drive = pass == 0 ? SrcDrive : DstDrive;
    const LogDriveRec& r = LogDrives[drive];
    for (int32_t k = 0; k < r.FatSecs; k++) {
      if (!CheckTransfer(ReadLogSectors(drive, r.Fat1Sec + k, 1, XferBuf), "Reading FAT sector",
                         drive, r.Fat1Sec + k))
        std::memset(XferBuf, 0, BytesPerSector);
      XmsMoveBlock(0, ConvFar(XferBuf), BlockOf(drive), static_cast<uint32_t>(k) * BytesPerSector,
                   BytesPerSector);
    }
  }
}

int16_t FindFatSector(int16_t Drive, int32_t Sector) {
  // A sector enters the cache only on a miss, so it is never held twice: the first match
  // is the only one (and so the highest-numbered one), and the search can stop there.
  int16_t found = -1;
  for (int16_t i = 0; i < FatCacheSlots; i++)
    if (FatSectorCache[i].Sector == Sector && FatSectorCache[i].Drive == Drive) {
      found = i;
      break;
    }
  if (found <= 0) return found;
  ExchangeSlots(found, found - 1);
  return static_cast<int16_t>(found - 1);
}

uint32_t GetFatEntry(int16_t Drive, int32_t Cluster) {
  int32_t index = 0;
  uint8_t* data = GetFatSlot(Drive, Cluster, index);
  int fatType = LogDrives[Drive].FatType;
  // A cluster the FAT cannot hold reads as the end of its chain.
  if (!data) return FatEndOfChain(fatType);
  return ::GetFatEntry(data, fatType, static_cast<uint32_t>(index));
}

void SetFatEntry(int16_t Drive, int32_t Cluster, uint32_t Value) {
  int32_t index = 0;
  uint8_t* data = GetFatSlot(Drive, Cluster, index);
  if (!data) return;
  ::SetFatEntry(data, LogDrives[Drive].FatType, static_cast<uint32_t>(index), Value);
  FatSectorCache[(data - FatCacheBuf) / BytesPerSector].Dirty = 1;
}

int32_t AllocChain(int32_t Count, bool Clear) {
  const LogDriveRec& d = LogDrives[DstDrive];
  int32_t First = NextFree;
  // The pre-pass has measured the whole copy against the destination; a chain beyond its
  // last cluster would mean the walks and the pre-pass disagree.
  int32_t clusters = Count > 0 ? Count : 1;
  if (static_cast<int64_t>(First) + clusters - 1 > d.MaxCluster) {
    ConWriteLine("\aError! Destination drive is full.");
    DiskErrorCount++;
    CleanUp();
    EndCopierRun();
  }
  for (int32_t i = 0; i < Count - 1; i++) {
    SetFatEntry(DstDrive, NextFree, static_cast<uint32_t>(NextFree + 1));
    NextFree++;
  }
  SetFatEntry(DstDrive, NextFree, FatEndOfChain(d.FatType));
  NextFree++;
  if (Clear)
    for (int32_t c = First; c < First + Count; c++)
      CheckClusters(WriteClusters(DstDrive, c, 1, ZeroBuf), "Clearing", DstDrive, c);
  return First;
}

void FlushFatCache() {
  for (int i = 0; i < FatCacheSlots; i++) {
    const FatSlot& s = FatSectorCache[i];
    if (!s.Dirty) continue;
    if (s.Drive == DstDrive) {
      WriteFatSector(s.Drive, s.Sector, i);
      continue;
    }
    ConWriteLine("\aError! Drive is not destination!");
    ConWrite("Cache entry = ");
    ConWriteInt(i);
    ConNewLine();
    ConWrite("      Drive = ");
    ConWriteInt(s.Drive);
    ConNewLine();
    ConWrite("     Sector = ");
    ConWriteInt(s.Sector);
    ConNewLine();
  }
}

void WriteOutDstFat() {
  const LogDriveRec& d = LogDrives[DstDrive];
  int32_t per = EntriesPerSector(DstDrive);
  int32_t entryBytes = BytesPerSector / per;
  int32_t Last = d.FatSecs - 1;
  int32_t V = (NextFree - 1) / per;
  if (V > Last) V = Last;
  // Entries past the last cluster handed out must read free, whatever the destination
  // held before: in sector V from the entry of NextFree on, and all sectors after V.
  int32_t tailStart = (NextFree - V * per) * entryBytes;
  if (FatInXms) {
    ConWrite("Flushing FAT sectors 0 to ");
    ConWriteInt(V);
    ConNewLine();
  }
  for (int32_t k = 0; k <= V; k += BufSectors) {
    int32_t n = V - k + 1 < BufSectors ? V - k + 1 : BufSectors;
    // Nothing is copied from a piece that could not be read.
    if (!ReadOldFatSectors(k, n, XferBuf)) continue;
    bool holdsV = k + n - 1 == V;
    if (holdsV && tailStart < BytesPerSector)
      FreeKeepingBadMarks(XferBuf + (V - k) * BytesPerSector, 1, tailStart / entryBytes);
    WriteFatCopies(k, n, XferBuf, !FatInXms && !(holdsV && tailStart < BytesPerSector));
  }
  if (V < Last) {
    if (FatInXms) {
      ConWrite("Clearing FAT sectors ");
      ConWriteInt(V + 1);
      ConWrite(" to ");
      ConWriteInt(Last);
      ConNewLine();
    }
    for (int32_t k = V + 1; k <= Last; k += BufSectors) {
      int32_t n = Last - k + 1 < BufSectors ? Last - k + 1 : BufSectors;
      if (ReadOldFatSectors(k, n, XferBuf) && FreeKeepingBadMarks(XferBuf, n, 0))
        WriteFatCopies(k, n, XferBuf, false);
      else
        ClearFatCopies(k, n);
    }
  }
}
