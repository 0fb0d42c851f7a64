// The on-disk formats of PC disks: little-endian fields, the partition sector and its
// entries, the FAT boot sector, FAT entries and directory entries. It depends on nothing,
// so that the platform (the BIOS's geometry rule) and the disk library read the same names.
#pragma once

#include <cstdint>

inline uint16_t Get16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// 32-bit arithmetic that wraps as the original machine's registers do.
inline int32_t Add32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t Sub32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t Mul32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

constexpr int BytesPerSector = 512;

// Partition sector (master or extended boot record).
constexpr int PartTableOffset = 0x1BE;
constexpr int PartEntrySize = 16;
constexpr int PartEntries = 4;
constexpr int BootSignatureOffset = 0x1FE;
constexpr uint8_t BootSignature0 = 0x55;  // the two bytes at BootSignatureOffset
constexpr uint8_t BootSignature1 = 0xAA;
inline bool HasBootSignature(const uint8_t* sector) {
  return sector[BootSignatureOffset] == BootSignature0 &&
         sector[BootSignatureOffset + 1] == BootSignature1;
}

// Partition entry.
constexpr int PeBoot = 0;
constexpr int PeStartHead = 1;
constexpr int PeStartSector = 2;  // sector in bits 0-5, cylinder bits 8-9 in bits 6-7
constexpr int PeStartCyl = 3;
constexpr int PeType = 4;
constexpr int PeEndHead = 5;
constexpr int PeEndSector = 6;
constexpr int PeEndCyl = 7;
constexpr int PeRelStart = 8;
constexpr int PeSectors = 12;
// The sector byte of a CHS address: the sector in bits 0-5, cylinder bits 8-9 in 6-7.
constexpr uint8_t ChsSectorMask = 0x3F;
constexpr uint8_t ChsCylHighMask = 0xC0;

constexpr uint8_t PtFat12 = 0x01;
constexpr uint8_t PtFat16Small = 0x04;
constexpr uint8_t PtExtended = 0x05;
constexpr uint8_t PtFat16 = 0x06;
constexpr uint8_t PtFat32 = 0x0B;
constexpr uint8_t PtFat32Lba = 0x0C;
constexpr uint8_t PtFat16Lba = 0x0E;
constexpr uint8_t PtExtendedLba = 0x0F;

// Boot sector (BIOS parameter block and the FAT32 extension).
constexpr int BsBytesPerSector = 0x0B;
constexpr int BsSecPerClus = 0x0D;
constexpr int BsReserved = 0x0E;
constexpr int BsNumFats = 0x10;
constexpr int BsRootEntries = 0x11;
constexpr int BsTotalSmall = 0x13;
constexpr int BsMedia = 0x15;
constexpr int BsFatSecs16 = 0x16;
constexpr int BsHiddenSecs = 0x1C;
constexpr int BsTotalLarge = 0x20;
constexpr int BsFatSecs32 = 0x24;
constexpr int BsRootCluster = 0x2C;
constexpr int BsFsInfoSec = 0x30;
constexpr int BsBackupBootSec = 0x32;
constexpr int BsFsType16 = 0x36;    // "FAT12   " or "FAT16   "
constexpr int BsFsType32 = 0x52;    // "FAT32   "
constexpr int BsBootCode16 = 0x3E;  // the boot code, after the FAT12/FAT16 extended block
constexpr int BsBootCode32 = 0x5A;  // the boot code, after the FAT32 extended block
constexpr int BsVolLabel16 = 0x2B;
constexpr int BsVolLabel32 = 0x47;
constexpr int VolLabelBytes = 11;

// FSInfo sector.
constexpr int FsiLeadSig = 0x000;
constexpr int FsiStructSig = 0x1E4;
constexpr int FsiFreeCount = 0x1E8;
constexpr int FsiNextFree = 0x1EC;
constexpr int FsiTrailSig = 0x1FC;
constexpr uint32_t FsiLeadValue = 0x41615252;    // "RRaA"
constexpr uint32_t FsiStructValue = 0x61417272;  // "rrAa"
constexpr uint32_t FsiTrailValue = 0xAA550000;
constexpr uint32_t FreeCountUnknown = 0xFFFFFFFF;  // also "no hint" in FsiNextFree

// Directory entry (32 bytes).
constexpr int DirEntrySize = 32;
constexpr int DirEntriesPerSector = BytesPerSector / DirEntrySize;  // 16
constexpr int DeName = 0;
constexpr int DeExt = 8;
constexpr int DeAttr = 11;
constexpr int DeClusterHigh = 20;
constexpr int DeTime = 22;
constexpr int DeDate = 24;
constexpr int DeClusterLow = 26;
constexpr int DeSize = 28;
constexpr uint8_t AttrVolume = 0x08;
constexpr uint8_t AttrDirectory = 0x10;
constexpr uint8_t AttrLongName = 0x0F;
constexpr uint8_t AttrLongNameMask = 0x3F;  // (attr & mask) == AttrLongName: a long-name entry
constexpr uint8_t NameEnd = 0x00;
constexpr uint8_t NameDeleted = 0xE5;

// FAT entries. Entry n of a FAT held in memory from its first byte; the one place where
// the three widths differ. FAT32 entries are 28-bit: the top four bits are reserved, not
// part of the value, and kept as they were when an entry is written.
constexpr uint32_t Fat32EntryMask = 0x0FFFFFFF;

inline uint32_t GetFatEntry(const uint8_t* fat, int fatType, uint32_t n) {
  switch (fatType) {
    case 12: {
      const uint8_t* p = fat + (n / 2) * 3;
      uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                   static_cast<uint32_t>(p[2]) << 16;
      return (n & 1 ? v >> 12 : v) & 0xFFF;
    }
    case 16:
      return Get16(fat + n * 2);
    default:
      return Get32(fat + n * 4) & Fat32EntryMask;
  }
}
inline void SetFatEntry(uint8_t* fat, int fatType, uint32_t n, uint32_t value) {
  switch (fatType) {
    case 12: {
      uint8_t* p = fat + (n / 2) * 3;
      uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                   static_cast<uint32_t>(p[2]) << 16;
      if (n & 1)
        v = (v & 0x000FFF) | (value & 0xFFF) << 12;
      else
        v = (v & 0xFFF000) | (value & 0xFFF);
      p[0] = static_cast<uint8_t>(v);
      p[1] = static_cast<uint8_t>(v >> 8);
      p[2] = static_cast<uint8_t>(v >> 16);
      break;
    }
    case 16:
      Put16(fat + n * 2, static_cast<uint16_t>(value));
      break;
    default:
      Put32(fat + n * 4, (Get32(fat + n * 4) & ~Fat32EntryMask) | (value & Fat32EntryMask));
      break;
  }
}

// The facts of each FAT width, each worked out in one switch (or from one that does): no
// other file tests a FAT type to find them. `fatType` is 12, 16 or 32.

// Bits of one entry.
constexpr int FatEntryBits(int fatType) {
  switch (fatType) {
    case 12:
      return 12;
    case 16:
      return 16;
    default:
      return 32;
  }
}
// The value bits of an entry (FAT32: 28, the top four are reserved).
constexpr uint32_t FatEntryMask(int fatType) {
  switch (fatType) {
    case 12:
      return 0xFFF;
    case 16:
      return 0xFFFF;
    default:
      return Fat32EntryMask;
  }
}
// The bad-cluster mark: FF7h, FFF7h, 0FFFFFF7h.
constexpr uint32_t FatBadCluster(int fatType) {
  return FatEntryMask(fatType) - 8;
}
// The end-of-chain mark the programs write: FFFh, FFFFh, 0FFFFFFFh.
constexpr uint32_t FatEndOfChain(int fatType) {
  return FatEntryMask(fatType);
}
// An end-of-chain value: the top eight values of the width (from FF8h, FFF8h, 0FFFFFF8h).
constexpr bool IsFatEndOfChain(int fatType, uint32_t entry) {
  return entry >= FatEntryMask(fatType) - 7;
}
// The smallest run of whole sectors that holds whole entries (FAT12 has 341 1/3 entries a
// sector, so three sectors), and the entries it holds.
constexpr int32_t FatGroupSectors(int fatType) {
  return fatType == 12 ? 3 : 1;
}
constexpr uint32_t FatGroupEntries(int fatType) {
  return static_cast<uint32_t>(FatGroupSectors(fatType) * BytesPerSector * 8 /
                               FatEntryBits(fatType));
}
// The whole entries that `sectors` sectors of FAT hold.
constexpr int64_t FatEntriesIn(int fatType, int64_t sectors) {
  return sectors * BytesPerSector * 8 / FatEntryBits(fatType);
}
