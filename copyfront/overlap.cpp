// Whether the chosen pair lies apart on the disks: two partition entries may describe
// volumes that share sectors (an entry given twice, a partition starting inside another, a
// logical drive reaching into a primary), and a volume may cover a partition sector. Writing
// such a destination would destroy the source, another volume or the partition tables.
#include <algorithm>
#include <cstring>
#include <vector>

#include "copyfront/copyfront.h"
#include "disklib/access.h"
#include "disklib/logdrives.h"
#include "format/ondisk.h"
#include "platform/biosdisk.h"

namespace {

struct Extent {
  int64_t First;
  int64_t End;  // one past the last sector
};

// The sectors a drive takes: its partition or its volume, whichever is longer, and never
// less than its boot sector.
Extent VolumeExtent(const LogDriveRec& d) {
  int64_t first = static_cast<uint32_t>(d.StartSector);
  int64_t total = static_cast<uint32_t>(d.TotalSecs);
  int64_t part = Get32(d.PartEntry + PeSectors);
  return {first, first + std::max<int64_t>({total, part, 1})};
}

bool IsExtendedType(uint8_t t) {
  return t == PtExtended || t == PtExtendedLba;
}

// A partition a table describes (not an extended container): sectors First to End - 1.
struct Part {
  Extent Sectors;
  uint8_t Type;
};

// What a disk's partition tables hold: every partition sector (the master boot record and
// each extended boot record that its chains lead to, read or not: a record that cannot be
// read is still where the table says it is), and every partition they describe. The walk
// is bounded as the drive table's is.
struct Tables {
  std::vector<int64_t> Records{0};
  std::vector<Part> Parts;
};

Tables ReadTables(uint8_t biosDrive) {
  Tables t;
  struct Link {
    uint32_t At;
    uint32_t Base;  // start of the outermost extended partition
  };
  std::vector<Link> todo;
  uint8_t s[BytesPerSector];
  if (StatusOf(ReadAbsSpan(biosDrive, 1, 0, s)) != StatusOk) return t;
  auto take = [&](const uint8_t* e, int64_t at) {
    int64_t count = Get32(e + PeSectors);
    if (e[PeType] != 0 && count > 0) t.Parts.push_back({{at, at + count}, e[PeType]});
  };
  for (int j = 0; j < PartEntries; j++) {
    const uint8_t* e = s + PartTableOffset + j * PartEntrySize;
    if (IsExtendedType(e[PeType]))
      todo.push_back({Get32(e + PeRelStart), Get32(e + PeRelStart)});
    else
      take(e, Get32(e + PeRelStart));
  }
  int links = 0;
  while (!todo.empty() && links < MaxExtendedLinks) {
    Link l = todo.back();
    todo.pop_back();
    if (std::find(t.Records.begin(), t.Records.end(), l.At) != t.Records.end()) continue;
    t.Records.push_back(l.At);
    links++;
    if (StatusOf(ReadAbsSpan(biosDrive, 1, l.At, s)) != StatusOk) continue;
    for (int j = 0; j < PartEntries; j++) {
      const uint8_t* e = s + PartTableOffset + j * PartEntrySize;
      if (IsExtendedType(e[PeType]))
        todo.push_back({static_cast<uint32_t>(l.Base + Get32(e + PeRelStart)), l.Base});
      else
        take(e, int64_t{l.At} + Get32(e + PeRelStart));
    }
  }
  return t;
}

bool Overlap(const Extent& a, const Extent& b) {
  return a.First < b.End && b.First < a.End;
}

std::string Name(int16_t drive) {
  return std::string(1, static_cast<char>('A' + drive)) + ":";
}

}  // namespace

bool CheckPairApart(int16_t src, int16_t dst, std::string& why) {
  const LogDriveRec& d = LogDrives[dst];
  Extent de = VolumeExtent(d);
  std::string disk = "Int13 drive $" + HexByte(d.BiosDrive);
  auto shared = [&](int16_t other, const Extent& oe) {
    why = "Drives " + Name(other == src ? src : dst) + " and " + Name(other == src ? dst : other) +
          " overlap on " + disk + " (sectors " + std::to_string(std::max(oe.First, de.First)) +
          " to " + std::to_string(std::min(oe.End, de.End) - 1) + ").";
    return false;
  };
  // The source first, then the partition sectors.
  const LogDriveRec& s = LogDrives[src];
  if (s.BiosDrive == d.BiosDrive && Overlap(VolumeExtent(s), de))
    return shared(src, VolumeExtent(s));
  Tables t = ReadTables(d.BiosDrive);
  for (int64_t p : t.Records) {
    if (p >= de.First && p < de.End) {
      why = "Drive " + Name(dst) + " covers the partition sector at sector " + std::to_string(p) +
            " of " + disk + ".";
      return false;
    }
  }
  // Every other drive of the disk, then the partitions the drive table has no drive for
  // (other file systems): the destination's own entry, and the drives', are the ones that
  // start where a drive does.
  for (int16_t k = 0; k < LogDriveCount; k++)
    if (k != src && k != dst && LogDrives[k].BiosDrive == d.BiosDrive &&
        Overlap(VolumeExtent(LogDrives[k]), de))
      return shared(k, VolumeExtent(LogDrives[k]));
  for (const Part& p : t.Parts) {
    bool drive = false;
    for (int16_t k = 0; k < LogDriveCount && !drive; k++)
      drive = LogDrives[k].BiosDrive == d.BiosDrive &&
              static_cast<uint32_t>(LogDrives[k].StartSector) == p.Sectors.First;
    if (drive || !Overlap(p.Sectors, de)) continue;
    why = "Drive " + Name(dst) + " overlaps a partition of type " + HexByte(p.Type) +
          "h (sectors " + std::to_string(p.Sectors.First) + " to " +
          std::to_string(p.Sectors.End - 1) + ").";
    return false;
  }
  return true;
}
