// Sector, cluster and CHS access by logical drive. Results are BIOS result words (high
// byte the status, 0 = success) of the last BIOS call of the request.
#pragma once

#include <cstdint>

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
