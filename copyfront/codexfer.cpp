#include <algorithm>
#include <cstring>

#include "copyfront/copyfront.h"
#include "disklib/access.h"
#include "disklib/logdrives.h"
#include "format/ondisk.h"
#include "platform/biosdisk.h"
#include "platform/console.h"
#include "platform/machine.h"

int32_t DiskErrorCount;

namespace {

constexpr int PartCodeEnd = PartTableOffset;       // bytes 0-445: boot code
constexpr int PartTableEnd = BootSignatureOffset;  // bytes 446-509: the four entries
constexpr int BootSectors = 32;                    // CLUSTWIN's view of the boot area
constexpr int BootAreaBytes = BootSectors * BytesPerSector;
constexpr uint32_t Fat16RootCluster = 0x00010000;  // where a converted root is placed
constexpr uint16_t NewBackupBootSec = 6;

std::string Letter(int16_t drive) {
  return std::string(1, static_cast<char>('A' + drive));
}

bool HasFsInfoSignatures(const uint8_t* s) {
  return Get32(s + FsiLeadSig) == FsiLeadValue && Get32(s + FsiStructSig) == FsiStructValue &&
         Get32(s + FsiTrailSig) == FsiTrailValue;
}

// An information or backup sector number that can be written without touching anything
// but the reserved sectors: 1 to 31 and below the reserved count.
bool ReservedSectorOk(uint32_t n, int32_t reserved) {
  return n >= 1 && n < BootSectors && static_cast<int32_t>(n) < reserved;
}

// FSInfo sector number of a 32-sector boot area image, or 0 when it has none usable.
uint16_t FsInfoIn(const uint8_t* area, int32_t reserved) {
  uint16_t f = Get16(area + BsFsInfoSec);
  if (!ReservedSectorOk(f, reserved) || !HasFsInfoSignatures(area + f * BytesPerSector)) return 0;
  return f;
}

uint16_t BackupIn(const uint8_t* area, int32_t reserved, uint16_t fsInfo) {
  uint16_t b = Get16(area + BsBackupBootSec);
  if (!ReservedSectorOk(b, reserved) || b == fsInfo) return 0;
  return b;
}

// The backup boot sector that boot sector `boot` names, wherever it lies among the
// `reserved` sectors (formatters may put it at 32 or beyond), but never the information
// sector; 0 when there is none.
uint16_t BackupOf(const uint8_t* boot, int32_t reserved) {
  uint16_t b = Get16(boot + BsBackupBootSec);
  if (b < 1 || b >= reserved || b == Get16(boot + BsFsInfoSec)) return 0;
  return b;
}

// A merged boot sector written with the first `written` sectors of the destination's boot
// area goes to the destination's backup as well when that lies beyond them, so that the
// backup keeps matching its primary whatever the source's reserved count.
bool WriteBackupBeyond(const uint8_t* boot, int32_t written) {
  uint16_t b = BackupOf(boot, LogDrives[DstDrive].Fat1Sec);
  if (b == 0 || b < written) return true;
  return CheckTransfer(WriteLogSectors(DstDrive, b, 1, boot), "Writing the backup boot sector",
                       DstDrive, b);
}

}  // namespace

std::string HexByte(uint8_t value) {
  static const char digits[] = "0123456789ABCDEF";
  return std::string{digits[value >> 4], digits[value & 15]};
}

bool CheckTransfer(uint16_t result, const char* what, int16_t drive, int32_t sector) {
  uint8_t status = StatusOf(result);
  if (status == 0) return true;
  DiskErrorCount++;
  if (ConWhereX() != 1) ConNewLine();
  ConWrite("\aError! ");
  ConWrite(what);
  // Kept within 79 columns for the largest cluster and sector numbers.
  ConWrite(" failed");
  if (drive >= 0) {
    ConWrite(": drive ");
    ConWrite(Letter(drive));
    ConWrite(": sector ");
    ConWriteInt(sector, 0);
  }
  ConWrite(", status ");
  ConWrite(HexByte(status));
  ConWrite("h");
  ConNewLine();
  ConFlush();
  return false;
}

void FlushCopierDisks() {
  for (const auto& f : FlushDisks()) {
    DiskErrorCount++;
    if (ConWhereX() != 1) ConNewLine();
    ConWrite("\aError! Writing to disk ");
    ConWrite(HexByte(f.Drive));
    ConWrite("h failed: sectors ");
    ConWriteInt(f.Sectors.First, 0);
    ConWrite("-");
    ConWriteInt(f.Sectors.Last, 0);
    ConWrite(", status ");
    ConWrite(HexByte(StatusWriteFault));
    ConWrite("h");
    ConNewLine();
    ConFlush();
  }
}

void EndCopierRun() {
  FlushCopierDisks();
  if (DiskErrorCount > 0) {
    if (ConWhereX() != 1) ConNewLine();
    ConWrite("\a");
    ConWriteInt(DiskErrorCount, 0);
    ConWriteLine(DiskErrorCount == 1 ? " disk transfer failed: the copy is not complete."
                                     : " disk transfers failed: the copy is not complete.");
    EndProgram(3);
  }
  EndProgram(0);
}

bool ReadBootFacts(int16_t drive, BootFacts& facts, std::string& why) {
  facts = BootFacts{0, 0, 0};
  uint8_t area[BootAreaBytes];
  const LogDriveRec& d = LogDrives[drive];
  int32_t n = std::min<int32_t>(BootSectors, std::max<int32_t>(d.Fat1Sec, 1));
  uint16_t r = ReadLogSectors(drive, 0, n, area);
  if (StatusOf(r) != StatusOk) {
    why = "Cannot read the boot area of drive " + Letter(drive) + ": (BIOS status " +
          HexByte(StatusOf(r)) + "h).";
    return false;
  }
  std::memset(area + n * BytesPerSector, 0,
              static_cast<size_t>(BootAreaBytes - n * BytesPerSector));
  facts.NumFats = area[BsNumFats];
  if (d.FatType == 32) {
    facts.FsInfoSec = FsInfoIn(area, d.Fat1Sec);
    facts.BackupBootSec = BackupOf(area, d.Fat1Sec);
  }
  return true;
}

void Xfer_Part() {
  const LogDriveRec& src = LogDrives[SrcDrive];
  const LogDriveRec& dst = LogDrives[DstDrive];
  if (src.BiosDrive == dst.BiosDrive) return;
  if (!AskYesNo("Transfer partition sector code? ")) return;
  uint8_t a[BytesPerSector];
  uint8_t b[BytesPerSector];
  // Short enough that an error line fits one screen row.
  std::string srcSector = "Reading partition sector of Int13 drive $" + HexByte(src.BiosDrive);
  std::string dstSector = "partition sector of Int13 drive $" + HexByte(dst.BiosDrive);
  bool ok = CheckTransfer(ReadCHSSpan(src.BiosDrive, 0, 0, 1, 1, a), srcSector.c_str(), -1, 0);
  ok = CheckTransfer(ReadCHSSpan(dst.BiosDrive, 0, 0, 1, 1, b), ("Reading " + dstSector).c_str(),
                     -1, 0) &&
       ok;
  if (!ok) return;  // never write back a sector that was not read
  // The destination keeps its own partition table.
  std::memcpy(a + PartCodeEnd, b + PartCodeEnd, PartTableEnd - PartCodeEnd);
  if (!CheckTransfer(WriteCHSSpan(dst.BiosDrive, 0, 0, 1, 1, a), ("Writing " + dstSector).c_str(),
                     -1, 0))
    return;
  PartCodeDone = 1;
  ConWrite("Transferred partition sector code from Int13 drive $");
  ConWrite(HexByte(src.BiosDrive));
  ConWrite(" to drive $");
  ConWriteLine(HexByte(dst.BiosDrive));
}

void Xfer_Boot() {
  if (Copier->Kind == CopierKind::FileTwin)
    Xfer_Boot_File();
  else
    Xfer_Boot_Cluster();
}

void Xfer_Boot_File() {
  const LogDriveRec& src = LogDrives[SrcDrive];
  const LogDriveRec& dst = LogDrives[DstDrive];
  if (src.FatType != dst.FatType) return;
  if (!AskYesNo("Transfer boot sector code? ")) return;
  int first = src.FatType == 32 ? BsBootCode32 : BsBootCode16;
  uint8_t s[BytesPerSector];
  uint8_t d[BytesPerSector];
  bool ok =
      CheckTransfer(ReadLogSectors(SrcDrive, 0, 1, s), "Reading the boot sector", SrcDrive, 0);
  ok = CheckTransfer(ReadLogSectors(DstDrive, 0, 1, d), "Reading the boot sector", DstDrive, 0) &&
       ok;
  if (!ok) return;
  std::memcpy(d + first, s + first, static_cast<size_t>(BytesPerSector - first));
  ok = CheckTransfer(WriteLogSectors(DstDrive, 0, 1, d), "Writing the boot sector", DstDrive, 0);
  if (src.FatType == 32) {
    // The backup copy is written only where it is a reserved sector of its own.
    BootFacts facts{};
    std::string why;
    if (ReadBootFacts(DstDrive, facts, why) && facts.BackupBootSec > 0)
      ok = CheckTransfer(WriteLogSectors(DstDrive, facts.BackupBootSec, 1, d),
                         "Writing the backup boot sector", DstDrive, facts.BackupBootSec) &&
           ok;
  }
  if (!ok) return;
  ConWrite("Transferred boot sector code from drive ");
  ConWrite(Letter(SrcDrive));
  ConWrite(": to drive ");
  ConWrite(Letter(DstDrive));
  ConWriteLine(":");
}

void Xfer_Boot_Cluster() {
  if (FatCombo == Fat32To16) return;
  const LogDriveRec& src = LogDrives[SrcDrive];
  const LogDriveRec& dst = LogDrives[DstDrive];
  uint8_t* a = SectorBuf32K;
  uint8_t* b = SectorBuf32K + BootAreaBytes;
  // Only the reserved sectors of a drive are its boot area; what lies behind them within the
  // first 32 sectors (FATs, root, data) is neither carried nor written back.
  int32_t srcRes = std::clamp<int32_t>(src.Fat1Sec, 1, BootSectors);
  int32_t dstRes = std::clamp<int32_t>(dst.Fat1Sec, 1, BootSectors);
  std::memset(SectorBuf32K, 0, sizeof SectorBuf32K);
  bool ok =
      CheckTransfer(ReadLogSectors(SrcDrive, 0, srcRes, a), "Reading the boot area", SrcDrive, 0);
  ok =
      CheckTransfer(ReadLogSectors(DstDrive, 0, dstRes, b), "Reading the boot area", DstDrive, 0) &&
      ok;
  if (!ok) return;

  if (FatCombo == Fat16To32) {
    // A FAT16 source onto FAT32: the destination's own boot area, its root moved to the
    // cluster where the converted root directory will be written.
    std::memcpy(a, b, BootAreaBytes);
    Put32(a + BsRootCluster, Fat16RootCluster);
    uint16_t f = FsInfoIn(a, dstRes);
    if (f) Put32(a + f * BytesPerSector + FsiFreeCount, FreeCountUnknown);
    if (dstRes >= 2 * NewBackupBootSec) {
      Put16(a + BsBackupBootSec, NewBackupBootSec);
      std::memcpy(a + NewBackupBootSec * BytesPerSector, a, NewBackupBootSec * BytesPerSector);
    } else if (uint16_t bk = BackupIn(a, dstRes, f)) {
      std::memcpy(a + bk * BytesPerSector, a, BytesPerSector);
    }
    CheckTransfer(WriteLogSectors(DstDrive, 0, dstRes, a), "Writing the boot area", DstDrive, 0);
    return;
  }

  uint32_t srcRoot = Get32(a + BsRootCluster);
  if (FatCombo == Fat32To32) {
    uint16_t f = FsInfoIn(a, srcRes);
    if (f) Put32(a + f * BytesPerSector + FsiFreeCount, FreeCountUnknown);
  }
  if (!AskYesNo("Transfer boot sector code? ")) {
    if (FatCombo == Fat32To32) {
      // The destination keeps its own boot area; its information sector's free count is
      // no longer known, and its root is where the source's clusters put it.
      bool changed = false;
      if (uint16_t f = FsInfoIn(b, dstRes)) {
        Put32(b + f * BytesPerSector + FsiFreeCount, FreeCountUnknown);
        changed = true;
      }
      if (Get32(b + BsRootCluster) != srcRoot) {
        Put32(b + BsRootCluster, srcRoot);
        if (uint16_t bk = BackupIn(b, dstRes, FsInfoIn(b, dstRes)))
          std::memcpy(b + bk * BytesPerSector, b, BytesPerSector);
        changed = true;
      }
      if (changed && CheckTransfer(WriteLogSectors(DstDrive, 0, dstRes, b), "Writing the boot area",
                                   DstDrive, 0))
        WriteBackupBeyond(b, dstRes);
    }
    return;
  }

  if (FatCombo == Fat16To16) {
    // The destination's parameter block, drive number and serial: everything from byte 11
    // up to the label.
    std::memcpy(a + BsBytesPerSector, b + BsBytesPerSector, BsVolLabel16 - BsBytesPerSector);
    if (CheckTransfer(WriteLogSectors(DstDrive, 0, 1, a), "Writing the boot sector", DstDrive, 0))
      BootCodeDone = 1;
    return;
  }

  // Both FAT32: the source's boot area with the destination's parameter block, and the
  // root where the source's clusters put it.
  std::memcpy(a + BsBytesPerSector, b + BsBytesPerSector, BsVolLabel32 - BsBytesPerSector);
  Put32(a + BsRootCluster, srcRoot);
  int32_t n = std::min(srcRes, dstRes);
  // The information sector that the destination's own number names must be a valid one.
  uint16_t df = Get16(a + BsFsInfoSec);
  if (ReservedSectorOk(df, n)) {
    uint8_t* fsi = a + df * BytesPerSector;
    if (!HasFsInfoSignatures(fsi)) std::memcpy(fsi, b + df * BytesPerSector, BytesPerSector);
    if (HasFsInfoSignatures(fsi)) Put32(fsi + FsiFreeCount, FreeCountUnknown);
  }
  // The backup boot sector equals the merged primary.
  if (uint16_t bk = BackupIn(a, n, ReservedSectorOk(df, n) ? df : 0))
    std::memcpy(a + bk * BytesPerSector, a, BytesPerSector);
  if (CheckTransfer(WriteLogSectors(DstDrive, 0, n, a), "Writing the boot area", DstDrive, 0) &&
      WriteBackupBeyond(a, n))
    BootCodeDone = 1;
}
