// The FAT sector cache and its two stores, the hand-out of chains, the write-out of the
// destination FAT, the cluster cache lists, the directory entry access and the display
// helpers, on a disk in memory holding a FAT16 drive (C:) and a FAT32 drive (D:).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "disklib/access.h"
#include "disklib/tests/testdisk.h"
#include "filetwin/filetwin.h"
#include "filetwin/xms.h"
#include "platform/console.h"
#include "platform/machine.h"

namespace {

using namespace testdisk;

constexpr uint32_t Fat16Start = 64, Fat16Sectors = 20000;
constexpr uint32_t Fat32Start = Fat16Start + Fat16Sectors, Fat32Sectors = 8400;
constexpr int32_t Fat32FatSecs = 64;  // 8192 entries

class FileTwin : public Pc {
 protected:
  void SetUp() override {
    Pc::SetUp();
    ConsoleStartForTests(true, &Transcript);
    Image& img = NewImage(Fat32Start + Fat32Sectors);
    SetPartition(img, 0, 0, PtFat16, Fat16Start, Fat16Sectors);
    SetPartition(img, 0, 1, PtFat32Lba, Fat32Start, Fat32Sectors);
    SetBoot(At(img, Fat16Start), Fat16Bpb(Fat16Sectors));
    Bpb b;
    b.SecPerClus = 1;
    b.Reserved = 32;
    b.RootEntries = 0;
    b.TotalLarge = Fat32Sectors;
    b.FatSecs32 = Fat32FatSecs;
    SetBoot(At(img, Fat32Start), b);
    // The FAT32 root directory, cluster 2, is one cluster long.
    Put32(At(img, Fat32Start + 32) + 8, 0x0FFFFFFF);
    Put32(At(img, Fat32Start + 32 + Fat32FatSecs) + 8, 0x0FFFFFFF);
    Disk = &img;
    Attach(img);
    Start();
  }
  void TearDown() override {
    ReleaseAll();
    Pc::TearDown();
  }

  // FILETWIN's set-up for C: to D: (or the reverse) with the XMS driver present or not.
  void Run(int16_t src, int16_t dst, bool xms) {
    Machine().XmsPresent = xms;
    Machine().XmsKB = 65535;
    XmsDriverResetForTests();
    XmsInit();
    SrcDrive = src;
    DstDrive = dst;
    DiskErrorCount = 0;
    SetUpFileTwin();
  }
  void ReleaseAll() {
    for (uint16_t* h : {&SrcFatHandle, &DstFatHandle, &SrcCacheHandle, &DstCacheHandle}) {
      if (*h) XmsRelease(*h);
      *h = 0;
    }
  }
  // The FAT sector k of drive `drive`'s first FAT, on the disk itself.
  uint8_t* DiskFat(int16_t drive, int copy, int32_t k) {
    const LogDriveRec& d = LogDrives[drive];
    return At(*Disk, static_cast<uint32_t>(d.StartSector + d.Fat1Sec + copy * d.FatSecs + k));
  }
  int32_t SlotOf(int16_t drive, int32_t fatSector) {
    for (int i = 0; i < FatCacheSlots; i++)
      if (FatSectorCache[i].Drive == drive &&
          FatSectorCache[i].Sector == LogDrives[drive].Fat1Sec + fatSector)
        return i;
    return -1;
  }

  std::string Transcript;
  Image* Disk = nullptr;
};

TEST_F(FileTwin, FatCacheLoadsAtTheFrontAndPromotesHitsOnePlace) {
  for (bool xms : {true, false}) {
    SCOPED_TRACE(xms ? "XMS store" : "disk store");
    Run(2, 3, xms);
    ASSERT_EQ(FatInXms, xms);
    // FAT16 sectors 0, 1, 2 of the source: each miss enters at slot 0.
    GetFatEntry(2, 5);
    GetFatEntry(2, 256 + 5);
    GetFatEntry(2, 512 + 5);
    EXPECT_EQ(SlotOf(2, 2), 0);
    EXPECT_EQ(SlotOf(2, 1), 1);
    EXPECT_EQ(SlotOf(2, 0), 2);
    EXPECT_EQ(XmsFatReads, xms ? 3 : 0);
    EXPECT_EQ(HeapFatAccesses, 0);
    // A hit in slot 2 exchanges it with slot 1, data included.
    GetFatEntry(2, 7);
    EXPECT_EQ(SlotOf(2, 0), 1);
    EXPECT_EQ(SlotOf(2, 1), 2);
    EXPECT_EQ(HeapFatAccesses, 1);
    // A hit in slot 0 changes nothing.
    GetFatEntry(2, 512 + 9);
    EXPECT_EQ(SlotOf(2, 2), 0);
    EXPECT_EQ(HeapFatAccesses, 2);
    ReleaseAll();
  }
}

TEST_F(FileTwin, DirtySlotIsWrittenBackWhenItLeavesSlot63) {
  for (bool xms : {true, false}) {
    SCOPED_TRACE(xms ? "XMS store" : "disk store");
    Run(2, 3, xms);
    uint8_t before[512];
    std::memcpy(before, DiskFat(3, 0, 40), 512);
    SetFatEntry(3, 40 * 128 + 1, 0xA0000005);
    for (int32_t k = 0; k < 64; k++)
      if (k != 40) GetFatEntry(3, k * 128);
    EXPECT_EQ(SlotOf(3, 40), 63);
    EXPECT_EQ(XmsFatWrites, 0);
    GetFatEntry(2, 5);  // the 65th sector pushes it out
    EXPECT_EQ(SlotOf(3, 40), -1);
    EXPECT_EQ(XmsFatWrites, xms ? 1 : 0);
    // The disk store writes it to the first FAT at once; the XMS store keeps the disk FAT
    // untouched until the write-out.
    EXPECT_EQ(Get32(DiskFat(3, 0, 40) + 4), xms ? Get32(before + 4) : 5u);
    EXPECT_EQ(GetFatEntry(3, 40 * 128 + 1), 5u);  // the top four bits are no part of it
    ReleaseAll();
  }
}

TEST_F(FileTwin, ChainsAreHandedOutConsecutivelyFromCluster2) {
  Run(3, 2, false);  // FAT16 destination
  EXPECT_EQ(AllocChain(3, false), 2);
  EXPECT_EQ(AllocChain(0, false), 5);  // still one cluster
  EXPECT_EQ(AllocChain(1, false), 6);
  EXPECT_EQ(NextFree, 7);
  uint32_t want[] = {3, 4, 0xFFFF, 0xFFFF, 0xFFFF};
  for (int c = 2; c <= 6; c++) EXPECT_EQ(GetFatEntry(2, c), want[c - 2]) << c;
  ReleaseAll();

  Run(2, 3, false);  // FAT32 destination, with clearing
  const LogDriveRec& d = LogDrives[3];
  for (int32_t c = 2; c < 6; c++)
    std::memset(At(*Disk, static_cast<uint32_t>(d.StartSector + d.ClusterBase + c)), 0x77, 512);
  EXPECT_EQ(AllocChain(2, true), 2);
  EXPECT_EQ(AllocChain(0, true), 4);
  EXPECT_EQ(GetFatEntry(3, 2), 3u);
  EXPECT_EQ(GetFatEntry(3, 3), 0x0FFFFFFFu);
  for (int32_t c = 2; c < 6; c++) {
    const uint8_t* p = At(*Disk, static_cast<uint32_t>(d.StartSector + d.ClusterBase + c));
    EXPECT_EQ(p[0], c < 4 ? 0 : 0x77) << c;  // AllocChain(0, ...) clears nothing
  }
}

TEST_F(FileTwin, WriteOutLeavesEveryEntryPastTheCopyFreeInBothFats) {
  struct Case {
    const char* name;
    bool xms;
    int32_t chain;
    const char* lines;
  } cases[] = {
      {"XMS, within sector 0", true, 100,
       "Flushing FAT sectors 0 to 0\nClearing FAT sectors 1 to 63\n"},
      {"XMS, up to the last sector", true, 8190, "Flushing FAT sectors 0 to 63\n"},
      {"disk store", false, 300, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The destination held other data: every entry from 2 on is in use.
    for (int copy = 0; copy < 2; copy++)
      for (int32_t k = 0; k < Fat32FatSecs; k++)
        for (int i = k == 0 ? 2 : 0; i < 128; i++) Put32(DiskFat(3, copy, k) + i * 4, 0x1234);
    Run(2, 3, c.xms);
    AllocChain(c.chain, false);
    ConClearScreen();
    Transcript.clear();
    FlushFatCache();
    WriteOutDstFat();
    ConClearScreen();
    EXPECT_EQ(Transcript, c.lines);
    for (int32_t n = 2; n < 8192; n++) {
      uint32_t want = n < 2 + c.chain - 1    ? static_cast<uint32_t>(n + 1)
                      : n == 2 + c.chain - 1 ? 0x0FFFFFFFu
                                             : 0u;
      ASSERT_EQ(Get32(DiskFat(3, 0, n / 128) + n % 128 * 4), want) << n;
    }
    EXPECT_EQ(std::memcmp(DiskFat(3, 0, 0), DiskFat(3, 1, 0), Fat32FatSecs * 512), 0);
    EXPECT_EQ(Get32(DiskFat(3, 0, 0)), 0u);  // entries 0 and 1 as the destination had them
    ReleaseAll();
  }
}

TEST_F(FileTwin, ClusterCacheListsPromoteHitsAndWriteBackTheOldest) {
  Run(2, 3, true);
  ASSERT_TRUE(ClusterCacheInXms);
  const LogDriveRec& d = LogDrives[3];
  // 17 destination clusters loaded and changed in turn: the 17th load writes the first
  // back to disk and reuses its block offset.
  for (int32_t c = 10; c < 27; c++) {
    LDRC(3, c);
    ClusterBuf[0] = static_cast<uint8_t>(c);
    LDWC();
  }
  EXPECT_EQ(DstCacheList[0].Tag, 26);
  EXPECT_EQ(DstCacheList[15].Tag, 11);
  EXPECT_EQ(DstCacheList[0].Offset, 15 * 512);  // cluster 10's offset, reused
  EXPECT_EQ(At(*Disk, static_cast<uint32_t>(d.StartSector + d.ClusterBase + 10))[0], 10);
  EXPECT_EQ(At(*Disk, static_cast<uint32_t>(d.StartSector + d.ClusterBase + 11))[0], 0);
  EXPECT_EQ(XmsClusterWrites, 17);
  // A hit at position 5 moves one place forward.
  int32_t at5 = DstCacheList[5].Tag, at4 = DstCacheList[4].Tag;
  LDRC(3, at5);
  EXPECT_EQ(DstCacheList[4].Tag, at5);
  EXPECT_EQ(DstCacheList[5].Tag, at4);
  EXPECT_EQ(ClusterBuf[0], at5);
  EXPECT_EQ(XmsClusterReads, 1);
  // The same cluster again costs nothing.
  LDRC(3, at5);
  EXPECT_EQ(XmsClusterReads, 1);
  // Whatever is still cached reaches the disk at the flush.
  FlushClusterCache();
  for (int32_t c = 11; c < 27; c++)
    EXPECT_EQ(At(*Disk, static_cast<uint32_t>(d.StartSector + d.ClusterBase + c))[0], c);
}

TEST_F(FileTwin, DirectoryEntriesPastTheEndReadAsZerosAndAreNotWritten) {
  Run(3, 2, false);  // FAT16 destination, root of 512 entries
  const LogDriveRec& c = LogDrives[2];
  uint8_t e[32];
  std::memset(e, 0x41, sizeof e);
  WriteDirEntry(2, 0, 511, e);
  WriteDirEntry(2, 0, 512, e);  // past the root area: nothing is written
  EXPECT_EQ(At(*Disk, static_cast<uint32_t>(c.StartSector + c.RootDirSec + 31))[15 * 32], 0x41);
  EXPECT_EQ(At(*Disk, static_cast<uint32_t>(c.StartSector + c.FirstDataSec))[0], 0);
  ReadDirEntry(2, 0, 511, e);
  EXPECT_EQ(e[0], 0x41);
  ReadDirEntry(2, 0, 512, e);
  for (uint8_t b : e) EXPECT_EQ(b, 0);
  // A chain of one cluster (2, FAT32 root): slot 16 lies past it; so do chains that start
  // outside the drive.
  for (int32_t dir : {2, 0x7FFF0000, 1}) {
    std::memset(e, 0x55, sizeof e);
    ReadDirEntry(3, dir, dir == 2 ? 16 : 0, e);
    for (uint8_t b : e) ASSERT_EQ(b, 0) << dir;
  }
}

TEST(FileTwinDisplay, SqueezeAndShorten) {
  struct {
    std::string in, out;
  } squeeze[] = {
      {"\\README  .   ", "\\README"},
      {"\\AUTOEXEC.BAT", "\\AUTOEXEC.BAT"},
      {"\\A B C   .D  ", "\\ABC.D"},
  };
  for (const auto& c : squeeze) EXPECT_EQ(SqueezeName(c.in), c.out) << c.in;
  EXPECT_EQ(ShortenPath(std::string(79, 'x')), std::string(79, 'x'));
  std::string p80 = std::string(40, 'a') + std::string(40, 'b');
  EXPECT_EQ(ShortenPath(p80), std::string(38, 'a') + "..." + std::string(38, 'b'));
  uint8_t e[32] = {};
  std::memcpy(e, "NOTES      ", 11);
  EXPECT_EQ(EntryName(e), "\\NOTES");
}

TEST(FileTwinDisplay, StatisticsLineUpAndShowSeconds) {
  std::string sink;
  ConsoleStartForTests(true, &sink);
  XmsFatReads = 1;
  XmsFatWrites = 2;
  HeapFatAccesses = 3;
  XmsClusterReads = 4;
  XmsClusterWrites = 5;
  ElapsedTicks = 182;
  ShowStatistics();
  ElapsedTicks = 0;
  ShowStatistics();
  ConClearScreen();
  EXPECT_EQ(sink,
            "     XMS FAT reads: 1\n    XMS FAT writes: 2\n Heap FAT accesses: 3\n"
            " XMS Cluster reads: 4\nXMS Cluster writes: 5\nElapsed ticks = 182, time = 10.00\n"
            "     XMS FAT reads: 1\n    XMS FAT writes: 2\n Heap FAT accesses: 3\n"
            " XMS Cluster reads: 4\nXMS Cluster writes: 5\nElapsed ticks = 0, time = 0.00\n");
}

}  // namespace
