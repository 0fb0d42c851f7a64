/*
 * Keeps two stores of emulated PC memory: a conventional arena handed out front to back, and
 * numbered extended-memory blocks held on the host heap. Int2FMultiplex sets up the pool and gives
 * out XmsDriver, which picks a handler by function number; the handler reads its arguments from
 * the register record and writes its results there. Move ties the stores together, since its
 * parameter record lies in the arena and a side with handle 0 is an arena address.
 */
#include "platform/xms.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/machine.h"

// ---- Conventional memory ----

namespace {

// The arena's first 1536 bytes stand for the interrupt table and the BIOS data area and are
// never handed out.
constexpr uint32_t ConvFirstFree = 0x600;
alignas(16) uint8_t ConvArena[ConvMemBytes];
uint32_t ConvNext = ConvFirstFree;

}  // namespace

void* ConvAlloc(uint32_t bytes) {
  // Rounding up to 16 gives the block a far address with offset 0: after 10 bytes at 0x600,
  // ConvNext is 0x60A and the next block starts at 0x610.
  uint32_t start = (ConvNext + 15) & ~15u;
  // Comparing against the space left, not start + bytes, keeps a huge request from wrapping past
  // 32 bits.
  if (start > ConvMemBytes || bytes > ConvMemBytes - start) return nullptr;
  ConvNext = start + bytes;
  std::memset(ConvArena + start, 0, bytes);
  return ConvArena + start;
}

// Gives the form with the smallest offset, 0 to 15: arena position 0x12345 becomes 0x12340005. A
// pointer outside the arena gives 0.
uint32_t ConvFar(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  if (b < ConvArena || b >= ConvArena + ConvMemBytes) return 0;
  uint32_t linear = static_cast<uint32_t>(b - ConvArena);
  return (linear >> 4) << 16 | (linear & 15);
}

void* ConvNear(uint32_t far, uint32_t bytes) {
  uint32_t linear = (far >> 16) * 16 + (far & 0xFFFF);
  if (linear > ConvMemBytes || bytes > ConvMemBytes - linear) return nullptr;
  return ConvArena + linear;
}

void ConvResetForTests() {
  ConvNext = ConvFirstFree;
}

// ---- The emulated XMS driver ----

namespace {

constexpr int XmsHandles = 32;  // handles 1 to 32

struct FreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};

struct XmsBlock {
  bool InUse = false;
  uint32_t Bytes = 0;
  std::unique_ptr<uint8_t, FreeDeleter> Data;
};

bool DriverStarted = false;
uint32_t PoolFreeKB = 0;
// Slot 0 stays unused, because handle 0 means conventional memory in a move.
XmsBlock Blocks[XmsHandles + 1];

// Only the first call after a reset reads the pool size; later calls keep the live blocks.
void StartDriver() {
  if (DriverStarted) return;
  DriverStarted = true;
  PoolFreeKB = Machine().XmsKB;
  for (XmsBlock& b : Blocks) b = XmsBlock{};
}

void Fail(XmsRegs& r, uint8_t error) {
  r.AX = 0;
  r.BX = static_cast<uint16_t>((r.BX & 0xFF00) | error);
}

void Succeed(XmsRegs& r) {
  r.AX = 1;
  r.BX = static_cast<uint16_t>(r.BX & 0xFF00);
}

XmsBlock* BlockFor(uint16_t handle) {
  if (handle < 1 || handle > XmsHandles || !Blocks[handle].InUse) return nullptr;
  return &Blocks[handle];
}

// The bytes a move reaches on one side, or nullptr when they are not all there.
uint8_t* MoveSide(uint16_t handle, uint32_t offset, uint32_t length, bool& badHandle) {
  badHandle = false;
  if (handle == 0) return static_cast<uint8_t*>(ConvNear(offset, length));
  XmsBlock* b = BlockFor(handle);
  if (!b) {
    badHandle = true;
    return nullptr;
  }
  if (offset > b->Bytes || length > b->Bytes - offset) return nullptr;
  // A block of 0 KB has no storage; a move of 0 bytes at offset 0 is still valid.
  static uint8_t empty;
  return b->Data ? b->Data.get() + offset : &empty;
}

// The pool is a plain count that cannot fragment, so the largest free block (AX) and the total
// (DX) are the same figure.
void QueryFree(XmsRegs& r) {
  r.AX = static_cast<uint16_t>(PoolFreeKB);
  r.DX = static_cast<uint16_t>(PoolFreeKB);
  if (PoolFreeKB == 0)
    Fail(r, XmsOutOfMemory);
  else
    r.BX = static_cast<uint16_t>(r.BX & 0xFF00);
}

void Allocate(XmsRegs& r) {
  uint32_t kb = r.DX;
  if (kb > PoolFreeKB) return Fail(r, XmsOutOfMemory);
  for (uint16_t h = 1; h <= XmsHandles; h++) {
    if (Blocks[h].InUse) continue;
    XmsBlock& b = Blocks[h];
    b.Bytes = kb * 1024;
    // A request for 0 KB still takes a handle, but no storage.
    if (kb > 0) {
      // calloc: pages of a large block that are never touched take no host memory.
      b.Data.reset(static_cast<uint8_t*>(std::calloc(kb, 1024)));
      // InUse and the pool count are still unchanged here, so a failed host allocation leaves the
      // slot free.
      if (!b.Data) return Fail(r, XmsOutOfMemory);
    }
    b.InUse = true;
    PoolFreeKB -= kb;
    r.DX = h;
    return Succeed(r);
  }
  Fail(r, XmsOutOfHandles);
}

void Release(XmsRegs& r) {
  XmsBlock* b = BlockFor(r.DX);
  if (!b) return Fail(r, XmsBadHandle);
  // Credit the pool first: resetting the block clears Bytes.
  PoolFreeKB += b->Bytes / 1024;
  *b = XmsBlock{};
  Succeed(r);
}

void Move(XmsRegs& r) {
  const uint8_t* rec =
      static_cast<const uint8_t*>(ConvNear(static_cast<uint32_t>(r.DS) << 16 | r.SI, 16));
  if (!rec) return Fail(r, XmsBadSrcOffset);
  auto get32 = [rec](int at) {
    return static_cast<uint32_t>(rec[at]) | static_cast<uint32_t>(rec[at + 1]) << 8 |
           static_cast<uint32_t>(rec[at + 2]) << 16 | static_cast<uint32_t>(rec[at + 3]) << 24;
  };
  auto get16 = [rec](int at) { return static_cast<uint16_t>(rec[at] | rec[at + 1] << 8); };
  uint32_t length = get32(0);
  uint16_t srcHandle = get16(4);
  uint32_t srcOffset = get32(6);
  uint16_t dstHandle = get16(10);
  uint32_t dstOffset = get32(12);
  if (length & 1) return Fail(r, XmsBadLength);
  bool badHandle = false;
  uint8_t* src = MoveSide(srcHandle, srcOffset, length, badHandle);
  if (!src) return Fail(r, badHandle ? XmsBadSrcHandle : XmsBadSrcOffset);
  uint8_t* dst = MoveSide(dstHandle, dstOffset, length, badHandle);
  if (!dst) return Fail(r, badHandle ? XmsBadDstHandle : XmsBadDstOffset);
  // Both sides may overlap within one block or the arena, which memcpy does not allow.
  if (length > 0) std::memmove(dst, src, length);
  Succeed(r);
}

void XmsDriver(XmsRegs& r) {
  switch (r.AX >> 8) {
    case 0x08:
      return QueryFree(r);
    case 0x09:
      return Allocate(r);
    case 0x0A:
      return Release(r);
    case 0x0B:
      return Move(r);
    default:
      return Fail(r, XmsNotImplemented);
  }
}

}  // namespace

// Without a driver both arguments keep the caller's values.
void Int2FMultiplex(uint16_t& ax, XmsProc& esbx) {
  if (!Machine().XmsPresent) return;
  StartDriver();
  if (ax == 0x4300)
    ax = 0x4380;
  else if (ax == 0x4310)
    esbx = XmsDriver;
}

void XmsDriverResetForTests() {
  DriverStarted = false;
  for (XmsBlock& b : Blocks) b = XmsBlock{};
}
