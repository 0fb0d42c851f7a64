// The disk library's BIOS wrappers: the hard-disk table, CHS packing, absolute sector to
// CHS and the choice of service. (The services themselves are tested with the platform.)
#include "disklib/physdrives.h"

#include <gtest/gtest.h>

#include <cstring>

#include "disklib/tests/testdisk.h"

namespace {

using namespace testdisk;

// One MiB is 2048 sectors of 512 bytes, so image sizes can be written as multiples of it.
constexpr uint32_t MiB = 2048;  // sectors

class PhysDrivesTest : public Pc {};

TEST_F(PhysDrivesTest, TableHoldsWhatServiceEightReports) {
  Image& a = NewImage(100 * MiB);
  // The entry's end at head 63, sector 32 is what the expected geometry rests on: 64 heads x 32
  // sectors give 2048 sectors per cylinder, and 204800 / 2048 = 100 cylinders, so MaxCyl is 99.
  // The second disk has no partition and is expected as 16 x 63: 40960 / 1008 gives 40 whole
  // cylinders, the last being 39.
  SetEntry(a, 0, 0, 0x06, 63, 1000, {0, 1, 1}, {10, 63, 32});
  Image& b = NewImage(20 * MiB);
  Attach(a);
  Attach(b, Opt("noedd"));
  BuildPhysDriveTable();
  EXPECT_EQ(PhysDrives[0].MaxHead, 63);
  EXPECT_EQ(PhysDrives[0].SecPerTrack, 32);
  EXPECT_EQ(PhysDrives[0].MaxCyl, 99);
  EXPECT_EQ(PhysDrives[0].ExtSupport & 1, 1);
  EXPECT_EQ(PhysDrives[1].MaxHead, 15);
  EXPECT_EQ(PhysDrives[1].SecPerTrack, 63);
  EXPECT_EQ(PhysDrives[1].MaxCyl, 39);
  EXPECT_EQ(PhysDrives[1].ExtSupport, 0);
  for (int i = 2; i < MaxPhysDrives; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(PhysDrives[i].MaxCyl | PhysDrives[i].MaxHead | PhysDrives[i].SecPerTrack |
                  PhysDrives[i].ExtSupport,
              0);
  }
}

// No disk is attached here, so the build itself must clear the planted head value in a slot that
// no drive fills.
TEST_F(PhysDrivesTest, NoHardDiskLeavesAnAllZeroTable) {
  PhysDrives[3].MaxHead = 7;  // left over from an earlier build
  BuildPhysDriveTable();
  static const PhysDriveRec zero[MaxPhysDrives] = {};
  EXPECT_EQ(std::memcmp(PhysDrives, zero, sizeof zero), 0);
}

// With one head and one sector per track the disk has 1100 cylinders, more than ten bits can name,
// so 1023 is expected. Keeping just the low eight bits would give 255.
TEST_F(PhysDrivesTest, HighCylinderBitsOfServiceEightAreKept) {
  Image& a = NewImage(1100);
  Attach(a, Opt("heads=1,sectors=1"));
  BuildPhysDriveTable();
  EXPECT_EQ(PhysDrives[0].MaxCyl, 1023);
}

TEST_F(PhysDrivesTest, AbsToChs) {
  struct Case {
    uint32_t Lba;
    uint16_t Cyl, Head, Sec;
  };
  Image& a = NewImage(1000);
  Attach(a, Opt("heads=255,sectors=63"));
  Image& b = NewImage(1000);
  Attach(b, Opt("heads=16,sectors=63"));
  BuildPhysDriveTable();
  // A cylinder holds 255 * 63 = 16065 sectors. Several addresses lie far beyond the 1000-sector
  // image, because the conversion is checked against the geometry alone and nothing is
  // transferred.
  const Case big[] = {{0, 0, 0, 1},
                      {62, 0, 0, 63},
                      {63, 0, 1, 1},
                      {255 * 63 - 1, 0, 254, 63},
                      {255 * 63, 1, 0, 1},
                      {1023u * 16065 + 16064, 1023, 254, 63},
                      {1024u * 16065, 1024, 0, 1},
                      // A quotient above 16 bits is clamped: truncated, it would be cylinder 0.
                      {65536u * 16065 + 5, 65535, 0, 6}};
  for (const auto& c : big) {
    SCOPED_TRACE(c.Lba);
    // No case expects a 9, so an output left unwritten is noticed.
    uint16_t cyl = 9, head = 9, sec = 9;
    AbsToCHS(0x80, c.Lba, cyl, head, sec);
    EXPECT_EQ(cyl, c.Cyl);
    EXPECT_EQ(head, c.Head);
    EXPECT_EQ(sec, c.Sec);
  }
  uint16_t cyl = 0, head = 0, sec = 0;
  // The second drive must use its own geometry: 1139 is one cylinder of 1008 plus 131, which is
  // head 2 and remainder 5, hence sector 6. The first drive's geometry would give cylinder 0, head
  // 18.
  AbsToCHS(0x81, 16 * 63 + 2 * 63 + 5, cyl, head, sec);
  EXPECT_EQ(cyl, 1);
  EXPECT_EQ(head, 2);
  EXPECT_EQ(sec, 6);
}

// On a disk of 1 head and 1 sector per track, cylinder n is sector n.
TEST_F(PhysDrivesTest, ChsPackingOfTheCylinder) {
  Image& a = NewImage(1024);
  Stamp(a);
  Attach(a, Opt("heads=1,sectors=1"));
  BuildPhysDriveTable();
  struct Case {
    uint16_t Cyl;
    uint8_t CylByte, SectorByte;
  };
  // The low eight cylinder bits get their own byte, and the top two go into bits 6 and 7 of the
  // sector byte. Cylinder 513 is 0x201, so the bytes are 0x01 and 0x80 | 1 = 0x81.
  const Case cases[] = {
      {0, 0x00, 0x01}, {255, 0xFF, 0x01}, {256, 0x00, 0x41}, {513, 0x01, 0x81}, {1023, 0xFF, 0xC1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Cyl);
    // Switching logging on again must also empty the log, since each case expects exactly one
    // call.
    BiosCallLogging(true);
    uint8_t buf[BytesPerSector] = {};
    // The result carries the status in its high byte and the number of sectors in its low byte.
    EXPECT_EQ(ReadCHS(0x80, c.Cyl, 0, 1, 1, buf), 0x0001);
    ASSERT_EQ(BiosCallLog().size(), 1u);
    EXPECT_EQ(BiosCallLog()[0].Service, 0x02);
    EXPECT_EQ(BiosCallLog()[0].Cyl, c.CylByte);
    EXPECT_EQ(BiosCallLog()[0].SectorByte, c.SectorByte);
    EXPECT_EQ(StampOf(buf), c.Cyl);
  }
}

TEST_F(PhysDrivesTest, CylinderAbove1023WithoutExtensionsFailsWithoutTransfer) {
  Image& a = NewImage(2000);
  Stamp(a);
  Attach(a, Opt("heads=1,sectors=1,noedd"));
  BuildPhysDriveTable();
  uint8_t buf[2 * BytesPerSector];
  // The fill differs from the first byte of sector 1500's stamp, 0xDC, so a transfer would show.
  std::memset(buf, 0xEE, sizeof buf);
  BiosCallLogging(true);
  uint16_t r = ReadAbsSectors(0x80, 1, 1500, buf);
  EXPECT_NE(r >> 8, 0);
  EXPECT_TRUE(BiosCallLog().empty());
  EXPECT_EQ(buf[0], 0xEE);
  // Cylinder 1024 is the first that needs an eleventh bit; cut to ten bits it would silently read
  // cylinder 0.
  EXPECT_NE(ReadCHS(0x80, 1024, 0, 1, 1, buf) >> 8, 0);
  EXPECT_TRUE(BiosCallLog().empty());
  EXPECT_EQ(buf[0], 0xEE);
  // The last cylinder the call can name still works.
  EXPECT_EQ(ReadAbsSectors(0x80, 1, 1023, buf), 0x0001);
  EXPECT_EQ(StampOf(buf), 1023u);
}

TEST_F(PhysDrivesTest, ServiceChosenByBitZeroOfTheSupportBitmap) {
  Image& a = NewImage(4000);
  Stamp(a);
  Attach(a);
  Attach(NewImage(4000), Opt("noedd"));
  BuildPhysDriveTable();
  struct Case {
    uint16_t Drive;
    uint16_t Support;
    uint8_t Service;
  };
  const Case cases[] = {
      {0x80, 0x0001, 0x42}, {0x80, 0x0007, 0x42}, {0x80, 0x0006, 0x02}, {0x81, 0x0000, 0x02}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Support);
    // The bitmap is overwritten after the build, so the choice must follow the table. 0x0006 has
    // other bits set but not bit 0, and so expects service 0x02 even though the drive itself was
    // attached with extensions.
    PhysDrives[c.Drive - 0x80].ExtSupport = c.Support;
    BiosCallLogging(true);
    uint8_t buf[3 * BytesPerSector] = {};
    EXPECT_EQ(ReadAbsSectors(c.Drive, 3, 1234, buf) >> 8, 0);
    ASSERT_EQ(BiosCallLog().size(), 1u);
    EXPECT_EQ(BiosCallLog()[0].Service, c.Service);
    EXPECT_EQ(BiosCallLog()[0].Lba, 1234u);
    // Only the first image is stamped. Three sectors from 1234 end with 1236, which proves the
    // whole run arrived in order.
    if (c.Drive == 0x80) {
      EXPECT_EQ(StampOf(buf + 2 * BytesPerSector), 1236u);
    }
  }
}

TEST_F(PhysDrivesTest, TransferPacketIsFilledForExtendedTransfers) {
  Image& a = NewImage(4000);
  Attach(a);
  BuildPhysDriveTable();
  uint8_t buf[5 * BytesPerSector];
  ReadAbsSectors(0x80, 5, 3210, buf);
  EXPECT_EQ(TransferPacket.Size, 0x10);
  EXPECT_EQ(TransferPacket.Reserved, 0);
  EXPECT_EQ(TransferPacket.LbaLow, 3210u);
  EXPECT_EQ(TransferPacket.LbaHigh, 0u);
  // The packet holds a segment and offset, so they are joined and turned back into a pointer
  // instead of expecting one particular split.
  EXPECT_EQ(NearPointer(static_cast<uint32_t>(TransferPacket.BufferSegment) << 16 |
                        TransferPacket.BufferOffset),
            buf);
}

TEST_F(PhysDrivesTest, ZeroSectorRequestsMakeNoBiosCall) {
  Image& a = NewImage(100);
  Attach(a);
  Attach(NewImage(100), Opt("noedd"));
  BuildPhysDriveTable();
  // Logging starts after the table is built, so the log covers just the zero-sector requests, made
  // on a drive with extensions and on one without.
  BiosCallLogging(true);
  uint8_t buf[BytesPerSector];
  EXPECT_EQ(ReadAbsSectors(0x80, 0, 5, buf), 0);
  EXPECT_EQ(ReadAbsSectors(0x81, 0, 5, buf), 0);
  EXPECT_EQ(ReadCHS(0x81, 0, 0, 1, 0, buf), 0);
  EXPECT_EQ(WriteAbsSectors(0x80, 0, 5, buf), 0);
  EXPECT_EQ(WriteCHS(0x81, 0, 0, 1, 0, buf), 0);
  EXPECT_TRUE(BiosCallLog().empty());
}

}  // namespace
