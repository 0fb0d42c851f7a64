// The time of day and the BIOS tick count with a frozen clock.
#include <gtest/gtest.h>

#include "platform/machine.h"

namespace {

TEST(FrozenClock, TimeOfDayAndTicks) {
  struct Case {
    const char* Clock;
    int H, M, S, C;
    uint32_t Ticks;
  };
  // About 18.2 ticks a second: 1573040 in a day, as the BIOS counts them.
  const Case cases[] = {
      {"00:00:00.00", 0, 0, 0, 0, 0},           {"00:00:01.00", 0, 0, 1, 0, 18},
      {"00:00:10.00", 0, 0, 10, 0, 182},        {"01:00:00.00", 1, 0, 0, 0, 65543},
      {"12:00:00.00", 12, 0, 0, 0, 786520},     {"12:34:56.78", 12, 34, 56, 78, 824694},
      {"23:59:59.99", 23, 59, 59, 99, 1573039},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Clock);
    ASSERT_EQ(ParseMachineOptions({"--clock", c.Clock}, Machine()), "");
    int h = -1, m = -1, s = -1, hs = -1;
    GetTimeOfDay(h, m, s, hs);
    EXPECT_EQ(h, c.H);
    EXPECT_EQ(m, c.M);
    EXPECT_EQ(s, c.S);
    EXPECT_EQ(hs, c.C);
    EXPECT_EQ(ReadTicks(), c.Ticks);
    EXPECT_EQ(ReadTicks(), c.Ticks);  // frozen: it does not move
  }
  Machine() = MachineOptions{};
}

TEST(RealClock, TimeOfDayIsInRange) {
  Machine() = MachineOptions{};
  int h = -1, m = -1, s = -1, hs = -1;
  GetTimeOfDay(h, m, s, hs);
  EXPECT_TRUE(h >= 0 && h < 24 && m >= 0 && m < 60 && s >= 0 && s < 60 && hs >= 0 && hs < 100);
  EXPECT_LT(ReadTicks(), 1573040u);
}

}  // namespace
