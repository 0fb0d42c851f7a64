// CLUSPAN's FAT scan against the plain rule (every entry from cluster 2 to MaxCluster in
// turn), on in-memory volumes of each FAT type filled with seeded random entries.
#include <gtest/gtest.h>

#include <random>

#include "cluspan/cluspan.h"
#include "disklib/tests/testdisk.h"

namespace {

using namespace testdisk;

class ScanTest : public Pc {};

// The first and last used cluster by the rule itself, from the FAT bytes in the image.
void Expected(const uint8_t* fat, int type, int32_t fatSecs, int32_t maxCluster, int32_t& first,
              int32_t& last) {
  first = last = 0;
  int64_t entries = static_cast<int64_t>(fatSecs) * BytesPerSector * 8 / (type == 12 ? 12 : type);
  for (int32_t c = 2; c <= maxCluster && c < entries; c++) {
    uint32_t e = GetFatEntry(fat, type, static_cast<uint32_t>(c));
    if (e != 0 && e != FatBadCluster(type)) {
      last = c;
      if (first == 0) first = c;
    }
  }
}

TEST_F(ScanTest, AgreesWithTheRuleOnRandomFats) {
  std::mt19937 rng(20240501);
  struct Kind {
    uint8_t PartType;
    int Fat;
    int32_t FatSecs;
    uint32_t Total;  // sectors; a FAT12 volume has fewer than 4085 clusters
  };
  const Kind kinds[] = {{0x01, 12, 12, 4000},
                        {0x04, 12, 100, 4200},
                        {0x06, 16, 100, 2000000},
                        {0x0C, 32, 150, 2000000}};
  for (const Kind& k : kinds) {
    for (int round = 0; round < 40; round++) {
      SCOPED_TRACE(testing::Message()
                   << "FAT" << k.Fat << " of " << k.FatSecs << " sectors, round " << round);
      ResetBiosForTests(0);
      Images.clear();
      constexpr uint32_t VolStart = 63;
      Image& img = NewImage(VolStart + 1 + 2 * static_cast<uint32_t>(k.FatSecs) + 64);
      SetEntry(img, 0, 0, k.PartType, VolStart, 100000);
      Bpb b;
      b.SecPerClus = 1;
      b.Reserved = 1;
      b.RootEntries = 32;
      b.TotalLarge = k.Total;  // FAT16, FAT32: larger than the FAT holds, so the caps decide
      if (k.Fat == 32) {
        b.FatSecs32 = static_cast<uint32_t>(k.FatSecs);
        b.RootEntries = 0;
      } else {
        b.FatSecs16 = static_cast<uint16_t>(k.FatSecs);
      }
      SetBoot(At(img, VolStart), b);
      // A few stretches of used entries, bad and free ones, at random places.
      uint8_t* fat = At(img, VolStart + 1);
      size_t bytes = static_cast<size_t>(k.FatSecs) * BytesPerSector;
      int stretches = static_cast<int>(rng() % 5);
      for (int s = 0; s < stretches; s++) {
        size_t at = rng() % bytes;
        size_t len = rng() % (round % 2 ? 64 : 4096);
        uint8_t v = static_cast<uint8_t>(rng() % 4 == 0 ? 0xFF : rng());
        for (size_t i = at; i < at + len && i < bytes; i++) fat[i] = v;
      }
      if (round % 3 == 0) fat[rng() % bytes] = 0x80;
      Attach(img);
      Start();
      ASSERT_EQ(LogDriveCount, 3);
      int32_t wantFirst = 0, wantLast = 0, first = -1, last = -1;
      Expected(fat, k.Fat, k.FatSecs, LogDrives[2].MaxCluster, wantFirst, wantLast);
      EXPECT_EQ(ScanFat(2, first, last), 0);
      EXPECT_EQ(first, wantFirst);
      EXPECT_EQ(last, wantLast);
    }
  }
}

TEST_F(ScanTest, AFailedFatReadEndsTheScan) {
  Image& img = NewImage(2000);
  SetEntry(img, 0, 0, 0x06, 63, 1900);
  Bpb b = Fat16Bpb(100000);  // MaxCluster capped at 64 x 256 - 1
  b.FatSecs16 = 64;
  SetBoot(At(img, 63), b);
  Put16(At(img, 64) + 2 * 100, 0xFFFF);   // cluster 100, first window
  Put16(At(img, 64) + 2 * 9000, 0xFFFF);  // cluster 9000, second window
  Attach(img, Opt("failread=100"));       // inside the second window's sectors
  Start();
  int32_t first = 0, last = 0;
  EXPECT_EQ(ScanFat(2, first, last) >> 8, 0x10);
  EXPECT_EQ(first, 100);
  EXPECT_EQ(last, 100);
  // Drive A: (the empty entry) reads nothing and finds nothing.
  EXPECT_EQ(ScanFat(0, first, last), 0);
  EXPECT_EQ(last, 0);
}

}  // namespace
