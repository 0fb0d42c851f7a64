/*
 * Works out a disk's heads, sectors and cylinders: first from a usable partition entry, else from
 * the disk's size, with nonzero arguments overriding either. Cylinders follow from the other two
 * unless given.
 */
#include "platform/geometry.h"

#include "format/ondisk.h"

DiskGeometry GuessGeometry(uint32_t totalSectors, const uint8_t* s0, int heads, int sectors,
                           int cylinders) {
  DiskGeometry g{0, 0, 0, GeometryRule::Translation};
  if (s0 && HasBootSignature(s0)) {
    for (int i = 0; i < PartEntries; i++) {
      const uint8_t* e = s0 + PartTableOffset + PartEntrySize * i;
      // Skipping an end sector of 0 keeps the division below from dividing by zero.
      if (e[PeType] != 0 && (e[PeEndSector] & ChsSectorMask) != 0) {
        g.Heads = e[PeEndHead] + 1;
        g.Sectors = e[PeEndSector] & ChsSectorMask;
        g.Rule = GeometryRule::PartitionTable;
        break;
      }
    }
  }
  if (g.Rule == GeometryRule::Translation) {
    constexpr uint32_t MiB504 = 1024u * 16 * 63;  // 504 MiB in sectors
    g.Sectors = 63;
    g.Heads = totalSectors <= MiB504       ? 16
              : totalSectors <= MiB504 * 2 ? 32
              : totalSectors <= MiB504 * 4 ? 64
              : totalSectors <= MiB504 * 8 ? 128
                                           : 255;
  }
  if (heads || sectors || cylinders) g.Rule = GeometryRule::Given;
  if (heads) g.Heads = heads;
  if (sectors) g.Sectors = sectors;
  // For 2,000,000 sectors the size rule picks 32 heads and 63 sectors, giving 992 cylinders; the
  // result is held between 1 and 1024.
  uint32_t c = totalSectors / static_cast<uint32_t>(g.Heads * g.Sectors);
  g.Cylinders = static_cast<int>(c > 1024 ? 1024 : c < 1 ? 1 : c);
  if (cylinders) g.Cylinders = cylinders;
  return g;
}
