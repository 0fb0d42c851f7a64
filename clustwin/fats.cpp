#include <cstring>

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

// The input sectors at the start, the converted sectors behind them: one FAT16 sector in
// and two FAT32 sectors out, or two FAT32 sectors in and one FAT16 sector out.
uint8_t* const InBuf = SectorBuf32K;
uint8_t* const OutBuf16To32 = SectorBuf32K + BytesPerSector;
uint8_t* const OutBuf32To16 = SectorBuf32K + 2 * BytesPerSector;

bool ReadSrc(int32_t count, uint8_t* buf) {
  return CheckTransfer(ReadLogSectors(SrcDrive, SrcCursor, count, buf), "Reading the FAT", SrcDrive,
                       SrcCursor);
}

void WriteDst(int32_t count, const uint8_t* buf) {
  CheckTransfer(WriteLogSectors(DstDrive, DstCursor, count, buf), "Writing the FAT", DstDrive,
                DstCursor);
}

// Zeroes the destination FAT sectors from the cursor up to the FAT's end.
void ZeroRest(int32_t firstDone, int32_t total) {
  static const uint8_t zeros[BytesPerSector] = {};
  for (int32_t k = firstDone; k < total; k++) {
    WriteDst(1, zeros);
    DstCursor++;
  }
}

// Rewrites entries 0 and 1 of the destination FAT that starts at `fatStart`.
void SetMediaEntries(int32_t fatStart, const uint8_t* bytes, int n) {
  uint8_t sector[BytesPerSector];
  DstCursor = fatStart;
  if (!CheckTransfer(ReadLogSectors(DstDrive, fatStart, 1, sector), "Reading the FAT", DstDrive,
                     fatStart))
    return;
  std::memcpy(sector, bytes, static_cast<size_t>(n));
  WriteDst(1, sector);
}

uint32_t Widen16(uint16_t e) {
  if (e >= 0xFFF8) return 0x0FFFFFFF;  // end of chain
  if (e == 0xFFF7) return 0x0FFFFFF7;  // bad cluster: widened with zeros it would be a link
  return e;
}

void Convert16To32(const uint8_t* in, uint8_t* out, int entries) {
  for (int j = 0; j < entries; j++) Put32(out + 4 * j, Widen16(Get16(in + 2 * j)));
}

// Source and destination cursors for one pass, and the source FAT to read.
void RunPass(int32_t srcFat, int32_t dstFat, const char* title) {
  SrcCursor = srcFat;
  DstCursor = dstFat;
  ConWrite(title);
  ConFlush();
  switch (FatCombo) {
    case 1:
      CopyFat32To16();
      break;
    case 2:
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
  for (int32_t k = 0; k < FatSectorsDone; k++) {
    if (ReadSrc(1, InBuf)) WriteDst(1, InBuf);
    SrcCursor++;
    DstCursor++;
  }
  if (ZeroFill) ZeroRest(FatSectorsDone, d);
  ConWriteLine("done.");
}

void CopyFat32To16() {
  ConWrite("(FAT32 to FAT16)...");
  ConFlush();
  int32_t fatStart = DstCursor;
  int32_t s = LogDrives[SrcDrive].FatSecs;
  int32_t d = LogDrives[DstDrive].FatSecs;
  FatSectorsDone = s / 2;
  ZeroFill = 0;
  if (d * 2 <= s)
    FatSectorsDone = d;
  else
    ZeroFill = 1;
  for (int32_t k = 0; k < FatSectorsDone; k++) {
    if (ReadSrc(2, InBuf)) {
      for (int j = 0; j < 256; j++)
        Put16(OutBuf32To16 + 2 * j, static_cast<uint16_t>(Get32(InBuf + 4 * j)));
      WriteDst(1, OutBuf32To16);
    }
    SrcCursor += 2;
    DstCursor++;
  }
  if (ZeroFill) ZeroRest(FatSectorsDone, d);
  // The source's root chain moves into the fixed root directory: its clusters are free.
  for (int32_t c : SrcRootChain) {
    if (c > LogDrives[DstDrive].MaxCluster) continue;
    uint8_t sector[BytesPerSector];
    int32_t at = fatStart + c / 256;
    if (!CheckTransfer(ReadLogSectors(DstDrive, at, 1, sector), "Reading the FAT", DstDrive, at))
      continue;
    Put16(sector + 2 * (c % 256), 0);
    DstCursor = at;
    WriteDst(1, sector);
  }
  static const uint8_t media[4] = {0xF8, 0xFF, 0xFF, 0xFF};
  SetMediaEntries(fatStart, media, 4);
  ConWriteLine("done.");
}

void CopyFat16To32() {
  ConWrite("(FAT16 to FAT32)...");
  ConFlush();
  int32_t fatStart = DstCursor;
  int32_t s = LogDrives[SrcDrive].FatSecs;
  int32_t d = LogDrives[DstDrive].FatSecs;
  FatSectorsDone = s;
  ZeroFill = 0;
  if (s * 2 >= d)
    FatSectorsDone = d / 2;
  else
    ZeroFill = 1;
  std::memset(SectorBuf32K, 0, 1536);
  for (int32_t k = 0; k < FatSectorsDone; k++) {
    if (ReadSrc(1, InBuf)) {
      Convert16To32(InBuf, OutBuf16To32, 256);
      WriteDst(2, OutBuf16To32);
    }
    SrcCursor++;
    DstCursor += 2;
  }
  if (ZeroFill) {
    ZeroRest(FatSectorsDone * 2, d);
  } else if (d % 2 == 1) {
    // An odd destination FAT: its last sector takes the first half of the next source sector.
    // Since 2 x S >= D here, that source sector exists.
    if (ReadSrc(1, InBuf)) {
      Convert16To32(InBuf, OutBuf16To32, 128);
      WriteDst(1, OutBuf16To32);
    }
    DstCursor++;
  }
  static const uint8_t media[8] = {0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  SetMediaEntries(fatStart, media, 8);
  ConWriteLine("done.");
}

void Xfer_FATs() {
  StartTicks = ReadTicks();
  SrcRootChain = FatCombo == 1 ? SourceRootChain() : std::vector<int32_t>{};
  const LogDriveRec& src = LogDrives[SrcDrive];
  const LogDriveRec& dst = LogDrives[DstDrive];
  RunPass(src.Fat1Sec, dst.Fat1Sec, "Now transferring FAT1...");
  // A drive with a single FAT has no second copy to write (its Fat2Sec is 0, the boot
  // sector) nor to read: a one-FAT source gives its first FAT to both destination copies.
  if (dst.Fat2Sec > 0)
    RunPass(src.Fat2Sec > 0 ? src.Fat2Sec : src.Fat1Sec, dst.Fat2Sec, "Now transferring FAT2...");
}
