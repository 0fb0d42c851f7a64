// The emulated BIOS disk services as a program sees them through interrupt 13h: the
// geometry rule, status codes, the floppy drives, fault injection and image files.
#include "platform/biosdisk.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <list>
#include <string>
#include <vector>

namespace {

using Image = std::vector<uint8_t>;

// 2048 sectors of 512 bytes make 1 MiB, so `100 * MiB` is a disk of 204800 sectors.
constexpr uint32_t MiB = 2048;  // sectors

// Partition entry `entry` of a sector 0, with the type and end head/sector that the
// geometry rule reads.
void SetEndChs(Image& s, int entry, uint8_t type, int endHead, int endSector) {
  uint8_t* e = s.data() + PartTableOffset + PartEntrySize * entry;
  e[PeType] = type;
  e[PeEndHead] = static_cast<uint8_t>(endHead);
  // The mask keeps only the sector bits of this byte; the cylinder bits that share it stay 0.
  e[PeEndSector] = static_cast<uint8_t>(endSector & ChsSectorMask);
  // Without these two bytes the table does not count: the "no boot signature" case clears one of
  // them and expects the translation rule.
  s[BootSignatureOffset] = BootSignature0;
  s[BootSignatureOffset + 1] = BootSignature1;
}

Image PartitionedSector0(uint8_t type, int endHead, int endSector, int entry = 0) {
  // The image starts as zeros, so the entries not set here have type 0 and are no partitions.
  Image s(BytesPerSector);
  SetEndChs(s, entry, type, endHead, endSector);
  return s;
}

// One row of the geometry table: the disk's size, what its sector 0 holds, what the user gave, and
// the geometry and rule expected from them.
struct GeometryCase {
  const char* Name;
  uint32_t Sectors;
  Image Sector0{};                    // empty: no sector 0 content (blank disk)
  int Heads = 0, Secs = 0, Cyls = 0;  // given by the user; 0: not given
  DiskGeometry Want;
};

TEST(GuessGeometry, SizesAndPartitionStyles) {
  Image noSignature = PartitionedSector0(0x06, 15, 63);
  noSignature[BootSignatureOffset + 1] = 0;
  // Entry 0 has end sector 0, which would mean a track without sectors. Entry 1 is then added to
  // the same image with end head 63 and end sector 32, so a result of 64 x 32 shows that the
  // search went on to it.
  Image endSectorZero = PartitionedSector0(0x06, 15, 0);
  SetEndChs(endSectorZero, 1, 0x0C, 63, 32);
  Image typeZero = PartitionedSector0(0x00, 15, 63);
  using enum GeometryRule;
  // Cylinders are the sectors divided by heads times sectors, rounded down and kept within 1 to
  // 1024: 204800 / (16 * 63) = 203, 10 sectors give 1, and 32 GiB is cut to 1024. A blank disk
  // gets the next larger head count once 1024 cylinders no longer cover it: 504 MiB is exactly
  // 1024 x 16 x 63, so one more sector asks for 32 heads. Heads count from 0, so an end head of 15
  // in a partition entry means 16.
  const GeometryCase cases[] = {
      {.Name = "blank 100 MiB", .Sectors = 100 * MiB, .Want = {203, 16, 63, Translation}},
      {.Name = "blank, exactly 504 MiB", .Sectors = 504 * MiB, .Want = {1024, 16, 63, Translation}},
      {.Name = "blank, 504 MiB + 1", .Sectors = 504 * MiB + 1, .Want = {512, 32, 63, Translation}},
      {.Name = "blank, 1008 MiB", .Sectors = 1008 * MiB, .Want = {1024, 32, 63, Translation}},
      {.Name = "blank, 1008 MiB + 1",
       .Sectors = 1008 * MiB + 1,
       .Want = {512, 64, 63, Translation}},
      {.Name = "blank, 2016 MiB + 1",
       .Sectors = 2016 * MiB + 1,
       .Want = {512, 128, 63, Translation}},
      {.Name = "blank, 4032 MiB", .Sectors = 4032 * MiB, .Want = {1024, 128, 63, Translation}},
      {.Name = "blank, 4032 MiB + 1",
       .Sectors = 4032 * MiB + 1,
       .Want = {514, 255, 63, Translation}},
      {.Name = "blank 32 GiB: cylinders capped",
       .Sectors = 32768 * MiB,
       .Want = {1024, 255, 63, Translation}},
      {.Name = "tiny: at least one cylinder", .Sectors = 10, .Want = {1, 16, 63, Translation}},
      {.Name = "no sectors at all", .Sectors = 0, .Want = {1, 16, 63, Translation}},
      {.Name = "partitioned 16 x 63",
       .Sectors = 100 * MiB,
       .Sector0 = PartitionedSector0(0x06, 15, 63),
       .Want = {203, 16, 63, PartitionTable}},
      {.Name = "partitioned 255 x 63 on a small disk",
       .Sectors = 100 * MiB,
       .Sector0 = PartitionedSector0(0x0C, 254, 63),
       .Want = {12, 255, 63, PartitionTable}},
      {.Name = "partitioned 64 x 32 (an old partitioner)",
       .Sectors = 100 * MiB,
       .Sector0 = PartitionedSector0(0x06, 63, 32),
       .Want = {100, 64, 32, PartitionTable}},
      {.Name = "partitioned in entry 3 only",
       .Sectors = 100 * MiB,
       .Sector0 = PartitionedSector0(0x83, 127, 63, 3),
       .Want = {25, 128, 63, PartitionTable}},
      {.Name = "end sector 0 is skipped for the next entry",
       .Sectors = 100 * MiB,
       .Sector0 = endSectorZero,
       .Want = {100, 64, 32, PartitionTable}},
      {.Name = "no boot signature: translation",
       .Sectors = 100 * MiB,
       .Sector0 = noSignature,
       .Want = {203, 16, 63, Translation}},
      {.Name = "type 0 entry is not a partition",
       .Sectors = 100 * MiB,
       .Sector0 = typeZero,
       .Want = {203, 16, 63, Translation}},
      {.Name = "given heads only", .Sectors = 100 * MiB, .Heads = 4, .Want = {812, 4, 63, Given}},
      {.Name = "given heads over a partition table",
       .Sectors = 100 * MiB,
       .Sector0 = PartitionedSector0(0x06, 15, 63),
       .Heads = 255,
       .Want = {12, 255, 63, Given}},
      {.Name = "given all three",
       .Sectors = 100 * MiB,
       .Heads = 2,
       .Secs = 9,
       .Cyls = 40,
       .Want = {40, 2, 9, Given}},
      {.Name = "given cylinders only", .Sectors = 100 * MiB, .Cyls = 7, .Want = {7, 16, 63, Given}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // A null sector 0 stands for a blank disk; the data pointer of an empty vector is not used, as
    // it need not be null.
    DiskGeometry g = GuessGeometry(c.Sectors, c.Sector0.empty() ? nullptr : c.Sector0.data(),
                                   c.Heads, c.Secs, c.Cyls);
    EXPECT_EQ(g.Cylinders, c.Want.Cylinders);
    EXPECT_EQ(g.Heads, c.Want.Heads);
    EXPECT_EQ(g.Sectors, c.Want.Sectors);
    EXPECT_EQ(g.Rule, c.Want.Rule);
  }
}

// Every sector holds its own number, so a transfer shows where it read.
void Stamp(Image& img) {
  // The number is repeated every 4 bytes to fill the sector, though StampOf looks at the first
  // copy only. Copying 4 bytes of the wider `s` takes its low half on a little-endian host.
  for (size_t s = 0; s < img.size() / BytesPerSector; s++)
    for (int i = 0; i < BytesPerSector; i += 4)
      std::memcpy(img.data() + s * BytesPerSector + i, &s, 4);
}

uint32_t StampOf(const uint8_t* p) {
  uint32_t v = 0;
  std::memcpy(&v, p, 4);
  return v;
}

DiskOption Opt(const char* text) {
  // "noedd", "readonly", "failread=5-7", ... as after `--disk FILE,`.
  MachineOptions m;
  // Going through the real option parser lets the tests name faults and modes with the text a user
  // would type. The "x" only fills the place of the file name.
  std::string err = ParseMachineOptions({"--disk", std::string("x,") + text}, m);
  EXPECT_EQ(err, "") << text;
  // EXPECT_EQ does not stop the test, so a failed parse can get here with no disk in the list; the
  // default avoids indexing an empty vector.
  return m.Disks.empty() ? DiskOption{} : m.Disks[0];
}

// A fresh emulated PC for each test; disks are attached in the order they are added.
class BiosDisk : public ::testing::Test {
 protected:
  void SetUp() override { ResetBiosForTests(0); }
  void TearDown() override { ResetBiosForTests(0); }
  Image& Attach(uint32_t sectors, const char* options = nullptr) {
    Images.emplace_back(static_cast<size_t>(sectors) * BytesPerSector);
    // The device refers to the vector in `Images`, so the returned reference shows what the
    // services write. Disks become drives 80h, 81h and so on in the order of these calls.
    AttachDeviceForTests(MemoryDisk(Images.back()), options ? Opt(options) : DiskOption{});
    return Images.back();
  }
  // Services 02h/03h with the sector byte's cylinder bits left at 0 (cylinders below 256).
  static uint16_t ReadChs(uint8_t drive, uint8_t cyl, uint8_t head, uint8_t sector, uint8_t count,
                          void* buf) {
    // CHS sectors count from 1, heads and cylinders from 0. On 16 x 63, head 1 sector 37 is lba 63
    // + 36 = 99.
    return Int13ReadCHS(drive, count, cyl, sector, head, buf);
  }
  // Services 42h/43h.
  static uint16_t Ext(bool write, uint8_t drive, uint32_t lba, uint8_t count, void* buf,
                      DiskAddressPacket* out = nullptr) {
    DiskAddressPacket p{};
    p.Size = 0x10;
    p.Count = count;
    // The packet holds a real-mode address: the low 16 bits of the far pointer are the offset, the
    // high 16 the segment.
    uint32_t far = FarPointer(buf);
    p.BufferOffset = static_cast<uint16_t>(far);
    p.BufferSegment = static_cast<uint16_t>(far >> 16);
    p.LbaLow = lba;
    uint16_t r = write ? Int13ExtWrite(drive, 0, p) : Int13ExtRead(drive, p);
    // The service changes `Count` in the packet to the sectors it moved; the copy lets a test see
    // that.
    if (out) *out = p;
    return r;
  }

  std::list<Image> Images;  // a list: attached disks keep a reference to their bytes
};

// Status codes, as the high byte of the result word.
TEST_F(BiosDisk, StatusCodes) {
  // 80h: one cylinder of 16 x 63, of which the disk holds sectors 0 to 99.
  Attach(100, "noedd");
  Image& b = Attach(100, "readonly");
  uint8_t buf[4 * BytesPerSector] = {};
  DiskAddressPacket none{};
  // Taken before the calls below, since the services run while the table is being filled. The
  // comparison after the loop then proves that the refused write changed nothing.
  Image before = b;
  // An address outside the geometry's heads or sectors, or a missing drive, is a bad command,
  // while a well-formed address beyond the disk is a sector not found. On the first disk, head 1
  // sector 38 is lba 63 + 37 = 100, just past the last sector 99, and sector 37 is the last one
  // that works.
  const struct {
    const char* Name;
    uint16_t Result;
    uint8_t Status;
  } cases[] = {
      {"CHS read, sector 0", ReadChs(0x80, 0, 0, 0, 1, buf), StatusBadCommand},
      {"CHS read, sector above the track", ReadChs(0x80, 0, 0, 64, 1, buf), StatusBadCommand},
      {"CHS read, head above the last", ReadChs(0x80, 0, 16, 1, 1, buf), StatusBadCommand},
      {"CHS read, no such drive", ReadChs(0x85, 0, 0, 1, 1, buf), StatusBadCommand},
      {"extended read, no such drive", Int13ExtRead(0x85, none), StatusBadCommand},
      {"extended read, a drive beyond the table", Ext(false, 0x88, 0, 1, buf), StatusBadCommand},
      {"CHS read, past the disk's end", ReadChs(0x80, 0, 1, 38, 1, buf), StatusSectorNotFound},
      {"CHS read, past the last cylinder", ReadChs(0x80, 1, 0, 1, 1, buf), StatusSectorNotFound},
      {"extended read, past the disk's end", Ext(false, 0x81, 100, 1, buf), StatusSectorNotFound},
      {"extended read running over the end", Ext(false, 0x81, 99, 2, buf), StatusSectorNotFound},
      {"write to a read-only disk", Ext(true, 0x81, 5, 1, buf), StatusWriteProtected},
      {"CHS read of the last sector", ReadChs(0x80, 0, 1, 37, 1, buf), StatusOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The low byte is left out of the comparison, because it can hold a sector count.
    EXPECT_EQ(c.Result >> 8, c.Status);
  }
  EXPECT_EQ(b, before);
  uint8_t ch = 0, cl = 0, dh = 0, dl = 0;
  // This service returns the bare status, not a result word, so there is nothing to shift.
  EXPECT_EQ(Int13GetParams(0x82, ch, cl, dh, dl), StatusBadCommand);
  EXPECT_EQ(Int13GetParams(0x00, ch, cl, dh, dl), StatusBadCommand);  // no floppy drive
}

TEST_F(BiosDisk, FloppyDrivesReportGeometryAndNoDisk) {
  ResetBiosForTests(2);
  uint8_t ch = 0, cl = 0, dh = 0, dl = 0;
  EXPECT_EQ(Int13GetParams(0x00, ch, cl, dh, dl), StatusOk);
  // The service reports the highest cylinder and head numbers, not how many there are, while the
  // sector number is also the count. 80 x 2 x 18 = 2880 sectors, or 1474560 bytes.
  EXPECT_EQ(ch, 79);  // 80 cylinders,
  EXPECT_EQ(dh, 1);   // 2 heads,
  EXPECT_EQ(cl, 18);  // 18 sectors: 1.44 MB
  EXPECT_EQ(dl, 2);
  uint8_t buf[BytesPerSector];
  // Drive 1 is the second of the two drives and exists without a disk in it; drive 2 is beyond
  // them, which is a different error.
  EXPECT_EQ(ReadChs(0x01, 0, 0, 1, 1, buf) >> 8, StatusNoMedia);
  EXPECT_EQ(ReadChs(0x02, 0, 0, 1, 1, buf) >> 8, StatusBadCommand);  // no third drive
}

// failread/failwrite: the sectors before the failing one move, none after it, through
// either service.
TEST_F(BiosDisk, FaultInjection) {
  for (bool chs : {false, true}) {
    SCOPED_TRACE(chs ? "CHS services" : "extended services");
    // The reset comes before the clear because attached disks keep references to the images. It
    // also makes the next disk drive 80h again.
    ResetBiosForTests(0);
    Images.clear();
    Image& a = Attach(200, "failread=10,failwrite=30-31");
    // Stamping after the attach still works, as the device reads the image itself and not a copy.
    Stamp(a);
    // Sectors 8-12 and 28-31 as CHS on 16 x 63: cylinder 0, head 0, sector lba + 1.
    auto read = [&](uint32_t lba, uint8_t n, uint8_t* buf) {
      if (chs) return ReadChs(0x80, 0, 0, static_cast<uint8_t>(lba + 1), n, buf);
      return Ext(false, 0x80, lba, n, buf);
    };
    auto write = [&](uint32_t lba, uint8_t n, uint8_t* buf) {
      if (chs) return Int13WriteCHS(0x80, n, 0, static_cast<uint8_t>(lba + 1), 0, buf);
      return Ext(true, 0x80, lba, n, buf);
    };

    uint8_t buf[8 * BytesPerSector];
    // The filler shows which parts of the buffer a short read leaves alone.
    std::memset(buf, 0xEE, sizeof buf);
    DiskAddressPacket p{};
    // A read of 8 sectors from lba 5 covers 5 to 12 and meets the failing sector 10, so 5 sectors
    // move. The CHS service tells this in the low byte of its result, the extended one in the
    // packet, which is why the extended call bypasses the lambda.
    uint16_t r = chs ? read(5, 8, buf) : Ext(false, 0x80, 5, 8, buf, &p);
    EXPECT_EQ(r >> 8, StatusDataError);
    EXPECT_EQ(chs ? r & 0xFF : p.Count, 5);
    for (int i = 0; i < 5; i++) EXPECT_EQ(StampOf(buf + i * BytesPerSector), 5u + i);
    for (int i = 5; i < 8; i++) EXPECT_EQ(buf[i * BytesPerSector], 0xEE) << i;
    EXPECT_EQ(read(5, 5, buf) >> 8, StatusOk);  // stops short of it
    // With the failing sector first in the request nothing can move, and the error is still
    // reported.
    EXPECT_EQ(read(10, 1, buf) >> 8, StatusDataError);

    std::memset(buf, 0xAB, sizeof buf);
    // Sectors 28 and 29 come before the failing range and take the new bytes; 30 and 31 must keep
    // their stamps.
    EXPECT_EQ(write(28, 4, buf) >> 8, StatusWriteFault);
    EXPECT_EQ(a[28 * BytesPerSector], 0xAB);
    EXPECT_EQ(a[29 * BytesPerSector], 0xAB);
    EXPECT_EQ(StampOf(&a[30 * BytesPerSector]), 30u);
    EXPECT_EQ(StampOf(&a[31 * BytesPerSector]), 31u);
    // The range 30-31 includes both ends, so 32 is the first sector that can be written again.
    EXPECT_EQ(write(32, 1, buf) >> 8, StatusOk);
    EXPECT_EQ(a[32 * BytesPerSector], 0xAB);
  }
}

// An image file: its partial last sector is not part of the disk, nothing beyond the
// disk's end is read or written, and writes reach the file.
TEST_F(BiosDisk, ImageFileOfThreeSectorsAndABit) {
  // An array and not a pointer to a literal, because mkstemp writes the final name over the X's.
  char path[] = "/tmp/biosdisk_test.XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // 1636 bytes: sectors 0 to 2 are the disk, and the last 100 bytes must come through unchanged.
  std::vector<uint8_t> bytes(3 * BytesPerSector + 100, 0x5A);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
  DiskOption o;
  o.Path = path;
  ASSERT_EQ(AttachDisks({o}, 0, false), "");
  uint8_t buf[2 * BytesPerSector];
  std::memset(buf, 0xEE, sizeof buf);
  // Two sectors from lba 2 run over the end by one. The call fails, yet the sector inside the disk
  // is still moved.
  EXPECT_EQ(Ext(false, 0x80, 2, 2, buf) >> 8, StatusSectorNotFound);
  EXPECT_EQ(buf[0], 0x5A);  // sector 2 is read, the partial sector 3 is not
  EXPECT_EQ(buf[BytesPerSector], 0xEE);
  std::memset(buf, 0x11, sizeof buf);
  // The same overrun for a write: sector 2 takes the new bytes, while the 100 bytes after it must
  // not be touched.
  EXPECT_EQ(Ext(true, 0x80, 2, 2, buf) >> 8, StatusSectorNotFound);
  EXPECT_EQ(Ext(true, 0x80, 0, 1, buf), 0);
  // Image files may hold writes back, so the disks are let go before the file is read to see what
  // arrived.
  DetachDisks();
  std::ifstream f(path, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::vector<uint8_t> after((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // Removed before the checks, so that a failing one does not leave the file behind.
  unlink(path);
  // An equal size shows that the overrunning write did not fill up the partial sector, and it
  // keeps the indexes below in range.
  ASSERT_EQ(after.size(), bytes.size());
  EXPECT_EQ(after[0], 0x11);
  // Sector 1 was in neither write and must hold the original bytes between two changed sectors.
  EXPECT_EQ(after[BytesPerSector], 0x5A);
  EXPECT_EQ(after[2 * BytesPerSector], 0x11);
  EXPECT_EQ(after[3 * BytesPerSector], 0x5A);
  EXPECT_EQ(after.back(), 0x5A);
}

}  // namespace
