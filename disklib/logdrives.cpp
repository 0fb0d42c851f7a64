#include "disklib/logdrives.h"

#include <cstring>
#include <vector>

#include "disklib/physdrives.h"
#include "format/ondisk.h"

LogDriveRec LogDrives[MaxLogDrives];
int16_t LogDriveCount;
int16_t HardDiskCount;
FloppyDriveRec FloppyDrives[MaxFloppyDrives];

namespace {

uint8_t SectorBuf[BytesPerSector];

struct ChainWalk {
  uint16_t Drive;
  uint8_t Disk;
  uint32_t Base;  // absolute start of the outermost extended partition; 0 outside a chain
  int Links;      // extended boot records read on this disk
  std::vector<uint32_t> Visited;
};

bool IsFatType(uint8_t t) {
  return t == PtFat12 || t == PtFat16Small || t == PtFat16 || t == PtFat32 || t == PtFat32Lba ||
         t == PtFat16Lba;
}

bool IsExtended(uint8_t t) {
  return t == PtExtended || t == PtExtendedLba;
}

const uint8_t* Entry(int j) {
  return SectorBuf + PartTableOffset + j * PartEntrySize;
}

void AddVolume(uint8_t disk, int j, uint32_t base) {
  const uint8_t* e = Entry(j);
  if (!IsFatType(e[PeType])) return;
  // Letters end at Z: volumes beyond the 24th get no entry.
  if (LogDriveCount >= MaxLogDrives) return;
  LogDriveRec& d = LogDrives[LogDriveCount];
  d.BiosDrive = static_cast<uint8_t>(0x80 + disk);
  std::memcpy(d.PartEntry, e, PartEntrySize);
  d.StartSector = static_cast<int32_t>(base + Get32(e + PeRelStart));
  LogDriveCount++;
}

void Walk(ChainWalk& w, int j) {
  const uint8_t* e = Entry(j);
  if (!IsExtended(e[PeType])) return;
  uint32_t rel = Get32(e + PeRelStart);
  uint8_t saved[BytesPerSector];
  std::memcpy(saved, SectorBuf, sizeof saved);
  if (w.Base == 0) {
    w.Base = rel;
    rel = 0;
  }
  uint32_t at = w.Base + rel;
  // A chain that leads back into itself, or runs on without end, is cut where it repeats
  // or at the link limit.
  bool seen = false;
  for (uint32_t v : w.Visited) seen = seen || v == at;
  if (!seen && w.Links < MaxExtendedLinks) {
    w.Links++;
    w.Visited.push_back(at);
    if (StatusOf(ReadAbsSectors(w.Drive, 1, at, SectorBuf)) == StatusOk) {
      for (int k = 0; k < PartEntries; k++) AddVolume(w.Disk, k, at);
      for (int k = 0; k < PartEntries; k++) Walk(w, k);
    }
  }
  std::memcpy(SectorBuf, saved, sizeof saved);
}

// The last data cluster that the volume's size allows. Sizes are unsigned 32-bit: a volume
// of 2^31 sectors or more (1 TiB) is as valid as a small one.
int32_t DataClustersEnd(const LogDriveRec& d) {
  if (d.SecPerClus == 0) return 0;
  uint32_t total = static_cast<uint32_t>(d.TotalSecs);
  uint32_t first = static_cast<uint32_t>(d.FirstDataSec);
  if (total < first) return Add32(Sub32(d.TotalSecs, d.FirstDataSec) / d.SecPerClus, 1);
  return static_cast<int32_t>((total - first) / static_cast<uint32_t>(d.SecPerClus) + 1);
}

}  // namespace

void FillLayout(LogDriveRec& d, const uint8_t* b) {
  d.SecPerClus = b[BsSecPerClus];
  d.Fat1Sec = Get16(b + BsReserved);
  int32_t nFats = b[BsNumFats];
  if (d.FatType == 32) {
    d.FatSecs = static_cast<int32_t>(Get32(b + BsFatSecs32));
    d.RootDirSecs = 0;
    d.Fat2Sec = nFats > 1 ? Add32(d.Fat1Sec, d.FatSecs) : 0;
    d.TotalSecs = static_cast<int32_t>(Get32(b + BsTotalLarge));
    // A small FAT32 volume (below 65536 sectors) may carry its size in the 16-bit field
    // only, as formatters write it; read as 0 it would leave the volume no data area.
    if (d.TotalSecs == 0) d.TotalSecs = Get16(b + BsTotalSmall);
    d.FirstDataSec = Add32(d.Fat1Sec, Mul32(nFats, d.FatSecs));
    d.ClusterBase = Sub32(d.FirstDataSec, 2 * d.SecPerClus);
    d.RootDirSec =
        Add32(d.ClusterBase, Mul32(static_cast<int32_t>(Get32(b + BsRootCluster)), d.SecPerClus));
    d.MaxCluster = DataClustersEnd(d);
  } else {
    d.FatSecs = Get16(b + BsFatSecs16);
    d.RootDirSecs = static_cast<uint16_t>(Get16(b + BsRootEntries) / DirEntriesPerSector);
    d.Fat2Sec = nFats > 1 ? Add32(d.Fat1Sec, d.FatSecs) : 0;
    d.RootDirSec = Add32(d.Fat1Sec, Mul32(nFats, d.FatSecs));  // the root follows the FATs
    d.TotalSecs = Get16(b + BsTotalSmall);
    if (d.TotalSecs == 0) d.TotalSecs = static_cast<int32_t>(Get32(b + BsTotalLarge));
    d.FirstDataSec = Add32(d.RootDirSec, d.RootDirSecs);
    d.ClusterBase = Sub32(d.FirstDataSec, 2 * d.SecPerClus);
    d.MaxCluster = DataClustersEnd(d);
  }
  // Capacity cap: the entries the FAT holds (in 32 bits). FAT12's is triggered by the
  // cluster number alone, FAT16's and FAT32's by the FAT's capacity.
  int32_t entries = Mul32(d.FatSecs, static_cast<int32_t>(FatGroupEntries(d.FatType))) /
                    FatGroupSectors(d.FatType);
  bool over = d.FatType == 12 ? d.MaxCluster > static_cast<int32_t>(FatEntryMask(d.FatType))
                              : entries <= d.MaxCluster;
  if (over) d.MaxCluster = Sub32(entries, 1);
}

int32_t FatCount(const LogDriveRec& d) {
  if (d.FatSecs <= 0) return 0;
  int64_t end = d.FatType == 32 ? d.FirstDataSec : d.RootDirSec;
  int64_t n = (end - d.Fat1Sec) / d.FatSecs;
  return n > 0 && n <= 255 ? static_cast<int32_t>(n) : 0;
}

uint8_t PartitionFatType(uint8_t partType) {
  if (partType == PtFat16Small || partType == PtFat16 || partType == PtFat16Lba) return 16;
  if (partType == PtFat32 || partType == PtFat32Lba) return 32;
  return 12;
}

uint8_t VolumeFatType(const uint8_t* b, uint8_t partType) {
  uint32_t fat16 = Get16(b + BsFatSecs16);
  uint32_t spc = b[BsSecPerClus];
  if (fat16 == 0) return Get32(b + BsFatSecs32) != 0 ? 32 : PartitionFatType(partType);
  uint32_t total = Get16(b + BsTotalSmall);
  if (total == 0) total = Get32(b + BsTotalLarge);
  // The root's sectors rounded up, as every FAT implementation counts them here.
  uint64_t rootSecs =
      (Get16(b + BsRootEntries) * uint64_t{DirEntrySize} + BytesPerSector - 1) / BytesPerSector;
  uint64_t data = static_cast<uint64_t>(Get16(b + BsReserved)) +
                  static_cast<uint64_t>(b[BsNumFats]) * fat16 + rootSecs;
  // A boot sector that gives no cluster count says nothing about the width.
  if (spc == 0 || data >= total) return PartitionFatType(partType);
  return (total - data) / spc < MinFat16Clusters ? 12 : 16;
}

void BuildLogDriveTable() {
  DiskReset(0x00);
  uint16_t maxCyl = 0, maxHead = 0, spt = 0, count = 0;
  std::memset(FloppyDrives, 0, sizeof FloppyDrives);
  GetDriveParams(0x00, maxCyl, maxHead, spt, count);
  FloppyDrives[0] = {maxCyl, maxHead, spt};
  int floppies = count > MaxFloppyDrives ? MaxFloppyDrives : count;
  for (int i = 1; i < floppies; i++) {
    uint16_t ignored = 0;
    GetDriveParams(static_cast<uint16_t>(i), maxCyl, maxHead, spt, ignored);
    FloppyDrives[i] = {maxCyl, maxHead, spt};
  }
  DiskReset(0x00);
  uint16_t disks = 0;
  GetDriveParams(0x80, maxCyl, maxHead, spt, disks);
  HardDiskCount = static_cast<int16_t>(disks);
  int diskLimit = disks > MaxPhysDrives ? MaxPhysDrives : disks;

  std::memset(SectorBuf, 0, sizeof SectorBuf);
  std::memset(LogDrives, 0, sizeof LogDrives);
  LogDriveCount = 2;

  // Pass 1: primary partitions. A partition sector that cannot be read adds nothing.
  for (int d = 0; d < diskLimit; d++) {
    if (StatusOf(ReadAbsSectors(static_cast<uint16_t>(0x80 + d), 1, 0, SectorBuf)) != StatusOk)
      continue;
    for (int j = 0; j < PartEntries; j++) AddVolume(static_cast<uint8_t>(d), j, 0);
  }
  // Pass 2: the logical volumes of the extended partitions.
  for (int d = 0; d < diskLimit; d++) {
    uint16_t drive = static_cast<uint16_t>(0x80 + d);
    if (StatusOf(ReadAbsSectors(drive, 1, 0, SectorBuf)) != StatusOk) continue;
    // Sector 0 is the master boot record: a link back to it is a loop like any other.
    ChainWalk w{drive, static_cast<uint8_t>(d), 0, 0, {0}};
    for (int j = 0; j < PartEntries; j++) {
      w.Base = 0;
      Walk(w, j);
    }
  }
  // Pass 3: the layout of each volume from its boot sector. A boot sector that cannot be
  // read leaves the layout empty (no clusters) rather than taken from a stale buffer.
  for (int k = 2; k < LogDriveCount; k++) {
    LogDriveRec& d = LogDrives[k];
    d.FatType = PartitionFatType(d.PartEntry[PeType]);
    if (StatusOf(ReadAbsSectors(d.BiosDrive, 1, static_cast<uint32_t>(d.StartSector), SectorBuf)) !=
        StatusOk)
      continue;
    d.FatType = VolumeFatType(SectorBuf, d.PartEntry[PeType]);
    FillLayout(d, SectorBuf);
  }
}
