// The layout checks both copiers make before they may write: the layout that the drive
// table computed must describe the volume that is really there, inside its partition.
#include <algorithm>
#include <cstdio>

#include "copyfront/copyfront.h"
#include "disklib/access.h"
#include "disklib/logdrives.h"
#include "format/ondisk.h"
#include "platform/biosdisk.h"

namespace {

std::string DriveName(int16_t drive) {
  return std::string(1, static_cast<char>('A' + drive)) + ":";
}

// The reason a layout cannot be worked on, or "" when it can.
std::string LayoutProblem(int16_t drive) {
  const LogDriveRec& d = LogDrives[drive];
  std::string name = "Drive " + DriveName(drive);
  uint8_t boot[BytesPerSector];
  uint16_t r = ReadLogSectors(drive, 0, 1, boot);
  if (StatusOf(r) != StatusOk)
    return "Cannot read the boot sector of drive " + DriveName(drive) + " (BIOS status " +
           HexByte(StatusOf(r)) + "h).";
  // A partition made but never formatted: say so rather than name a field of nothing.
  if (std::all_of(boot, boot + BytesPerSector, [](uint8_t b) { return b == 0; }))
    return name + " holds no FAT volume: its boot sector is blank.";
  uint16_t bps = Get16(boot + BsBytesPerSector);
  if (bps != BytesPerSector)
    return name + " has " + std::to_string(bps) +
           "-byte sectors; only 512-byte sectors are supported.";
  int spc = d.SecPerClus;
  if (spc == 0 || (spc & (spc - 1)) != 0)
    return name + " has an invalid cluster size of " + std::to_string(spc) + " sectors.";
  // Sector 0 is the boot sector; a FAT starting there would be written over it.
  if (d.Fat1Sec == 0)
    return name + " has 0 reserved sectors; its FAT would start at its boot sector.";
  int fats = boot[BsNumFats];
  uint16_t fat16Size = Get16(boot + BsFatSecs16);
  // The drive table takes the width from the volume; a partition type that names another
  // one is refused rather than trusted or overruled.
  uint8_t part = PartitionFatType(d.PartEntry[PeType]);
  if (part == 32 && fat16Size != 0)
    return name + " is a FAT32 partition, but its boot sector has the FAT12/FAT16 form.";
  if (part != 32 && fat16Size == 0)
    return name + " is a FAT" + std::to_string(part) +
           " partition, but its boot sector describes a FAT32 volume.";
  // Any number of FAT copies is sound; the copiers write every one the destination has.
  if (fats < 1) return name + " has no FAT.";
  if (d.FatType != 32) {
    // A fixed root of no entries has no room even for the volume label.
    if (Get16(boot + BsRootEntries) == 0) return name + " has a root directory of 0 entries.";
    // The drive table counts whole root sectors only; a partial one would shift the data area.
    if (Get16(boot + BsRootEntries) % DirEntriesPerSector != 0)
      return name + " has a root directory of " + std::to_string(Get16(boot + BsRootEntries)) +
             " entries, not a whole number of sectors.";
  }
  // The file-system type text, where the boot sector carries one.
  const uint8_t* text = boot + (d.FatType == 32 ? BsFsType32 : BsFsType16);
  for (int t : {12, 16, 32}) {
    char want[9];
    std::snprintf(want, sizeof want, "FAT%d   ", t);
    if (std::equal(want, want + 8, text) && t != part)
      return name + " is a FAT" + std::to_string(part) + " partition holding a FAT" +
             std::to_string(t) + " volume.";
  }
  if (part != d.FatType)
    return name + " is a FAT" + std::to_string(part) + " partition holding a FAT" +
           std::to_string(d.FatType) + " volume.";
  int64_t partSecs = Get32(d.PartEntry + PeSectors);
  int64_t total = static_cast<uint32_t>(d.TotalSecs);
  if (total > partSecs)
    return name + " has a volume of " + std::to_string(total) + " sectors in a partition of " +
           std::to_string(partSecs) + ".";
  int64_t fatEnd = static_cast<int64_t>(d.Fat1Sec) + static_cast<int64_t>(fats) * d.FatSecs;
  int64_t rootEnd = static_cast<int64_t>(d.RootDirSec) + d.RootDirSecs;
  int64_t dataEnd =
      static_cast<int64_t>(d.ClusterBase) + (static_cast<int64_t>(d.MaxCluster) + 1) * spc;
  if (d.FatSecs <= 0 || d.MaxCluster < 2 || fatEnd > total || d.FirstDataSec > total ||
      rootEnd > total || dataEnd > total || d.FirstDataSec < fatEnd)
    return name + " has FATs, root or data area beyond its " + std::to_string(total) + " sectors.";
  // Every cluster of the data area needs its FAT entry (entries 0 and 1 are reserved); the
  // drive table caps MaxCluster at what the FAT holds, which would hide the clusters beyond.
  int64_t clusters = (total - d.FirstDataSec) / spc;
  int64_t entries = static_cast<int64_t>(d.FatSecs) * BytesPerSector * 8 / d.FatType;
  if (clusters + 2 > entries)
    return name + " has a FAT of " + std::to_string(d.FatSecs) + " sectors for " +
           std::to_string(clusters) + " clusters; it holds " + std::to_string(entries - 2) + ".";
  if (d.FatType == 32) {
    uint32_t root = Get32(boot + BsRootCluster);
    if (root < 2 || root > static_cast<uint32_t>(d.MaxCluster))
      return name + " names root cluster " + std::to_string(root) +
             ", which lies outside the volume.";
  }
  // The volume's last sector must be on the disk.
  uint8_t probe[BytesPerSector];
  r = ReadLogSectors(drive, d.TotalSecs - 1, 1, probe);
  uint8_t status = StatusOf(r);
  if (status == StatusSectorNotFound)
    return name + " reaches beyond the end of its disk (sector " + std::to_string(total - 1) + ").";
  if (status != 0)
    return "Cannot read the last sector of drive " + DriveName(drive) + " (sector " +
           std::to_string(total - 1) + ", BIOS status " + HexByte(status) + "h).";
  return "";
}

}  // namespace

bool CheckLayout(int16_t drive, std::string& why) {
  why = LayoutProblem(drive);
  return why.empty();
}
