// In-memory PC hard disks for the disk library's tests: partition sectors and boot
// sectors written byte by byte, attached to the emulated BIOS in order (80h, 81h, ...).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "disklib/logdrives.h"
#include "disklib/physdrives.h"
#include "format/ondisk.h"
#include "platform/biosdisk.h"

namespace testdisk {

using Image = std::vector<uint8_t>;

inline uint8_t* At(Image& img, uint32_t lba) {
  return img.data() + static_cast<size_t>(lba) * BytesPerSector;
}

// Fills every sector with a pattern that names it, so a transfer shows where it read.
inline void Stamp(Image& img) {
  for (size_t s = 0; s < img.size() / BytesPerSector; s++)
    for (int i = 0; i < BytesPerSector; i += 4)
      Put32(img.data() + s * BytesPerSector + i, static_cast<uint32_t>(s));
}

// The sector number that Stamp wrote into the 512 bytes at `p`.
inline uint32_t StampOf(const uint8_t* p) {
  return Get32(p);
}

struct Chs {
  uint16_t Cyl, Head, Sec;
};

// Partition entry j of the partition sector at `lba`, with its CHS start and end; the
// sector gets the boot signature.
inline void SetEntry(Image& img, uint32_t lba, int j, uint8_t type, uint32_t rel, uint32_t count,
                     Chs start = {0, 0, 1}, Chs end = {0, 0, 1}) {
  uint8_t* s = At(img, lba);
  uint8_t* e = s + PartTableOffset + j * PartEntrySize;
  e[PeStartHead] = static_cast<uint8_t>(start.Head);
  e[PeStartSector] = static_cast<uint8_t>((start.Sec & 0x3F) | ((start.Cyl >> 2) & 0xC0));
  e[PeStartCyl] = static_cast<uint8_t>(start.Cyl);
  e[PeType] = type;
  e[PeEndHead] = static_cast<uint8_t>(end.Head);
  e[PeEndSector] = static_cast<uint8_t>((end.Sec & 0x3F) | ((end.Cyl >> 2) & 0xC0));
  e[PeEndCyl] = static_cast<uint8_t>(end.Cyl);
  Put32(e + PeRelStart, rel);
  Put32(e + PeSectors, count);
  s[BootSignatureOffset] = 0x55;
  s[BootSignatureOffset + 1] = 0xAA;
}

// The CHS position of `lba` on a disk of `heads` x `sectors`.
inline Chs ChsOf(uint32_t lba, int heads, int sectors) {
  uint32_t hs = static_cast<uint32_t>(heads * sectors);
  uint32_t c = lba / hs;
  uint32_t r = lba % hs;
  return {static_cast<uint16_t>(c > 1023 ? 1023 : c), static_cast<uint16_t>(r / sectors),
          static_cast<uint16_t>(r % sectors + 1)};
}

// A partition entry whose CHS fields are those of a disk of 255 x 63.
inline void SetPartition(Image& img, uint32_t lba, int j, uint8_t type, uint32_t rel,
                         uint32_t count, uint32_t base = 0) {
  SetEntry(img, lba, j, type, rel, count, ChsOf(base + rel, 255, 63),
           ChsOf(base + rel + count - 1, 255, 63));
}

// The boot sector fields that the library reads.
struct Bpb {
  uint8_t SecPerClus = 4;
  uint16_t Reserved = 1;
  uint8_t Fats = 2;
  uint16_t RootEntries = 512;
  uint16_t TotalSmall = 0;
  uint16_t FatSecs16 = 0;
  uint32_t TotalLarge = 0;
  uint32_t FatSecs32 = 0;
  uint32_t RootCluster = 2;
};

inline void SetBoot(uint8_t* s, const Bpb& b) {
  s[0] = 0xEB;
  s[1] = 0x3C;
  s[2] = 0x90;
  Put16(s + BsBytesPerSector, BytesPerSector);
  s[BsSecPerClus] = b.SecPerClus;
  Put16(s + BsReserved, b.Reserved);
  s[BsNumFats] = b.Fats;
  Put16(s + BsRootEntries, b.RootEntries);
  Put16(s + BsTotalSmall, b.TotalSmall);
  s[BsMedia] = 0xF8;
  Put16(s + BsFatSecs16, b.FatSecs16);
  Put32(s + BsTotalLarge, b.TotalLarge);
  Put32(s + BsFatSecs32, b.FatSecs32);
  Put32(s + BsRootCluster, b.RootCluster);
  s[BootSignatureOffset] = 0x55;
  s[BootSignatureOffset + 1] = 0xAA;
}

// A small FAT16 boot sector for a volume of `total` sectors.
inline Bpb Fat16Bpb(uint32_t total) {
  Bpb b;
  b.TotalSmall = total < 65536 ? static_cast<uint16_t>(total) : 0;
  b.TotalLarge = total < 65536 ? 0 : total;
  b.FatSecs16 = 16;
  return b;
}

// A fresh emulated PC for each test; disks are attached in the order they are added.
class Pc : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetBiosForTests(0);
    BiosCallLogging(false);
  }
  void TearDown() override {
    BiosCallLogging(false);
    ResetBiosForTests(0);
  }
  // A blank image of `sectors` sectors; fill it before attaching it.
  Image& NewImage(uint32_t sectors) {
    Images.emplace_back(static_cast<size_t>(sectors) * BytesPerSector);
    return Images.back();
  }
  void Attach(Image& img, const DiskOption& opt = {}) {
    AttachDeviceForTests(MemoryDisk(img), opt);
  }
  // Both start-up steps of the library.
  void Start() {
    BuildPhysDriveTable();
    BuildLogDriveTable();
  }

  std::list<Image> Images;  // a list: attached disks keep a reference to their bytes
};

inline DiskOption Opt(const char* text) {
  // "noedd", "heads=4,sectors=63", "failread=5-7", ... as after `--disk FILE,`.
  MachineOptions m;
  std::string arg = std::string("x,") + text;
  std::string err = ParseMachineOptions({"--disk", arg}, m);
  EXPECT_EQ(err, "") << text;
  return m.Disks.empty() ? DiskOption{} : m.Disks[0];
}

}  // namespace testdisk
