// The volume label lives twice on a FAT volume: as an entry of the root directory and in
// the boot sector. A copy carries the root's entries, so the boot sector must follow.
#include <cstring>
#include <vector>

#include "copyfront/copyfront.h"
#include "disklib/access.h"
#include "disklib/logdrives.h"
#include "format/ondisk.h"

namespace {

constexpr char NoName[] = "NO NAME    ";

// The sectors of the destination's root directory as it stands now: the fixed area, or the
// chain from the root cluster its boot sector names (bounded by the volume's clusters).
std::vector<int32_t> RootSectors(const LogDriveRec& d, const uint8_t* boot) {
  std::vector<int32_t> sectors;
  if (d.FatType != 32) {
    for (int32_t k = 0; k < d.RootDirSecs; k++) sectors.push_back(d.RootDirSec + k);
    return sectors;
  }
  uint8_t fat[BytesPerSector];
  int32_t loaded = -1;
  uint32_t c = Get32(boot + BsRootCluster);
  for (int32_t n = 0; n < d.MaxCluster && c >= 2 && c <= static_cast<uint32_t>(d.MaxCluster); n++) {
    for (int32_t k = 0; k < d.SecPerClus; k++)
      sectors.push_back(d.ClusterBase + static_cast<int32_t>(c) * d.SecPerClus + k);
    int32_t at = d.Fat1Sec + static_cast<int32_t>(c / FatGroupEntries(32));
    if (at != loaded) {
      if (!CheckTransfer(ReadLogSectors(DstDrive, at, 1, fat), "Reading the FAT", DstDrive, at))
        break;
      loaded = at;
    }
    c = GetFatEntry(fat, 32, c % FatGroupEntries(32));
  }
  return sectors;
}

// The label entry of the root, as FAT checkers find it: the first live entry with the
// label bit that is not a long-name entry. False when there is none, or when the root
// cannot be read (then nothing is changed).
bool FindLabel(const std::vector<int32_t>& sectors, uint8_t* label, bool& found) {
  found = false;
  uint8_t s[BytesPerSector];
  for (int32_t at : sectors) {
    if (!CheckTransfer(ReadLogSectors(DstDrive, at, 1, s), "Reading the root directory", DstDrive,
                       at))
      return false;
    for (int i = 0; i < DirEntriesPerSector; i++) {
      const uint8_t* e = s + i * DirEntrySize;
      if (e[DeName] == NameEnd) return true;
      if (e[DeName] == NameDeleted || e[DeAttr] == AttrLongName || !(e[DeAttr] & AttrVolume))
        continue;
      std::memcpy(label, e + DeName, VolLabelBytes);
      found = true;
      return true;
    }
  }
  return true;
}

}  // namespace

void CarryLabel() {
  const LogDriveRec& d = LogDrives[DstDrive];
  uint8_t boot[BytesPerSector];
  if (!CheckTransfer(ReadLogSectors(DstDrive, 0, 1, boot), "Reading the boot sector", DstDrive, 0))
    return;
  uint8_t label[VolLabelBytes];
  bool found = false;
  if (!FindLabel(RootSectors(d, boot), label, found)) return;
  if (!found) std::memcpy(label, NoName, VolLabelBytes);
  uint8_t* field = boot + (d.FatType == 32 ? BsVolLabel32 : BsVolLabel16);
  if (std::memcmp(field, label, VolLabelBytes) == 0) return;
  std::memcpy(field, label, VolLabelBytes);
  // The backup copy is read again, so that only its label bytes change.
  BootFacts facts{};
  std::string why;
  if (d.FatType == 32 && ReadBootFacts(DstDrive, facts, why) && facts.BackupBootSec > 0) {
    uint8_t backup[BytesPerSector];
    int32_t b = facts.BackupBootSec;
    if (CheckTransfer(ReadLogSectors(DstDrive, b, 1, backup), "Reading the backup boot sector",
                      DstDrive, b)) {
      std::memcpy(backup + BsVolLabel32, label, VolLabelBytes);
      CheckTransfer(WriteLogSectors(DstDrive, b, 1, backup), "Writing the backup boot sector",
                    DstDrive, b);
    }
  }
  CheckTransfer(WriteLogSectors(DstDrive, 0, 1, boot), "Writing the boot sector", DstDrive, 0);
}
