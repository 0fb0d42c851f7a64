// The logical drive table: every FAT volume on the BIOS hard disks, found by walking the
// partition tables, with its layout read from its boot sector. Index = drive letter - A.
#pragma once

#include <cstdint>

struct LogDriveRec {
  uint8_t PartEntry[16];  // the partition entry that defines the volume
  uint8_t BiosDrive;      // 80h + disk index
  uint8_t FatType;        // 12, 16 or 32
  uint16_t SecPerClus;
  uint16_t RootDirSecs;  // fixed root directory sectors; 0 on FAT32
  int32_t MaxCluster;    // data clusters are 2 to MaxCluster
  int32_t FatSecs;
  int32_t Fat1Sec;
  int32_t Fat2Sec;
  int32_t RootDirSec;
  int32_t ClusterBase;  // cluster n begins at ClusterBase + n * SecPerClus
  int32_t FirstDataSec;
  int32_t TotalSecs;
  int32_t StartSector;  // absolute sector of the volume's first sector on its disk
};
static_assert(sizeof(LogDriveRec) == 60, "LogDriveRec keeps its field order and sizes");

struct FloppyDriveRec {
  uint16_t MaxCyl;
  uint16_t MaxHead;
  uint16_t SecPerTrack;
};

constexpr int MaxLogDrives = 26;
constexpr int MaxFloppyDrives = 4;
// Bounds of the extended-partition walk: links per disk, and how deep a chain may nest.
constexpr int MaxExtendedLinks = 256;

extern LogDriveRec LogDrives[MaxLogDrives];
extern int16_t LogDriveCount;
extern int16_t HardDiskCount;
extern FloppyDriveRec FloppyDrives[MaxFloppyDrives];

void BuildLogDriveTable();

// The FAT width that a partition's type names: 16 for 04h, 06h and 0Eh, 32 for 0Bh and 0Ch,
// 12 otherwise.
uint8_t PartitionFatType(uint8_t partType);
// The FAT width of the volume whose boot sector is `boot`, as every FAT implementation
// decides it: FAT32 when the 16-bit FAT size is 0 (the FAT32 form), otherwise FAT12 below
// 4085 clusters and FAT16 from there on. A boot sector that gives no width leaves it to
// the partition type.
uint8_t VolumeFatType(const uint8_t* boot, uint8_t partType);
constexpr uint32_t MinFat16Clusters = 4085;

// The layout fields of `d` from the boot sector `boot` (FatType already set).
void FillLayout(LogDriveRec& d, const uint8_t* boot);

// The number of FAT copies of a drive, as its layout places them (the FATs lie between
// Fat1Sec and the root directory, or the data area on FAT32); 0 without a FAT.
int32_t FatCount(const LogDriveRec& d);
