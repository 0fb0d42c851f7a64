/*
 * Names host buffers by made-up segments from 0x1000 up, one per slot of a 64-entry ring; slot 2
 * becomes 0x10020000.
 */
#include "platform/farptr.h"

namespace {
constexpr int FarSlots = 64;
constexpr uint16_t FarSegmentBase = 0x1000;
void* FarTable[FarSlots];
int FarNext = 0;
}  // namespace

uint32_t FarPointer(void* p) {
  for (int i = 0; i < FarSlots; i++)
    if (FarTable[i] == p) return static_cast<uint32_t>(FarSegmentBase + i) << 16;
  int slot = FarNext;
  // The 65th different buffer takes slot 0 again, and the first one's value then resolves to it.
  FarNext = (FarNext + 1) % FarSlots;
  FarTable[slot] = p;
  return static_cast<uint32_t>(FarSegmentBase + slot) << 16;
}

void* NearPointer(uint32_t far) {
  uint32_t seg = far >> 16;
  if (seg < FarSegmentBase || seg >= FarSegmentBase + FarSlots) return nullptr;
  uint8_t* base = static_cast<uint8_t*>(FarTable[seg - FarSegmentBase]);
  return base ? base + (far & 0xFFFF) : nullptr;
}
