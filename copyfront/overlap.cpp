// Whether the chosen pair lies apart on the disks: two partition entries may describe
// volumes that share sectors (an entry given twice, a partition starting inside another, a
// logical drive reaching into a primary), and a volume may cover a partition sector. Writing
// such a destination would destroy the source or the partition tables.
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

// Every partition sector of a disk: the master boot record and each extended boot record
// that its chains lead to, read or not (a record that cannot be read is still where the
// table says it is). The walk is bounded as the drive table's is.
std::vector<int64_t> PartitionSectors(uint8_t biosDrive) {
  std::vector<int64_t> found{0};
  struct Link {
    uint32_t At;
    uint32_t Base;  // start of the outermost extended partition
  };
  std::vector<Link> todo;
  uint8_t s[BytesPerSector];
  if (StatusOf(ReadAbsSpan(biosDrive, 1, 0, s)) != StatusOk) return found;
  for (int j = 0; j < PartEntries; j++) {
    const uint8_t* e = s + PartTableOffset + j * PartEntrySize;
    if (IsExtendedType(e[PeType])) todo.push_back({Get32(e + PeRelStart), Get32(e + PeRelStart)});
  }
  int links = 0;
  while (!todo.empty() && links < MaxExtendedLinks) {
    Link l = todo.back();
    todo.pop_back();
    if (std::find(found.begin(), found.end(), l.At) != found.end()) continue;
    found.push_back(l.At);
    links++;
    if (StatusOf(ReadAbsSpan(biosDrive, 1, l.At, s)) != StatusOk) continue;
    for (int j = 0; j < PartEntries; j++) {
      const uint8_t* e = s + PartTableOffset + j * PartEntrySize;
      if (IsExtendedType(e[PeType]))
        todo.push_back({static_cast<uint32_t>(l.Base + Get32(e + PeRelStart)), l.Base});
    }
  }
  return found;
}

std::string Name(int16_t drive) {
  return std::string(1, static_cast<char>('A' + drive)) + ":";
}

}  // namespace

bool CheckPairApart(int16_t src, int16_t dst, std::string& why) {
  const LogDriveRec& s = LogDrives[src];
  const LogDriveRec& d = LogDrives[dst];
  Extent se = VolumeExtent(s);
  Extent de = VolumeExtent(d);
  std::string disk = "Int13 drive $" + HexByte(d.BiosDrive);
  if (s.BiosDrive == d.BiosDrive && se.First < de.End && de.First < se.End) {
    int64_t first = std::max(se.First, de.First);
    int64_t last = std::min(se.End, de.End) - 1;
    why = "Drives " + Name(src) + " and " + Name(dst) + " overlap on " + disk + " (sectors " +
          std::to_string(first) + " to " + std::to_string(last) + ").";
    return false;
  }
  for (int64_t p : PartitionSectors(d.BiosDrive)) {
    if (p >= de.First && p < de.End) {
      why = "Drive " + Name(dst) + " covers the partition sector at sector " + std::to_string(p) +
            " of " + disk + ".";
      return false;
    }
  }
  return true;
}
