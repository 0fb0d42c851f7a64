// Whether a chosen pair lies apart: volumes that share sectors, and destinations over a
// partition sector, on a disk whose extended chain of two records loops back on itself.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

#include "copyfront/copyfront.h"
#include "disklib/tests/testdisk.h"

namespace {

using namespace testdisk;

struct OverlapCase {
  const char* Name;
  uint32_t CSectors;  // C: from 63
  uint32_t DSectors;  // D: from 10063, behind the first extended record at 10000
  int16_t Src, Dst;   // drive indexes, 2 = C:
  const char* Why;
};

void PrintTo(const OverlapCase& c, std::ostream* os) {
  *os << c.Name;
}

// E: lies at 19063, behind the second record at 19000, which links back to the first.
const OverlapCase Cases[] = {
    {"apart", 8000, 8000, 2, 3, ""},
    {"apart, to the drive behind the loop", 8000, 8000, 2, 4, ""},
    {"D: over the second record", 8000, 9100, 2, 3,
     "Drive D: covers the partition sector at sector 19000 of Int13 drive $80."},
    {"C: over the first record", 10100, 8000, 4, 2,
     "Drive C: covers the partition sector at sector 10000 of Int13 drive $80."},
    {"C: into D:", 10100, 8000, 2, 3,
     "Drives C: and D: overlap on Int13 drive $80 (sectors 10063 to 10162)."},
    {"D: into E:", 8000, 9100, 3, 4,
     "Drives D: and E: overlap on Int13 drive $80 (sectors 19063 to 19162)."},
};

class PairApartTest : public Pc, public ::testing::WithParamInterface<OverlapCase> {};

TEST_P(PairApartTest, ReasonOrNone) {
  const OverlapCase& c = GetParam();
  Image& img = NewImage(40000);
  SetPartition(img, 0, 0, 6, 63, c.CSectors);
  SetPartition(img, 0, 1, 5, 10000, 20000);
  SetPartition(img, 10000, 0, 6, 63, c.DSectors, 10000);
  SetPartition(img, 10000, 1, 5, 9000, 11000, 10000);
  SetPartition(img, 19000, 0, 6, 63, 8000, 19000);
  SetPartition(img, 19000, 1, 5, 0, 20000, 10000);
  for (uint32_t at : {63u, 10063u, 19063u}) SetBoot(At(img, at), Fat16Bpb(8000));
  Attach(img);
  Start();
  ASSERT_EQ(LogDriveCount, 5);
  std::string why = "unchanged";
  bool ok = CheckPairApart(c.Src, c.Dst, why);
  EXPECT_EQ(ok, std::string(c.Why).empty());
  if (!ok) {
    EXPECT_EQ(why, c.Why);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, PairApartTest, ::testing::ValuesIn(Cases), [](const auto& info) {
  std::string n;
  for (const char* p = info.param.Name; *p; p++)
    n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return n;
});

}  // namespace
