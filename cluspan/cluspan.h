// CLUSPAN: the first and last used clusters of one logical drive, with their logical
// sector and their physical position on the disk.
#pragma once

#include <cstdint>

// Scans the first FAT of logical drive `drive` (an index into LogDrives) for its first
// and last used clusters (0 when none). Returns the result word of the FAT read that
// failed, which ends the scan, or 0.
uint16_t ScanFat(int16_t drive, int32_t& firstUsed, int32_t& lastUsed);

// The whole run after the library's start-up: argument check, FAT scan, report, exit.
[[noreturn]] void ClusterSpanReport();
