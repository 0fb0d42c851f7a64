// The first walk: the source's directory tree rebuilt on the destination, each directory
// in a new cleared chain of consecutive clusters, its live entries copied in order. Also
// the status line and the small entry helpers both walks share.
#include <cstring>

#include "disklib/access.h"
#include "disklib/logdrives.h"
#include "filetwin/filetwin.h"
#include "format/ondisk.h"
#include "platform/console.h"

int16_t Depth = 0;

std::string ShortenPath(const std::string& S) {
  if (S.size() < 80) return S;
  return S.substr(0, 38) + "..." + S.substr(S.size() - 38);
}

std::string SqueezeName(const std::string& S) {
  std::string r;
  for (char c : S)
    if (c != ' ') r += c;
  if (!r.empty() && r.back() == '.') r.pop_back();
  return r;
}

std::string EntryName(const uint8_t* Entry) {
  std::string s = "\\";
  s.append(reinterpret_cast<const char*>(Entry + DeName), 8);
  s += '.';
  s.append(reinterpret_cast<const char*>(Entry + DeExt), 3);
  return SqueezeName(s.substr(0, 15));
}

std::string JoinPath(const std::string& Path, const std::string& Name) {
  std::string s = Path + Name;
  if (s.size() > MaxPathLength) s.resize(MaxPathLength);
  return s;
}

void ShowStatus(const std::string& Path) {
  ConDeleteLine();
  ConGotoXY(1, ConWhereY());
  ConWrite(ShortenPath(Path));
}

void ClearStatus() {
  ConDeleteLine();
  ConGotoXY(1, ConWhereY());
}

bool IsLive(const uint8_t* Entry) {
  return Entry[DeName] != NameEnd && Entry[DeName] != NameDeleted;
}

uint32_t FirstCluster(const uint8_t* Entry) {
  return static_cast<uint32_t>(Get16(Entry + DeClusterHigh)) << 16 | Get16(Entry + DeClusterLow);
}

void SetFirstCluster(uint8_t* Entry, uint32_t Cluster) {
  Put16(Entry + DeClusterHigh, static_cast<uint16_t>(Cluster >> 16));
  Put16(Entry + DeClusterLow, static_cast<uint16_t>(Cluster));
}

int32_t CountLiveEntries(int16_t Drive, int32_t DirCluster) {
  uint8_t e[DirEntrySize];
  int32_t count = 0;
  for (int32_t i = 0; i < MaxDirSlots; i++) {
    ReadDirEntry(Drive, DirCluster, static_cast<uint16_t>(i), e);
    if (e[DeName] == NameEnd) break;
    if (IsLive(e)) count++;
  }
  return count;
}

int32_t CreateDirStructures(int32_t SrcDirCluster, int32_t ParentCluster, const std::string& Path) {
  ShowStatus(Path);
  int32_t Count = CountLiveEntries(SrcDrive, SrcDirCluster);
  int32_t NewDir = 0;
  if (Depth > 0 || LogDrives[DstDrive].FatType == 32) {
    // An empty directory still gets one cluster, and it is cleared like any other, so that
    // it reads empty whatever the destination held there.
    int32_t clusters = (Count + DstEntriesPerCluster - 1) / DstEntriesPerCluster;
    NewDir = AllocChain(clusters > 0 ? clusters : 1, true);
  } else {
    // The fixed root area is cleared first: slots after the copied entries read empty.
    const LogDriveRec& d = LogDrives[DstDrive];
    for (int32_t k = 0; k < d.RootDirSecs; k += BufSectors) {
      int32_t n = d.RootDirSecs - k < BufSectors ? d.RootDirSecs - k : BufSectors;
      CheckTransfer(WriteLogSectors(DstDrive, d.RootDirSec + k, n, ZeroBuf), "Clearing root sector",
                    DstDrive, d.RootDirSec + k);
    }
  }
  uint8_t entry[DirEntrySize];
  int32_t i = 0, j = 0;
  while (j < Count && i < MaxDirSlots) {
    ReadDirEntry(SrcDrive, SrcDirCluster, static_cast<uint16_t>(i), entry);
    if (!IsLive(entry)) {
      i++;
      continue;
    }
    uint8_t kind = entry[DeAttr] & (AttrDirectory | AttrVolume);
    if (kind == 0) {
      SetFirstCluster(entry, 0);
    } else if (kind == AttrDirectory) {
      if (j < 2 && Depth > 0) {
        if (j == 0)
          SetFirstCluster(entry, static_cast<uint32_t>(NewDir));
        else
          SetFirstCluster(entry, Depth > 1 ? static_cast<uint32_t>(ParentCluster) : 0);
      } else {
        Depth++;
        int32_t Sub = CreateDirStructures(static_cast<int32_t>(FirstCluster(entry)), NewDir,
                                          JoinPath(Path, EntryName(entry)));
        Depth--;
        SetFirstCluster(entry, static_cast<uint32_t>(Sub));
      }
    }
    WriteDirEntry(DstDrive, NewDir, static_cast<uint16_t>(j), entry);
    j++;
    i++;
  }
  return NewDir;
}
