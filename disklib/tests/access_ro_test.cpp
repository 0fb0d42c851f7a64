// CLUSPAN's read-only build: a logical sector's physical position, taken from the start
// cylinder, head and sector of the partition entry and the geometry the BIOS reports.
#include <gtest/gtest.h>

#include "disklib/access.h"
#include "disklib/logdrives.h"
#include "disklib/physdrives.h"
#include "disklib/tests/testdisk.h"

namespace {

using namespace testdisk;

class PhysPositionTest : public Pc {};

struct Position {
  uint16_t Bios, Cyl, Head, Sec;
  uint32_t Abs;
};

Position PositionOf(int16_t drive, int32_t sector) {
  Position p{};
  LogSectorToPhys(drive, sector, p.Bios, p.Cyl, p.Head, p.Sec, p.Abs);
  return p;
}

void ExpectPosition(const Position& got, const Position& want) {
  EXPECT_EQ(got.Bios, want.Bios);
  EXPECT_EQ(got.Cyl, want.Cyl);
  EXPECT_EQ(got.Head, want.Head);
  EXPECT_EQ(got.Sec, want.Sec);
  EXPECT_EQ(got.Abs, want.Abs);
}

// A FAT16 volume at sector 63 (cylinder 0, head 1, sector 1) of a 255 x 63 disk with 64
// sectors per cluster, 1 reserved sector, 256 sectors per FAT and 512 root entries.
TEST_F(PhysPositionTest, VolumeAtSector63) {
  Image& a = NewImage(300000);
  SetEntry(a, 0, 0, 0x06, 63, 16065 * 18 - 63, {0, 1, 1}, {17, 254, 63});
  Bpb b;
  b.SecPerClus = 64;
  b.Reserved = 1;
  b.FatSecs16 = 256;
  b.RootEntries = 512;
  b.TotalLarge = 16065 * 18 - 63;
  SetBoot(At(a, 63), b);
  Image& other = NewImage(300000);
  SetEntry(other, 0, 0, 0x0E, 63, 200000, {0, 1, 1}, {100, 15, 63});
  Attach(a);
  Attach(other);
  Start();
  ASSERT_EQ(LogDriveCount, 4);
  ASSERT_EQ(LogDrives[2].ClusterBase, 417);
  ExpectPosition(PositionOf(2, 0), {128, 0, 1, 1, 63});
  ExpectPosition(PositionOf(2, 545), {128, 0, 9, 42, 608});   // cluster 2
  ExpectPosition(PositionOf(2, 929), {128, 0, 15, 48, 992});  // cluster 8
  ExpectPosition(PositionOf(2, 16065 - 63), {128, 1, 0, 1, 16065});
  // The second disk has 16 heads: its own geometry is used.
  ExpectPosition(PositionOf(3, 16 * 63 - 63 + 5), {129, 1, 0, 6, 16 * 63 + 5});
}

// On a large disk the entry's CHS start is the 1023/254/63 placeholder: the position
// comes from it, not from the relative start sector.
TEST_F(PhysPositionTest, PlaceholderChsStartIsWhatCounts) {
  Image& a = NewImage(2000);
  SetEntry(a, 0, 0, 0x0C, 1500, 400, {1023, 254, 63}, {1023, 254, 63});
  Attach(a);
  Start();
  ASSERT_EQ(LogDriveCount, 3);
  EXPECT_EQ(LogDrives[2].StartSector, 1500);
  ExpectPosition(PositionOf(2, 0), {128, 1023, 254, 63, 1023u * 16065 + 254 * 63 + 62});
  ExpectPosition(PositionOf(2, 1), {128, 1024, 0, 1, 1024u * 16065});
}

// The read-only build still reads by logical drive.
TEST_F(PhysPositionTest, ReadsByLogicalDrive) {
  Image& a = NewImage(5000);
  Stamp(a);
  SetEntry(a, 0, 0, 0x06, 63, 4000, {0, 1, 1}, {0, 79, 63});
  Attach(a);
  Start();
  std::vector<uint8_t> buf(70 * BytesPerSector);
  EXPECT_EQ(ReadLogSectors(2, 5, 70, buf.data()), 0);
  for (int i = 0; i < 70; i++) EXPECT_EQ(StampOf(buf.data() + i * BytesPerSector), 68u + i);
}

}  // namespace
