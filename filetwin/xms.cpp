/*
 * Packs each request into a register set and calls the XMS driver through one pointer, XmsEntry.
 * XmsInit looks for the driver; until one is found the pointer leads to a routine that fails the
 * call. The outcome comes back as the low byte of BX, 0 for success, and in the shared XmsStatus,
 * which the next call overwrites.
 */
#include "filetwin/xms.h"

namespace {

// Where XmsEntry points while no driver is known: a call costs nothing and fails.
void XmsIdle(XmsRegs& r) {
  r.AX = 0xFFFF;
  r.BX = 0xFFFF;
}

}  // namespace

bool XmsPresent = false;
XmsProc XmsEntry = XmsIdle;
uint16_t XmsStatus = 0;
uint8_t* XmsMoveRecord = nullptr;

void XmsInit() {
  XmsEntry = XmsIdle;
  XmsPresent = false;
  if (!XmsMoveRecord) XmsMoveRecord = static_cast<uint8_t*>(ConvAlloc(XmsMoveRecordSize));
  uint16_t ax = 0x4300;
  XmsProc entry = nullptr;
  Int2FMultiplex(ax, entry);
  // Only AL counts: 80h means that a driver is installed, and the second call then fetches its
  // entry point.
  if ((ax & 0xFF) == 0x80) {
    XmsPresent = true;
    ax = 0x4310;
    Int2FMultiplex(ax, entry);
    if (entry) XmsEntry = entry;
  }
}

namespace {

XmsRegs CallRegs(uint8_t function) {
  XmsRegs r{};
  r.AX = static_cast<uint16_t>(function << 8);
  return r;
}

}  // namespace

uint8_t XmsQueryFree(uint16_t& Largest, uint16_t& Total) {
  XmsRegs r = CallRegs(0x08);
  XmsEntry(r);
  Largest = r.AX;
  Total = r.DX;
  // AX carries the largest block here, not a success flag, so the status has to come from BL.
  XmsStatus = (r.BX & 0xFF) == 0 ? 1 : 0;
  return static_cast<uint8_t>(r.BX);
}

uint8_t XmsAllocate(uint16_t SizeKB, uint16_t& Handle) {
  XmsRegs r = CallRegs(0x09);
  r.DX = SizeKB;
  XmsEntry(r);
  // Handle is overwritten on failure too; use it only when the returned byte is 0.
  Handle = r.DX;
  XmsStatus = r.AX;
  return static_cast<uint8_t>(r.BX);
}

uint8_t XmsRelease(uint16_t Handle) {
  XmsRegs r = CallRegs(0x0A);
  r.DX = Handle;
  XmsEntry(r);
  XmsStatus = r.AX;
  return static_cast<uint8_t>(r.BX);
}

uint8_t XmsMoveBlock(uint16_t SrcHandle, uint32_t SrcOffset, uint16_t DstHandle, uint32_t DstOffset,
                     uint32_t Length) {
  if (!XmsMoveRecord) XmsMoveRecord = static_cast<uint8_t*>(ConvAlloc(XmsMoveRecordSize));
  uint8_t* rec = XmsMoveRecord;
  // An odd count is raised by one: the driver moves words.
  uint32_t count = (Length + 1) & ~1u;
  // Fields are stored byte by byte, low byte first, because the offset at 6 is not aligned for a
  // 32-bit store.
  auto put32 = [rec](int at, uint32_t v) {
    for (int i = 0; i < 4; i++) rec[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  auto put16 = [rec](int at, uint16_t v) {
    rec[at] = static_cast<uint8_t>(v);
    rec[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  put32(0, count);
  put16(4, SrcHandle);
  put32(6, SrcOffset);
  put16(10, DstHandle);
  put32(12, DstOffset);
  XmsRegs r = CallRegs(0x0B);
  uint32_t far = ConvFar(rec);
  r.DS = static_cast<uint16_t>(far >> 16);
  r.SI = static_cast<uint16_t>(far);
  XmsEntry(r);
  XmsStatus = r.AX;
  return static_cast<uint8_t>(r.BX);
}
