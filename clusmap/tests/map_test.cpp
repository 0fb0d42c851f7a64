// The cluster map of crafted in-memory volumes: each test writes a FAT and directories by
// hand, so that every kind, every count and every bound of the walk is seen at a known
// cluster.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "clusmap/clusmap.h"
#include "disklib/tests/testdisk.h"

namespace {

using namespace testdisk;

constexpr uint32_t VolStart = 63;
constexpr uint32_t VolSectors = 5000;  // FAT16: more than 4084 clusters
// With 512-byte sectors this is 5120 entries on FAT16, enough for its 4927 clusters, but only 2560
// on FAT32, so the tests use low cluster numbers.
constexpr uint32_t FatSecs = 20;

// A volume of one sector per cluster. FAT16: 1 reserved sector, two FATs of 20 sectors,
// a 512-entry root; FAT32: 1 reserved sector, two FATs of 20 sectors, root at cluster 2.
class MapTest : public Pc {
 public:
  // Comes first in every test: the helpers below need Img, Fat and FirstData, and what they write
  // goes into the image made here.
  void Make(int fat) {
    Fat = fat;
    Img = &NewImage(VolStart + VolSectors);
    SetEntry(*Img, 0, 0, fat == 32 ? 0x0C : 0x06, VolStart, VolSectors);
    Bpb b;
    b.SecPerClus = 1;
    b.Reserved = 1;
    if (fat == 32) {
      b.RootEntries = 0;
      b.TotalLarge = VolSectors;
      b.FatSecs32 = FatSecs;
      b.RootCluster = 2;
      FirstData = 1 + 2 * FatSecs;
      Root = 2;
      // The root directory is an ordinary chain on FAT32, here of one cluster.
      SetFat(2, 0x0FFFFFFF);
    } else {
      b.TotalSmall = VolSectors;
      b.FatSecs16 = FatSecs;
      // The 512 root entries of 32 bytes take 32 sectors between the FATs and cluster 2.
      FirstData = 1 + 2 * FatSecs + 32;
    }
    SetBoot(At(*Img, VolStart), b);
    SetFat(0, 0xFFF8);
    SetFat(1, 0xFFFF);
  }
  // Writes both copies of the FAT, so they agree.
  void SetFat(uint32_t n, uint32_t v) {
    SetFatEntry(At(*Img, VolStart + 1), Fat, n, v);
    SetFatEntry(At(*Img, VolStart + 1 + FatSecs), Fat, n, v);
  }
  // A chain over the given clusters, ended with an end-of-chain mark.
  void Chain(std::initializer_list<uint32_t> clusters) {
    // The order given is the order of the chain: {20, 21, 30} links 20 to 21, 21 to 30 and ends at
    // 30. Tests that need a loop overwrite the last link with SetFat afterwards.
    const uint32_t* p = clusters.begin();
    for (size_t i = 0; i < clusters.size(); i++)
      SetFat(p[i], i + 1 < clusters.size() ? p[i + 1] : (Fat == 32 ? 0x0FFFFFFF : 0xFFFF));
  }
  // Data starts at cluster 2, hence the - 2: on FAT16 cluster 10 is sector 63 + 73 + 10 - 2 = 144.
  uint8_t* ClusterAt(uint32_t n) { return At(*Img, VolStart + FirstData + n - 2); }
  // Directory entry `slot` of the directory at cluster `dir` (0: the FAT16 root area).
  void Entry(uint32_t dir, int slot, const char* name11, uint8_t attr, uint32_t first,
             uint32_t size = 0) {
    // A cluster holds 16 entries and slot is not checked. Later entries of a longer directory go
    // in through the number of its next cluster. The name is 11 bytes, padded with spaces and
    // without a dot.
    uint8_t* e =
        (dir == 0 ? At(*Img, VolStart + 1 + 2 * FatSecs) : ClusterAt(dir)) + slot * DirEntrySize;
    std::memcpy(e, name11, 11);
    e[DeAttr] = attr;
    Put16(e + DeClusterHigh, static_cast<uint16_t>(first >> 16));
    Put16(e + DeClusterLow, static_cast<uint16_t>(first));
    Put32(e + DeSize, size);
  }
  // Call it once the volume is complete. Drive 2 is C:. A failed ASSERT leaves only this helper,
  // and the test itself goes on.
  void Map() {
    Attach(*Img);
    Start();
    ASSERT_EQ(BuildClusterMap(2), "");
  }
  std::string Problems() {
    std::string s;
    for (const auto& p : ClusterMap.Problems) s += p + "\n";
    return s;
  }

  int Fat = 16;
  Image* Img = nullptr;
  uint32_t FirstData = 0;
  uint32_t Root = 0;
};

TEST_F(MapTest, KindsAndCountsOfAPlainTree) {
  for (int fat : {16, 32}) {
    SCOPED_TRACE(fat);
    ResetBiosForTests(0);
    Images.clear();
    Make(fat);
    // A volume label is no file: Files below is 4, for ONE, FRAG, EMPTY and INNER.
    Entry(Root, 0, "LABEL      ", AttrVolume, 0);
    Entry(Root, 1, "ONE     TXT", 0, 10, 1500);  // 10-12, one run
    Chain({10, 11, 12});
    Entry(Root, 2, "FRAG    BIN", 0, 20, 2000);  // 20-21, 30, 40: three runs
    Chain({20, 21, 30, 40});
    // Has no cluster, yet counts as a file and raises no problem.
    Entry(Root, 3, "EMPTY      ", 0, 0, 0);
    Entry(Root, 4, "SUB        ", AttrDirectory, 50);
    Chain({50, 51});
    // The walk must not follow these two: Directories stays 1 and no loop is reported.
    Entry(50, 0, ".          ", AttrDirectory, 50);
    Entry(50, 1, "..         ", AttrDirectory, 0);
    // Fills the first cluster of SUB to its last slot, so the walk has to go on to cluster 51 to
    // find INNER. The name is split in two literals because the E after \xE5 would be read as
    // another hex digit.
    for (int slot = 2; slot < 16; slot++)
      Entry(50, slot,
            "\xE5"
            "ELETED TXT",
            0, 60, 512);
    Entry(51, 0, "INNER   DAT", 0, 70, 512);  // the second cluster of SUB
    Chain({70});
    SetFat(100, Fat == 32 ? 0x0FFFFFF7 : 0xFFF7);  // bad
    Map();
    const ClusterMapRec& m = ClusterMap;
    EXPECT_EQ(Problems(), "");
    EXPECT_EQ(m.Files, 4);
    EXPECT_EQ(m.Directories, 1);
    EXPECT_EQ(m.FragmentedFiles, 1);
    EXPECT_EQ(m.Fragments, 3);
    for (uint32_t c : {10, 11, 12, 70}) EXPECT_EQ(m.Kind[c], KindFile) << c;
    for (uint32_t c : {20, 21, 30, 40}) EXPECT_EQ(m.Kind[c], KindFragmented) << c;
    for (uint32_t c : {50, 51}) EXPECT_EQ(m.Kind[c], KindDirectory) << c;
    EXPECT_EQ(m.Kind[60], KindFree);  // the deleted file's cluster
    EXPECT_EQ(m.Kind[100], KindBad);
    EXPECT_EQ(m.Count[KindLost], 0);
    EXPECT_EQ(m.Count[KindCross], 0);
    EXPECT_EQ(m.Count[KindBad], 1);
    EXPECT_EQ(m.FirstUsed, fat == 32 ? 2 : 10);
    EXPECT_EQ(m.LastUsed, 70);
    // 3 + 4 + 2 + 1 clusters of ONE, FRAG, SUB and INNER, and on FAT32 the root's own cluster 2.
    // The bad cluster is not counted.
    EXPECT_EQ(m.UsedClusters, fat == 32 ? 11 : 10);
    // The bad cluster 100 splits the free space after 70: 71 to 99 is the short part, 101 to
    // MaxCluster the long one.
    EXPECT_EQ(m.LargestFreeRun, m.MaxCluster - 100);
    EXPECT_EQ(m.LargestFreeStart, 101);
  }
}

TEST_F(MapTest, LostAndCrossLinkedClusters) {
  Make(16);
  Entry(0, 0, "A          ", 0, 10, 3 * 512);
  Chain({10, 11, 12});
  Entry(0, 1, "B          ", 0, 20, 3 * 512);  // runs into A's last two clusters
  SetFat(20, 11);
  Chain({200, 201, 202, 203});  // a lost chain
  Map();
  const ClusterMapRec& m = ClusterMap;
  EXPECT_EQ(m.Count[KindCross], 2);
  EXPECT_EQ(m.Kind[11], KindCross);
  EXPECT_EQ(m.Kind[12], KindCross);
  EXPECT_EQ(m.Kind[10], KindFile);
  EXPECT_EQ(m.Count[KindLost], 4);
  EXPECT_EQ(m.Kind[202], KindLost);
  // A itself is one run, so its unshared cluster 10 stays KindFile.
  EXPECT_EQ(m.FragmentedFiles, 1);  // B: 20, then 11-12
  // 10 to 12, 20 and 200 to 203; a shared cluster counts once.
  EXPECT_EQ(m.UsedClusters, 8);
}

// Every walk ends, with a line naming what stopped it.
TEST_F(MapTest, BoundedWalks) {
  // Craft is a plain function pointer, so the lambdas capture nothing and get the fixture as an
  // argument. Problem is the whole expected text, so a surplus line fails too.
  struct Case {
    const char* Name;
    void (*Craft)(MapTest&);
    const char* Problem;
  };
  const Case cases[] = {
      {"a file chain that loops",
       [](MapTest& t) {
         t.Entry(0, 0, "LOOP       ", 0, 10, 512);
         t.Chain({10, 11, 12});
         t.SetFat(12, 11);
       },
       "C:\\LOOP: the chain loops back to cluster 11\n"},
      {"a directory chain that loops",
       [](MapTest& t) {
         t.Entry(0, 0, "D          ", AttrDirectory, 30);
         t.Chain({30, 31});
         t.SetFat(31, 30);
         t.Entry(31, 0, "F          ", 0, 40, 512);
         t.Chain({40});
       },
       "C:\\D: the chain loops back to cluster 30\n"},
      {"a chain through another file's loop",
       [](MapTest& t) {
         t.Entry(0, 0, "A          ", 0, 10, 512);
         t.Chain({10, 11, 12});
         t.SetFat(12, 10);
         t.Entry(0, 1, "B          ", 0, 20, 512);
         // B enters A's loop at 11, yet the line expected for it names cluster 10, as A's does.
         t.SetFat(20, 11);
       },
       "C:\\A: the chain loops back to cluster 10\nC:\\B: the chain loops back to cluster 10\n"},
      {"a directory that holds its ancestor",
       [](MapTest& t) {
         t.Entry(0, 0, "D          ", AttrDirectory, 30);
         t.Chain({30});
         // The entry points back at cluster 30, the directory it stands in.
         t.Entry(30, 0, "UP         ", AttrDirectory, 30);
       },
       "C:\\D\\UP: the directory starts at cluster 30, which already belongs to a directory (a "
       "loop in the tree); not followed\n"},
      {"a chain that leaves the drive",
       [](MapTest& t) {
         t.Entry(0, 0, "OUT        ", 0, 10, 512);
         // 0xFF00 is above the volume's last cluster but below the reserved and end-of-chain
         // values, so it reads as a link.
         t.SetFat(10, 0xFF00);
       },
       "C:\\OUT: the chain leaves the drive after cluster 10, at 65280\n"},
      {"a file that starts outside the drive",
       [](MapTest& t) { t.Entry(0, 0, "OUT        ", 0, 1, 512); },
       "C:\\OUT: the chain leaves the drive, it starts at cluster 1\n"},
      {"a chain that runs into a free cluster",
       [](MapTest& t) {
         t.Entry(0, 0, "SHORT      ", 0, 10, 512);
         t.SetFat(10, 11);
       },
       "C:\\SHORT: the chain runs into a free cluster, 11\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ResetBiosForTests(0);
    Images.clear();
    Make(16);
    c.Craft(*this);
    Map();
    EXPECT_EQ(Problems(), c.Problem);
  }
}

TEST_F(MapTest, DeepTreeStopsAtTheBound) {
  Make(16);
  uint32_t parent = 0;
  // Makes 130 nested directories at depths 1 to 130. Those down to 128 are entered; the one at 129
  // is counted and reported but not entered, so the last is never seen. That gives 129 directories
  // and one problem.
  for (uint32_t d = 0; d < MaxMapDepth + 2; d++) {
    uint32_t c = 10 + d;
    Entry(parent, 0, "D          ", AttrDirectory, c);
    Chain({c});
    parent = c;
  }
  Map();
  EXPECT_EQ(ClusterMap.ProblemCount, 1);
  EXPECT_NE(Problems().find("more than 128 directories deep"), std::string::npos);
  EXPECT_EQ(ClusterMap.Directories, MaxMapDepth + 1);
}

TEST_F(MapTest, Fat32EntriesAreMaskedTo28Bits) {
  Make(32);
  Entry(Root, 0, "F          ", 0, 10, 1024);
  // Written as raw bytes: the next cluster is 11, whatever the top bits say; 12 is free.
  for (uint32_t fat : {VolStart + 1, VolStart + 1 + FatSecs}) {
    // The low 28 bits are 0x000000B, cluster 11. The next two values mask to an end-of-chain mark
    // and to 0, free.
    Put32(At(*Img, fat) + 10 * 4, 0xF000000B);
    Put32(At(*Img, fat) + 11 * 4, 0xFFFFFFFF);
    Put32(At(*Img, fat) + 12 * 4, 0x10000000);
  }
  Map();
  EXPECT_EQ(Problems(), "");
  EXPECT_EQ(ClusterMap.Kind[11], KindFile);
  EXPECT_EQ(ClusterMap.Kind[12], KindFree);
}

TEST_F(MapTest, CellsShowTheWorstKind) {
  Make(16);
  Entry(0, 0, "A          ", 0, 10, 512);
  Chain({10});
  Chain({11});  // lost
  Map();
  EXPECT_EQ(CellKind(8, 9), KindFree);
  EXPECT_EQ(CellKind(9, 10), KindFile);
  // Covers a file, a lost and a free cluster; lost is the highest of the three.
  EXPECT_EQ(CellKind(10, 12), KindLost);
  // The range runs past the drive, and CellKind has to cut it at MaxCluster.
  EXPECT_EQ(CellKind(ClusterMap.MaxCluster, ClusterMap.MaxCluster + 5), KindFree);
}

// Volumes of seeded random FAT entries and directory bytes, the root full of entries that
// point anywhere: every walk ends, and every cluster ends up with exactly one kind.
TEST_F(MapTest, RandomVolumesEndWithEveryClusterCounted) {
  // The fixed seed gives the same volumes on every run, so a failing round can be repeated.
  std::mt19937 rng(20261224);
  for (int round = 0; round < 60; round++) {
    int fat = round % 2 ? 32 : 16;
    SCOPED_TRACE(testing::Message() << "FAT" << fat << ", round " << round);
    ResetBiosForTests(0);
    Images.clear();
    Make(fat);
    auto small = [&] { return static_cast<uint32_t>(rng() % 300); };
    for (uint32_t c = 2; c < 300; c++) {
      uint32_t r = rng() % 10;
      // Of ten draws, about three are free, two end a chain, one is any 32-bit value and four link
      // to a number below 300, which makes loops and shared chains common.
      SetFat(c, r < 3 ? 0 : r < 5 ? 0x0FFFFFFF : r < 6 ? rng() : small());
    }
    uint8_t* root = fat == 32 ? ClusterAt(2) : At(*Img, VolStart + 1 + 2 * FatSecs);
    int slots = fat == 32 ? DirEntriesPerSector : 512;
    for (int i = 0; i < slots * DirEntrySize; i++) root[i] = static_cast<uint8_t>(rng());
    for (int i = 0; i < slots; i++) {
      uint8_t* e = root + i * DirEntrySize;
      // A letter first keeps the entry from reading as deleted or as the end of the directory, so
      // every root slot is in play.
      e[0] = static_cast<uint8_t>('A' + rng() % 26);
      e[DeAttr] = rng() % 3 ? 0 : AttrDirectory;
      Put16(e + DeClusterHigh, 0);
      // Below 300, so chains start among the random FAT entries; 0 and 1 occur too.
      Put16(e + DeClusterLow, static_cast<uint16_t>(small()));
    }
    for (uint32_t c = 3; c < 300; c++)  // directory bytes wherever a subdirectory lands
      for (int i = 0; i < BytesPerSector; i++) ClusterAt(c)[i] = static_cast<uint8_t>(rng());
    // The loop above gave cluster 2 a random link; this makes the root one cluster again.
    if (fat == 32) SetFat(2, 0x0FFFFFFF);
    Map();
    const ClusterMapRec& m = ClusterMap;
    int64_t sum = 0;
    for (int k = 0; k < KindCount; k++) sum += m.Count[k];
    // Each cluster from 2 to MaxCluster is counted under one kind, so the counts add up to
    // MaxCluster - 1.
    EXPECT_EQ(sum, m.MaxCluster - 1);
    for (int32_t c = 2; c <= m.MaxCluster; c++) ASSERT_LT(m.Kind[c], KindCount) << c;
    // Holds for lost and cross-linked clusters too, since use is judged by the FAT and not by the
    // owner.
    EXPECT_EQ(m.UsedClusters, sum - m.Count[KindFree] - m.Count[KindBad] - m.Count[KindReserved]);
    EXPECT_LE(m.Problems.size(), static_cast<size_t>(MaxProblemLines));
    EXPECT_GE(m.ProblemCount, static_cast<int64_t>(m.Problems.size()));
  }
}

}  // namespace
