// Real-mode addresses of host buffers, for the disk address packet's segment:offset field.
#pragma once

#include <cstdint>

// A segment:offset value (segment in the high word) that stands for `p` until a number of
// further buffers have been named.
uint32_t FarPointer(void* p);
void* NearPointer(uint32_t far);
