#include "cluspan/cluspan.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "disklib/access.h"
#include "disklib/logdrives.h"
#include "format/ondisk.h"
#include "platform/biosdisk.h"
#include "platform/console.h"
#include "platform/machine.h"

namespace {

constexpr int WindowBytes = 16384;
constexpr int32_t WindowSectors = WindowBytes / BytesPerSector;  // 32
// A FAT12 window of 24 sectors holds exactly 8192 packed entries, so that no entry is
// split between two windows, however long the FAT is.
constexpr int32_t Fat12WindowSectors = 24;
static_assert(Fat12WindowSectors % FatGroupSectors(12) == 0);

uint8_t FatWindow[WindowBytes];
int32_t NextFatSector;
int32_t FatSectorsLeft;
int32_t FirstUsed;
int32_t LastUsed;

[[noreturn]] void ShowUsage() {
  ConNewLine();
  ConWriteLine("CLUSPAN drive");
  ConNewLine();
  ConWriteLine("  where drive is the letter of the drive to search");
  HintAttachDisks();
  EndProgram(0);
}

// Fills the window from its start with the next stretch of the first FAT. Whatever the
// FAT does not reach reads as free entries. Returns the read's result word.
uint16_t ReadFatWindow(int16_t drive, int32_t windowSectors) {
  std::memset(FatWindow, 0, sizeof FatWindow);
  int32_t n = FatSectorsLeft > windowSectors ? windowSectors : FatSectorsLeft;
  if (n <= 0) {
    FatSectorsLeft = 0;
    return 0;
  }
  uint16_t result = ReadLogSectors(drive, NextFatSector, n, FatWindow);
  if (StatusOf(result) != StatusOk) return result;
  NextFatSector = Add32(NextFatSector, n);
  FatSectorsLeft -= n;
  return result;
}

bool IsUsed(uint32_t entry, uint32_t bad) {
  return entry != 0 && entry != bad;
}

// Clusters lo to hi, whose entries begin at index `at` of the window. Only the first and
// the last used cluster matter: the first is looked for forwards until it is found, the
// last backwards from the stretch's end, so a well-filled FAT costs little more than
// reading it.
void ScanStretch(int fatType, uint32_t bad, int32_t lo, int32_t hi, uint32_t at) {
  uint32_t n = static_cast<uint32_t>(hi - lo) + 1;
  uint32_t k = 0;
  if (FirstUsed == 0) {
    while (k < n && !IsUsed(GetFatEntry(FatWindow, fatType, at + k), bad)) k++;
    if (k == n) return;
    FirstUsed = lo + static_cast<int32_t>(k);
  }
  for (uint32_t j = n; j-- > k;) {
    if (IsUsed(GetFatEntry(FatWindow, fatType, at + j), bad)) {
      LastUsed = lo + static_cast<int32_t>(j);
      return;
    }
  }
}

void WriteRow(int16_t drive, int32_t cluster) {
  const LogDriveRec& d = LogDrives[drive];
  int32_t sector = Add32(d.ClusterBase, Mul32(cluster, d.SecPerClus));
  uint16_t bios = 0, cyl = 0, head = 0, sec = 0;
  uint32_t abs = 0;
  LogSectorToPhys(drive, sector, bios, cyl, head, sec, abs);
  ConWriteInt(cluster, 7);
  ConWrite("  ");
  ConWriteInt(sector, 10);
  ConWrite("  ");
  ConWriteInt(bios, 3);
  ConWrite("  ");
  ConWriteInt(cyl, 4);
  ConWrite("  ");
  ConWriteInt(head, 3);
  ConWrite("  ");
  ConWriteInt(sec, 3);
  ConWrite("  ");
  ConWriteInt(abs, 10);
  ConNewLine();
}

[[noreturn]] void ReportReadError(const char* what, char letter, int32_t sector, uint16_t r) {
  char msg[160];
  std::snprintf(msg, sizeof msg,
                "\aError! Cannot read the %s of drive %c: at logical sector %d (BIOS status "
                "%02Xh).",
                what, letter, sector, StatusOf(r));
  ConWriteLine(msg);
  EndProgram(3);
}

}  // namespace

uint16_t ScanFat(int16_t drive, int32_t& firstUsed, int32_t& lastUsed) {
  const LogDriveRec& d = LogDrives[drive];
  int32_t windowSectors = d.FatType == 12 ? Fat12WindowSectors : WindowSectors;
  uint32_t perWindow = static_cast<uint32_t>(FatEntriesIn(d.FatType, windowSectors));
  uint32_t bad = FatBadCluster(d.FatType);
  NextFatSector = d.Fat1Sec;
  FatSectorsLeft = d.FatSecs;
  FirstUsed = LastUsed = 0;

  uint16_t result = ReadFatWindow(drive, windowSectors);
  // Cluster c's entry is at index c mod perWindow of the window that holds it.
  uint32_t at = 2;
  for (int64_t c = 2; StatusOf(result) == StatusOk && c <= d.MaxCluster;) {
    if (at == perWindow) {
      // Past the FAT's last sector every entry reads as free: nothing more can be found,
      // however large the boot sector makes MaxCluster.
      if (FatSectorsLeft <= 0) break;
      result = ReadFatWindow(drive, windowSectors);
      if (StatusOf(result) != StatusOk) break;
      at = 0;
    }
    int64_t hi = c + (perWindow - at) - 1;
    if (hi > d.MaxCluster) hi = d.MaxCluster;
    ScanStretch(d.FatType, bad, static_cast<int32_t>(c), static_cast<int32_t>(hi), at);
    at += static_cast<uint32_t>(hi - c + 1);
    c = hi + 1;
  }
  firstUsed = FirstUsed;
  lastUsed = LastUsed;
  return result;
}

void ClusterSpanReport() {
  if (ParamCount() != 1) ShowUsage();
  char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(ParamStr(1)[0])));
  if (letter < 'A' || letter > 'Z' || letter - 'A' >= LogDriveCount) ShowUsage();
  int16_t drive = static_cast<int16_t>(letter - 'A');

  ConNewLine();
  // A volume whose boot sector cannot be read has an empty layout in the drive table: that
  // is a failed read to report, not a drive without used clusters. (A and B are no volumes.)
  uint8_t boot[BytesPerSector];
  if (uint16_t r = drive >= 2 ? ReadLogSectors(drive, 0, 1, boot) : 0; StatusOf(r) != StatusOk)
    ReportReadError("boot sector", letter, 0, r);
  int32_t first = 0, last = 0;
  if (uint16_t r = ScanFat(drive, first, last); StatusOf(r) != StatusOk)
    ReportReadError("FAT", letter, NextFatSector, r);

  if (last > 0) {
    ConWriteLine("The following information describes the first and last");
    ConWrite("used clusters on logical drive ");
    ConWriteChar(letter);
    ConWriteLine(":");
    ConNewLine();
    ConWriteLine("Clstr    LogicalSec  Drv  Pcyl  Phd  Psec  Pabsolute");
    WriteRow(drive, first);
    WriteRow(drive, last);
  } else {
    ConWriteLine("No used clusters found on this logical drive.");
  }
  EndProgram(0);
}
