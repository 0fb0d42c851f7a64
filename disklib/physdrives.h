// The BIOS fixed-disk services wrapper and the table of BIOS hard disks.
#pragma once

#include <cstdint>

#include "platform/biosdisk.h"

struct PhysDriveRec {
  uint16_t MaxCyl;       // highest cylinder (count - 1, at most 1023)
  uint16_t MaxHead;      // highest head (count - 1)
  uint16_t SecPerTrack;  // 1 to 63
  uint16_t ExtSupport;   // extensions support bitmap; bit 0: extended transfers are used
};
static_assert(sizeof(PhysDriveRec) == 8, "PhysDriveRec is four 16-bit fields");

constexpr int MaxPhysDrives = 8;
extern PhysDriveRec PhysDrives[MaxPhysDrives];
extern DiskAddressPacket TransferPacket;

uint16_t DiskReset(uint16_t Drive);
uint16_t ReadCHS(uint16_t Drive, uint16_t Cyl, uint16_t Head, uint16_t Sector, uint16_t Count,
                 void* Buffer);
uint16_t GetDriveParams(uint16_t Drive, uint16_t& MaxCyl, uint16_t& MaxHead, uint16_t& SecPerTrack,
                        uint16_t& DriveCount);
bool ExtPresent(uint16_t Drive, uint16_t& Version, uint16_t& Signature, uint16_t& Support);
uint16_t ReadAbsSectors(uint16_t Drive, uint16_t Count, uint32_t Lba, void* Buffer);
void AbsToCHS(uint16_t Drive, uint32_t Lba, uint16_t& Cyl, uint16_t& Head, uint16_t& Sector);
void BuildPhysDriveTable();

#ifndef DISKLIB_READ_ONLY
uint16_t WriteCHS(uint16_t Drive, uint16_t Cyl, uint16_t Head, uint16_t Sector, uint16_t Count,
                  const void* Buffer);
uint16_t WriteAbsSectors(uint16_t Drive, uint16_t Count, uint32_t Lba, const void* Buffer);
#endif

// The highest cylinder a CHS call can name.
constexpr uint16_t MaxChsCylinder = 1023;
