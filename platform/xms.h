// Extended memory through the XMS driver, and the conventional memory whose real-mode
// addresses the driver's moves take.
//
// The driver is part of the emulated PC: present unless `--no-xms`, with one pool of
// `--xms` KB from which numbered blocks are taken. Programs find it through the multiplex
// interrupt and call it through its entry point with the function number in AH
// (filetwin/xms.h wraps the four functions FILETWIN uses).
#pragma once

#include <cstdint>

// Conventional memory: an arena of 640 KiB addressed by real-mode segment:offset values
// (segment in the high word). Buffers that a handle-0 move reaches are taken from it.
constexpr uint32_t ConvMemBytes = 0xA0000;
// A paragraph-aligned block of `bytes` from the arena, zero-filled; nullptr when the arena
// cannot hold it. Blocks live until the program ends.
void* ConvAlloc(uint32_t bytes);
// The segment:offset of an arena address, and back. ConvNear gives nullptr unless
// `bytes` bytes from `far` lie inside the arena.
uint32_t ConvFar(const void* p);
void* ConvNear(uint32_t far, uint32_t bytes);
// Tests: give the whole arena back (every earlier block becomes invalid).
void ConvResetForTests();

// The registers of a call into the XMS driver.
struct XmsRegs {
  uint16_t AX;
  uint16_t BX;
  uint16_t DX;
  uint16_t SI;
  uint16_t DS;
};
using XmsProc = void (*)(XmsRegs&);

// Interrupt 2Fh with AX = 4300h (installation check: AL = 80h when a driver is there) or
// 4310h (the driver's entry point, standing for ES:BX).
void Int2FMultiplex(uint16_t& ax, XmsProc& esbx);

// Driver error codes (BL).
enum XmsError : uint8_t {
  XmsOk = 0x00,
  XmsNotImplemented = 0x80,
  XmsOutOfMemory = 0xA0,
  XmsOutOfHandles = 0xA1,
  XmsBadHandle = 0xA2,
  XmsBadSrcHandle = 0xA3,
  XmsBadSrcOffset = 0xA4,
  XmsBadDstHandle = 0xA5,
  XmsBadDstOffset = 0xA6,
  XmsBadLength = 0xA7,
  XmsNoDriver = 0xFF,  // what the idle routine leaves in BL when no driver is there
};

// Tests: the driver as if the machine had just started with the present options.
void XmsDriverResetForTests();
