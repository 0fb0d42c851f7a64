// The second walk: every file's data copied into a new consecutive destination chain
// through the 32768-byte transfer buffer, and its destination entry given that chain.
#include <cstdio>
#include <cstring>

#include "disklib/access.h"
#include "disklib/logdrives.h"
#include "filetwin/filetwin.h"
#include "format/ondisk.h"
#include "platform/console.h"
#include "platform/progress.h"

std::vector<uint64_t> SrcClusterSeen;
std::vector<int32_t> FileClusters;
int64_t BytesCopied = 0;

namespace {

bool Seen(int32_t c) {
  return SrcClusterSeen[static_cast<size_t>(c) / 64] >> (c % 64) & 1;
}

void MarkSeen(int32_t c, bool on) {
  uint64_t bit = uint64_t{1} << (c % 64);
  if (on)
    SrcClusterSeen[static_cast<size_t>(c) / 64] |= bit;
  else
    SrcClusterSeen[static_cast<size_t>(c) / 64] &= ~bit;
}

// One line: what broke and where, then the file, shortened from the left to fit.
void ReportBrokenChain(const std::string& Name, int32_t done, int32_t needed, bool loops) {
  char head[100];
  std::snprintf(head, sizeof head,
                "Error! Chain %s at cluster %d of %d, rest zeroed: ", loops ? "loops" : "breaks",
                done + 1, needed);
  size_t room = std::strlen(head) < 76 ? 79 - std::strlen(head) : 3;
  std::string name = Name;
  if (name.size() > room) name.replace(0, name.size() - (room - 3), "...");
  if (ConWhereX() > 1) ConNewLine();
  std::string line = "\a";  // the bell takes no cell
  ConWriteLine(line.append(head).append(name));
  DiskErrorCount++;
}

// The destination entry at a source directory's slot is that directory's copy: same name,
// a directory, and a first cluster on the destination.
bool KnownDstDir(const uint8_t* Src, const uint8_t* Dst) {
  uint32_t c = FirstCluster(Dst);
  return std::memcmp(Src + DeName, Dst + DeName, 11) == 0 && (Dst[DeAttr] & AttrDirectory) &&
         c >= 2 && c <= static_cast<uint32_t>(LogDrives[DstDrive].MaxCluster);
}

void ReportLostDir(const std::string& Name) {
  const char head[] = "Error! Destination directory unknown, not copied: ";
  size_t room = 79 - (sizeof head - 1);
  std::string name = Name;
  if (name.size() > room) name.replace(0, name.size() - (room - 3), "...");
  if (ConWhereX() > 1) ConNewLine();
  ConWriteLine(std::string("\a") + head + name);
  DiskErrorCount++;
}

}  // namespace

int32_t CopyFileData(int32_t SrcFirst, uint32_t Size, const std::string& Name) {
  const LogDriveRec& s = LogDrives[SrcDrive];
  int32_t SrcLeft =
      static_cast<int32_t>((static_cast<int64_t>(Size) + SrcClusterBytes - 1) / SrcClusterBytes);
  int32_t DstLeft =
      static_cast<int32_t>((static_cast<int64_t>(Size) + DstClusterBytes - 1) / DstClusterBytes);
  int32_t needed = SrcLeft;
  int32_t First = AllocChain(DstLeft, false);
  int32_t C = SrcFirst;
  int32_t D = First;
  bool broken = false;
  FileClusters.clear();
  while (SrcLeft > 0) {
    int32_t N = SrcClustersPerBuf < SrcLeft ? SrcClustersPerBuf : SrcLeft;
    for (int32_t k = 0; k < N; k++) {
      uint8_t* at = XferBuf + k * SrcClusterBytes;
      // The chain must name a data cluster of the source not yet read for this file and
      // not marked bad (such a cluster does not read on a real disk); from the first link
      // that does not, the copy holds zeros.
      uint32_t next = 0;
      bool inVolume = C >= 2 && C <= s.MaxCluster;
      if (!broken && inVolume && !Seen(C)) next = GetFatEntry(SrcDrive, C);
      if (!broken && (!inVolume || Seen(C) || next == FatBadCluster(s.FatType))) {
        ReportBrokenChain(Name, static_cast<int32_t>(FileClusters.size()), needed,
                          inVolume && Seen(C));
        broken = true;
      }
      if (broken) {
        std::memset(at, 0, SrcClusterBytes);
        continue;
      }
      MarkSeen(C, true);
      FileClusters.push_back(C);
      if (!CheckClusters(ReadClusters(SrcDrive, C, 1, at), "Reading", SrcDrive, C))
        std::memset(at, 0, SrcClusterBytes);  // no other file's bytes in this one
      C = static_cast<int32_t>(next);
    }
    int32_t M = DstClustersPerBuf < DstLeft ? DstClustersPerBuf : DstLeft;
    CheckClusters(WriteClusters(DstDrive, D, M, XferBuf), "Writing", DstDrive, D);
    int64_t pass = static_cast<int64_t>(N) * SrcClusterBytes;
    int64_t left =
        static_cast<int64_t>(Size) - (static_cast<int64_t>(needed) - SrcLeft) * SrcClusterBytes;
    BytesCopied += pass < left ? pass : left;
    ProgressAt(BytesCopied, BytesCopied);
    D += M;
    SrcLeft -= N;
    DstLeft -= M;
  }
  for (int32_t c : FileClusters) MarkSeen(c, false);
  return First;
}

void CopyFiles(int32_t SrcDirCluster, int32_t DstDirCluster, const std::string& Path) {
  ShowStatus(Path);
  int32_t Count = CountLiveEntries(SrcDrive, SrcDirCluster);
  uint8_t entry[DirEntrySize];
  uint8_t D[DirEntrySize];
  int32_t i = 0, j = 0;
  while (j < Count && i < MaxDirSlots) {
    ReadDirEntry(SrcDrive, SrcDirCluster, static_cast<uint16_t>(i), entry);
    if (!IsLive(entry)) {
      i++;
      continue;
    }
    uint8_t kind = entry[DeAttr] & (AttrDirectory | AttrVolume);
    // The size field is unsigned: files of 2 GiB and more are copied too.
    uint32_t size = Get32(entry + DeSize);
    if (kind == 0 && size > 0) {
      std::string name = JoinPath(Path, EntryName(entry));
      ShowStatus(name);
      std::memcpy(D, entry, DirEntrySize);
      int32_t First = CopyFileData(static_cast<int32_t>(FirstCluster(entry)), size, name);
      SetFirstCluster(D, static_cast<uint32_t>(First));
      WriteDirEntry(DstDrive, DstDirCluster, static_cast<uint16_t>(j), D);
    } else if (kind == AttrDirectory && (j > 1 || Depth == 0)) {
      std::string name = JoinPath(Path, EntryName(entry));
      ReadDirEntry(DstDrive, DstDirCluster, static_cast<uint16_t>(j), D);
      // The entry read back names the new directory; one that could not be read would
      // name cluster 0, the fixed root of a FAT16 destination.
      if (KnownDstDir(entry, D)) {
        Depth++;
        CopyFiles(static_cast<int32_t>(FirstCluster(entry)), static_cast<int32_t>(FirstCluster(D)),
                  name);
        Depth--;
      } else {
        ReportLostDir(name);
      }
    }
    j++;
    i++;
  }
}
