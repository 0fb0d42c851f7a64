#include "fuzz/copier_harness.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "copyfront/copyfront.h"
#include "disklib/logdrives.h"
#include "disklib/physdrives.h"
#include "format/ondisk.h"
#include "platform/biosdisk.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/xms.h"

namespace {

using Sector = std::array<uint8_t, BytesPerSector>;

constexpr size_t HeaderBytes = 9;
constexpr size_t RecordBytes = 4 + BytesPerSector;
constexpr uint32_t PartStart = 63;
// Bounds that keep one run short: the source partition, and the sectors after the last
// partition (a write there is outside every volume).
constexpr uint32_t MaxSourceSectors = 1u << 21;
constexpr uint32_t DiskTail = 64;
constexpr int MaxKeys = 40;
constexpr int MaxWalkDepth = 64;

bool AllZero(const uint8_t* p) {
  static const Sector zero{};
  return std::memcmp(p, zero.data(), BytesPerSector) == 0;
}

// A disk of zeros with a few sectors set. Writes land in an overlay, so the disk's first
// state stays at hand, and a write outside the sectors the run may write is recorded as a
// violation instead of being made.
struct SparseDisk {
  uint32_t Size = 0;
  std::unordered_map<uint32_t, Sector> Base;
  std::unordered_map<uint32_t, Sector> Written;
  std::vector<std::pair<uint32_t, uint32_t>> Writable;  // [first, end)
  std::vector<uint32_t> Violations;
  uint32_t Writes = 0;

  const uint8_t* At(uint32_t lba, bool after) const {
    static const Sector zero{};
    if (after) {
      auto w = Written.find(lba);
      if (w != Written.end()) return w->second.data();
    }
    auto b = Base.find(lba);
    return b != Base.end() ? b->second.data() : zero.data();
  }
  void Set(uint32_t lba, const uint8_t* p) {
    if (AllZero(p))
      Base.erase(lba);
    else
      std::memcpy(Base[lba].data(), p, BytesPerSector);
  }
  uint8_t* Edit(uint32_t lba) { return Base[lba].data(); }
  bool MayWrite(uint32_t lba) const {
    for (auto& r : Writable)
      if (lba >= r.first && lba < r.second) return true;
    return false;
  }
};

// What the emulated BIOS sees of a SparseDisk that the harness keeps.
struct SparseDevice : SectorDevice {
  explicit SparseDevice(SparseDisk& d) : Disk(d) {}
  uint32_t Sectors() const override { return Disk.Size; }
  uint32_t Read(uint32_t lba, uint32_t count, uint8_t* buf) override {
    for (uint32_t i = 0; i < count; i++)
      std::memcpy(buf + static_cast<size_t>(i) * BytesPerSector, Disk.At(lba + i, true),
                  BytesPerSector);
    return count;
  }
  uint32_t Write(uint32_t lba, uint32_t count, const uint8_t* buf) override {
    for (uint32_t i = 0; i < count; i++) {
      const uint8_t* p = buf + static_cast<size_t>(i) * BytesPerSector;
      Disk.Writes++;
      if (!Disk.MayWrite(lba + i)) {
        if (Disk.Violations.size() < 16) Disk.Violations.push_back(lba + i);
        continue;
      }
      if (AllZero(p) && !Disk.Base.count(lba + i))
        Disk.Written.erase(lba + i);
      else
        std::memcpy(Disk.Written[lba + i].data(), p, BytesPerSector);
    }
    return count;
  }
  SparseDisk& Disk;
};

struct ProgramEnded {
  int Code;
};
[[noreturn]] void ThrowEnd(int code) {
  throw ProgramEnded{code};
}

[[noreturn]] void Broken(const std::string& what) {
  std::fprintf(stderr, "copier fuzz: %s\n", what.c_str());
  std::abort();
}

// The answers: the two drives, the confirmation, then each question by its prompt.
struct ScriptedKeys : KeySource {
  uint8_t Flags = 0;
  int Given = 0;
  bool Waiting() override { return false; }
  int Read() override {
    static const int selection[] = {'C', KeyEnter, 'D', KeyEnter};
    if (Given >= MaxKeys) return -1;
    int n = Given++;
    if (n < 4) return selection[n];
    std::string row = ConRowText(ConWhereY());
    auto asked = [&](const char* prompt) { return row.find(prompt) != std::string::npos; };
    auto answer = [&](int bit) { return (Flags >> bit & 1) ? 'Y' : 'N'; };
    if (asked("Press \"Y\" now")) return 'Y';
    if (asked("Transfer partition sector code?")) return answer(0);
    if (asked("Transfer boot sector code?")) return answer(1);
    if (asked("Transfer unused clusters?")) return answer(2);
    if (asked("Clear out excess clusters")) return answer(3);
    return 'N';
  }
};

void SetPartitionEntry(uint8_t* mbr, int j, uint8_t type, uint32_t start, uint32_t count) {
  uint8_t* e = mbr + PartTableOffset + j * PartEntrySize;
  auto chs = [](uint32_t lba, uint8_t* at) {
    uint32_t c = lba / (255 * 63), r = lba % (255 * 63);
    if (c > 1023) c = 1023;
    at[0] = static_cast<uint8_t>(r / 63);
    at[1] = static_cast<uint8_t>((r % 63 + 1) | ((c >> 2) & ChsCylHighMask));
    at[2] = static_cast<uint8_t>(c);
  };
  chs(start, e + PeStartHead);
  e[PeType] = type;
  chs(start + count - 1, e + PeEndHead);
  Put32(e + PeRelStart, start);
  Put32(e + PeSectors, count);
  mbr[BootSignatureOffset] = BootSignature0;
  mbr[BootSignatureOffset + 1] = BootSignature1;
}

struct DestPlan {
  int Fat;  // 12, 16, 32
  int Spc;
  uint32_t Clusters;
};

uint32_t Ceil(uint32_t a, uint32_t b) {
  return (a + b - 1) / b;
}

// The sectors an empty volume of this plan takes, as a formatter lays it out.
uint32_t PlanSectors(const DestPlan& p, uint32_t& reserved, uint32_t& fatSecs, uint32_t& rootSecs) {
  reserved = p.Fat == 32 ? 32 : 1;
  rootSecs = p.Fat == 32 ? 0 : 32;
  uint32_t entryBits = p.Fat == 12 ? 12 : p.Fat == 16 ? 16 : 32;
  fatSecs = Ceil(Ceil((p.Clusters + 2) * entryBits, 8), BytesPerSector);
  return reserved + 2 * fatSecs + rootSecs + p.Clusters * static_cast<uint32_t>(p.Spc);
}

// An empty FAT volume at `start` of `disk`, with a label and a serial of its own.
void Format(SparseDisk& disk, uint32_t start, const DestPlan& p) {
  uint32_t reserved, fatSecs, rootSecs;
  uint32_t total = PlanSectors(p, reserved, fatSecs, rootSecs);
  uint8_t* b = disk.Edit(start);
  static const uint8_t jump[] = {0xEB, 0x58, 0x90};
  std::memcpy(b, jump, 3);
  std::memcpy(b + 3, "FUZZDEST", 8);
  Put16(b + BsBytesPerSector, BytesPerSector);
  b[BsSecPerClus] = static_cast<uint8_t>(p.Spc);
  Put16(b + BsReserved, static_cast<uint16_t>(reserved));
  b[BsNumFats] = 2;
  Put16(b + BsRootEntries, static_cast<uint16_t>(rootSecs * DirEntriesPerSector));
  b[BsMedia] = 0xF8;
  Put16(b + 0x18, 63);
  Put16(b + 0x1A, 255);
  Put32(b + BsHiddenSecs, start);
  if (p.Fat != 32 && total < 65536)
    Put16(b + BsTotalSmall, static_cast<uint16_t>(total));
  else
    Put32(b + BsTotalLarge, total);
  uint8_t* ext;  // the extended parameter block: drive, signature, serial, label, type
  if (p.Fat == 32) {
    Put32(b + BsFatSecs32, fatSecs);
    Put32(b + BsRootCluster, 2);
    Put16(b + BsFsInfoSec, 1);
    Put16(b + BsBackupBootSec, 6);
    ext = b + 0x40;
    std::memcpy(b + BsFsType32, "FAT32   ", 8);
  } else {
    Put16(b + BsFatSecs16, static_cast<uint16_t>(fatSecs));
    ext = b + 0x24;
    std::memcpy(b + BsFsType16, p.Fat == 12 ? "FAT12   " : "FAT16   ", 8);
  }
  ext[0] = 0x80;
  ext[2] = 0x29;
  Put32(ext + 3, 0xD5770000u + static_cast<uint32_t>(p.Fat));
  std::memcpy(ext + 7, "FUZZ DEST  ", 11);
  b[BootSignatureOffset] = BootSignature0;
  b[BootSignatureOffset + 1] = BootSignature1;
  if (p.Fat == 32) {
    uint8_t* f = disk.Edit(start + 1);
    Put32(f + FsiLeadSig, FsiLeadValue);
    Put32(f + FsiStructSig, FsiStructValue);
    Put32(f + FsiFreeCount, p.Clusters - 1);
    Put32(f + FsiNextFree, 3);
    Put32(f + FsiTrailSig, FsiTrailValue);
    Sector boot, info;
    std::memcpy(boot.data(), b, BytesPerSector);
    std::memcpy(info.data(), f, BytesPerSector);
    disk.Set(start + 6, boot.data());
    disk.Set(start + 7, info.data());
  }
  for (uint32_t k = 0; k < 2; k++) {
    uint8_t* fat = disk.Edit(start + reserved + k * fatSecs);
    if (p.Fat == 12) {
      fat[0] = 0xF8, fat[1] = 0xFF, fat[2] = 0xFF;
    } else if (p.Fat == 16) {
      Put16(fat, 0xFFF8), Put16(fat + 2, 0xFFFF);
    } else {
      Put32(fat, 0x0FFFFFF8), Put32(fat + 4, 0x0FFFFFFF), Put32(fat + 8, 0x0FFFFFFF);
    }
  }
}

// A volume as a FAT reader sees it, and the clusters its directory entries claim. `Shared`
// is set when a cluster is claimed twice (two chains meet, or a chain loops). A source is
// clean when neither that nor `Damaged` is set.
struct Walk {
  const SparseDisk* Disk = nullptr;
  bool After = false;
  uint32_t Start = 0;
  int Fat = 0;
  int32_t Spc = 0, FatSec = 0, RootSec = 0, RootSecs = 0, ClusterBase = 0, MaxCluster = 0;
  bool SkipLabels = false;  // the volume label entry carries what it carried: not claimed
  // The highest cluster a chain may claim: CLUSTWIN carries cluster numbers as they are, so
  // on a larger destination a source's link past its own end is no claim either.
  int32_t Limit = 0;
  std::vector<uint8_t> Claimed;
  bool Shared = false;
  bool Damaged = false;  // an entry names a cluster outside the data area
  std::string Where;
  // Each file whose chain is whole (as long as its size needs, ending in an end mark, shared
  // with nothing) by its path; a path met twice is left out.
  struct File {
    std::vector<uint32_t> Chain;
    uint32_t Size;
  };
  std::map<std::string, File> Files;
  std::set<std::string> Twice;

  const uint8_t* Sec(int64_t rel) const {
    if (rel < 0 || rel > 0xFFFFFFFFll - Start) return Disk->At(0xFFFFFFFFu, false);
    return Disk->At(Start + static_cast<uint32_t>(rel), After);
  }
  uint32_t Entry(uint32_t c) const {
    if (Fat == 12) {
      uint32_t at = c * 3 / 2;
      uint8_t lo = Sec(int64_t{FatSec} + at / BytesPerSector)[at % BytesPerSector];
      uint8_t hi = Sec(int64_t{FatSec} + (at + 1) / BytesPerSector)[(at + 1) % BytesPerSector];
      uint32_t v = lo | hi << 8;
      return c & 1 ? v >> 4 : v & 0xFFF;
    }
    int per = Fat == 16 ? 256 : 128;
    const uint8_t* s = Sec(int64_t{FatSec} + c / per);
    return Fat == 16 ? Get16(s + (c % per) * 2) : Get32(s + (c % per) * 4) & 0x0FFFFFFF;
  }
  bool Data(uint32_t c) const { return c >= 2 && c <= static_cast<uint32_t>(Limit); }
  // The chain from `first`, claimed cluster by cluster; its clusters in order.
  std::vector<uint32_t> Claim(uint32_t first, const std::string& who) {
    std::vector<uint32_t> chain;
    for (uint32_t c = first; Data(c); c = Entry(c)) {
      if (Claimed[c]) {
        if (!Shared) Where = who + " at cluster " + std::to_string(c);
        Shared = true;
        break;
      }
      Claimed[c] = 1;
      chain.push_back(c);
    }
    return chain;
  }
  // `whole`: the directory and every one above it have whole chains; only then are its
  // files taken as whole (a copier may leave a directory whose FAT calls it free).
  void Directory(const std::vector<int64_t>& sectors, int depth, const std::string& path,
                 bool whole) {
    for (int64_t s : sectors) {
      const uint8_t* p = Sec(s);
      for (int e = 0; e < DirEntriesPerSector; e++) {
        const uint8_t* d = p + e * DirEntrySize;
        if (d[DeName] == NameEnd) return;
        uint8_t attr = d[DeAttr];
        if (d[DeName] == NameDeleted || attr == AttrLongName || d[DeName] == '.') continue;
        if (SkipLabels && attr == AttrVolume) continue;
        uint32_t first = Get16(d + DeClusterLow);
        if (Fat == 32) first |= static_cast<uint32_t>(Get16(d + DeClusterHigh)) << 16;
        std::string name = path + "/" + std::string(reinterpret_cast<const char*>(d), 11);
        // A link out of the volume may become a link into it on a destination that reads
        // it otherwise (FAT16 ignores the high word, a larger volume has the cluster).
        if (first != 0 && !Data(first)) Damaged = true;
        // On FAT16 these bytes are no part of the cluster number (OS/2 keeps its extended
        // attribute handle there), but CLUSTWIN carries them into a FAT32 destination, where
        // they are: an open finding, kept out of the checks.
        if (Fat != 32 && Get16(d + DeClusterHigh) != 0) Damaged = true;
        bool sharedBefore = Shared;
        auto chain = Claim(first, name);
        bool shared = Shared != sharedBefore;
        bool wholeChain = !shared && !chain.empty() && EndMark(Entry(chain.back()));
        if ((attr & AttrDirectory) && !(attr & AttrVolume) && depth < MaxWalkDepth)
          Directory(ClusterSectors(chain), depth + 1, name, whole && wholeChain);
        if (whole && !(attr & (AttrDirectory | AttrVolume)))
          AddFile(name, chain, Get32(d + DeSize), first, shared);
      }
    }
  }
  bool EndMark(uint32_t e) const {
    return e >= (Fat == 12 ? 0xFF8u : Fat == 16 ? 0xFFF8u : 0x0FFFFFF8u);
  }
  void AddFile(const std::string& name, const std::vector<uint32_t>& chain, uint32_t size,
               uint32_t first, bool shared) {
    if (Files.count(name) || Twice.count(name)) {
      Files.erase(name);
      Twice.insert(name);
      return;
    }
    uint64_t bytes = static_cast<uint64_t>(Spc) * BytesPerSector;
    uint64_t need = (size + bytes - 1) / bytes;
    bool whole =
        size == 0 ? first == 0 : !shared && chain.size() == need && EndMark(Entry(chain.back()));
    if (whole) Files[name] = File{chain, size};
  }
  // The file's bytes as its chain holds them.
  std::string Contents(const File& f) const {
    std::string out;
    for (int64_t s : ClusterSectors(f.Chain)) {
      if (out.size() >= f.Size) break;
      out.append(reinterpret_cast<const char*>(Sec(s)), BytesPerSector);
    }
    out.resize(f.Size);
    return out;
  }
  std::vector<int64_t> ClusterSectors(const std::vector<uint32_t>& chain) const {
    std::vector<int64_t> out;
    for (uint32_t c : chain)
      for (int32_t k = 0; k < Spc; k++) out.push_back(int64_t{ClusterBase} + int64_t{c} * Spc + k);
    return out;
  }
  void Run(uint32_t rootCluster) {
    Claimed.assign(static_cast<size_t>(MaxCluster) + 1, 0);
    std::vector<int64_t> root;
    bool whole = true;
    if (Fat == 32) {
      // The root's own chain may lie past the limit (CLUSTWIN moves a FAT16 root there).
      int32_t limit = Limit;
      Limit = MaxCluster;
      auto chain = Claim(rootCluster, "the root");
      Limit = limit;
      whole = !chain.empty() && EndMark(Entry(chain.back()));
      root = ClusterSectors(chain);
    } else {
      for (int32_t k = 0; k < RootSecs; k++) root.push_back(int64_t{RootSec} + k);
    }
    Directory(root, 0, "", whole);
  }
};

// The walk over a drive as the drive table describes it.
Walk WalkOf(const SparseDisk& disk, bool after, const LogDriveRec& d, bool skipLabels) {
  Walk w;
  w.Disk = &disk;
  w.After = after;
  w.Start = static_cast<uint32_t>(d.StartSector);
  w.Fat = d.FatType;
  w.Spc = d.SecPerClus;
  w.FatSec = d.Fat1Sec;
  w.RootSec = d.RootDirSec;
  w.RootSecs = d.RootDirSecs;
  w.ClusterBase = d.ClusterBase;
  w.MaxCluster = d.MaxCluster;
  w.SkipLabels = skipLabels;
  w.Limit = d.MaxCluster;
  return w;
}

bool WalkableLayout(const LogDriveRec& d) {
  return (d.FatType == 16 || d.FatType == 32) && d.SecPerClus > 0 && d.MaxCluster >= 2 &&
         d.MaxCluster < (1 << 22) && d.FatSecs > 0;
}

// The root cluster a FAT32 drive's layout was built from (any value for FAT12/16).
uint32_t RootClusterOf(const LogDriveRec& d) {
  int64_t c = (static_cast<int64_t>(d.RootDirSec) - d.ClusterBase) / d.SecPerClus;
  return c < 0 || c > 0xFFFFFFF ? 0 : static_cast<uint32_t>(c);
}

SparseDisk Disks[2];

}  // namespace

void RunCopierCase(const uint8_t* data, size_t size, FuzzedCopier which, void (*run)()) {
  if (size < HeaderBytes) return;
  uint8_t flags = data[0];
  uint8_t srcType = data[1];
  uint8_t dstByte = data[2];
  uint32_t extra = Get16(data + 3);
  uint32_t srcSectors = Get32(data + 5);
  bool oneDisk = flags >> 5 & 1;

  // The source volume's sectors.
  std::vector<std::pair<uint32_t, const uint8_t*>> records;
  for (size_t at = HeaderBytes; at + RecordBytes <= size; at += RecordBytes)
    records.emplace_back(Get32(data + at), data + at + 4);
  const uint8_t* boot = nullptr;
  for (auto& r : records)
    if (r.first == 0) boot = r.second;
  if (srcSectors == 0 && boot) {
    srcSectors = Get16(boot + BsTotalSmall);
    if (srcSectors == 0) srcSectors = Get32(boot + BsTotalLarge);
  }
  srcSectors = std::clamp<uint32_t>(srcSectors, 1, MaxSourceSectors);

  // The destination: the source's cluster size for CLUSTWIN (others are refused at once).
  DestPlan plan;
  int kind = dstByte & 3;
  plan.Fat = kind == 1 ? 32 : kind == 2 ? 12 : 16;
  int srcSpc = boot ? boot[BsSecPerClus] : 1;
  if (srcSpc == 0 || srcSpc > 128 || (srcSpc & (srcSpc - 1)) != 0) srcSpc = 1;
  int shift = dstByte >> 4;
  plan.Spc = which == FuzzedCopier::ClusTwin || shift >= 8 ? srcSpc : 1 << shift;
  plan.Clusters = plan.Fat == 12   ? 16 + extra % (4084 - 16)
                  : plan.Fat == 16 ? 4085 + extra % (65524 - 4085)
                                   : 65525 + extra % 4096;
  uint32_t reserved, fatSecs, rootSecs;
  uint32_t dstSectors = PlanSectors(plan, reserved, fatSecs, rootSecs);
  uint8_t dstType = plan.Fat == 32 ? PtFat32Lba : plan.Fat == 12 ? PtFat12 : PtFat16;

  for (SparseDisk& d : Disks) d = SparseDisk{};
  SparseDisk& src = Disks[0];
  SparseDisk& dst = oneDisk ? Disks[0] : Disks[1];
  uint32_t dstStart = oneDisk ? PartStart + srcSectors : PartStart;
  Sector mbr{};
  SetPartitionEntry(mbr.data(), 0, srcType, PartStart, srcSectors);
  if (oneDisk) {
    SetPartitionEntry(mbr.data(), 1, dstType, dstStart, dstSectors);
    src.Set(0, mbr.data());
    src.Size = dstStart + dstSectors + DiskTail;
  } else {
    src.Set(0, mbr.data());
    src.Size = PartStart + srcSectors + DiskTail;
    Sector mbr2{};
    SetPartitionEntry(mbr2.data(), 0, dstType, dstStart, dstSectors);
    dst.Set(0, mbr2.data());
    dst.Size = dstStart + dstSectors + DiskTail;
  }
  for (auto& r : records)
    if (r.first < srcSectors) src.Set(PartStart + r.first, r.second);
  Format(dst, dstStart, plan);
  dst.Writable.push_back({dstStart, dstStart + dstSectors});
  bool partCode = flags & 1;
  if (partCode) dst.Writable.push_back({0, 1});

  ResetBiosForTests(0);
  AttachDeviceForTests(std::make_unique<SparseDevice>(Disks[0]), DiskOption{});
  if (!oneDisk) AttachDeviceForTests(std::make_unique<SparseDevice>(Disks[1]), DiskOption{});
  Machine().XmsPresent = !(flags >> 4 & 1);
  Machine().XmsKB = 65535;
  XmsDriverResetForTests();
  BuildPhysDriveTable();
  BuildLogDriveTable();

  // The source as the copier will see it: are its clusters claimed once each?
  bool srcClean = false;
  Walk srcWalk;
  std::map<std::string, Walk::File> srcFiles;
  int32_t srcMax = LogDriveCount >= 4 ? LogDrives[2].MaxCluster : 0;
  if (LogDriveCount >= 4 && WalkableLayout(LogDrives[2])) {
    const LogDriveRec& s = LogDrives[2];
    Walk w = WalkOf(src, false, s, false);
    w.Run(RootClusterOf(s));
    srcClean = !w.Shared && !w.Damaged;
    srcFiles = w.Files;
    srcWalk = w;
  }

  static std::string transcript;
  transcript.clear();
  ConsoleStartForTests(true, &transcript);
  static ScriptedKeys keys;
  keys = ScriptedKeys{};
  keys.Flags = flags;
  SetKeySource(&keys);
  SetProgramEndForTests(ThrowEnd);
  DiskErrorCount = 0;
  int code = -1;
  try {
    run();
  } catch (const ProgramEnded& e) {
    code = e.Code;
  }
  SetProgramEndForTests(nullptr);
  SetKeySource(nullptr);
  ResetBiosForTests(0);
  // COPIER_FUZZ_SHOW=1 shows what the run said (to look into a finding).
  if (std::getenv("COPIER_FUZZ_SHOW")) {
    ConsoleFinish();
    std::fprintf(stderr, "%s[status %d, %u sectors written]\n", transcript.c_str(), code,
                 dst.Writes);
  }

  for (SparseDisk* d : {&Disks[0], &Disks[1]})
    if (!d->Violations.empty())
      Broken("a write to sector " + std::to_string(d->Violations[0]) + " of disk " +
             std::to_string(d == &Disks[0] ? 0 : 1) + ", outside the destination volume");
  // The partition code transfer changes the code only; the table and signature stay.
  if (partCode) {
    const uint8_t* before = dst.At(0, false);
    const uint8_t* after = dst.At(0, true);
    if (std::memcmp(before + PartTableOffset, after + PartTableOffset,
                    BytesPerSector - PartTableOffset) != 0)
      Broken("the destination disk's partition table changed");
  }
  if (code != 0 && code != 3) Broken("the run ended with status " + std::to_string(code));
  // A run that ends before its last step has refused: nothing may have been written.
  const char* last = which == FuzzedCopier::ClusTwin ? "SUMMARY:" : "Exiting FileTwin";
  bool finished = transcript.find(last) != std::string::npos;
  for (int r = 1; r <= ScreenRows && !finished; r++) finished = ConRowText(r).find(last) == 0;
  if (!finished && dst.Writes > 0)
    Broken("the run wrote " + std::to_string(dst.Writes) +
           " sectors and ended before its last step");

  if (srcClean && code == 0 && !dst.Written.empty()) {
    LogDriveRec d{};
    // The destination's layout after the copy, read from its boot sector as written.
    const uint8_t* b = dst.At(dstStart, true);
    d.StartSector = static_cast<int32_t>(dstStart);
    d.FatType = plan.Fat;
    FillLayout(d, b);
    if (WalkableLayout(d)) {
      Walk w = WalkOf(dst, true, d, true);
      if (which == FuzzedCopier::ClusTwin) w.Limit = std::min(w.Limit, srcMax);
      w.Run(RootClusterOf(d));
      if (std::getenv("COPIER_FUZZ_SHOW"))
        std::fprintf(stderr, "[destination: %zu clusters claimed]\n",
                     static_cast<size_t>(std::count(w.Claimed.begin(), w.Claimed.end(), 1)));
      if (w.Shared)
        Broken("the destination has cross-linked clusters (" + w.Where +
               ") though the source had none");
      // A run that ends without an error has copied every whole file byte for byte.
      for (auto& [path, file] : srcFiles) {
        auto got = w.Files.find(path);
        if (got == w.Files.end() || got->second.Size != file.Size)
          Broken("the source's whole file " + path + " is not whole on the destination");
        if (w.Contents(got->second) != srcWalk.Contents(file))
          Broken("the destination's " + path + " differs from the source's");
      }
    }
  }
}
