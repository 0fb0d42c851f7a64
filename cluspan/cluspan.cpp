#include "cluspan/cluspan.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "disklib/access.h"
#include "disklib/logdrives.h"
#include "disklib/ondisk.h"
#include "platform/console.h"
#include "platform/machine.h"

namespace {

constexpr int WindowBytes = 16384;
constexpr int32_t WindowSectors = WindowBytes / BytesPerSector;  // 32
// A FAT12 window of 24 sectors holds exactly 8192 packed entries, so that no entry is
// split between two windows, however long the FAT is.
constexpr int32_t Fat12WindowSectors = 24;
constexpr uint32_t Fat12WindowEntries = 8192;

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
  EndProgram(0);
}

// Fills the window from its start with the next stretch of the first FAT. Whatever the
// FAT does not reach reads as free entries.
void ReadFatWindow(int16_t drive, int32_t windowSectors) {
  std::memset(FatWindow, 0, sizeof FatWindow);
  int32_t n = FatSectorsLeft > windowSectors ? windowSectors : FatSectorsLeft;
  if (n <= 0) {
    FatSectorsLeft = 0;
    return;
  }
  uint16_t result = ReadLogSectors(drive, NextFatSector, n, FatWindow);
  if (result >> 8 != 0) {
    char msg[160];
    std::snprintf(msg, sizeof msg,
                  "\aError! Cannot read the FAT of drive %c: at logical sector %d (BIOS status "
                  "%02Xh).",
                  'A' + drive, NextFatSector, result >> 8);
    ConWriteLine(msg);
    EndProgram(3);
  }
  NextFatSector = Add32(NextFatSector, n);
  FatSectorsLeft -= n;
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

}  // namespace

void ClusterSpanReport() {
  if (ParamCount() != 1) ShowUsage();
  char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(ParamStr(1)[0])));
  if (letter < 'A' || letter > 'Z' || letter - 'A' >= LogDriveCount) ShowUsage();
  int16_t drive = static_cast<int16_t>(letter - 'A');
  const LogDriveRec& d = LogDrives[drive];

  uint32_t perWindow = d.FatType == 32 ? 4096 : d.FatType == 16 ? 8192 : Fat12WindowEntries;
  int32_t windowSectors = d.FatType == 12 ? Fat12WindowSectors : WindowSectors;
  uint32_t bad = FatBadCluster(d.FatType);
  NextFatSector = d.Fat1Sec;
  FatSectorsLeft = d.FatSecs;
  FirstUsed = LastUsed = 0;

  ReadFatWindow(drive, windowSectors);
  ConNewLine();
  for (int32_t c = 2; c >= 2 && c <= d.MaxCluster; c++) {
    uint32_t n = static_cast<uint32_t>(c);
    if (n % perWindow == 0) {
      // Past the FAT's last sector every entry reads as free: nothing more can be found,
      // however large the boot sector makes MaxCluster.
      if (FatSectorsLeft <= 0) break;
      ReadFatWindow(drive, windowSectors);
    }
    uint32_t entry = GetFatEntry(FatWindow, d.FatType, n % perWindow);
    if (static_cast<int32_t>(entry) > 0 && entry != bad) {
      LastUsed = c;
      if (FirstUsed == 0) FirstUsed = c;
    }
    if (c == INT32_MAX) break;
  }

  if (LastUsed > 0) {
    ConWriteLine("The following information describes the first and last");
    ConWrite("used clusters on logical drive ");
    ConWriteChar(letter);
    ConWriteLine(":");
    ConNewLine();
    ConWriteLine("Clstr    LogicalSec  Drv  Pcyl  Phd  Psec  Pabsolute");
    WriteRow(drive, FirstUsed);
    WriteRow(drive, LastUsed);
  } else {
    ConWriteLine("No used clusters found on this logical drive.");
  }
  EndProgram(0);
}
