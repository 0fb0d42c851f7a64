/*
 * Holds the opening dialogue of both copiers and the state it leaves for the rest of the run.
 * InitCommon records which program is running in Copier, which the file system test and the usage
 * text read, then draws the drive list at fixed screen rows. SelectDrive moves a coloured bar over
 * those rows, once for each drive, and its item numbers are turned into LogDrives indexes. Each
 * failed test or cancelled choice ends the program on the spot, so later steps can rely on the
 * earlier ones.
 */
#include <algorithm>

#include "copyfront/copyfront.h"
#include "disklib/logdrives.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/progress.h"

const CopierInfo ClusTwinInfo = {CopierKind::ClusTwin, 65536};
const CopierInfo FileTwinInfo = {CopierKind::FileTwin, 131072};
const CopierInfo* Copier = &ClusTwinInfo;

int16_t SrcDrive;
int16_t DstDrive;
int16_t FatCombo;
uint8_t TransferUnused;
uint8_t ClearExcess;
uint8_t PartCodeDone;
uint8_t BootCodeDone;
// Xfer_Boot_Cluster fills this completely with two boot area images, the source's in the lower
// half and the destination's in the upper: 2 * 32 sectors * 512 bytes = 32768.
uint8_t SectorBuf32K[SectorBuf32KSize];

namespace {

constexpr int16_t SourceMask = 0x18;       // light grey on black -> bright white on blue
constexpr int16_t DestinationMask = 0x48;  // light grey on black -> bright white on red
constexpr int16_t BarWidth = 59;
// Must match the lines InitCommon writes after clearing the screen: a blank, the instructions, a
// blank and two heading lines put the first drive on row 6.
constexpr int16_t FirstItemRow = 6;
// The list, its prompt and the line after it fit on 25 rows for at most 17 drives
// (C: to S:); drives beyond S: are not listed and cannot be chosen.
constexpr int16_t MaxListedCount = 2 + 17;
// Stays negative after InitCommon adds 1 to turn an item into a drive index (-99), which is how a
// cancel is recognised.
constexpr int16_t EscChosen = -100;

const char* const ClusTwinUsage[] = {
    "Usage:   CLUSTWIN",
    "",
    "Copies one logical drive to another by copying clusters.  The",
    "two drives may be on the same or different physical disks, and",
    "they may be different sizes and use different file systems.",
    "",
    "The only requirements are that both drives must use the same",
    "cluster size, and the destination should be large enough to",
    "hold all of the data from the source.",
    "",
    "This program will also optionally copy the CODE from the boot",
    "sector and partition sector.",
};

const char* const FileTwinUsage[] = {
    "Usage:   FILETWIN",
    "",
    "Copies one logical drive to another on a file by file basis.",
    "The two drives may be on the same or different physical disks,",
    "and they may be different sizes and use different file systems.",
    "Generated short file names are preserved.",
    "",
    "The only requirement is that the destination should be large",
    "enough to hold all of the data from the source.",
    "",
    "This program will also optionally copy the CODE from the boot",
    "sector and partition sector.",
};

int UpperKey(int k) {
  return k >= 'a' && k <= 'z' ? k - 'a' + 'A' : k;
}

bool Accepted(uint8_t fatType) {
  if (fatType == 16 || fatType == 32) return true;
  return fatType == 12 && Copier->Kind == CopierKind::ClusTwin;
}

void DriveListLine(int i) {
  const LogDriveRec& d = LogDrives[i];
  ConWrite("    ");
  ConWriteChar(static_cast<char>('A' + i));
  ConWrite("         FAT");
  ConWriteInt(d.FatType, 0);
  ConWrite("           $8");
  ConWriteInt(d.BiosDrive & 0x7F, 0);
  ConWrite("          ");
  // 2048 sectors of 512 bytes make one MB, so 4194304 sectors show as 2048. The unsigned cast
  // keeps counts of 2^31 and above from turning negative.
  ConWriteInt(static_cast<uint32_t>(d.TotalSecs) >> 11, 5);  // up to 2 TiB
  ConWrite("      ");
  ConWriteInt(d.SecPerClus, 3);
  ConNewLine();
}

}  // namespace

void ShowUsage() {
  ConNewLine();
  bool cluster = Copier->Kind == CopierKind::ClusTwin;
  const char* const* lines = cluster ? ClusTwinUsage : FileTwinUsage;
  size_t n = cluster ? std::size(ClusTwinUsage) : std::size(FileTwinUsage);
  for (size_t i = 0; i < n; i++) ConWriteLine(lines[i]);
  HintAttachDisks();
  EndProgram(0);
}

void Refuse(const std::string& message) {
  if (ConWhereX() != 1) ConNewLine();
  ConWriteLine(message);
  EndProgram(0);
}

void ToggleBar(int16_t Col, int16_t Row, int16_t Width, int16_t Mask) {
  if (Width < 1) return;
  ConToggleAttr(Col, Row, Width, static_cast<uint8_t>(Mask & 0xFF));
}

// Item n lies on row Row + n - 1. The bar starts on item 2 when item 1 is excluded, so the list
// then needs at least two items. The bar is not removed on return, which leaves the chosen row
// coloured.
int16_t SelectDrive(int16_t Col, int16_t Row, int16_t Width, int16_t Items, int16_t Mask,
                    int16_t Excluded) {
  int16_t n = Excluded == 1 ? 2 : 1;
  ToggleBar(Col, static_cast<int16_t>(Row + n - 1), Width, Mask);
  // Toggling a row twice restores it, so the old row must be toggled before n changes and the new
  // one after.
  auto move = [&](int16_t to) {
    ToggleBar(Col, static_cast<int16_t>(Row + n - 1), Width, Mask);
    n = to;
    ToggleBar(Col, static_cast<int16_t>(Row + n - 1), Width, Mask);
  };
  while (true) {
    int key = UpperKey(ReadKey());
    // A zero announces a scan code in the next read. Multiplying it by 256 keeps it clear of the
    // letter codes tested below.
    if (key == 0) key = ReadKey() * 256;
    if (key >= 'C' && key <= 'Z') {
      // Item 1 is C:, so 'E' gives item 3. Letters beyond the list or naming the excluded item
      // leave the bar alone.
      int16_t m = static_cast<int16_t>(key - 'B');
      if (m <= Items && m != Excluded) move(m);
    } else if (key == KeyEnter) {
      return n;
    } else if (key == KeyEsc) {
      return EscChosen;
    } else if (key == ScanUp * 256 || key == ScanDown * 256) {
      int16_t step = key == ScanUp * 256 ? -1 : 1;
      // Wraps at both ends: with 5 items, down from 5 gives 1 and up from 1 gives 5.
      auto next = [&](int16_t i) -> int16_t {
        i = static_cast<int16_t>(i + step);
        if (i == 0) i = Items;
        if (i == Items + 1) i = 1;
        return i;
      };
      int16_t m = next(n);
      // One extra step is enough because only a single item can be excluded.
      if (m == Excluded) m = next(m);
      move(m);
    }
  }
}

bool AskYesNo(const char* prompt) {
  ConWrite(prompt);
  ConFlush();
  while (true) {
    int key = UpperKey(ReadKey());
    // Left unread, the scan code would come back as a key of its own and could pass for a letter.
    if (key == 0) {
      ReadKey();  // the scan code of a function or cursor key
      continue;
    }
    if (key == 'Y' || key == 'N') {
      ConWriteChar(static_cast<char>(key));
      ConNewLine();
      return key == 'Y';
    }
  }
}

void InitCommon(const CopierInfo& info) {
  Copier = &info;
  if (ParamCount() >= 1) ShowUsage();

  uint32_t free = FreeMemory();
  if (free < info.MemoryRequired) {
    ConWriteLine("Not enough free conventional memory.");
    ConWrite("     Required: ");
    ConWriteInt(info.MemoryRequired, 0);
    ConWriteLine(" bytes");
    ConWrite("    Available: ");
    ConWriteInt(free, 0);
    ConWriteLine(" bytes");
    EndProgram(0);
  }

  // The count includes A: and B:, so two hard drives mean at least 4.
  if (LogDriveCount < 4) {
    ConWriteLine("This program requires at least two logical hard drives!");
    ShowUsage();
  }

  // An end index, not a number of rows: with drives A: to E: it is 5, and the 3 items are indexes
  // 2 to 4.
  int16_t listed = std::min<int16_t>(LogDriveCount, MaxListedCount);
  ConClearScreen();
  ConNewLine();
  ConWriteLine("Select using up & down arrows or drive letters, then hit <Enter>.");
  ConNewLine();
  ConWriteLine("  Drive    File System    Int13 Drive    Size (MB)    SPC");
  ConWriteLine("  -----    -----------    -----------    ---------    ---");
  for (int i = 2; i < listed; i++) DriveListLine(i);
  ConNewLine();

  int16_t items = static_cast<int16_t>(listed - 2);
  ConWriteLine("Please select the source drive now (ESC to cancel).");
  SrcDrive = static_cast<int16_t>(SelectDrive(1, FirstItemRow, BarWidth, items, SourceMask, 0) + 1);
  if (SrcDrive < 0) EndProgram(0);
  // Drive index 2 is on row 6, hence the 4; column 61 lies just right of the 59-column bar.
  ConGotoXY(61, SrcDrive + 4);
  ConWrite("<- Source drive");

  // This is the row of the source prompt, which the longer destination prompt overwrites entirely.
  ConGotoXY(1, listed + 5);
  ConWriteLine("Please select the destination drive now (ESC to cancel).");
  DstDrive = static_cast<int16_t>(SelectDrive(1, FirstItemRow, BarWidth, items, DestinationMask,
                                              static_cast<int16_t>(SrcDrive - 1)) +
                                  1);
  if (DstDrive < 0) EndProgram(0);
  ConGotoXY(61, DstDrive + 4);
  ConWrite("<- Destination drive");
  ConGotoXY(1, listed + 5);
  ConDeleteLine();

  if (SrcDrive >= LogDriveCount || DstDrive >= LogDriveCount || SrcDrive == DstDrive) {
    ConWriteLine("Invalid drive specification, or source = destination.");
    ShowUsage();
  }
  const LogDriveRec& src = LogDrives[SrcDrive];
  const LogDriveRec& dst = LogDrives[DstDrive];
  if (!Accepted(src.FatType)) {
    ConWriteLine("Unknown file system on source.");
    ShowUsage();
  }
  if (!Accepted(dst.FatType)) {
    ConWriteLine("Unknown file system on destination.");
    ShowUsage();
  }
  // Only CLUSTWIN needs equal cluster sizes, since it copies whole clusters; FILETWIN works file
  // by file.
  if (info.Kind == CopierKind::ClusTwin && src.SecPerClus != dst.SecPerClus) {
    ConWrite("Source spc (");
    ConWriteInt(src.SecPerClus, 0);
    ConWrite(") doesn't match destination spc (");
    ConWriteInt(dst.SecPerClus, 0);
    ConWriteLine(").");
    ShowUsage();
  }

  ConWriteLine("Are you sure about your selection?");
  ConNewLine();
  ConWrite("Press \"Y\" now to accept, any other key to abort -> ");
  ConFlush();
  int key = UpperKey(ReadKey());
  // Unlike AskYesNo, one key decides: even the zero that starts a function key counts as a no.
  if (key != 'Y') {
    ConWriteChar('N');
    ConNewLine();
    ConNewLine();
    EndProgram(0);
  }
  ConWriteChar('Y');
  ConNewLine();
  DestinationChosen(std::string(1, static_cast<char>('A' + DstDrive)) + ":");

  std::string why;
  // Evaluation stops at the first failure, so why holds that check's reason, and the pair is
  // compared only once both layouts have passed.
  if (!CheckLayout(SrcDrive, why) || !CheckLayout(DstDrive, why) ||
      !CheckPairApart(SrcDrive, DstDrive, why))
    Refuse(why);
}
