// The FAT transfer between FAT16 and FAT32 on in-memory disks: every entry of both
// destination FATs, including those of a last FAT sector that receives half a source
// sector, and the sectors around the FATs left alone.
#include <gtest/gtest.h>

#include <string>

#include "clustwin/clustwin.h"
#include "copyfront/copyfront.h"
#include "disklib/tests/testdisk.h"
#include "platform/console.h"
#include "platform/machine.h"

namespace {

using testdisk::At;
using testdisk::Bpb;
using testdisk::Image;

constexpr uint32_t VolStart = 64;  // each volume's first sector on its disk

class FatTransfer : public testdisk::Pc {
 protected:
  void SetUp() override {
    Pc::SetUp();
    Machine() = MachineOptions{};
    ConsoleStartForTests(true, &Out);
  }
  void TearDown() override {
    ConsoleFinish();
    Pc::TearDown();
  }
  // A disk holding one volume of `total` sectors with the given boot sector fields; every
  // sector of the volume stamped with its number first.
  Image& Disk(uint8_t type, const Bpb& b, uint32_t total) {
    Image& img = NewImage(VolStart + total);
    testdisk::Stamp(img);
    std::fill(img.begin(), img.begin() + BytesPerSector, 0);
    testdisk::SetPartition(img, 0, 0, type, VolStart, total);
    SetBoot(At(img, VolStart), b);
    return img;
  }
  uint8_t* Fat(Image& img, const Bpb& b, int n, uint32_t fatSecs) {
    return At(img, VolStart + b.Reserved + n * fatSecs);
  }
  std::string Out;
};

// A FAT16 source with an oversized FAT of 300 sectors and a FAT32 destination whose FAT of
// 599 sectors is odd and less than twice the source's: its last sector takes the first half
// of source sector 299.
TEST_F(FatTransfer, Fat16To32FillsAnOddDestinationFat) {
  Bpb s;
  s.SecPerClus = 1;
  s.FatSecs16 = 300;
  uint32_t sTotal = 1 + 600 + 32 + 77000;
  s.TotalLarge = sTotal;
  Image& src = Disk(0x06, s, sTotal);
  uint8_t* f = Fat(src, s, 0, 300);
  for (uint32_t j = 0; j < 300 * 256; j++) Put16(f + 2 * j, static_cast<uint16_t>(j * 7 + 1));
  Put16(f + 2 * 1000, 0xFFF7);
  Put16(f + 2 * 76600, 0xFFF8);
  Put16(f + 2 * 76601, 0xFFFF);
  Put16(f + 2 * 76602, 0);
  std::copy(f, f + 300 * BytesPerSector, Fat(src, s, 1, 300));

  Bpb d;
  d.SecPerClus = 1;
  d.Reserved = 32;
  d.RootEntries = 0;
  d.FatSecs32 = 599;
  uint32_t dTotal = 32 + 2 * 599 + 80000;
  d.TotalLarge = dTotal;
  Image& dst = Disk(0x0C, d, dTotal);
  Attach(src);
  Attach(dst);
  Start();
  SrcDrive = 2;
  DstDrive = 3;
  FatCombo = Fat16To32;
  Xfer_FATs();

  EXPECT_EQ(FatSectorsDone, 299);
  for (int n = 0; n < 2; n++) {
    const uint8_t* out = Fat(dst, d, n, 599);
    EXPECT_EQ(Get32(out), 0xFFFFFFF8u);
    EXPECT_EQ(Get32(out + 4), 0xFFFFFFFFu);
    int wrong = 0;
    for (uint32_t j = 2; j < 599 * 128; j++) {
      uint16_t e = Get16(f + 2 * j);
      uint32_t want = e >= 0xFFF8 ? 0x0FFFFFFF : e == 0xFFF7 ? 0x0FFFFFF7 : e;
      if (Get32(out + 4 * j) != want && wrong++ < 5)
        ADD_FAILURE() << "FAT" << n + 1 << " entry " << j << ": " << std::hex << Get32(out + 4 * j)
                      << " instead of " << want;
    }
  }
  // The sectors before the first FAT and after the second are untouched.
  EXPECT_EQ(testdisk::StampOf(At(dst, VolStart + 31)), VolStart + 31);
  EXPECT_EQ(testdisk::StampOf(At(dst, VolStart + 32 + 2 * 599)), VolStart + 32 + 2 * 599);
}

// FAT32 to FAT16: entry j of the destination is the low 16 bits of source entry j in every
// position of a sector (the input is two sectors, the output one), the source's root chain
// is freed, the odd last source sector is converted too, entries past the source's last
// cluster are free, and a destination FAT larger than half the source's is zeroed behind.
TEST_F(FatTransfer, Fat32To16ConvertsEveryEntryAndZeroesTheRest) {
  Bpb s;
  s.SecPerClus = 1;
  s.Reserved = 32;
  s.RootEntries = 0;
  s.FatSecs32 = 601;
  s.RootCluster = 5;
  uint32_t sTotal = 32 + 2 * 601 + 76900;  // clusters 2 to 76901: into the last FAT sector
  s.TotalLarge = sTotal;
  Image& src = Disk(0x0C, s, sTotal);
  constexpr uint32_t SrcMaxCluster = 76901;
  uint8_t* f = Fat(src, s, 0, 601);
  for (uint32_t j = 0; j < 601 * 128; j++) Put32(f + 4 * j, 0x00010000u * (j % 3) + j + 1);
  Put32(f + 4 * 5, 9);  // the root: clusters 5, 9, 10
  Put32(f + 4 * 9, 10);
  Put32(f + 4 * 10, 0x0FFFFFFF);
  Put32(f + 4 * 300, 0x0FFFFFF7);
  std::copy(f, f + 601 * BytesPerSector, Fat(src, s, 1, 601));

  Bpb d;
  d.SecPerClus = 1;
  d.FatSecs16 = 400;
  uint32_t dTotal = 1 + 800 + 32 + 90000;
  d.TotalLarge = dTotal;
  Image& dst = Disk(0x06, d, dTotal);
  Attach(src);
  Attach(dst);
  Start();
  SrcDrive = 2;
  DstDrive = 3;
  FatCombo = Fat32To16;
  Xfer_FATs();

  EXPECT_EQ(FatSectorsDone, 301);
  for (int n = 0; n < 2; n++) {
    const uint8_t* out = Fat(dst, d, n, 400);
    EXPECT_EQ(Get32(out), 0xFFFFFFF8u);
    int wrong = 0;
    for (uint32_t j = 2; j < 400 * 256; j++) {
      uint32_t want = j > SrcMaxCluster ? 0 : static_cast<uint16_t>(Get32(f + 4 * j));
      if (j == 5 || j == 9 || j == 10) want = 0;
      if (Get16(out + 2 * j) != want && wrong++ < 5)
        ADD_FAILURE() << "FAT" << n + 1 << " entry " << j << ": " << std::hex << Get16(out + 2 * j)
                      << " instead of " << want;
    }
    EXPECT_EQ(Get16(out + 2 * 300), 0xFFF7);
  }
  EXPECT_EQ(testdisk::StampOf(At(dst, VolStart + 1 + 800)), VolStart + 1 + 800);  // the root
}

}  // namespace
