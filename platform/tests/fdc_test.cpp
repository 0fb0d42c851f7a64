// The emulated floppy disk controller behind ports 3F4h (main status) and 3F5h (data).
#include <gtest/gtest.h>

#include "platform/ports.h"

namespace {

uint8_t Msr() {
  return PortIn(FdcStatusPort) & 0xC0;
}

TEST(FloppyController, AnswersTheVersionCommand) {
  for (int version : {0x80, 0x81, 0x90, 0x00, 0xFF}) {
    SCOPED_TRACE(version);
    FdcResetForTests(true, static_cast<uint8_t>(version), {});
    EXPECT_EQ(Msr(), 0x80);  // ready to take a byte
    PortOut(FdcDataPort, 0x10);
    EXPECT_EQ(Msr(), 0xC0);  // a result byte waits
    EXPECT_EQ(PortIn(FdcDataPort), version);
    EXPECT_EQ(Msr(), 0x80);
  }
}

TEST(FloppyController, PendingResultBytesAreReadFirst) {
  FdcResetForTests(true, 0x90, {0x11, 0x22, 0x33});
  EXPECT_EQ(Msr(), 0xC0);
  PortOut(FdcDataPort, 0x10);  // not taken while results wait
  EXPECT_EQ(PortIn(FdcDataPort), 0x11);
  EXPECT_EQ(PortIn(FdcDataPort), 0x22);
  EXPECT_EQ(PortIn(FdcDataPort), 0x33);
  EXPECT_EQ(Msr(), 0x80);
  PortOut(FdcDataPort, 0x10);
  EXPECT_EQ(PortIn(FdcDataPort), 0x90);
}

TEST(FloppyController, OtherCommandsAnswerInvalid) {
  FdcResetForTests(true, 0x90, {});
  PortOut(FdcDataPort, 0x04);
  EXPECT_EQ(Msr(), 0xC0);
  EXPECT_EQ(PortIn(FdcDataPort), 0x80);
  EXPECT_EQ(Msr(), 0x80);
  PortOut(FdcStatusPort, 0x10);  // the status register takes no command
  EXPECT_EQ(Msr(), 0x80);
}

TEST(FloppyController, NoControllerReadsFFh) {
  FdcResetForTests(false, 0x90, {});
  EXPECT_EQ(PortIn(FdcStatusPort), 0xFF);
  PortOut(FdcDataPort, 0x10);
  EXPECT_EQ(PortIn(FdcDataPort), 0xFF);
  EXPECT_EQ(PortIn(FdcStatusPort), 0xFF);
}

}  // namespace
