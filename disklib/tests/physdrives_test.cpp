// The BIOS disk layer: geometry of attached disks, the hard-disk table, CHS packing,
// absolute sector to CHS, the choice of service, status codes and fault injection.
#include "disklib/physdrives.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "disklib/tests/testdisk.h"

namespace {

using namespace testdisk;

constexpr uint32_t MiB = 2048;  // sectors

// A sector 0 with one partition entry of `type` ending at (end head, end sector).
Image PartitionedSector0(uint8_t type, int endHead, int endSector, int entry = 0) {
  Image s(BytesPerSector);
  SetEntry(s, 0, entry, type, 63, 1000, {0, 1, 1},
           {100, static_cast<uint16_t>(endHead), static_cast<uint16_t>(endSector)});
  return s;
}

struct GeometryCase {
  const char* Name;
  uint32_t Sectors;
  Image Sector0;  // empty: no sector 0 content (blank disk)
  int GivenHeads, GivenSectors, GivenCyls;
  int Cyls, Heads, Secs;
  GeometryRule Rule;
};

TEST(GuessGeometry, SizesAndPartitionStyles) {
  Image noSignature = PartitionedSector0(0x06, 15, 63);
  noSignature[511] = 0;
  Image endSectorZero = PartitionedSector0(0x06, 15, 0);
  SetEntry(endSectorZero, 0, 1, 0x0C, 2000, 1000, {0, 0, 1}, {50, 63, 32});
  Image typeZero = PartitionedSector0(0x00, 15, 63);
  const GeometryCase cases[] = {
      {"blank 100 MiB", 100 * MiB, {}, 0, 0, 0, 203, 16, 63, GeometryRule::Translation},
      {"blank, exactly 504 MiB", 504 * MiB, {}, 0, 0, 0, 1024, 16, 63, GeometryRule::Translation},
      {"blank, 504 MiB + 1", 504 * MiB + 1, {}, 0, 0, 0, 512, 32, 63, GeometryRule::Translation},
      {"blank, 1008 MiB", 1008 * MiB, {}, 0, 0, 0, 1024, 32, 63, GeometryRule::Translation},
      {"blank, 1008 MiB + 1", 1008 * MiB + 1, {}, 0, 0, 0, 512, 64, 63, GeometryRule::Translation},
      {"blank, 2016 MiB + 1", 2016 * MiB + 1, {}, 0, 0, 0, 512, 128, 63, GeometryRule::Translation},
      {"blank, 4032 MiB", 4032 * MiB, {}, 0, 0, 0, 1024, 128, 63, GeometryRule::Translation},
      {"blank, 4032 MiB + 1", 4032 * MiB + 1, {}, 0, 0, 0, 514, 255, 63, GeometryRule::Translation},
      {"blank 32 GiB: cylinders capped",
       32768 * MiB,
       {},
       0,
       0,
       0,
       1024,
       255,
       63,
       GeometryRule::Translation},
      {"tiny: at least one cylinder", 10, {}, 0, 0, 0, 1, 16, 63, GeometryRule::Translation},
      {"no sectors at all", 0, {}, 0, 0, 0, 1, 16, 63, GeometryRule::Translation},
      {"partitioned 16 x 63", 100 * MiB, PartitionedSector0(0x06, 15, 63), 0, 0, 0, 203, 16, 63,
       GeometryRule::PartitionTable},
      {"partitioned 255 x 63 on a small disk", 100 * MiB, PartitionedSector0(0x0C, 254, 63), 0, 0,
       0, 12, 255, 63, GeometryRule::PartitionTable},
      {"partitioned 64 x 32 (an old partitioner)", 100 * MiB, PartitionedSector0(0x06, 63, 32), 0,
       0, 0, 100, 64, 32, GeometryRule::PartitionTable},
      {"partitioned in entry 3 only", 100 * MiB, PartitionedSector0(0x83, 127, 63, 3), 0, 0, 0, 25,
       128, 63, GeometryRule::PartitionTable},
      {"end sector 0 is skipped for the next entry", 100 * MiB, endSectorZero, 0, 0, 0, 100, 64, 32,
       GeometryRule::PartitionTable},
      {"no boot signature: translation", 100 * MiB, noSignature, 0, 0, 0, 203, 16, 63,
       GeometryRule::Translation},
      {"type 0 entry is not a partition", 100 * MiB, typeZero, 0, 0, 0, 203, 16, 63,
       GeometryRule::Translation},
      {"given heads only", 100 * MiB, {}, 4, 0, 0, 812, 4, 63, GeometryRule::Given},
      {"given heads over a partition table", 100 * MiB, PartitionedSector0(0x06, 15, 63), 255, 0, 0,
       12, 255, 63, GeometryRule::Given},
      {"given all three", 100 * MiB, {}, 2, 9, 40, 40, 2, 9, GeometryRule::Given},
      {"given cylinders only", 100 * MiB, {}, 0, 0, 7, 7, 16, 63, GeometryRule::Given},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    DiskGeometry g = GuessGeometry(c.Sectors, c.Sector0.empty() ? nullptr : c.Sector0.data(),
                                   c.GivenHeads, c.GivenSectors, c.GivenCyls);
    EXPECT_EQ(g.Cylinders, c.Cyls);
    EXPECT_EQ(g.Heads, c.Heads);
    EXPECT_EQ(g.Sectors, c.Secs);
    EXPECT_EQ(g.Rule, c.Rule);
  }
}

class PhysDrivesTest : public Pc {};

TEST_F(PhysDrivesTest, TableHoldsWhatServiceEightReports) {
  Image& a = NewImage(100 * MiB);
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

TEST_F(PhysDrivesTest, NoHardDiskLeavesAnAllZeroTable) {
  PhysDrives[3].MaxHead = 7;  // left over from an earlier build
  BuildPhysDriveTable();
  static const PhysDriveRec zero[MaxPhysDrives] = {};
  EXPECT_EQ(std::memcmp(PhysDrives, zero, sizeof zero), 0);
}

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
  const Case big[] = {{0, 0, 0, 1},
                      {62, 0, 0, 63},
                      {63, 0, 1, 1},
                      {255 * 63 - 1, 0, 254, 63},
                      {255 * 63, 1, 0, 1},
                      {1023u * 16065 + 16064, 1023, 254, 63},
                      {1024u * 16065, 1024, 0, 1}};
  for (const auto& c : big) {
    SCOPED_TRACE(c.Lba);
    uint16_t cyl = 9, head = 9, sec = 9;
    AbsToCHS(0x80, c.Lba, cyl, head, sec);
    EXPECT_EQ(cyl, c.Cyl);
    EXPECT_EQ(head, c.Head);
    EXPECT_EQ(sec, c.Sec);
  }
  uint16_t cyl = 0, head = 0, sec = 0;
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
  const Case cases[] = {
      {0, 0x00, 0x01}, {255, 0xFF, 0x01}, {256, 0x00, 0x41}, {513, 0x01, 0x81}, {1023, 0xFF, 0xC1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Cyl);
    BiosCallLogging(true);
    uint8_t buf[BytesPerSector] = {};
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
  std::memset(buf, 0xEE, sizeof buf);
  BiosCallLogging(true);
  uint16_t r = ReadAbsSectors(0x80, 1, 1500, buf);
  EXPECT_NE(r >> 8, 0);
  EXPECT_TRUE(BiosCallLog().empty());
  EXPECT_EQ(buf[0], 0xEE);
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
    PhysDrives[c.Drive - 0x80].ExtSupport = c.Support;
    BiosCallLogging(true);
    uint8_t buf[3 * BytesPerSector] = {};
    EXPECT_EQ(ReadAbsSectors(c.Drive, 3, 1234, buf) >> 8, 0);
    ASSERT_EQ(BiosCallLog().size(), 1u);
    EXPECT_EQ(BiosCallLog()[0].Service, c.Service);
    EXPECT_EQ(BiosCallLog()[0].Lba, 1234u);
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
  EXPECT_EQ(NearPointer(static_cast<uint32_t>(TransferPacket.BufferSegment) << 16 |
                        TransferPacket.BufferOffset),
            buf);
}

TEST_F(PhysDrivesTest, ZeroSectorRequestsMakeNoBiosCall) {
  Image& a = NewImage(100);
  Attach(a);
  Attach(NewImage(100), Opt("noedd"));
  BuildPhysDriveTable();
  BiosCallLogging(true);
  uint8_t buf[BytesPerSector];
  EXPECT_EQ(ReadAbsSectors(0x80, 0, 5, buf), 0);
  EXPECT_EQ(ReadAbsSectors(0x81, 0, 5, buf), 0);
  EXPECT_EQ(ReadCHS(0x81, 0, 0, 1, 0, buf), 0);
  EXPECT_EQ(WriteAbsSectors(0x80, 0, 5, buf), 0);
  EXPECT_EQ(WriteCHS(0x81, 0, 0, 1, 0, buf), 0);
  EXPECT_TRUE(BiosCallLog().empty());
}

// Status codes, as the high byte of the result word.
TEST_F(PhysDrivesTest, BiosStatusCodes) {
  // 80h: one cylinder of 16 x 63, of which the disk holds sectors 0 to 99.
  Image& a = NewImage(100);
  Attach(a, Opt("noedd"));
  Image& b = NewImage(100);
  Attach(b, Opt("readonly"));
  uint8_t buf[4 * BytesPerSector] = {};
  BuildPhysDriveTable();
  struct Case {
    const char* Name;
    uint16_t Result;
    uint8_t Status;
  };
  std::vector<uint8_t> before = b;
  const Case cases[] = {
      {"CHS read, sector 0", ReadCHS(0x80, 0, 0, 0, 1, buf), 0x01},
      {"CHS read, sector above the track", ReadCHS(0x80, 0, 0, 64, 1, buf), 0x01},
      {"CHS read, head above the last", ReadCHS(0x80, 0, 16, 1, 1, buf), 0x01},
      {"CHS read, no such drive", ReadCHS(0x85, 0, 0, 1, 1, buf), 0x01},
      {"extended read, no such drive", Int13ExtRead(0x85, TransferPacket), 0x01},
      {"read of a drive beyond the table", ReadAbsSectors(0x88, 1, 0, buf), 0x01},
      {"CHS read, past the disk's end", ReadCHS(0x80, 0, 1, 38, 1, buf), 0x04},
      {"CHS read, past the last cylinder", ReadCHS(0x80, 1, 0, 1, 1, buf), 0x04},
      {"extended read, past the disk's end", ReadAbsSectors(0x81, 1, 100, buf), 0x04},
      {"extended read running over the end", ReadAbsSectors(0x81, 2, 99, buf), 0x04},
      {"write to a read-only disk", WriteAbsSectors(0x81, 1, 5, buf), 0x03},
      {"CHS read of the last sector", ReadCHS(0x80, 0, 1, 37, 1, buf), 0x00},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Result >> 8, c.Status);
  }
  EXPECT_EQ(b, before);
  // Service 08h for a drive that is not there.
  uint16_t mc = 0, mh = 0, spt = 0, n = 0;
  EXPECT_EQ(GetDriveParams(0x82, mc, mh, spt, n), 0x01);
  EXPECT_EQ(GetDriveParams(0x00, mc, mh, spt, n), 0x01);  // no floppy drive
  EXPECT_EQ(n, 0);
}

TEST_F(PhysDrivesTest, FloppyDrivesReportGeometryAndNoDisk) {
  ResetBiosForTests(2);
  uint16_t mc = 0, mh = 0, spt = 0, n = 0;
  EXPECT_EQ(GetDriveParams(0x00, mc, mh, spt, n), 0);
  EXPECT_EQ(mc, 79);
  EXPECT_EQ(mh, 1);
  EXPECT_EQ(spt, 18);
  EXPECT_EQ(n, 2);
  uint8_t buf[BytesPerSector];
  EXPECT_EQ(ReadCHS(0x01, 0, 0, 1, 1, buf) >> 8, 0x80);
  EXPECT_EQ(ReadCHS(0x02, 0, 0, 1, 1, buf) >> 8, 0x01);  // no third drive
}

// failread/failwrite: the sectors before the failing one move, none after it.
TEST_F(PhysDrivesTest, FaultInjection) {
  for (const char* opts : {"failread=10,failwrite=30-31", "noedd,failread=10,failwrite=30-31"}) {
    SCOPED_TRACE(opts);
    ResetBiosForTests(0);
    Images.clear();
    Image& a = NewImage(200);
    Stamp(a);
    Attach(a, Opt(opts));
    BuildPhysDriveTable();
    bool chs = std::strstr(opts, "noedd") != nullptr;

    uint8_t buf[8 * BytesPerSector];
    std::memset(buf, 0xEE, sizeof buf);
    uint16_t r = ReadAbsSectors(0x80, 8, 5, buf);
    EXPECT_EQ(r >> 8, 0x10);
    EXPECT_EQ(chs ? r & 0xFF : TransferPacket.Count, 5);
    for (int i = 0; i < 5; i++) EXPECT_EQ(StampOf(buf + i * BytesPerSector), 5u + i);
    for (int i = 5; i < 8; i++) EXPECT_EQ(buf[i * BytesPerSector], 0xEE) << i;
    EXPECT_EQ(ReadAbsSectors(0x80, 5, 5, buf) >> 8, 0);      // stops short of it
    EXPECT_EQ(ReadAbsSectors(0x80, 1, 10, buf) >> 8, 0x10);  // the sector alone

    std::memset(buf, 0xAB, sizeof buf);
    r = WriteAbsSectors(0x80, 4, 28, buf);
    EXPECT_EQ(r >> 8, 0xCC);
    EXPECT_EQ(At(a, 28)[0], 0xAB);
    EXPECT_EQ(At(a, 29)[0], 0xAB);
    EXPECT_EQ(StampOf(At(a, 30)), 30u);
    EXPECT_EQ(StampOf(At(a, 31)), 31u);
    EXPECT_EQ(WriteAbsSectors(0x80, 1, 32, buf) >> 8, 0);
    EXPECT_EQ(At(a, 32)[0], 0xAB);
  }
}

// An image file: its partial last sector is not part of the disk, nothing beyond the
// disk's end is read or written, and writes reach the file.
TEST_F(PhysDrivesTest, ImageFileOfThreeSectorsAndABit) {
  char path[] = "/tmp/physdrives_test.XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> bytes(3 * BytesPerSector + 100, 0x5A);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
  DiskOption o;
  o.Path = path;
  ASSERT_EQ(AttachDisks({o}, 0, false), "");
  BuildPhysDriveTable();
  uint8_t buf[2 * BytesPerSector];
  std::memset(buf, 0xEE, sizeof buf);
  EXPECT_EQ(ReadAbsSectors(0x80, 2, 2, buf) >> 8, 0x04);
  EXPECT_EQ(buf[0], 0x5A);  // sector 2 is read, the partial sector 3 is not
  EXPECT_EQ(buf[BytesPerSector], 0xEE);
  std::memset(buf, 0x11, sizeof buf);
  EXPECT_EQ(WriteAbsSectors(0x80, 2, 2, buf) >> 8, 0x04);
  EXPECT_EQ(WriteAbsSectors(0x80, 1, 0, buf), 0);
  DetachDisks();
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> after((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  unlink(path);
  ASSERT_EQ(after.size(), bytes.size());
  EXPECT_EQ(after[0], 0x11);
  EXPECT_EQ(after[BytesPerSector], 0x5A);
  EXPECT_EQ(after[2 * BytesPerSector], 0x11);
  EXPECT_EQ(after[3 * BytesPerSector], 0x5A);
  EXPECT_EQ(after.back(), 0x5A);
}

}  // namespace
