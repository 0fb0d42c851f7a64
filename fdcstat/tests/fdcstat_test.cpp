// FDCSTAT's exchange with the controller: leftover result bytes are drained first and
// last, and the polling ends when no controller answers.
#include "fdcstat/fdcstat.h"

#include <gtest/gtest.h>

#include "platform/ports.h"

namespace {

TEST(FdcVersion, LeftoverResultBytesAreDrained) {
  FdcResetForTests(true, 0x81, {0x90, 0x80, 0x00, 0x81});
  uint8_t version = 0;
  ASSERT_TRUE(GetFdcVersion(version));
  EXPECT_EQ(version, 0x81);
  EXPECT_EQ(PortIn(FdcStatusPort) & 0xC0, 0x80);  // nothing left pending
}

TEST(FdcVersion, NoControllerEndsThePolling) {
  FdcResetForTests(false, 0x90, {});
  uint8_t version = 0x55;
  EXPECT_FALSE(GetFdcVersion(version));
  EXPECT_EQ(version, 0x55);
  EXPECT_LE(FdcStatusReads(), 3ull * FdcPollLimit);
}

TEST(FdcVersion, FamilyNames) {
  EXPECT_STREQ(FdcFamilyName(0x80), "765/8272/72065A");
  EXPECT_STREQ(FdcFamilyName(0x81), "82077/82078");
  EXPECT_STREQ(FdcFamilyName(0x90), "72065B");
  for (int v : {0x00, 0x7F, 0x82, 0x8F, 0x91, 0xFF}) EXPECT_STREQ(FdcFamilyName(v), "Unknown") << v;
}

}  // namespace
