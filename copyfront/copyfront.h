// The copier front end shared by CLUSTWIN and FILETWIN: start-up checks, the drive list
// with its selection bars, the pair checks and confirmation, the yes/no question, the
// partition and boot code transfers, and the reporting of failed disk transfers.
#pragma once

#include <cstdint>
#include <string>

enum class CopierKind { ClusTwin, FileTwin };

struct CopierInfo {
  CopierKind Kind;
  uint32_t MemoryRequired;  // free conventional memory needed, in bytes
};

extern const CopierInfo ClusTwinInfo;
extern const CopierInfo FileTwinInfo;

// The program being run; set by InitCommon.
extern const CopierInfo* Copier;

// The chosen drives: indexes into LogDrives (2 = C:).
extern int16_t SrcDrive;
extern int16_t DstDrive;

// CLUSTWIN's state that its Init and the code transfers leave for the rest of the run.
// The pair's FAT widths, as CLUSTWIN converts between them.
extern int16_t FatCombo;
constexpr int16_t Fat16To16 = 0;  // neither drive FAT32
constexpr int16_t Fat32To16 = 1;  // the source FAT32
constexpr int16_t Fat16To32 = 2;  // the destination FAT32
constexpr int16_t Fat32To32 = 3;  // both
extern uint8_t TransferUnused;
extern uint8_t ClearExcess;
extern uint8_t PartCodeDone;
extern uint8_t BootCodeDone;
constexpr int SectorBuf32KSize = 32768;
extern uint8_t SectorBuf32K[SectorBuf32KSize];

// The common start-up: command line, memory, drive count, list, selection, pair checks,
// confirmation and the layout checks of both drives. Returns only after "Y" for a pair
// that can be worked on; every other way ends the program.
void InitCommon(const CopierInfo& info);

[[noreturn]] void ShowUsage();

// Moves a bar over `Items` rows from (Col, Row); returns the item chosen with Enter
// (1-based) or -100 for ESC. `Excluded` can never be chosen (0: none).
int16_t SelectDrive(int16_t Col, int16_t Row, int16_t Width, int16_t Items, int16_t Mask,
                    int16_t Excluded);
void ToggleBar(int16_t Col, int16_t Row, int16_t Width, int16_t Mask);

// Writes the prompt, waits for Y or N (either case; other keys are ignored), echoes the
// letter and a new line. True for Y.
bool AskYesNo(const char* prompt);

// Ends the program, before anything has been written, with one clear line (at most 79
// characters, so that it fits one screen row).
[[noreturn]] void Refuse(const std::string& message);

// The partition sector code transfer (both programs) and the boot sector code transfer
// (FILETWIN's variant in Xfer_Boot_File, CLUSTWIN's in Xfer_Boot_Cluster, which also
// prepares a FAT32 destination for a FAT16 source). Xfer_Boot picks by program.
void Xfer_Part();
void Xfer_Boot();
void Xfer_Boot_File();
void Xfer_Boot_Cluster();

// Two upper-case hexadecimal digits of a byte.
std::string HexByte(uint8_t value);

// Failed disk transfers. A non-zero BIOS result is reported on a line of its own (bell,
// "Error!", what failed and where) and counted; the run goes on. Returns true when the
// transfer succeeded.
bool CheckTransfer(uint16_t result, const char* what, int16_t drive, int32_t sector);
extern int32_t DiskErrorCount;
// Puts every held-back write onto the disks; a write that failed there is reported and
// counted like a failed transfer, naming the BIOS disk and the sectors that may be lost.
void FlushCopierDisks();
// The end of a copier run that went to its end: exit status 3 when transfers failed.
[[noreturn]] void EndCopierRun();

// Layout facts both copiers rely on, read from a drive's boot sector (for the FSInfo and
// backup boot sector checks).
struct BootFacts {
  uint16_t FsInfoSec;      // 0 when the drive has no usable information sector
  uint16_t BackupBootSec;  // 0 when none
  uint8_t NumFats;
};
// False (with a message in `why`) when the drive's boot sector cannot be read or its
// layout cannot be worked on safely.
bool ReadBootFacts(int16_t drive, BootFacts& facts, std::string& why);

// The layout the drive table computed for `drive` describes the volume that is really there,
// inside its partition and on its disk. False, with the one-line reason in `why`, when not.
bool CheckLayout(int16_t drive, std::string& why);

// The two volumes share no sector, and the destination covers no partition sector (master
// or extended boot record) of its disk. False, with the one-line reason in `why`, when not.
bool CheckPairApart(int16_t src, int16_t dst, std::string& why);

// The exit statuses of both copiers, as their --help gives them.
inline constexpr const char* CopierExitStatusHelp =
    "Exit status: 0 for every end the program chooses itself (a refusal or Esc included);\n"
    "3 when failed disk transfers were reported (the copy is not complete); 2 for a bad\n"
    "machine option or a disk that cannot be used; 1 when the run was ended for the\n"
    "program (input ended, a platform error); 128 + N when ended by signal N (130 for\n"
    "Ctrl-C: the destination is then incomplete).\n";

// After a copy: the destination's boot sector (and its backup) names the volume label that
// the destination's root directory now holds, or "NO NAME" when it holds none, as FAT
// checkers expect. Only the 11 label bytes change.
void CarryLabel();
