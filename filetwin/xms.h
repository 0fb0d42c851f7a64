// FILETWIN's extended memory service: finds the XMS driver through the multiplex interrupt
// and calls the four functions it uses (query free memory, allocate, release, move).
#pragma once

#include <cstdint>

#include "platform/xms.h"

extern bool XmsPresent;
extern XmsProc XmsEntry;
extern uint16_t XmsStatus;
// The 16-byte extended memory move record: count (32), source handle (16), source offset
// (32), destination handle (16), destination offset (32). Kept in conventional memory so
// that DS:SI can address it.
constexpr int XmsMoveRecordSize = 16;
extern uint8_t* XmsMoveRecord;

void XmsInit();
uint8_t XmsQueryFree(uint16_t& Largest, uint16_t& Total);
uint8_t XmsAllocate(uint16_t SizeKB, uint16_t& Handle);
uint8_t XmsRelease(uint16_t Handle);
uint8_t XmsMoveBlock(uint16_t SrcHandle, uint32_t SrcOffset, uint16_t DstHandle, uint32_t DstOffset,
                     uint32_t Length);
