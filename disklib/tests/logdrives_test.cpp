// The logical drive table: the walk of the partition tables, letter order, the layout
// fields from the boot sector, the capacity caps, and what bad tables do.
#include "disklib/logdrives.h"

#include <gtest/gtest.h>

#include <cstring>

#include "disklib/tests/testdisk.h"

namespace {

using namespace testdisk;

// The values FillLayout must produce, as absolute results the table below spells out by hand. The
// sector fields count from the start of the volume. MaxCluster is the highest cluster number, not
// a count: numbering starts at 2, so 60000 data sectors at 1 per cluster give 60001 before the
// cap. ClusterBase is FirstDataSec minus two clusters, so that cluster n starts at ClusterBase + n
// * SecPerClus.
struct Layout {
  // Fat2Sec is 0 when the volume has one FAT; otherwise it is Fat1Sec + FatSecs.
  int32_t FatSecs, Fat1Sec, Fat2Sec, RootDirSec;
  uint16_t RootDirSecs;
  // TotalSecs is signed but holds an unsigned 32-bit size, so a volume of 0xFFFFFFFE sectors
  // compares equal to -2 here.
  int32_t FirstDataSec, ClusterBase, MaxCluster, TotalSecs;
};

// One boot sector and the layout expected from it. The designated initializers below must keep the
// declaration order of Bpb and Layout, or they do not compile. Boot fields a case leaves out take
// Bpb's defaults, which the expected numbers rely on: 4 sectors per cluster, 1 reserved sector, 2
// FATs and 512 root entries.
struct LayoutCase {
  const char* Name;
  // Given to FillLayout as input, apart from the boot sector: the same bytes yield a different
  // layout for a different width.
  uint8_t FatType;
  Bpb Boot;
  Layout Want;
};

// Works through the layout arithmetic one edge at a time. The data area starts after the reserved
// sectors, the FATs and the root directory: 1 + 2 * 200 + 32 = 433 in the first case. MaxCluster
// is then (TotalSecs - FirstDataSec) / SecPerClus + 1, cut to the last entry the FAT can hold when
// it is too large.
TEST(FillLayout, FieldsAndCapacityCaps) {
  // The caps come from the entry size: a FAT sector holds 256 FAT16 or 128 FAT32 entries, so 100
  // FAT32 sectors end at 12799; 8 FAT12 sectors are 4096 bytes, or 2730 whole entries, ending at
  // 2729. In the exactly full case, 255 clusters give 256 against entries 0 to 255, so the result
  // is 255. With 0 sectors per cluster there is no division and MaxCluster is 0. On FAT32,
  // RootDirSec follows the root cluster: cluster 5 is 2032 + 3 * 8 = 2056.
  const LayoutCase cases[] = {
      // 60000 sectors of data at 1 sector per cluster would be 60001 clusters; the FAT
      // holds 200 x 256 entries.
      {.Name = "FAT16 capped by 200 sectors per FAT",
       .FatType = 16,
       .Boot = {.SecPerClus = 1, .TotalSmall = 60433, .FatSecs16 = 200},
       .Want = {.FatSecs = 200,
                .Fat1Sec = 1,
                .Fat2Sec = 201,
                .RootDirSec = 401,
                .RootDirSecs = 32,
                .FirstDataSec = 433,
                .ClusterBase = 431,
                .MaxCluster = 51199,
                .TotalSecs = 60433}},
      {.Name = "FAT16 cap triggers when the FAT is exactly full",
       .FatType = 16,
       .Boot = {.SecPerClus = 1, .RootEntries = 16, .TotalSmall = 259, .FatSecs16 = 1},
       .Want = {.FatSecs = 1,
                .Fat1Sec = 1,
                .Fat2Sec = 2,
                .RootDirSec = 3,
                .RootDirSecs = 1,
                .FirstDataSec = 4,
                .ClusterBase = 2,
                .MaxCluster = 255,
                .TotalSecs = 259}},
      {.Name = "FAT16 that fits its FAT",
       .FatType = 16,
       .Boot = {.Reserved = 4, .FatSecs16 = 250, .TotalLarge = 200000},
       .Want = {.FatSecs = 250,
                .Fat1Sec = 4,
                .Fat2Sec = 254,
                .RootDirSec = 504,
                .RootDirSecs = 32,
                .FirstDataSec = 536,
                .ClusterBase = 528,
                .MaxCluster = 49867,
                .TotalSecs = 200000}},
      {.Name = "FAT12 capped at 8 sectors per FAT",
       .FatType = 12,
       .Boot = {.SecPerClus = 1, .RootEntries = 224, .TotalSmall = 20000, .FatSecs16 = 8},
       .Want = {.FatSecs = 8,
                .Fat1Sec = 1,
                .Fat2Sec = 9,
                .RootDirSec = 17,
                .RootDirSecs = 14,
                .FirstDataSec = 31,
                .ClusterBase = 29,
                .MaxCluster = 2729,
                .TotalSecs = 20000}},
      // 2^32 - 2 sectors: the size and the cluster count are unsigned 32-bit.
      {.Name = "FAT32 of 2 TiB",
       .FatType = 32,
       .Boot = {.SecPerClus = 64,
                .Reserved = 32,
                .RootEntries = 0,
                .TotalLarge = 0xFFFFFFFE,
                .FatSecs32 = 524288},
       .Want = {.FatSecs = 524288,
                .Fat1Sec = 32,
                .Fat2Sec = 524320,
                .RootDirSec = 1048608,
                .RootDirSecs = 0,
                .FirstDataSec = 1048608,
                .ClusterBase = 1048480,
                .MaxCluster = 67092480,
                .TotalSecs = static_cast<int32_t>(0xFFFFFFFEu)}},
      {.Name = "FAT12 of 4095 clusters is not capped",
       .FatType = 12,
       .Boot = {.SecPerClus = 1, .RootEntries = 224, .TotalSmall = 4125, .FatSecs16 = 8},
       .Want = {.FatSecs = 8,
                .Fat1Sec = 1,
                .Fat2Sec = 9,
                .RootDirSec = 17,
                .RootDirSecs = 14,
                .FirstDataSec = 31,
                .ClusterBase = 29,
                .MaxCluster = 4095,
                .TotalSecs = 4125}},
      {.Name = "FAT12 of 4096 clusters is capped",
       .FatType = 12,
       .Boot = {.SecPerClus = 1, .RootEntries = 224, .TotalSmall = 4126, .FatSecs16 = 8},
       .Want = {.FatSecs = 8,
                .Fat1Sec = 1,
                .Fat2Sec = 9,
                .RootDirSec = 17,
                .RootDirSecs = 14,
                .FirstDataSec = 31,
                .ClusterBase = 29,
                .MaxCluster = 2729,
                .TotalSecs = 4126}},
      {.Name = "0 sectors per cluster",
       .FatType = 16,
       .Boot = {.SecPerClus = 0, .TotalSmall = 30000, .FatSecs16 = 100},
       .Want = {.FatSecs = 100,
                .Fat1Sec = 1,
                .Fat2Sec = 101,
                .RootDirSec = 201,
                .RootDirSecs = 32,
                .FirstDataSec = 233,
                .ClusterBase = 233,
                .MaxCluster = 0,
                .TotalSecs = 30000}},
      {.Name = "500 root entries are 31 sectors",
       .FatType = 16,
       .Boot = {.SecPerClus = 2, .RootEntries = 500, .TotalSmall = 30000, .FatSecs16 = 100},
       .Want = {.FatSecs = 100,
                .Fat1Sec = 1,
                .Fat2Sec = 101,
                .RootDirSec = 201,
                .RootDirSecs = 31,
                .FirstDataSec = 232,
                .ClusterBase = 228,
                .MaxCluster = 14885,
                .TotalSecs = 30000}},
      {.Name = "one FAT: the root follows it, and there is no second",
       .FatType = 16,
       .Boot = {.SecPerClus = 2, .Fats = 1, .TotalSmall = 30000, .FatSecs16 = 100},
       .Want = {.FatSecs = 100,
                .Fat1Sec = 1,
                .Fat2Sec = 0,
                .RootDirSec = 101,
                .RootDirSecs = 32,
                .FirstDataSec = 133,
                .ClusterBase = 129,
                .MaxCluster = 14934,
                .TotalSecs = 30000}},
      {.Name = "FAT32",
       .FatType = 32,
       .Boot = {.SecPerClus = 8,
                .Reserved = 32,
                .RootEntries = 0,
                .TotalLarge = 1000000,
                .FatSecs32 = 1000},
       .Want = {.FatSecs = 1000,
                .Fat1Sec = 32,
                .Fat2Sec = 1032,
                .RootDirSec = 2032,
                .RootDirSecs = 0,
                .FirstDataSec = 2032,
                .ClusterBase = 2016,
                .MaxCluster = 124747,
                .TotalSecs = 1000000}},
      {.Name = "FAT32, root directory at cluster 5",
       .FatType = 32,
       .Boot = {.SecPerClus = 8,
                .Reserved = 32,
                .RootEntries = 0,
                .TotalLarge = 1000000,
                .FatSecs32 = 1000,
                .RootCluster = 5},
       .Want = {.FatSecs = 1000,
                .Fat1Sec = 32,
                .Fat2Sec = 1032,
                .RootDirSec = 2056,
                .RootDirSecs = 0,
                .FirstDataSec = 2032,
                .ClusterBase = 2016,
                .MaxCluster = 124747,
                .TotalSecs = 1000000}},
      {.Name = "FAT32 with one FAT",
       .FatType = 32,
       .Boot = {.SecPerClus = 1,
                .Reserved = 32,
                .Fats = 1,
                .RootEntries = 0,
                .TotalLarge = 100000,
                .FatSecs32 = 800},
       .Want = {.FatSecs = 800,
                .Fat1Sec = 32,
                .Fat2Sec = 0,
                .RootDirSec = 832,
                .RootDirSecs = 0,
                .FirstDataSec = 832,
                .ClusterBase = 830,
                .MaxCluster = 99169,
                .TotalSecs = 100000}},
      {.Name = "FAT32 capped by its FAT",
       .FatType = 32,
       .Boot = {.SecPerClus = 1,
                .Reserved = 32,
                .RootEntries = 0,
                .TotalLarge = 100000,
                .FatSecs32 = 100},
       .Want = {.FatSecs = 100,
                .Fat1Sec = 32,
                .Fat2Sec = 132,
                .RootDirSec = 232,
                .RootDirSecs = 0,
                .FirstDataSec = 232,
                .ClusterBase = 230,
                .MaxCluster = 12799,
                .TotalSecs = 100000}},
      {.Name = "FAT32 ignores the FAT16 fields",
       .FatType = 32,
       .Boot = {.SecPerClus = 1,
                .Reserved = 32,
                .TotalSmall = 5000,
                .FatSecs16 = 77,
                .TotalLarge = 100000,
                .FatSecs32 = 800},
       .Want = {.FatSecs = 800,
                .Fat1Sec = 32,
                .Fat2Sec = 832,
                .RootDirSec = 1632,
                .RootDirSecs = 0,
                .FirstDataSec = 1632,
                .ClusterBase = 1630,
                .MaxCluster = 98369,
                .TotalSecs = 100000}},
      {.Name = "FAT32 below 65536 sectors, its size in the 16-bit field only",
       .FatType = 32,
       .Boot = {.SecPerClus = 1,
                .Reserved = 32,
                .RootEntries = 0,
                .TotalSmall = 60000,
                .FatSecs32 = 500},
       .Want = {.FatSecs = 500,
                .Fat1Sec = 32,
                .Fat2Sec = 532,
                .RootDirSec = 1032,
                .RootDirSecs = 0,
                .FirstDataSec = 1032,
                .ClusterBase = 1030,
                .MaxCluster = 58969,
                .TotalSecs = 60000}},
      {.Name = "FAT32 with 0 sectors per cluster",
       .FatType = 32,
       .Boot = {.SecPerClus = 0,
                .Reserved = 32,
                .RootEntries = 0,
                .TotalLarge = 100000,
                .FatSecs32 = 800},
       .Want = {.FatSecs = 800,
                .Fat1Sec = 32,
                .Fat2Sec = 832,
                .RootDirSec = 1632,
                .RootDirSecs = 0,
                .FirstDataSec = 1632,
                .ClusterBase = 1632,
                .MaxCluster = 0,
                .TotalSecs = 100000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Zeroed for each case, so fields that SetBoot leaves alone cannot carry over from the case
    // before.
    uint8_t boot[BytesPerSector] = {};
    SetBoot(boot, c.Boot);
    LogDriveRec d{};
    // Must be set before the call, because FillLayout chooses by it between the 16-bit and the
    // 32-bit FAT size field and between the entry sizes for the cap.
    d.FatType = c.FatType;
    FillLayout(d, boot);
    EXPECT_EQ(d.FatSecs, c.Want.FatSecs);
    EXPECT_EQ(d.Fat1Sec, c.Want.Fat1Sec);
    EXPECT_EQ(d.Fat2Sec, c.Want.Fat2Sec);
    EXPECT_EQ(d.RootDirSec, c.Want.RootDirSec);
    EXPECT_EQ(d.RootDirSecs, c.Want.RootDirSecs);
    EXPECT_EQ(d.FirstDataSec, c.Want.FirstDataSec);
    EXPECT_EQ(d.ClusterBase, c.Want.ClusterBase);
    EXPECT_EQ(d.MaxCluster, c.Want.MaxCluster);
    EXPECT_EQ(d.TotalSecs, c.Want.TotalSecs);
    // The cluster size is copied as it stands, 0 included; MaxCluster of 0 is what keeps such a
    // volume from being scanned.
    EXPECT_EQ(d.SecPerClus, c.Boot.SecPerClus);
  }
}

// Fields at their largest: the arithmetic wraps in 32 bits (no undefined behaviour for
// the sanitizer build to find) and leaves no clusters to scan.
TEST(FillLayout, EnormousFieldsLeaveNothingToScan) {
  // One run per width, since each takes its own path through the size fields and the cap.
  for (uint8_t type : {12, 16, 32}) {
    SCOPED_TRACE(static_cast<int>(type));
    uint8_t boot[BytesPerSector];
    std::memset(boot, 0xFF, sizeof boot);
    LogDriveRec d{};
    d.FatType = type;
    FillLayout(d, boot);
    // Cluster numbers start at 2, so a highest number below 2 means an empty range. The test
    // accepts 0, 1 or a negative value, as the exact wrapped result does not matter.
    EXPECT_LT(d.MaxCluster, 2);
  }
}

// Fixture for tests of the whole build. A test writes partition tables and boot sectors into
// images, attaches them, calls Start, and then checks the global table LogDrives and its count.
// Disks get BIOS numbers in the order they are attached, from 80h up. Slots 0 and 1 stand for A
// and B and are counted even when empty, so the first hard disk volume is at index 2 and every
// expected LogDriveCount includes those two.
class LogDrivesTest : public Pc {
 protected:
  // A volume's boot sector whose sectors per cluster names it, so each entry shows
  // which boot sector pass 3 read for it.
  static void Volume(Image& img, uint32_t start, uint8_t tag, bool fat32 = false) {
    Bpb b = Fat16Bpb(20000);
    // The tag has to differ between the volumes of a test, or a boot sector read from the wrong
    // place would go unnoticed. It need not be a valid cluster size: one test uses 1 to 32 in
    // turn.
    b.SecPerClus = tag;
    if (fat32) {
      // A 16-bit FAT size of 0 is what marks the FAT32 form, so it must be cleared along with
      // filling in the 32-bit fields; with it left set the volume would be taken for FAT12 or
      // FAT16.
      b.FatSecs16 = 0;
      b.RootEntries = 0;
      b.TotalLarge = 50000;
      b.FatSecs32 = 400;
      b.Reserved = 32;
    }
    SetBoot(At(img, start), b);
  }
  // Checks the slot k against the disk, the absolute start sector, the type byte kept from the
  // partition entry, and the tag that Volume wrote as sectors per cluster.
  static void ExpectVolume(int k, uint8_t bios, uint32_t start, uint8_t type, uint8_t tag) {
    SCOPED_TRACE(testing::Message() << "drive " << static_cast<char>('A' + k));
    const LogDriveRec& d = LogDrives[k];
    EXPECT_EQ(d.BiosDrive, bios);
    EXPECT_EQ(d.StartSector, static_cast<int32_t>(start));
    EXPECT_EQ(d.PartEntry[PeType], type);
    EXPECT_EQ(d.SecPerClus, tag);
  }
  // The reads of the build, by BIOS drive and absolute sector.
  static int ReadsOf(uint8_t drive, uint32_t lba) {
    int n = 0;
    // The comparison adds 0 or 1 for each logged call. The log is filled only while logging is on,
    // so a test must switch it on before Start.
    for (const auto& c : BiosCallLog()) n += c.Drive == drive && c.Lba == lba;
    return n;
  }
};

// Disk 80h: FAT16 primary (entry 0), an extended partition (entry 1) holding two logical
// FAT16 volumes, a FAT32 primary (entry 2); disk 81h: one FAT16 primary.
TEST_F(LogDrivesTest, LetterOrderPrimariesFirstThenLogicals) {
  // Letters go to the primaries of all disks first, then to the logical volumes: C and D are the
  // primaries of 80h, E is the one on 81h, and F and G are the volumes in the chain of 80h. The
  // tags follow no sorted order, so a swap of two slots shows.
  Image& a = NewImage(200000);
  SetPartition(a, 0, 0, 0x06, 63, 20000);
  SetPartition(a, 0, 1, 0x05, 40000, 60000);
  // Placed after the extended partition both in the table and on the disk, yet it must still come
  // before the logical volumes.
  SetPartition(a, 0, 2, 0x0C, 120000, 50000);
  // The last argument is the sector the start is relative to. This volume lies at 40000 + 63 =
  // 40063; the link below leads to 40000 + 30000 = 70000, whose volume lies at 70063.
  SetPartition(a, 40000, 0, 0x06, 63, 20000, 40000);
  SetPartition(a, 40000, 1, 0x05, 30000, 30000, 40000);  // relative to the extended start
  SetPartition(a, 70000, 0, 0x06, 63, 20000, 70000);     // relative to its own record
  Volume(a, 63, 1);
  Volume(a, 120000, 2, true);
  Volume(a, 40063, 8);
  Volume(a, 70063, 16);
  // The image a is used again after this line, so NewImage must leave references to earlier images
  // valid.
  Image& b = NewImage(50000);
  SetPartition(b, 0, 0, 0x06, 63, 40000);
  Volume(b, 63, 4);
  Attach(a);
  Attach(b);
  // Switched on before Start so that the log covers the build from its first read; the exact
  // counts at the end depend on it.
  BiosCallLogging(true);
  Start();

  EXPECT_EQ(HardDiskCount, 2);
  // An ASSERT, since the slots checked below mean nothing if the count is wrong.
  ASSERT_EQ(LogDriveCount, 7);
  ExpectVolume(2, 0x80, 63, 0x06, 1);
  ExpectVolume(3, 0x80, 120000, 0x0C, 2);
  ExpectVolume(4, 0x81, 63, 0x06, 4);
  ExpectVolume(5, 0x80, 40063, 0x06, 8);
  ExpectVolume(6, 0x80, 70063, 0x06, 16);
  EXPECT_EQ(LogDrives[3].FatType, 32);
  EXPECT_EQ(LogDrives[2].FatType, 16);
  // The whole partition entry is kept, CHS fields included.
  EXPECT_EQ(std::memcmp(LogDrives[6].PartEntry, At(a, 70000) + PartTableOffset, 16), 0);
  static const uint8_t zero[sizeof(LogDriveRec)] = {};
  // A and B have no partition behind them and stay all zero; slot 7, the first one past the last
  // volume, must be untouched as well.
  EXPECT_EQ(std::memcmp(&LogDrives[0], zero, sizeof zero), 0);
  EXPECT_EQ(std::memcmp(&LogDrives[1], zero, sizeof zero), 0);
  EXPECT_EQ(std::memcmp(&LogDrives[7], zero, sizeof zero), 0);

  // Each master boot record is read once per pass, everything else once.
  EXPECT_EQ(ReadsOf(0x80, 0), 2);
  EXPECT_EQ(ReadsOf(0x81, 0), 2);
  // The two partition records of the chain and the four boot sectors on 80h.
  for (uint32_t lba : {40000u, 70000u, 63u, 120000u, 40063u, 70063u})
    EXPECT_EQ(ReadsOf(0x80, lba), 1) << lba;
  // 2 reads of each of the 2 master records, 2 chain records and 5 boot sectors: 4 + 2 + 5 = 11.
  // The total catches reads of sectors the checks above do not name.
  EXPECT_EQ(BiosCallLog().size(), 11u);
}

// The FAT width is the volume's, from its cluster count, whatever the partition type says
// (mtools' own partitioner writes type 04h over FAT12 volumes).
TEST(VolumeFatType, WidthFromTheClusterCount) {
  // 1 reserved sector, 2 FATs of 16 sectors, 512 root entries: the data area starts at 65.
  struct Case {
    const char* Name;
    uint8_t PartType;
    Bpb Boot;
    uint8_t Want;
  };
  // In the case of 500 root entries, 16000 bytes are rounded up to 32 sectors, leaving 4084
  // clusters; rounding down to 31 would give 4085 and turn the answer into 16. The FAT32 form is
  // recognised by its fields and not by its size: (90000 - 232) / 8 is 11221 clusters, which by
  // count alone would be FAT16. In the last case the data area would start at sector 97 of a
  // 60-sector volume, so no count exists.
  const Case cases[] = {
      {.Name = "4084 clusters in a type 04h partition",
       .PartType = 0x04,
       .Boot = {.SecPerClus = 1, .TotalSmall = 65 + 4084, .FatSecs16 = 16},
       .Want = 12},
      {.Name = "4085 clusters in a type 01h partition",
       .PartType = 0x01,
       .Boot = {.SecPerClus = 1, .TotalSmall = 65 + 4085, .FatSecs16 = 16},
       .Want = 16},
      {.Name = "a root of 500 entries takes 32 sectors",
       .PartType = 0x06,
       .Boot = {.SecPerClus = 1, .RootEntries = 500, .TotalSmall = 65 + 4084, .FatSecs16 = 16},
       .Want = 12},
      {.Name = "the FAT32 form in a type 06h partition",
       .PartType = 0x06,
       .Boot = {.SecPerClus = 8,
                .Reserved = 32,
                .RootEntries = 0,
                .TotalLarge = 90000,
                .FatSecs32 = 100},
       .Want = 32},
      {.Name = "a FAT16 layout in a type 0Bh partition",
       .PartType = 0x0B,
       .Boot = {.TotalSmall = 30000, .FatSecs16 = 32},
       .Want = 16},
      {.Name = "no FAT size at all: the partition type",
       .PartType = 0x0C,
       .Boot = {.TotalSmall = 30000},
       .Want = 32},
      {.Name = "no cluster size: the partition type",
       .PartType = 0x01,
       .Boot = {.SecPerClus = 0, .TotalSmall = 30000, .FatSecs16 = 32},
       .Want = 12},
      {.Name = "a data area past the end: the partition type",
       .PartType = 0x0E,
       .Boot = {.TotalSmall = 60, .FatSecs16 = 32},
       .Want = 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    uint8_t boot[BytesPerSector] = {};
    SetBoot(boot, c.Boot);
    EXPECT_EQ(VolumeFatType(boot, c.PartType), c.Want);
  }
}

// The same rule seen through the whole build, with types that disagree with their volumes: type
// 01h holds a FAT16 volume, type 04h a FAT12 one and type 0Bh a FAT16 one.
TEST_F(LogDrivesTest, FatTypeComesFromTheVolume) {
  Image& a = NewImage(100000);
  const uint8_t types[] = {0x01, 0x04, 0x0E, 0x0B};
  for (int j = 0; j < 4; j++) {
    // Partitions start at 100, 20100, 40100 and 60100, in entry order, so entry j becomes slot j +
    // 2.
    SetPartition(a, 0, j, types[j], 100 + 20000 * static_cast<uint32_t>(j), 10000);
    Volume(a, 100 + 20000 * static_cast<uint32_t>(j), 1);  // all FAT16 boot sectors
  }
  // A FAT12 volume (2 sectors per cluster, under 4085 clusters) in the type 04h partition.
  Volume(a, 20100, 2);
  // 8000 sectors at 2 per cluster are at most 4000 clusters, under the limit of 4085. This comes
  // after Volume, which writes the boot sector with its own size.
  Put16(At(a, 20100) + BsTotalSmall, 8000);
  Attach(a);
  Start();
  ASSERT_EQ(LogDriveCount, 6);
  EXPECT_EQ(LogDrives[2].FatType, 16);
  EXPECT_EQ(LogDrives[3].FatType, 12);
  EXPECT_EQ(LogDrives[4].FatType, 16);
  EXPECT_EQ(LogDrives[5].FatType, 16);
  // Type 0Bh over a FAT16 boot sector: the FAT16 fields are read.
  EXPECT_EQ(LogDrives[5].FatSecs, 16);
  EXPECT_EQ(LogDrives[5].RootDirSecs, 32);
}

TEST_F(LogDrivesTest, OtherTypesAndExtendedEntriesTakeNoLetter) {
  Image& a = NewImage(100000);
  SetPartition(a, 0, 0, 0x83, 63, 10000);
  SetPartition(a, 0, 1, 0x0F, 20000, 60000);
  SetPartition(a, 0, 2, 0x07, 90000, 5000);
  // The chain holds only types the library does not take, and a further link.
  SetPartition(a, 20000, 0, 0x83, 63, 10000, 20000);
  // Relative to the extended start at 20000, so the next record is at 40000. The walk goes on past
  // a record without usable volumes, and that one has none either.
  SetPartition(a, 20000, 1, 0x05, 20000, 20000, 20000);
  SetPartition(a, 40000, 0, 0x82, 63, 10000, 40000);
  Attach(a);
  Start();
  // A and B alone; the disk itself is still counted below.
  EXPECT_EQ(LogDriveCount, 2);
  EXPECT_EQ(HardDiskCount, 1);
}

TEST_F(LogDrivesTest, NoHardDisk) {
  Start();
  EXPECT_EQ(HardDiskCount, 0);
  EXPECT_EQ(LogDriveCount, 2);
  // As large as the whole table, so any slot written without a disk present shows up.
  static const uint8_t zero[sizeof LogDrives] = {};
  EXPECT_EQ(std::memcmp(LogDrives, zero, sizeof zero), 0);
}

TEST_F(LogDrivesTest, FloppyGeometry) {
  // Restarts the simulated BIOS with two floppy drives; the slots of the absent drives 2 and 3
  // must keep 0.
  ResetBiosForTests(2);
  Start();
  for (int i = 0; i < 2; i++) {
    // MaxCyl and MaxHead are the highest numbers, counted from 0, while SecPerTrack is a count: 80
    // cylinders * 2 heads * 18 sectors = 2880 sectors, a 1.44 MB floppy.
    EXPECT_EQ(FloppyDrives[i].MaxCyl, 79);
    EXPECT_EQ(FloppyDrives[i].MaxHead, 1);
    EXPECT_EQ(FloppyDrives[i].SecPerTrack, 18);
  }
  EXPECT_EQ(FloppyDrives[2].SecPerTrack, 0);
  EXPECT_EQ(FloppyDrives[3].SecPerTrack, 0);
}

// Chains that lead back into themselves: each record is taken once and the walk ends.
TEST_F(LogDrivesTest, LoopingChainsAreCut) {
  struct Case {
    const char* Name;
    uint32_t SecondLinkRel;  // where the second record's link points, from the extended start
  };
  // The second record is at 40000 + 30000 = 70000. A link of 0 leads to 40000, the first record,
  // and a link of 30000 leads to 70000, the record it stands in.
  const Case cases[] = {{"second record links back to the first", 0},
                        {"second record links to itself", 30000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Both cases run in one test, so the machine and the images are reset each time; a disk left
    // from the first case would add its volumes to the count of the second.
    ResetBiosForTests(0);
    Images.clear();
    Image& a = NewImage(100000);
    SetPartition(a, 0, 0, 0x06, 63, 20000);
    SetPartition(a, 0, 1, 0x05, 40000, 60000);
    SetPartition(a, 40000, 0, 0x06, 63, 20000, 40000);
    SetPartition(a, 40000, 1, 0x05, 30000, 30000, 40000);
    SetPartition(a, 70000, 0, 0x06, 63, 20000, 70000);
    SetPartition(a, 70000, 1, 0x05, c.SecondLinkRel, 30000, 40000);
    Attach(a);
    Start();
    // A, B, the primary and one volume from each of the two records. A record taken twice would
    // add a sixth.
    ASSERT_EQ(LogDriveCount, 5);
    EXPECT_EQ(LogDrives[3].StartSector, 40063);
    EXPECT_EQ(LogDrives[4].StartSector, 70063);
  }
}

TEST_F(LogDrivesTest, RecordLinkingToItselfFromTheMasterRecord) {
  Image& a = NewImage(100000);
  SetPartition(a, 0, 1, 0x05, 40000, 60000);
  SetPartition(a, 40000, 0, 0x06, 63, 20000, 40000);
  // Links count from the extended start, so 0 is sector 40000 itself, a loop of a single record.
  SetPartition(a, 40000, 1, 0x05, 0, 60000, 40000);  // the outermost record again
  Attach(a);
  Start();
  ASSERT_EQ(LogDriveCount, 3);
  EXPECT_EQ(LogDrives[2].StartSector, 40063);
}

// An extended entry that starts at sector 0 names the master boot record itself: its
// primaries must not come back as logical volumes.
TEST_F(LogDrivesTest, ExtendedEntryPointingAtTheMasterRecord) {
  Image& a = NewImage(100000);
  SetPartition(a, 0, 0, 0x06, 63, 20000);
  SetPartition(a, 0, 1, 0x05, 0, 60000);
  Attach(a);
  Start();
  // A, B and the primary once; taking sector 0 as a link of the chain would list the primary again
  // and give 4.
  EXPECT_EQ(LogDriveCount, 3);
}

// A chain longer than the walk's bound, and a tree of links that would grow without end:
// the walk stops at its bound of records per disk.
TEST_F(LogDrivesTest, EndlessChainsAreBounded) {
  constexpr uint32_t Ext = 1000;
  Image& a = NewImage(Ext + 4 * 2000 + 10);
  SetPartition(a, 0, 0, 0x0F, Ext, 8000);
  // Record i at Ext + 2i: a volume of a type the library ignores, and links to records
  // 2i+1 .. 2i+4 (a tree), all in range of the image.
  for (uint32_t i = 0; i < 2000; i++) {
    // Records lie 2 sectors apart, which leaves the sector after each one for its single-sector
    // volume entry.
    uint32_t at = Ext + 2 * i;
    SetEntry(a, at, 0, 0x83, 1, 1);
    for (int k = 1; k < 4; k++) {
      uint32_t next = 2 * (2 * i + static_cast<uint32_t>(k));
      // Links past record 1999 are dropped. Record 0 links to 1, 2 and 3, and record 1 to 3, 4 and
      // 5, so some records are reached by more than one path.
      if (next < 4000) SetEntry(a, at, k, 0x05, next, 2);
    }
  }
  Attach(a);
  BiosCallLogging(true);
  Start();
  EXPECT_EQ(LogDriveCount, 2);
  // The master record is read twice, once per pass, and each further read is a chain record, as no
  // volume here has a boot sector to read.
  EXPECT_LE(BiosCallLog().size(), 2u + MaxExtendedLinks);
}

TEST_F(LogDrivesTest, LongChainStopsAtTheLastLetter) {
  // The records lie 10 sectors apart, each followed by a 5-sector volume; 400 of them are far more
  // than there are letters.
  constexpr uint32_t Ext = 100;
  constexpr uint32_t Links = 400;
  Image& a = NewImage(Ext + 10 * Links + 10);
  SetPartition(a, 0, 0, 0x06, 1, 50);
  SetPartition(a, 0, 1, 0x05, Ext, 10 * Links);
  for (uint32_t i = 0; i < Links; i++) {
    uint32_t at = Ext + 10 * i;
    SetEntry(a, at, 0, 0x06, 1, 5);
    // The start counts from Ext for every link, not from the record that holds it. The last record
    // has no link, so the chain ends by itself if it is not stopped sooner.
    if (i + 1 < Links) SetEntry(a, at, 1, 0x05, 10 * (i + 1), 10);
  }
  Attach(a);
  Start();
  // The table is full at this count: a further volume must be dropped and not written past the end
  // of LogDrives.
  ASSERT_EQ(LogDriveCount, MaxLogDrives);
  EXPECT_EQ(LogDrives[2].StartSector, 1);
  // Slot 2 is the primary, so slot k holds the volume of record k - 3: slot 3 starts at 101, slot
  // 4 at 111. The volumes kept are the first ones of the chain, in its order.
  for (int k = 3; k < MaxLogDrives; k++)
    EXPECT_EQ(LogDrives[k].StartSector, static_cast<int32_t>(Ext + 10 * (k - 3) + 1)) << k;
}

// Eight disks of four primaries each: 32 volumes, of which the first 24 get C to Z.
TEST_F(LogDrivesTest, MoreThan24Volumes) {
  for (int disk = 0; disk < 8; disk++) {
    Image& img = NewImage(5000);
    for (int j = 0; j < 4; j++) {
      uint32_t start = 100 + 1000 * static_cast<uint32_t>(j);
      SetPartition(img, 0, j, 0x06, start, 900);
      // Tags run from 1 to 32 without a repeat, so each slot is tied to one disk and one entry.
      Volume(img, start, static_cast<uint8_t>(disk * 4 + j + 1));
    }
    Attach(img);
  }
  Start();
  // Disks are counted even if their volumes get no letter: 86h and 87h have none in the table.
  EXPECT_EQ(HardDiskCount, 8);
  ASSERT_EQ(LogDriveCount, MaxLogDrives);
  for (int k = 2; k < MaxLogDrives; k++) {
    // Turns the slot back into disk and entry, four to a disk. Slot 25, the last, has n = 23: disk
    // 85h, start 100 + 3 * 1000 = 3100, tag 24.
    int n = k - 2;
    ExpectVolume(k, static_cast<uint8_t>(0x80 + n / 4), 100 + 1000 * static_cast<uint32_t>(n % 4),
                 0x06, static_cast<uint8_t>(n + 1));
  }
}

TEST_F(LogDrivesTest, UnreadablePartitionSectors) {
  // 80h: its master record cannot be read. 81h: one extended partition whose first record
  // cannot be read, then a second one that can.
  Image& a = NewImage(50000);
  SetPartition(a, 0, 0, 0x06, 63, 20000);
  Volume(a, 63, 1);
  Image& b = NewImage(100000);
  // Two extended entries in one master record: a failure in the first chain must not stop the walk
  // of the second.
  SetPartition(b, 0, 0, 0x05, 20000, 20000);
  SetPartition(b, 0, 1, 0x06, 63, 10000);
  SetPartition(b, 0, 2, 0x05, 50000, 20000);
  SetPartition(b, 20000, 0, 0x06, 63, 10000, 20000);
  SetPartition(b, 50000, 0, 0x06, 63, 10000, 50000);
  Volume(b, 63, 2);
  // A good boot sector in the partition whose record fails. Its tag 4 must not appear in the
  // table, since the volume can be found through that record alone.
  Volume(b, 20063, 4);
  Volume(b, 50063, 8);
  // The number is the sector whose read fails; 0 is the master record, so nothing on this disk is
  // found, though it keeps BIOS number 80h and the next disk is 81h.
  Attach(a, Opt("failread=0"));
  Attach(b, Opt("failread=20000"));
  Start();
  ASSERT_EQ(LogDriveCount, 4);
  ExpectVolume(2, 0x81, 63, 0x06, 2);
  ExpectVolume(3, 0x81, 50063, 0x06, 8);
}

// A boot sector that cannot be read leaves the layout empty, never taken from the
// buffer's last contents.
TEST_F(LogDrivesTest, UnreadableBootSectors) {
  Image& a = NewImage(60000);
  SetPartition(a, 0, 0, 0x06, 100, 20000);
  SetPartition(a, 0, 1, 0x06, 30000, 20000);
  // This boot sector is read just before the failing one, so leftovers in the buffer would show up
  // in the second slot as a tag of 4.
  Volume(a, 100, 4);
  Volume(a, 30000, 8);
  Attach(a, Opt("failread=30000"));
  Start();
  // The volume keeps its letter: that comes from the partition table, which could be read.
  ASSERT_EQ(LogDriveCount, 4);
  EXPECT_EQ(LogDrives[2].SecPerClus, 4);
  const LogDriveRec& d = LogDrives[3];
  EXPECT_EQ(d.StartSector, 30000);
  // With no boot sector to judge by, the width falls back to the partition type 06h.
  EXPECT_EQ(d.FatType, 16);
  EXPECT_EQ(d.SecPerClus, 0);
  EXPECT_EQ(d.FatSecs, 0);
  EXPECT_EQ(d.MaxCluster, 0);
  EXPECT_EQ(d.TotalSecs, 0);
}

// Volumes whose start lies beyond the disk's end: the build reads nothing outside it.
TEST_F(LogDrivesTest, VolumesBeyondTheDisk) {
  Image& a = NewImage(1000);
  SetEntry(a, 0, 0, 0x06, 5000, 100);
  // A start near 2^32, which is negative as a signed sector number and must still count as beyond
  // the end.
  SetEntry(a, 0, 1, 0x0C, 0xFFFFFFF0u, 100);
  // The extended partition starts at the last sector of the disk, so its record can be read but
  // all it points to lies outside.
  SetEntry(a, 0, 2, 0x05, 999, 10);
  // The sum 999 + 0x7FFFFFFF goes past the largest signed 32-bit value; the link below leads to
  // 100999, also outside the 1000 sectors.
  SetEntry(a, 999, 0, 0x06, 0x7FFFFFFF, 10);
  SetEntry(a, 999, 1, 0x05, 100000, 10);
  Attach(a);
  Start();
  // The three volumes still take letters, since the table entries exist; only their layouts stay
  // empty.
  ASSERT_EQ(LogDriveCount, 5);
  for (int k = 2; k < 5; k++) EXPECT_EQ(LogDrives[k].MaxCluster, 0) << k;
}

}  // namespace
