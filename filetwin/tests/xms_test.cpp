// The XMS service over the emulated driver: detection, the pool, and block moves between
// conventional memory and numbered blocks.
#include "filetwin/xms.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/machine.h"

namespace {

// The machine's settings go in before the reset and XmsInit, so detection and the pool start from
// them. Since XmsInit first puts XmsEntry back to the idle routine, a driver found by an earlier
// test is forgotten when `present` is false.
void StartXms(bool present, uint32_t kb) {
  Machine().XmsPresent = present;
  Machine().XmsKB = kb;
  XmsDriverResetForTests();
  XmsInit();
}

TEST(Xms, WithoutDriverEveryCallFailsHarmlessly) {
  StartXms(false, 65535);
  EXPECT_FALSE(XmsPresent);
  uint16_t largest = 0, total = 0;
  EXPECT_EQ(XmsQueryFree(largest, total), 0xFF);
  EXPECT_EQ(largest, 0xFFFF);
  // A query takes its status from the low byte of BX, FFh here, so it is 0. The other calls copy
  // AX, which the idle routine sets to FFFFh, and that is what the checks below expect.
  EXPECT_EQ(XmsStatus, 0);
  uint16_t handle = 0;
  EXPECT_EQ(XmsAllocate(4, handle), 0xFF);
  EXPECT_EQ(XmsStatus, 0xFFFF);
  uint8_t* buf = static_cast<uint8_t*>(ConvAlloc(16));
  std::memset(buf, 0x5A, 16);
  EXPECT_EQ(XmsMoveBlock(0, ConvFar(buf), 0, ConvFar(buf + 8), 8), 0xFF);
  EXPECT_EQ(XmsStatus, 0xFFFF);
  EXPECT_EQ(XmsRelease(1), 0xFF);
  EXPECT_EQ(XmsStatus, 0xFFFF);
}

TEST(Xms, PoolShrinksAndGrowsWithBlocks) {
  StartXms(true, 100);
  ASSERT_TRUE(XmsPresent);
  uint16_t largest = 0, total = 0;
  EXPECT_EQ(XmsQueryFree(largest, total), 0);
  EXPECT_EQ(XmsStatus, 1);
  EXPECT_EQ(largest, 100);
  EXPECT_EQ(total, 100);
  uint16_t a = 0, b = 0, c = 0;
  EXPECT_EQ(XmsAllocate(60, a), 0);
  EXPECT_EQ(XmsStatus, 1);
  // 60 + 40 uses up the pool of 100 KB exactly, so even the 1 KB request further down has to fail.
  EXPECT_EQ(XmsAllocate(40, b), 0);
  EXPECT_NE(a, b);
  XmsQueryFree(largest, total);
  EXPECT_EQ(largest, 0);
  EXPECT_EQ(XmsStatus, 0);  // nothing free: the driver reports an error
  EXPECT_EQ(XmsAllocate(1, c), XmsOutOfMemory);
  EXPECT_EQ(XmsStatus, 0);
  EXPECT_EQ(XmsRelease(a), 0);
  XmsQueryFree(largest, total);
  // Only the first block has come back; the other 40 KB are still held.
  EXPECT_EQ(largest, 60);
  EXPECT_EQ(XmsRelease(a), XmsBadHandle);  // already given back
  EXPECT_EQ(XmsStatus, 0);
  EXPECT_EQ(XmsRelease(b), 0);
}

TEST(Xms, MovesBetweenConventionalMemoryAndBlocks) {
  StartXms(true, 64);
  uint16_t h = 0;
  ASSERT_EQ(XmsAllocate(2, h), 0);
  uint8_t* in = static_cast<uint8_t*>(ConvAlloc(512));
  uint8_t* out = static_cast<uint8_t*>(ConvAlloc(512));
  // The values wrap at 256, and as 7 is odd, 256 bytes in a row all differ: a copy shifted by
  // fewer than 256 bytes would fail the compare.
  for (int i = 0; i < 512; i++) in[i] = static_cast<uint8_t>(i * 7);
  // The block has 2 KB and 1536 + 512 = 2048, so this move ends exactly on its last byte and must
  // still be accepted.
  EXPECT_EQ(XmsMoveBlock(0, ConvFar(in), h, 1536, 512), 0);
  EXPECT_EQ(XmsStatus, 1);
  EXPECT_EQ(XmsMoveBlock(h, 1536, 0, ConvFar(out), 512), 0);
  EXPECT_EQ(std::memcmp(in, out, 512), 0);
  // The offset of a handle-0 side is a segment:offset value: another segment and offset
  // naming the same address reach the same bytes.
  uint32_t far = ConvFar(out + 16);
  // One segment less is 16 bytes less, which the offset makes up for: 1234:0008 and 1233:0018 are
  // both address 12348h. This needs a segment above 0 and an offset that can grow by 16 without
  // carrying into the segment half.
  uint32_t alias = (((far >> 16) - 1) << 16) | ((far & 0xFFFF) + 16);
  uint8_t back[4] = {};
  std::memcpy(out + 16, "\x11\x22\x33\x44", 4);
  uint8_t* backBuf = static_cast<uint8_t*>(ConvAlloc(4));
  EXPECT_EQ(XmsMoveBlock(0, alias, 0, ConvFar(backBuf), 4), 0);
  std::memcpy(back, backBuf, 4);
  EXPECT_EQ(std::memcmp(back, "\x11\x22\x33\x44", 4), 0);
  XmsRelease(h);
}

TEST(Xms, OddLengthMovesOneByteMore) {
  StartXms(true, 64);
  uint8_t* a = static_cast<uint8_t*>(ConvAlloc(4));
  uint8_t* b = static_cast<uint8_t*>(ConvAlloc(4));
  std::memcpy(a, "\x01\x02\x03\x04", 4);
  EXPECT_EQ(XmsMoveBlock(0, ConvFar(a), 0, ConvFar(b), 1), 0);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[1], 2);
  // The third byte shows that the count went up to 2 and no further. The check relies on newly
  // allocated conventional memory reading as zero.
  EXPECT_EQ(b[2], 0);
  EXPECT_EQ(XmsMoveRecord[0], 2);  // the count field holds the even length
}

TEST(Xms, MovesOutsideABlockOrToNoBlockAreRefused) {
  StartXms(true, 64);
  uint16_t h = 0;
  ASSERT_EQ(XmsAllocate(1, h), 0);
  uint8_t* buf = static_cast<uint8_t*>(ConvAlloc(1024));
  // The fill differs from the zeros of a new block, so both a refused move that wrote anyway and a
  // final read that copied nothing would show up as EEh.
  std::memset(buf, 0xEE, 1024);
  struct Case {
    const char* name;
    uint16_t srcHandle = 0;  // 0: conventional memory, the offset a real-mode address
    uint32_t srcOffset = 0;
    uint16_t dstHandle = 0;
    uint32_t dstOffset = 0;
    uint32_t length;
    uint8_t error;
  } cases[] = {
      {.name = "past the block's end",
       .srcOffset = ConvFar(buf),
       .dstHandle = h,
       .dstOffset = 1000,
       .length = 26,
       .error = XmsBadDstOffset},
      {.name = "from past the block's end",
       .srcHandle = h,
       .srcOffset = 1024,
       .dstOffset = ConvFar(buf),
       .length = 2,
       .error = XmsBadSrcOffset},
      {.name = "a handle never given",
       .srcOffset = ConvFar(buf),
       .dstHandle = 9,
       .length = 2,
       .error = XmsBadDstHandle},
      {.name = "from a handle never given",
       .srcHandle = 9,
       .dstOffset = ConvFar(buf),
       .length = 2,
       .error = XmsBadSrcHandle},
      {.name = "past conventional memory",
       .srcOffset = 0xA000FFF0u,
       .dstHandle = h,
       .length = 32,
       .error = XmsBadSrcOffset},
  };
  // The block is 1024 bytes long: 1000 + 26 ends two bytes past it, and an offset of 1024 starts
  // just behind it. A000:FFF0 is address AFFF0h, above the 640 KB of conventional memory. The
  // lengths are even, so rounding does not alter them.
  for (const Case& c : cases) {
    EXPECT_EQ(XmsMoveBlock(c.srcHandle, c.srcOffset, c.dstHandle, c.dstOffset, c.length), c.error)
        << c.name;
    EXPECT_EQ(XmsStatus, 0) << c.name;
  }
  // Nothing reached the block: it still reads as it was allocated (zeros).
  EXPECT_EQ(XmsMoveBlock(h, 0, 0, ConvFar(buf), 1024), 0);
  for (int i = 0; i < 1024; i++) ASSERT_EQ(buf[i], 0) << i;
  XmsRelease(h);
}

}  // namespace
