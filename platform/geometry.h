// The BIOS geometry rule for an attached disk: a pure function of its size and sector 0.
#pragma once

#include <cstdint>

enum class GeometryRule { Given, PartitionTable, Translation };
struct DiskGeometry {
  int Cylinders;
  int Heads;
  int Sectors;
  GeometryRule Rule;
};
// The BIOS geometry of a disk of `totalSectors` whose first sector is `sector0` (may be
// null when the disk has none). Given values (non-zero) win over guessed ones.
DiskGeometry GuessGeometry(uint32_t totalSectors, const uint8_t* sector0, int heads = 0,
                           int sectors = 0, int cylinders = 0);
