// The map itself: the first FAT read into memory, then one walk over the directory tree
// that gives every cluster its owner's kind. Every walk is bounded: a chain stops where it
// loops, leaves the drive or runs into a free, bad or reserved cluster; the tree stops at a
// directory that starts in another directory's cluster (itself or an ancestor), and at
// MaxMapDepth.
#include <cstdio>
#include <new>

#include "clusmap/clusmap.h"
#include "disklib/access.h"
#include "disklib/dirnames.h"
#include "disklib/logdrives.h"
#include "format/ondisk.h"
#include "platform/biosdisk.h"

ClusterMapRec ClusterMap;

namespace {

// A cluster on the chain being walked, not yet given its final kind.
constexpr uint8_t KindWalking = 0x40;
// A directory's first cluster that is waiting on the walk's stack.
constexpr uint8_t QueuedFlag = 0x80;

// FAT sectors read at a time: a multiple of 3, so that a FAT12 stretch holds whole entries.
constexpr int32_t FatChunkSectors = 126;

std::vector<uint32_t> Fat;  // entries 0 to MaxCluster, FAT32 entries without their top 4 bits
uint32_t EndOfChain = 0;    // entries from here up end a chain
uint32_t FirstReserved = 0;
uint32_t BadValue = 0;

struct DirRec {
  int32_t First;   // first cluster; 0 for a fixed root area
  int32_t Parent;  // index in Dirs, -1 for the root
  int Depth;
  char Name[13];  // squeezed 8.3 name
};
std::vector<DirRec> Dirs;

std::string PathOf(int32_t dir) {
  std::string path;
  for (int32_t d = dir; d > 0; d = Dirs[static_cast<size_t>(d)].Parent)
    path = std::string("\\") + Dirs[static_cast<size_t>(d)].Name + path;
  return std::string(1, static_cast<char>('A' + ClusterMap.Drive)) + ":" + path;
}

void Problem(const std::string& what) {
  ClusterMap.ProblemCount++;
  if (ClusterMap.Problems.size() < MaxProblemLines) ClusterMap.Problems.push_back(what);
}

std::string Num(int64_t n) {
  return std::to_string(n);
}

// Follows the chain from `first`, claiming each cluster that no one owns yet, and
// returns those in chain order; the clusters it finds already owned become cross-linked.
// `runs` gets the number of runs of consecutive clusters of the whole chain.
std::vector<int32_t> WalkChain(int32_t first, const std::string& path, int64_t& runs) {
  std::vector<int32_t> claimed;
  runs = 0;
  const int32_t maxc = ClusterMap.MaxCluster;
  int64_t prev = -1;
  uint32_t c = static_cast<uint32_t>(first);
  // A chain that loops through clusters owned by another chain is caught by Brent's
  // cycle finding: the tortoise waits at powers of two while the chain moves on.
  uint32_t tortoise = c;
  int64_t power = 1, lambda = 0;
  for (;;) {
    if (c < 2 || c > static_cast<uint32_t>(maxc)) {
      Problem(path + ": the chain leaves the drive" +
              (prev < 0 ? ", it starts at cluster " : " after cluster " + Num(prev) + ", at ") +
              Num(c));
      break;
    }
    uint8_t& k = ClusterMap.Kind[c];
    uint8_t kind = k & ~QueuedFlag;
    if (kind == KindWalking) {
      Problem(path + ": the chain loops back to cluster " + Num(c));
      break;
    }
    if (kind == KindFree || kind == KindBad || kind == KindReserved) {
      Problem(path + ": the chain runs into a " +
              (kind == KindFree  ? std::string("free")
               : kind == KindBad ? std::string("bad")
                                 : std::string("reserved")) +
              " cluster, " + Num(c));
      break;
    }
    if (prev < 0 || c != prev + 1) runs++;
    if (kind == KindLost) {
      k = static_cast<uint8_t>((k & QueuedFlag) | KindWalking);
      claimed.push_back(static_cast<int32_t>(c));
    } else if (kind != KindCross) {
      k = static_cast<uint8_t>((k & QueuedFlag) | KindCross);
    }
    uint32_t next = Fat[c];
    if (next >= EndOfChain) break;
    prev = c;
    c = next;
    if (c == tortoise) {
      Problem(path + ": the chain loops back to cluster " + Num(c));
      break;
    }
    if (++lambda == power) {
      tortoise = c;
      power *= 2;
      lambda = 0;
    }
  }
  return claimed;
}

void SetKinds(const std::vector<int32_t>& clusters, uint8_t kind) {
  for (int32_t c : clusters) {
    uint8_t& k = ClusterMap.Kind[static_cast<size_t>(c)];
    k = static_cast<uint8_t>((k & QueuedFlag) | kind);
  }
}

// Reads `count` sectors from logical sector `sector`; a failure is a problem of `path`.
bool ReadSectors(int32_t sector, int32_t count, std::vector<uint8_t>& buf,
                 const std::string& path) {
  buf.assign(static_cast<size_t>(count) * BytesPerSector, 0);
  for (int32_t done = 0; done < count;) {
    int32_t n = count - done > 64 ? 64 : count - done;
    uint16_t r = ReadLogSectors(ClusterMap.Drive, Add32(sector, done), n,
                                buf.data() + static_cast<size_t>(done) * BytesPerSector);
    if (StatusOf(r) != 0) {
      char msg[64];
      std::snprintf(msg, sizeof msg, " (BIOS status %02Xh)", StatusOf(r));
      Problem(path + ": cannot read logical sector " + Num(Add32(sector, done)) + msg);
      ClusterMap.ReadErrors++;
      return false;
    }
    done += n;
  }
  return true;
}

// One file's chain: its clusters get their kind, the file its counts.
void MapFile(const uint8_t* e, const std::string& path) {
  ClusterMap.Files++;
  uint32_t first = static_cast<uint32_t>(Get16(e + DeClusterHigh)) << 16 | Get16(e + DeClusterLow);
  if (ClusterMap.FatType != 32) first &= 0xFFFF;
  if (first == 0) return;  // an empty file owns no cluster
  int64_t runs = 0;
  std::vector<int32_t> claimed =
      WalkChain(static_cast<int32_t>(first & Fat32EntryMask), path, runs);
  if (runs > 1) {
    ClusterMap.FragmentedFiles++;
    ClusterMap.Fragments += runs;
  }
  SetKinds(claimed, runs > 1 ? KindFragmented : KindFile);
}

// The entries of one directory, from the sectors in `buf`. Returns false at the end entry.
bool ReadEntries(const std::vector<uint8_t>& buf, int32_t dir, std::vector<int32_t>& stack) {
  // Dirs grows below: only a copy of the depth is safe to keep.
  const int depth = Dirs[static_cast<size_t>(dir)].Depth;
  for (size_t off = 0; off + DirEntrySize <= buf.size(); off += DirEntrySize) {
    const uint8_t* e = buf.data() + off;
    if (e[DeName] == NameEnd) return false;
    if (e[DeName] == NameDeleted) continue;
    uint8_t attr = e[DeAttr];
    // Long-name entries and the volume label own no clusters.
    if ((attr & AttrLongName) == AttrLongName || (attr & AttrVolume)) continue;
    std::string name = ShownEntryName(e);
    std::string path = PathOf(dir) + "\\" + name;
    if (!(attr & AttrDirectory)) {
      MapFile(e, path);
      continue;
    }
    if (IsDotEntry(e)) continue;
    ClusterMap.Directories++;
    uint32_t first =
        static_cast<uint32_t>(Get16(e + DeClusterHigh)) << 16 | Get16(e + DeClusterLow);
    if (ClusterMap.FatType != 32) first &= 0xFFFF;
    first &= Fat32EntryMask;
    if (first < 2 || first > static_cast<uint32_t>(ClusterMap.MaxCluster)) {
      Problem(path + ": the directory starts outside the drive, at cluster " + Num(first));
      continue;
    }
    uint8_t& k = ClusterMap.Kind[first];
    if ((k & QueuedFlag) || (k & ~QueuedFlag) == KindDirectory) {
      // An ancestor, itself, or a directory another entry names as well.
      Problem(path + ": the directory starts at cluster " + Num(first) +
              ", which already belongs to a directory (a loop in the tree); not followed");
      continue;
    }
    if (depth + 1 > MaxMapDepth) {
      Problem(path + ": the tree is more than " + Num(MaxMapDepth) +
              " directories deep; not followed");
      continue;
    }
    k |= QueuedFlag;
    DirRec sub{static_cast<int32_t>(first), dir, depth + 1, {}};
    std::snprintf(sub.Name, sizeof sub.Name, "%s", name.c_str());
    Dirs.push_back(sub);
    stack.push_back(static_cast<int32_t>(Dirs.size() - 1));
  }
  return true;
}

void MapDirectory(int32_t dir, std::vector<int32_t>& stack) {
  const LogDriveRec& d = LogDrives[ClusterMap.Drive];
  int32_t first = Dirs[static_cast<size_t>(dir)].First;
  std::string path = PathOf(dir);
  std::vector<uint8_t> buf;
  if (first == 0) {  // the fixed root area of FAT12 and FAT16
    if (d.RootDirSecs > 0 && ReadSectors(d.RootDirSec, d.RootDirSecs, buf, path))
      ReadEntries(buf, dir, stack);
    return;
  }
  ClusterMap.Kind[static_cast<size_t>(first)] &= ~QueuedFlag;
  int64_t runs = 0;
  std::vector<int32_t> claimed = WalkChain(first, path, runs);
  SetKinds(claimed, KindDirectory);
  // Entries are read from the clusters this directory owns alone.
  for (int32_t c : claimed) {
    int32_t sector = Add32(d.ClusterBase, Mul32(c, d.SecPerClus));
    if (!ReadSectors(sector, d.SecPerClus, buf, path)) continue;
    if (!ReadEntries(buf, dir, stack)) break;
  }
}

// Entries 0 to MaxCluster of the first FAT, read in stretches.
std::string LoadFat() {
  const LogDriveRec& d = LogDrives[ClusterMap.Drive];
  const int bits = FatEntryBits(d.FatType);
  size_t entries = static_cast<size_t>(ClusterMap.MaxCluster) + 1;
  Fat.assign(entries, 0);
  int64_t sectors =
      (static_cast<int64_t>(entries) * bits + 8 * BytesPerSector - 1) / (8 * BytesPerSector);
  std::vector<uint8_t> chunk(static_cast<size_t>(FatChunkSectors) * BytesPerSector);
  const uint32_t perChunk = static_cast<uint32_t>(FatChunkSectors * BytesPerSector * 8 / bits);
  size_t n = 0;
  for (int64_t s = 0; s < sectors; s += FatChunkSectors) {
    int32_t count =
        static_cast<int32_t>(sectors - s > FatChunkSectors ? FatChunkSectors : sectors - s);
    int32_t at = Add32(d.Fat1Sec, static_cast<int32_t>(s));
    for (int32_t done = 0; done < count;) {
      int32_t part = count - done > 63 ? 63 : count - done;
      uint16_t r = ReadLogSectors(ClusterMap.Drive, Add32(at, done), part,
                                  chunk.data() + static_cast<size_t>(done) * BytesPerSector);
      if (StatusOf(r) != 0) {
        ClusterMap.ReadErrors++;
        char msg[120];
        std::snprintf(msg, sizeof msg,
                      "Cannot read the FAT of drive %c: at logical sector %d (BIOS status %02Xh).",
                      'A' + ClusterMap.Drive, Add32(at, done), StatusOf(r));
        return msg;
      }
      done += part;
    }
    for (uint32_t i = 0; i < perChunk && n < entries; i++, n++) {
      uint32_t v = GetFatEntry(chunk.data(), d.FatType, i);
      Fat[n] = v & FatEntryMask(ClusterMap.FatType);
    }
  }
  return "";
}

}  // namespace

std::string BuildClusterMap(int16_t drive) {
  ClusterMap = ClusterMapRec{};
  Dirs.clear();
  ClusterMap.Drive = drive;
  const LogDriveRec& d = LogDrives[drive];
  ClusterMap.FatType = d.FatType;
  ClusterMap.ClusterBytes = d.SecPerClus * BytesPerSector;
  // The map covers the clusters that both the data area and the FAT can hold (the drive
  // table's caps keep MaxCluster within the FAT's size), and no cluster number a FAT32
  // entry cannot name.
  int64_t maxc = d.MaxCluster;
  int64_t fatEntries = FatEntriesIn(d.FatType, d.FatSecs > 0 ? d.FatSecs : 0);
  if (maxc > fatEntries - 1) maxc = fatEntries - 1;
  const uint32_t top = FatEntryMask(d.FatType);
  EndOfChain = top - 7;
  FirstReserved = top - 15;
  BadValue = FatBadCluster(d.FatType);
  if (maxc > static_cast<int64_t>(FirstReserved) - 1) maxc = FirstReserved - 1;
  ClusterMap.MaxCluster = maxc < 2 ? 0 : static_cast<int32_t>(maxc);
  if (ClusterMap.MaxCluster == 0) {
    Problem(std::string(1, static_cast<char>('A' + drive)) +
            ": the boot sector's layout leaves no clusters");
    return "";
  }

  try {
    ClusterMap.Kind.assign(static_cast<size_t>(ClusterMap.MaxCluster) + 1, KindReserved);
    std::string err = LoadFat();
    if (!err.empty()) return err;
  } catch (const std::bad_alloc&) {
    return "Not enough memory for the map of " + Num(ClusterMap.MaxCluster - 1) + " clusters.";
  }

  for (int32_t c = 2; c <= ClusterMap.MaxCluster; c++) {
    uint32_t v = Fat[static_cast<size_t>(c)];
    ClusterMap.Kind[static_cast<size_t>(c)] = v == 0                               ? KindFree
                                              : v == BadValue                      ? KindBad
                                              : v >= FirstReserved && v < BadValue ? KindReserved
                                                                                   : KindLost;
  }

  // The tree, depth first from the root.
  int32_t rootFirst = 0;
  if (d.FatType == 32) {
    std::vector<uint8_t> boot;
    Dirs.push_back({0, -1, 0, {}});
    if (ReadSectors(0, 1, boot, PathOf(0)))
      rootFirst = static_cast<int32_t>(Get32(boot.data() + BsRootCluster) & Fat32EntryMask);
    Dirs[0].First = rootFirst;
    if (rootFirst < 2 || rootFirst > ClusterMap.MaxCluster) {
      Problem(PathOf(0) + ": the root directory starts outside the drive, at cluster " +
              Num(rootFirst));
      Dirs.clear();
    }
  } else {
    Dirs.push_back({0, -1, 0, {}});
  }
  std::vector<int32_t> stack;
  if (!Dirs.empty()) stack.push_back(0);
  while (!stack.empty()) {
    int32_t dir = stack.back();
    stack.pop_back();
    MapDirectory(dir, stack);
  }
  Fat.clear();
  Fat.shrink_to_fit();

  // Counts, the used span and the largest free run.
  int64_t run = 0;
  for (int32_t c = 2; c <= ClusterMap.MaxCluster; c++) {
    uint8_t k = ClusterMap.Kind[static_cast<size_t>(c)];
    ClusterMap.Count[k]++;
    if (k == KindFree) {
      if (++run > ClusterMap.LargestFreeRun) {
        ClusterMap.LargestFreeRun = run;
        ClusterMap.LargestFreeStart = c - static_cast<int32_t>(run) + 1;
      }
      continue;
    }
    run = 0;
    if (k == KindBad || k == KindReserved) continue;
    ClusterMap.UsedClusters++;
    if (ClusterMap.FirstUsed == 0) ClusterMap.FirstUsed = c;
    ClusterMap.LastUsed = c;
  }
  return "";
}
