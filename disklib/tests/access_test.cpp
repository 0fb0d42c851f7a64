// Sector and cluster access by logical drive, and how long requests are split into BIOS
// calls: 64 sectors per block-addressed call, one call per track for CHS.
#include "disklib/access.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "disklib/logdrives.h"
#include "disklib/tests/testdisk.h"

namespace {

using namespace testdisk;

class AccessTest : public Pc {
 protected:
  // Every sector of the buffer holds the stamp of consecutive sectors from `first`.
  static void ExpectStamps(const uint8_t* buf, int count, uint32_t first) {
    for (int i = 0; i < count; i++)
      ASSERT_EQ(StampOf(buf + i * BytesPerSector), first + static_cast<uint32_t>(i)) << i;
  }
  struct Piece {
    uint32_t Lba, Count;
    uint16_t Offset;
  };
  static void ExpectPieces(uint8_t service, std::initializer_list<Piece> pieces) {
    ASSERT_EQ(BiosCallLog().size(), pieces.size());
    size_t i = 0;
    for (const Piece& p : pieces) {
      SCOPED_TRACE(i);
      const BiosCall& c = BiosCallLog()[i++];
      EXPECT_EQ(c.Service, service);
      EXPECT_EQ(c.Lba, p.Lba);
      EXPECT_EQ(c.Count, p.Count);
      EXPECT_EQ(c.BufferOffset, p.Offset);
    }
  }
};

TEST_F(AccessTest, BlockAddressedSpanSplitsAt64Sectors) {
  Image& a = NewImage(3000);
  Stamp(a);
  Attach(a);
  Start();
  std::vector<uint8_t> buf(100 * BytesPerSector);
  BiosCallLogging(true);
  EXPECT_EQ(ReadAbsSpan(0x80, 100, 1000, buf.data()), 0);
  ExpectPieces(0x42, {{1000, 64, 0}, {1064, 36, 32768}});
  ExpectStamps(buf.data(), 100, 1000);

  // At most 64 sectors: one call.
  BiosCallLogging(true);
  ReadAbsSpan(0x80, 64, 7, buf.data());
  ExpectPieces(0x42, {{7, 64, 0}});
  std::vector<uint8_t> big(129 * BytesPerSector);
  BiosCallLogging(true);
  EXPECT_EQ(ReadAbsSpan(0x80, 129, 7, big.data()), 0);
  ASSERT_EQ(BiosCallLog().size(), 3u);
  EXPECT_EQ(BiosCallLog()[2].Lba, 135u);
  EXPECT_EQ(BiosCallLog()[2].Count, 1u);
  EXPECT_EQ(BiosCallLog()[2].Buffer, big.data() + 128 * BytesPerSector);
  ExpectStamps(big.data(), 129, 7);
}

// Only the last piece's result word comes back; earlier failures do not stop later pieces.
// A split transfer stops at its first failing BIOS call and returns that call's result,
// so that a failure in an early piece is never hidden by a later piece that went well.
TEST_F(AccessTest, SplitTransferStopsAtTheFirstFailure) {
  struct Case {
    const char* Name;
    std::string Options;
    bool Write, Chs;
    uint8_t Status;
    size_t Calls;
  };
  const Case cases[] = {
      {.Name = "read, first of two pieces",
       .Options = "failread=1010",
       .Write = false,
       .Chs = false,
       .Status = 0x10,
       .Calls = 1},
      {.Name = "read, second piece",
       .Options = "failread=1070",
       .Write = false,
       .Chs = false,
       .Status = 0x10,
       .Calls = 2},
      {.Name = "write, first of two pieces",
       .Options = "failwrite=1010",
       .Write = true,
       .Chs = false,
       .Status = 0xCC,
       .Calls = 1},
      {.Name = "CHS read, first track",
       .Options = "noedd,heads=4,sectors=63,failread=1002",
       .Write = false,
       .Chs = true,
       .Status = 0x10,
       .Calls = 1},
      {.Name = "CHS write, first track",
       .Options = "noedd,heads=4,sectors=63,failwrite=1002",
       .Write = true,
       .Chs = true,
       .Status = 0xCC,
       .Calls = 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ResetBiosForTests(0);
    Images.clear();
    Image& a = NewImage(3000);
    Stamp(a);
    Attach(a, Opt(c.Options.c_str()));
    Start();
    std::vector<uint8_t> buf(100 * BytesPerSector, 0xEE);
    BiosCallLogging(true);
    // Sector 1000 is cylinder 3, head 3, sector 56 of the CHS disk: 8 sectors on that track.
    uint16_t r = c.Chs     ? (c.Write ? WriteCHSSpan(0x80, 3, 3, 56, 100, buf.data())
                                      : ReadCHSSpan(0x80, 3, 3, 56, 100, buf.data()))
                 : c.Write ? WriteAbsSpan(0x80, 100, 1000, buf.data())
                           : ReadAbsSpan(0x80, 100, 1000, buf.data());
    EXPECT_EQ(r >> 8, c.Status);
    EXPECT_EQ(BiosCallLog().size(), c.Calls);
    // Nothing after the failing piece moved.
    if (c.Calls == 1 && c.Write) {
      ExpectStamps(At(a, 1070), 30, 1070);
    } else if (c.Calls == 1) {
      EXPECT_EQ(buf[99 * BytesPerSector], 0xEE);
    }
  }
}

// 4 heads (MaxHead 3), 63 sectors per track, CHS only.
TEST_F(AccessTest, ChsSpanSplitsAtTrackEnds) {
  Image& a = NewImage(4 * 63 * 20);
  Stamp(a);
  Attach(a, Opt("noedd,heads=4,sectors=63"));
  Start();
  auto lba = [](uint32_t c, uint32_t h, uint32_t s) { return (c * 4 + h) * 63 + s - 1; };
  std::vector<uint8_t> buf(300 * BytesPerSector);
  struct Call {
    uint8_t Cyl, Head, Sector, Count;
  };
  struct Case {
    const char* Name;
    uint16_t Cyl, Head, Sector, Count;
    std::vector<Call> Calls;
  };
  const Case cases[] = {
      {"10 sectors from sector 60 of the last head", 2, 3, 60, 10, {{2, 3, 60, 4}, {3, 0, 1, 6}}},
      {"ends exactly at the track end", 0, 1, 54, 10, {{0, 1, 54, 10}}},
      {"one more than the track holds", 0, 1, 54, 11, {{0, 1, 54, 10}, {0, 2, 1, 1}}},
      {"several tracks and a cylinder",
       0,
       2,
       10,
       200,
       {{0, 2, 10, 54}, {0, 3, 1, 63}, {1, 0, 1, 63}, {1, 1, 1, 20}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    BiosCallLogging(true);
    uint16_t r = ReadCHSSpan(0x80, c.Cyl, c.Head, c.Sector, c.Count, buf.data());
    EXPECT_EQ(r, c.Calls.back().Count);  // status 0, the last call's sector count
    ASSERT_EQ(BiosCallLog().size(), c.Calls.size());
    uint16_t offset = 0;
    for (size_t i = 0; i < c.Calls.size(); i++) {
      const BiosCall& got = BiosCallLog()[i];
      EXPECT_EQ(got.Service, 0x02);
      EXPECT_EQ(got.Cyl, c.Calls[i].Cyl);
      EXPECT_EQ(got.Head, c.Calls[i].Head);
      EXPECT_EQ(got.Sector, c.Calls[i].Sector);
      EXPECT_EQ(got.Count, c.Calls[i].Count);
      EXPECT_EQ(got.BufferOffset, offset);
      offset = static_cast<uint16_t>(offset + c.Calls[i].Count * BytesPerSector);
    }
    ExpectStamps(buf.data(), c.Count, lba(c.Cyl, c.Head, c.Sector));
  }
}

// FatReader reads a FAT in stretches of whole entries and never past the FAT's own last
// sector: a FAT12 volume whose FAT is one sector, far too short for its clusters.
TEST_F(AccessTest, FatReaderStaysWithinTheFat) {
  Image& a = NewImage(20000);
  SetPartition(a, 0, 0, 0x01, 63, 19000);
  Bpb b = Fat16Bpb(19000);
  b.SecPerClus = 8;  // 2370 clusters: FAT12
  b.FatSecs16 = 1;
  SetBoot(At(a, 63), b);
  uint8_t* fat = At(a, 64);
  SetFatEntry(fat, 12, 2, 0xFFF);
  SetFatEntry(fat, 12, 340, 0x123);      // the last entry the sector holds whole
  SetFatEntry(At(a, 65), 12, 0, 0x456);  // the next sector is no part of the FAT
  Attach(a);
  Start();
  FatReader r(2, LogDrives[2].Fat1Sec);
  BiosCallLogging(true);
  EXPECT_EQ(r.Load(2), 0);
  EXPECT_EQ(r.Entry(2), 0xFFFu);
  EXPECT_EQ(r.Load(340), 0);
  EXPECT_EQ(r.Entry(340), 0x123u);
  ASSERT_EQ(BiosCallLog().size(), 1u);
  EXPECT_EQ(BiosCallLog()[0].Lba, 64u);
  EXPECT_EQ(BiosCallLog()[0].Count, 1u);
  EXPECT_EQ(r.Entry(342), 0u);  // beyond the FAT's sector: free
  EXPECT_EQ(r.Load(9000), 0);
  EXPECT_TRUE(r.Known());
  EXPECT_EQ(r.Entry(9000), 0u);
  EXPECT_EQ(BiosCallLog().size(), 1u);
}

TEST_F(AccessTest, ChsSpanRefusesAStartOutsideTheTrack) {
  Image& a = NewImage(4 * 63 * 20);
  Attach(a, Opt("noedd,heads=4,sectors=63"));
  Start();
  uint8_t buf[2 * BytesPerSector];
  BiosCallLogging(true);
  EXPECT_NE(ReadCHSSpan(0x80, 0, 0, 0, 2, buf) >> 8, 0);
  EXPECT_NE(ReadCHSSpan(0x80, 0, 0, 64, 2, buf) >> 8, 0);
  EXPECT_NE(ReadCHSSpan(0x83, 0, 0, 1, 2, buf) >> 8, 0);  // no such disk: no geometry
  EXPECT_TRUE(BiosCallLog().empty());
}

TEST_F(AccessTest, ZeroSectorRequestsMakeNoBiosCall) {
  Image& a = NewImage(20000);
  SetPartition(a, 0, 0, 0x06, 63, 19000);
  SetBoot(At(a, 63), Fat16Bpb(19000));
  Attach(a);
  Attach(a, Opt("noedd"));
  Start();
  uint8_t buf[BytesPerSector];
  BiosCallLogging(true);
  EXPECT_EQ(ReadAbsSpan(0x80, 0, 0, buf), 0);
  EXPECT_EQ(ReadCHSSpan(0x81, 0, 0, 1, 0, buf), 0);
  EXPECT_EQ(ReadLogSectors(2, 0, 0, buf), 0);
  EXPECT_EQ(ReadLogSectors(3, 0, 0x10000, buf), 0);  // the low 16 bits are 0
  EXPECT_EQ(ReadLogSectors(0, 0, 0, buf), 0);        // drive A: the empty entry
  EXPECT_EQ(ReadClusters(2, 2, 0, buf), 0);
  EXPECT_EQ(WriteLogSectors(2, 0, 0, buf), 0);
  EXPECT_EQ(WriteCHSSpan(0x81, 0, 0, 1, 0, buf), 0);
  EXPECT_TRUE(BiosCallLog().empty());
}

// The same bytes attached twice, as 80h (extended services) and 81h (CHS only): reads
// by logical drive give the same data by either path.
TEST_F(AccessTest, LogicalSectorsByEitherService) {
  Image& a = NewImage(40000);
  Stamp(a);
  SetPartition(a, 0, 0, 0x06, 63, 39000);
  SetBoot(At(a, 63), Fat16Bpb(39000));
  Attach(a);
  Attach(a, Opt("noedd"));
  Start();
  ASSERT_EQ(LogDriveCount, 4);
  std::vector<uint8_t> ext(300 * BytesPerSector), chs(300 * BytesPerSector);
  for (int32_t sector : {1, 1000, 5000}) {
    SCOPED_TRACE(sector);
    EXPECT_EQ(ReadLogSectors(2, sector, 300, ext.data()) >> 8, 0);
    EXPECT_EQ(ReadLogSectors(3, sector, 300, chs.data()) >> 8, 0);
    EXPECT_EQ(ext, chs);
    ExpectStamps(ext.data(), 300, 63u + static_cast<uint32_t>(sector));
  }
}

TEST_F(AccessTest, CountAbove65535UsesItsLow16Bits) {
  Image& a = NewImage(2000);
  Stamp(a);
  SetPartition(a, 0, 0, 0x06, 63, 1900);
  Attach(a);
  Start();
  uint8_t buf[3 * BytesPerSector];
  BiosCallLogging(true);
  EXPECT_EQ(ReadLogSectors(2, 10, 0x10003, buf), 0);
  ExpectPieces(0x42, {{73, 3, 0}});
  ExpectStamps(buf, 3, 73);
}

TEST_F(AccessTest, ClustersAreSecPerClusSectorsFromTheClusterBase) {
  Image& a = NewImage(40000);
  Stamp(a);
  SetPartition(a, 0, 0, 0x06, 63, 39000);
  Bpb b = Fat16Bpb(39000);
  b.SecPerClus = 8;
  SetBoot(At(a, 63), b);
  Attach(a);
  Start();
  const LogDriveRec& d = LogDrives[2];
  ASSERT_EQ(d.SecPerClus, 8);
  std::vector<uint8_t> buf(3 * 8 * BytesPerSector);
  BiosCallLogging(true);
  EXPECT_EQ(ReadClusters(2, 2, 1, buf.data()), 0);
  ExpectPieces(0x42, {{63u + static_cast<uint32_t>(d.FirstDataSec), 8, 0}});
  BiosCallLogging(true);
  EXPECT_EQ(ReadClusters(2, 10, 3, buf.data()), 0);
  ExpectPieces(0x42, {{63u + static_cast<uint32_t>(d.ClusterBase + 80), 24, 0}});
  ExpectStamps(buf.data(), 24, 63u + static_cast<uint32_t>(d.ClusterBase + 80));
}

// A write by logical drive never leaves the drive: past its partition (here longer than
// its volume) or before its first sector it fails as "sector not found", writing nothing.
TEST_F(AccessTest, LogicalWritesStayWithinTheDrive) {
  Image& a = NewImage(20000);
  Stamp(a);
  SetPartition(a, 0, 0, 0x06, 63, 19000);
  SetBoot(At(a, 63), Fat16Bpb(18000));
  Attach(a);
  Start();
  std::vector<uint8_t> out(2 * BytesPerSector, 0xEE);
  EXPECT_EQ(WriteLogSectors(2, 18998, 2, out.data()), 0);
  EXPECT_EQ(WriteLogSectors(2, 18999, 2, out.data()) >> 8, 0x04);
  EXPECT_EQ(WriteLogSectors(2, -1, 2, out.data()) >> 8, 0x04);
  EXPECT_EQ(WriteClusters(2, LogDrives[2].MaxCluster + 1000, 1, out.data()) >> 8, 0x04);
  ExpectStamps(At(a, 63 + 19000), 1, 63 + 19000);
  ExpectStamps(At(a, 62), 1, 62);
}

// Writes split like reads, land where the reads find them, and stop at an injected
// fault with the sectors before it written.
TEST_F(AccessTest, WritesSplitAndLandLikeReads) {
  Image& a = NewImage(4 * 63 * 20);
  Stamp(a);
  SetPartition(a, 0, 0, 0x06, 63, 4000);
  Attach(a, Opt("failwrite=1000"));
  Attach(a, Opt("noedd,heads=4,sectors=63"));
  Start();
  std::vector<uint8_t> out(100 * BytesPerSector);
  for (size_t i = 0; i < out.size(); i++) out[i] = static_cast<uint8_t>(i * 7 + 1);
  BiosCallLogging(true);
  EXPECT_EQ(WriteLogSectors(2, 37, 100, out.data()), 0);
  ExpectPieces(0x43, {{100, 64, 0}, {164, 36, 32768}});
  EXPECT_EQ(std::memcmp(At(a, 100), out.data(), out.size()), 0);

  BiosCallLogging(true);
  EXPECT_EQ(WriteCHSSpan(0x81, 0, 3, 60, 10, out.data()), 6);
  ASSERT_EQ(BiosCallLog().size(), 2u);
  EXPECT_EQ(BiosCallLog()[0].Service, 0x03);
  EXPECT_EQ(BiosCallLog()[1].Lba, 4u * 63);
  EXPECT_EQ(std::memcmp(At(a, 3 * 63 + 59), out.data(), 10 * BytesPerSector), 0);

  EXPECT_EQ(WriteAbsSpan(0x80, 10, 995, out.data()) >> 8, 0xCC);
  EXPECT_EQ(std::memcmp(At(a, 995), out.data(), 5 * BytesPerSector), 0);
  ExpectStamps(At(a, 1000), 5, 1000);
}

// A CHS-only disk whose sectors lie beyond cylinder 1023: what the call cannot address
// fails and transfers nothing; what lies below still moves.
TEST_F(AccessTest, ChsOnlyDiskBeyondCylinder1023) {
  Image& a = NewImage(1100);
  Stamp(a);
  Attach(a, Opt("noedd,heads=1,sectors=1"));
  Start();
  std::vector<uint8_t> buf(40 * BytesPerSector, 0xEE);
  // One BIOS call that runs on to the last cylinder.
  BiosCallLogging(true);
  EXPECT_EQ(ReadAbsSpan(0x80, 40, 1000, buf.data()) >> 8, 0x04);
  EXPECT_EQ(BiosCallLog().size(), 1u);
  ExpectStamps(buf.data(), 24, 1000);
  EXPECT_EQ(buf[24 * BytesPerSector], 0xEE);
  // One call per track: cylinders 1000 to 1023 are read, the rest are not asked for.
  std::fill(buf.begin(), buf.end(), 0xEE);
  BiosCallLogging(true);
  EXPECT_EQ(ReadCHSSpan(0x80, 1000, 0, 1, 40, buf.data()) >> 8, 0x04);
  EXPECT_EQ(BiosCallLog().size(), 24u);
  ExpectStamps(buf.data(), 24, 1000);
  EXPECT_EQ(buf[24 * BytesPerSector], 0xEE);
  EXPECT_EQ(buf[39 * BytesPerSector], 0xEE);
}

}  // namespace
