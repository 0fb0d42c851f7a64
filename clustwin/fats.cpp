#include <algorithm>
#include <cstring>
#include <string>

#include "clustwin/clustwin.h"
#include "copyfront/copyfront.h"
#include "disklib/access.h"
#include "disklib/logdrives.h"
#include "format/ondisk.h"
#include "platform/console.h"
#include "platform/machine.h"

int32_t FatSectorsDone;
uint8_t ZeroFill;
uint32_t StartTicks;

namespace {

int32_t SrcCursor;
int32_t DstCursor;
int32_t DstFatStart;  // the first sector of the destination FAT that the pass writes
// The source's FAT32 root chain, sorted: free on a FAT16 destination.
std::vector<int32_t> FreedRoot;

// The input sectors at the start, the converted sectors behind them: one FAT16 sector in
// and two FAT32 sectors out, two FAT32 sectors in and one FAT16 sector out, or one group of
// FAT12 sectors (three, holding whole entries) carried as they are.
constexpr int32_t MaxGroupSectors = FatGroupSectors(12);
uint8_t* const InBuf = SectorBuf32K;
uint8_t* const OutBuf16To32 = SectorBuf32K + BytesPerSector;
uint8_t* const OutBuf32To16 = SectorBuf32K + 2 * BytesPerSector;
uint8_t* const OutBufDirect = SectorBuf32K;

bool ReadSrc(int32_t count, uint8_t* buf) {
  return CheckTransfer(ReadLogSectors(SrcDrive, SrcCursor, count, buf), "Reading the FAT", SrcDrive,
                       SrcCursor);
}

void WriteDst(int32_t count, const uint8_t* buf) {
  CheckTransfer(WriteLogSectors(DstDrive, DstCursor, count, buf), "Writing the FAT", DstDrive,
                DstCursor);
}

bool InFreedRoot(uint64_t c) {
  return std::binary_search(FreedRoot.begin(), FreedRoot.end(), static_cast<int32_t>(c));
}

// Writes `n` destination FAT sectors from `buf` at the destination cursor, which is then
// advanced. On the way the entries are made right for the destination: entries beyond the
// source's last cluster and those of a root chain that moved into the fixed root are free,
// and wherever the copy leaves a cluster free the destination's own bad mark stays, so
// that nothing is ever written to it. A FAT12 piece starts at an entry boundary (a whole
// multiple of three sectors).
void Emit(int32_t n, uint8_t* buf) {
  const LogDriveRec& src = LogDrives[SrcDrive];
  const LogDriveRec& dst = LogDrives[DstDrive];
  int type = dst.FatType;
  int64_t k = DstCursor - DstFatStart;
  uint64_t first = static_cast<uint64_t>(k / FatGroupSectors(type)) * FatGroupEntries(type);
  uint32_t count = static_cast<uint32_t>(n) * FatGroupEntries(type) /
                   static_cast<uint32_t>(FatGroupSectors(type));
  uint32_t bad = FatBadCluster(type);
  for (uint32_t i = 0; i < count; i++) {
    uint64_t c = first + i;
    if (c < 2) continue;
    if (c > static_cast<uint64_t>(src.MaxCluster) || InFreedRoot(c)) SetFatEntry(buf, type, i, 0);
    if (c <= static_cast<uint64_t>(dst.MaxCluster) && GetFatEntry(buf, type, i) == 0 &&
        DstBad(static_cast<int32_t>(c)))
      SetFatEntry(buf, type, i, bad);
  }
  if (k == 0 && FatCombo == Fat32To16) {
    static const uint8_t media[4] = {0xF8, 0xFF, 0xFF, 0xFF};
    std::memcpy(buf, media, sizeof media);
  } else if (k == 0 && FatCombo == Fat16To32) {
    static const uint8_t media[8] = {0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::memcpy(buf, media, sizeof media);
  }
  WriteDst(n, buf);
  DstCursor += n;
}

// Zeroes the destination FAT sectors from the cursor up to the FAT's end (sector `total`
// of the FAT), a group of whole entries at a time.
void ZeroRest(int32_t total) {
  int32_t group = FatGroupSectors(LogDrives[DstDrive].FatType);
  uint8_t zeros[MaxGroupSectors * BytesPerSector];
  while (DstCursor - DstFatStart < total) {
    int32_t n = std::min(group, total - (DstCursor - DstFatStart));
    std::memset(zeros, 0, sizeof zeros);
    Emit(n, zeros);
  }
}

uint32_t Widen16(uint32_t e) {
  if (IsFatEndOfChain(16, e)) return FatEndOfChain(32);
  // A bad mark widened with zeros would be a link.
  if (e == FatBadCluster(16)) return FatBadCluster(32);
  return e;
}

// Fresh entries: the output's top bits are cleared first (SetFatEntry would keep them).
void Convert16To32(const uint8_t* in, uint8_t* out, uint32_t entries) {
  std::memset(out, 0, entries * sizeof(uint32_t));
  for (uint32_t j = 0; j < entries; j++) SetFatEntry(out, 32, j, Widen16(GetFatEntry(in, 16, j)));
}

// Source and destination cursors for one pass, and the source FAT to read.
void RunPass(int32_t srcFat, int32_t dstFat, const std::string& title) {
  SrcCursor = srcFat;
  DstCursor = DstFatStart = dstFat;
  ConWrite(title);
  ConFlush();
  switch (FatCombo) {
    case Fat32To16:
      CopyFat32To16();
      break;
    case Fat16To32:
      CopyFat16To32();
      break;
    default:
      CopyFatDirect();
      break;
  }
}

}  // namespace

void CopyFatDirect() {
  ConWrite("(direct copy)...");
  ConFlush();
  int32_t s = LogDrives[SrcDrive].FatSecs;
  int32_t d = LogDrives[DstDrive].FatSecs;
  FatSectorsDone = s;
  ZeroFill = 0;
  if (d <= s)
    FatSectorsDone = d;
  else
    ZeroFill = 1;
  // FAT12 entries straddle sectors: they are carried a group of sectors at a time.
  int32_t group = FatGroupSectors(LogDrives[DstDrive].FatType);
  for (int32_t k = 0; k < FatSectorsDone; k += group) {
    int32_t n = std::min(group, FatSectorsDone - k);
    int32_t out = std::min(group, d - k);  // with the zeros behind the source's last sector
    std::memset(OutBufDirect, 0, static_cast<size_t>(group) * BytesPerSector);
    if (ReadSrc(n, OutBufDirect))
      Emit(out, OutBufDirect);
    else
      DstCursor += out;
    SrcCursor += n;
  }
  if (ZeroFill) ZeroRest(d);
  ConWriteLine("done.");
}

void CopyFat32To16() {
  ConWrite("(FAT32 to FAT16)...");
  ConFlush();
  int32_t s = LogDrives[SrcDrive].FatSecs;
  int32_t d = LogDrives[DstDrive].FatSecs;
  // Every source sector counts, the last one of an odd FAT too (it fills half a sector).
  int32_t needed = s / 2 + s % 2;
  FatSectorsDone = needed;
  ZeroFill = 0;
  if (d <= needed)
    FatSectorsDone = d;
  else
    ZeroFill = 1;
  for (int32_t k = 0; k < FatSectorsDone; k++) {
    int32_t n = std::min(2, s - 2 * k);
    std::memset(InBuf, 0, 2 * BytesPerSector);
    if (ReadSrc(n, InBuf)) {
      // The low 16 bits carry the marks over: 0FFFFFF8h and up become FFF8h and up, and
      // 0FFFFFF7h becomes FFF7h.
      for (uint32_t j = 0; j < FatGroupEntries(16); j++)
        SetFatEntry(OutBuf32To16, 16, j, GetFatEntry(InBuf, 32, j) & FatEntryMask(16));
      Emit(1, OutBuf32To16);
    } else {
      DstCursor++;
    }
    SrcCursor += 2;
  }
  if (ZeroFill) ZeroRest(d);
  ConWriteLine("done.");
}

void CopyFat16To32() {
  ConWrite("(FAT16 to FAT32)...");
  ConFlush();
  int32_t s = LogDrives[SrcDrive].FatSecs;
  int32_t d = LogDrives[DstDrive].FatSecs;
  FatSectorsDone = s;
  ZeroFill = 0;
  if (s * 2 >= d)
    FatSectorsDone = d / 2;
  else
    ZeroFill = 1;
  std::memset(SectorBuf32K, 0, 3 * BytesPerSector);
  for (int32_t k = 0; k < FatSectorsDone; k++) {
    if (ReadSrc(1, InBuf)) {
      Convert16To32(InBuf, OutBuf16To32, FatGroupEntries(16));
      Emit(2, OutBuf16To32);
    } else {
      DstCursor += 2;
    }
    SrcCursor++;
  }
  if (ZeroFill) {
    ZeroRest(d);
  } else if (d % 2 == 1) {
    // An odd destination FAT: its last sector takes the first half of the next source sector.
    // Since 2 x S >= D here, that source sector exists.
    if (ReadSrc(1, InBuf)) {
      Convert16To32(InBuf, OutBuf16To32, FatGroupEntries(32));
      Emit(1, OutBuf16To32);
    } else {
      DstCursor++;
    }
  }
  ConWriteLine("done.");
}

void Xfer_FATs() {
  StartTicks = ReadTicks();
  SrcRootChain = FatCombo == Fat32To16 ? SourceRootChain() : std::vector<int32_t>{};
  FreedRoot = SrcRootChain;
  std::sort(FreedRoot.begin(), FreedRoot.end());
  const LogDriveRec& src = LogDrives[SrcDrive];
  const LogDriveRec& dst = LogDrives[DstDrive];
  // Every FAT copy that the destination declares is written, a third one too, so that no
  // copy goes on describing the old volume. A source with fewer copies gives its first FAT
  // to the others.
  int32_t srcFats = FatCount(src);
  int32_t dstFats = FatCount(dst);
  for (int32_t k = 0; k < dstFats; k++) {
    int32_t from = k < srcFats ? k : 0;
    RunPass(src.Fat1Sec + from * src.FatSecs, dst.Fat1Sec + k * dst.FatSecs,
            "Now transferring FAT" + std::to_string(k + 1) + "...");
  }
}
