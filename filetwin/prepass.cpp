// The pre-pass: one read-only walk over the source tree, the same way the two copying walks
// will read it, so that everything that would make the copy go wrong is refused before the
// destination is touched: a destination too small or with bad clusters where the copy goes,
// a FAT16 root area too small, a tree too deep, a directory that loops back on itself or an
// ancestor, directories that cannot be read or hold a cluster marked bad, and entries other
// than files and directories that name a cluster.
#include <cstdio>
#include <unordered_set>

#include "disklib/logdrives.h"
#include "filetwin/filetwin.h"
#include "format/ondisk.h"

int64_t FileBytesTotal = 0;

namespace {

std::unordered_set<int32_t> DirClustersSeen;
int64_t ClustersNeeded = 0;

// A refusal names the directory at the end of its line, shortened from the left so that
// the line fits the screen.
[[noreturn]] void RefuseAt(const std::string& Path, const std::string& what,
                           const char* subject = "Source directory ") {
  std::string head = subject + what + ": ";
  size_t room = head.size() < 76 ? 79 - head.size() : 3;
  Refuse(head + (Path.size() <= room ? Path : "..." + Path.substr(Path.size() - (room - 3))));
}

bool IsDotName(const uint8_t* e, int dots) {
  for (int k = 0; k < 11; k++)
    if (e[k] != (k < dots ? '.' : ' ')) return false;
  return true;
}

void CheckDir(int32_t SrcDirCluster, int depth, const std::string& Path) {
  const LogDriveRec& s = LogDrives[SrcDrive];
  const LogDriveRec& d = LogDrives[DstDrive];
  // A cluster marked bad does not read on a real disk: the chain is checked before any of
  // it is read, as far as the walks could follow it.
  if (SrcDirCluster != 0) {
    std::unordered_set<int32_t> own;
    uint32_t bad = FatBadCluster(s.FatType);
    int32_t C = SrcDirCluster;
    for (int32_t n = 0; n * SrcEntriesPerCluster < MaxDirSlots && C >= 2 && C <= s.MaxCluster &&
                        own.insert(C).second;
         n++) {
      uint32_t next = GetFatEntry(SrcDrive, C);
      if (next == bad) RefuseAt(Path, "has cluster " + std::to_string(C) + " marked bad");
      C = static_cast<int32_t>(next);
    }
  }
  // How far the walks will read: up to the first end entry.
  uint8_t e[DirEntrySize];
  int32_t live = 0, slots = 0;
  for (; slots < MaxDirSlots; slots++) {
    ReadDirEntry(SrcDrive, SrcDirCluster, static_cast<uint16_t>(slots), e);
    if (e[DeName] == NameEnd) break;
    if (IsLive(e)) live++;
  }
  if (live >= MaxDirSlots) RefuseAt(Path, "holds more than 65535 entries");
  // Every cluster of the chain that the walks reach belongs to this directory alone.
  if (SrcDirCluster != 0) {
    int32_t E = SrcEntriesPerCluster;
    int32_t reached = slots / E + 1;
    int32_t C = SrcDirCluster;
    for (int32_t n = 0; n < reached && C >= 2 && C <= s.MaxCluster; n++) {
      if (!DirClustersSeen.insert(C).second) RefuseAt(Path, "loops back on itself or an ancestor");
      C = static_cast<int32_t>(GetFatEntry(SrcDrive, C));
    }
  }
  if (depth == 0 && d.FatType != 32) {
    if (live > d.RootDirSecs * DirEntriesPerSector) {
      char msg[160];
      std::snprintf(msg, sizeof msg,
                    "Source root has %d entries; the destination's root area holds only %d.", live,
                    d.RootDirSecs * DirEntriesPerSector);
      Refuse(msg);
    }
  } else {
    int64_t clusters = (live + DstEntriesPerCluster - 1) / DstEntriesPerCluster;
    ClustersNeeded += clusters > 0 ? clusters : 1;
  }
  int32_t j = 0;
  for (int32_t i = 0; j < live && i < MaxDirSlots; i++) {
    ReadDirEntry(SrcDrive, SrcDirCluster, static_cast<uint16_t>(i), e);
    if (!IsLive(e)) continue;
    uint8_t kind = e[DeAttr] & (AttrDirectory | AttrVolume);
    // Entries with the label bit are carried with their first cluster unchanged; but for
    // long-name entries (whose cluster bytes hold name characters) a cluster there would
    // point into chains given to other files on the destination.
    if ((kind & AttrVolume) && e[DeAttr] != AttrLongName && FirstCluster(e) != 0)
      RefuseAt(JoinPath(Path, EntryName(e)),
               "of attributes " + HexByte(e[DeAttr]) + "h names cluster " +
                   std::to_string(FirstCluster(e)),
               "Source entry ");
    if (kind == 0) {
      FileBytesTotal += Get32(e + DeSize);
      ClustersNeeded +=
          (static_cast<int64_t>(Get32(e + DeSize)) + DstClusterBytes - 1) / DstClusterBytes;
    } else if (kind == AttrDirectory) {
      if (j < 2 && depth > 0) {
        // The walks take these two as "." and ".." without reading their names; anything
        // else there would lose a subtree.
        if (!IsDotName(e, j + 1)) RefuseAt(Path, "lacks its \".\" and \"..\" entries");
      } else {
        std::string sub = JoinPath(Path, EntryName(e));
        int32_t first = static_cast<int32_t>(FirstCluster(e));
        if (first < 2 || first > s.MaxCluster) {
          RefuseAt(sub, "starts outside the drive, at cluster " + std::to_string(FirstCluster(e)));
        }
        if (depth + 1 > MaxDirDepth) {
          char msg[120];
          std::snprintf(msg, sizeof msg, "Source tree is more than %d directories deep.",
                        MaxDirDepth);
          Refuse(msg);
        }
        CheckDir(first, depth + 1, sub);
      }
    }
    j++;
  }
}

}  // namespace

void CheckCopyIsPossible() {
  const LogDriveRec& d = LogDrives[DstDrive];
  DirClustersSeen.clear();
  ClustersNeeded = 0;
  FileBytesTotal = 0;
  int32_t errorsBefore = DiskErrorCount;
  std::string root(1, static_cast<char>('A' + SrcDrive));
  root += ':';
  CheckDir(SrcRootCluster, 0, root);
  DirClustersSeen.clear();
  if (DiskErrorCount != errorsBefore) Refuse("Cannot read the source drive's directories.");
  int64_t room = static_cast<int64_t>(d.MaxCluster) - 1;
  if (ClustersNeeded > room) {
    char msg[200];
    std::snprintf(msg, sizeof msg,
                  "Destination too small: needs %lld clusters of %d bytes, has %lld.",
                  static_cast<long long>(ClustersNeeded), DstClusterBytes,
                  static_cast<long long>(room > 0 ? room : 0));
    Refuse(msg);
  }
  uint32_t bad = FatBadCluster(d.FatType);
  for (int64_t c = 2; c < 2 + ClustersNeeded; c++) {
    if (GetFatEntry(DstDrive, static_cast<int32_t>(c)) == bad) {
      char msg[160];
      std::snprintf(msg, sizeof msg,
                    "Destination cluster %lld is marked bad and the copy would use it.",
                    static_cast<long long>(c));
      Refuse(msg);
    }
  }
  if (DiskErrorCount != errorsBefore) Refuse("Cannot read the destination drive's FAT.");
}
