// A FAT16 directory entry keeps bytes 20-21 for other uses (an extended-attribute handle,
// for one); a FAT32 reader takes them as the high word of the entry's first cluster. The
// copy carries directory clusters byte for byte, so before a FAT16 to FAT32 copy every
// directory of the source is read, and a source whose entries have those bytes set is
// refused: on the destination such an entry would point into other clusters.
#include <string>
#include <vector>

#include "clustwin/clustwin.h"
#include "copyfront/copyfront.h"
#include "disklib/access.h"
#include "disklib/dirnames.h"
#include "disklib/logdrives.h"
#include "format/ondisk.h"
#include "platform/biosdisk.h"

namespace {

struct Dir {
  uint32_t Cluster;  // 0: the fixed root
  std::string Path;
};

class SourceWalk {
 public:
  SourceWalk()
      : Src(LogDrives[SrcDrive]),
        Fat(SrcDrive, Src.Fat1Sec),
        Seen(static_cast<size_t>(Src.MaxCluster) + 1, false) {}

  void Run() {
    Todo.push_back({0, ""});
    while (!Todo.empty()) {
      Dir d = Todo.back();
      Todo.pop_back();
      if (d.Cluster == 0) {
        for (int32_t k = 0; k < Src.RootDirSecs; k++)
          if (!Sector(Src.RootDirSec + k, d.Path)) break;
        continue;
      }
      // Each cluster is read once, whatever chains or entries lead to it again.
      for (uint32_t c = d.Cluster; InVolume(c) && !Seen[c]; c = Next(c)) {
        Seen[c] = true;
        bool more = true;
        for (int32_t k = 0; k < Src.SecPerClus && more; k++)
          more = Sector(Src.ClusterBase + static_cast<int32_t>(c) * Src.SecPerClus + k, d.Path);
        if (!more) break;
      }
    }
  }

 private:
  bool InVolume(uint32_t c) const { return c >= 2 && c <= static_cast<uint32_t>(Src.MaxCluster); }

  uint32_t Next(uint32_t c) {
    if (Fat.Load(c) != 0)
      Refuse("Cannot read the source's FAT at sector " + std::to_string(Fat.Sector()) + ".");
    return Fat.Entry(c);
  }

  // The entries of one directory sector; false at the directory's end mark.
  bool Sector(int32_t s, const std::string& path) {
    uint8_t b[BytesPerSector];
    if (StatusOf(ReadLogSectors(SrcDrive, s, 1, b)) != 0)
      Refuse("Cannot read the source's directory at sector " + std::to_string(s) + ".");
    for (int i = 0; i < DirEntriesPerSector; i++) {
      const uint8_t* e = b + i * DirEntrySize;
      if (e[DeName] == NameEnd) return false;
      if (e[DeName] == NameDeleted || (e[DeAttr] & AttrLongNameMask) == AttrLongName) continue;
      std::string name = path + "\\" + ShownEntryName(e);
      if (uint16_t high = Get16(e + DeClusterHigh); high != 0)
        Refuse("Source entry " + name + ": bytes 20-21 (" + HexWord(high) +
               "h) would be a cluster on FAT32.");
      if ((e[DeAttr] & AttrDirectory) && !IsDotEntry(e) && !(e[DeAttr] & AttrVolume))
        Todo.push_back({Get16(e + DeClusterLow), name});
    }
    return true;
  }

  static std::string HexWord(uint16_t v) {
    return HexByte(static_cast<uint8_t>(v >> 8)) + HexByte(static_cast<uint8_t>(v));
  }

  const LogDriveRec& Src;
  FatReader Fat;
  std::vector<bool> Seen;
  std::vector<Dir> Todo;
};

}  // namespace

void CheckSourceEntriesForFat32() {
  SourceWalk().Run();
}
