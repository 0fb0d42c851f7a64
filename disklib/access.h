// Sector, cluster and CHS access by logical drive. Results are BIOS result words (high
// byte the status, 0 = success): of the first BIOS call of the request that failed, or of
// its last call.
#pragma once

#include <cstdint>

#include "format/ondisk.h"

uint16_t ReadLogSectors(int16_t LogDrive, int32_t Sector, int32_t Count, void* Buffer);
uint16_t ReadCHSSpan(uint16_t Drive, uint16_t Cyl, uint16_t Head, uint16_t Sector, uint16_t Count,
                     void* Buffer);
uint16_t ReadAbsSpan(uint16_t Drive, uint16_t Count, uint32_t Lba, void* Buffer);

#ifdef DISKLIB_READ_ONLY
void LogSectorToPhys(int16_t LogDrive, int32_t Sector, uint16_t& BiosDrive, uint16_t& Cyl,
                     uint16_t& Head, uint16_t& Sec, uint32_t& AbsSector);
#else
uint16_t WriteLogSectors(int16_t LogDrive, int32_t Sector, int32_t Count, const void* Buffer);
uint16_t ReadClusters(int16_t LogDrive, int32_t Cluster, int32_t Count, void* Buffer);
uint16_t WriteClusters(int16_t LogDrive, int32_t Cluster, int32_t Count, const void* Buffer);
uint16_t WriteCHSSpan(uint16_t Drive, uint16_t Cyl, uint16_t Head, uint16_t Sector, uint16_t Count,
                      const void* Buffer);
uint16_t WriteAbsSpan(uint16_t Drive, uint16_t Count, uint32_t Lba, const void* Buffer);
#endif

// Start position of a partition entry plus an offset, as cylinder, head and sector of a
// disk with MaxHead + 1 heads and SecPerTrack sectors per track.
void StartPlusOffsetToCHS(const uint8_t* PartEntry, int32_t Offset, uint16_t MaxHead,
                          uint16_t SecPerTrack, uint16_t& Cyl, uint16_t& Head, uint16_t& Sec);

// The entries of one FAT copy of a logical drive, read as they are asked for, a stretch
// of FatReaderSectors at a time (a multiple of three, so that no FAT12 entry is split
// between two stretches). Only the FAT's own sectors are read: an entry beyond them reads
// as free.
constexpr int32_t FatReaderSectors = 24;
static_assert(FatReaderSectors % FatGroupSectors(12) == 0);
class FatReader {
 public:
  FatReader(int16_t LogDrive, int32_t FatStart);
  // Makes entry n available; the result word of the read this needed (0: none was needed,
  // or it went well). After a failed read the entries of those sectors are unknown.
  uint16_t Load(uint32_t n);
  bool Known() const { return Known_; }
  // True when entry n is among those the last Load made available (Load(n) reads nothing).
  bool Holds(uint32_t n) const { return static_cast<int64_t>(n / GroupEntries_) == Group_; }
  // Entry n (after Load(n)), the FAT32 top bits masked off.
  uint32_t Entry(uint32_t n) const;
  // The logical sector of the last read.
  int32_t Sector() const { return Sector_; }

 private:
  int16_t Drive_;
  int32_t FatStart_;
  int FatType_;
  uint32_t GroupEntries_;
  int32_t GroupSectors_;
  int64_t Group_ = -1;
  bool Known_ = false;
  int32_t Sector_ = 0;
  uint8_t Buf_[FatReaderSectors * BytesPerSector];
};
