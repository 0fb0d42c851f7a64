// CLUSPAN: the first and last used clusters of one logical drive, with their logical
// sector and their physical position on the disk.
#pragma once

// The whole run after the library's start-up: argument check, FAT scan, report, exit.
[[noreturn]] void ClusterSpanReport();
