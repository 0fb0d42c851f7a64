// FILETWIN's run: its own set-up after the front end's confirmation, the main sequence with
// its progress lines, the clean-up that finishes the destination, and the statistics.
#include <cstdio>
#include <cstring>

#include "disklib/access.h"
#include "disklib/logdrives.h"
#include "filetwin/filetwin.h"
#include "filetwin/xms.h"
#include "format/ondisk.h"
#include "platform/biosdisk.h"
#include "platform/console.h"
#include "platform/machine.h"
#include "platform/progress.h"

uint8_t* ZeroBuf = nullptr;
uint8_t* ClusterBuf = nullptr;
uint8_t* XferBuf = nullptr;
uint8_t* FatCacheBuf = nullptr;
uint8_t* WorkSector = nullptr;

int32_t SrcClusterBytes = 0, DstClusterBytes = 0;
int32_t SrcClustersPerBuf = 0, DstClustersPerBuf = 0;
int32_t SrcEntriesPerCluster = 0, DstEntriesPerCluster = 0;
int32_t SrcRootCluster = 0, DstRootCluster = 0;
BootFacts DstBootFacts{};

uint32_t StartTicks = 0;
int32_t ElapsedTicks = 0;

namespace {

uint8_t* TakeBuffer(uint32_t bytes) {
  // The buffers are taken once per run; a second run (tests) reuses them.
  uint8_t* p = static_cast<uint8_t*>(ConvAlloc(bytes));
  if (!p) FatalPlatformError("conventional memory exhausted");
  return p;
}

void ResetCounters() {
  XmsFatReads = XmsFatWrites = HeapFatAccesses = 0;
  XmsClusterReads = XmsClusterWrites = 0;
}

[[noreturn]] void RefuseClusterSize(int16_t drive) {
  char msg[120];
  std::snprintf(msg, sizeof msg, "Drive %c: has clusters of %d sectors; 1 to 64 are supported.",
                'A' + drive, LogDrives[drive].SecPerClus);
  Refuse(msg);
}

void ReleaseBlocks() {
  if (DstFatHandle) XmsRelease(DstFatHandle);
  if (SrcFatHandle) XmsRelease(SrcFatHandle);
  if (DstCacheHandle) XmsRelease(DstCacheHandle);
  if (SrcCacheHandle) XmsRelease(SrcCacheHandle);
  DstFatHandle = SrcFatHandle = DstCacheHandle = SrcCacheHandle = 0;
}

// A FAT32 destination's boot area: the root directory is cluster 2 now, the free count is
// unknown and the next-free hint follows the last cluster handed out. Only the reserved
// sectors are read and written, and only an information sector the front end found valid
// is changed.
void UpdateBootArea() {
  const LogDriveRec& d = LogDrives[DstDrive];
  int32_t n = d.Fat1Sec < 32 ? d.Fat1Sec : 32;
  if (n < 1) return;
  if (!CheckTransfer(ReadLogSectors(DstDrive, 0, n, XferBuf), "Reading boot area", DstDrive, 0))
    return;  // a boot area that could not be read is not written back
  Put32(XferBuf + BsRootCluster, 2);
  int32_t F = DstBootFacts.FsInfoSec;
  if (F > 0 && F < n) {
    Put32(XferBuf + F * BytesPerSector + FsiFreeCount, FreeCountUnknown);
    Put32(XferBuf + F * BytesPerSector + FsiNextFree, static_cast<uint32_t>(NextFree - 1));
  }
  // The backup boot sector keeps matching its primary, also where it lies beyond the first
  // 32 sectors.
  int32_t B = DstBootFacts.BackupBootSec;
  if (B > 0 && B < n) std::memcpy(XferBuf + B * BytesPerSector, XferBuf, BytesPerSector);
  if (!CheckTransfer(WriteLogSectors(DstDrive, 0, n, XferBuf), "Writing boot area", DstDrive, 0))
    return;
  if (B >= n)
    CheckTransfer(WriteLogSectors(DstDrive, B, 1, XferBuf), "Writing backup boot sector", DstDrive,
                  B);
}

}  // namespace

bool CheckClusters(uint16_t result, const char* verb, int16_t drive, int32_t cluster) {
  if (StatusOf(result) == StatusOk) return true;
  const LogDriveRec& d = LogDrives[drive];
  std::string what = std::string(verb) + " cluster " + std::to_string(cluster);
  return CheckTransfer(result, what.c_str(), drive,
                       Add32(d.ClusterBase, Mul32(cluster, d.SecPerClus)));
}

void Init() {
  InitCommon(FileTwinInfo);
  SetUpFileTwin();
}

void SetUpFileTwin() {
  const LogDriveRec& s = LogDrives[SrcDrive];
  const LogDriveRec& d = LogDrives[DstDrive];
  if (s.SecPerClus < 1 || s.SecPerClus > 64) RefuseClusterSize(SrcDrive);
  if (d.SecPerClus < 1 || d.SecPerClus > 64) RefuseClusterSize(DstDrive);
  std::string why;
  if (!ReadBootFacts(DstDrive, DstBootFacts, why)) Refuse(why);
  if (DstBootFacts.NumFats < 1) DstBootFacts.NumFats = 1;

  ResetCounters();
  if (!ZeroBuf) {
    ZeroBuf = TakeBuffer(BufBytes);
    ClusterBuf = TakeBuffer(BufBytes);
    XferBuf = TakeBuffer(BufBytes);
    FatCacheBuf = TakeBuffer(BufBytes);
    WorkSector = TakeBuffer(BytesPerSector);
  }
  std::memset(ZeroBuf, 0, BufBytes);
  SrcClustersPerBuf = 64 / s.SecPerClus;
  DstClustersPerBuf = 64 / d.SecPerClus;
  ResetFatCache();
  Depth = 0;
  SrcEntriesPerCluster = s.SecPerClus * DirEntriesPerSector;
  DstEntriesPerCluster = d.SecPerClus * DirEntriesPerSector;
  NextFree = 2;
  SrcRootCluster = 0;
  DstRootCluster = 0;
  SrcClusterBytes = s.SecPerClus * BytesPerSector;
  DstClusterBytes = d.SecPerClus * BytesPerSector;
  if (s.FatType == 32) SrcRootCluster = (s.RootDirSec - s.ClusterBase) / s.SecPerClus;
  if (d.FatType == 32) DstRootCluster = 2;
  LastDrive = -1;
  LastCluster = -1;
  ClusterCacheInXms = false;
  FatInXms = false;
  SrcFatHandle = DstFatHandle = SrcCacheHandle = DstCacheHandle = 0;
  SrcClusterSeen.assign(static_cast<size_t>(s.MaxCluster) / 64 + 1, 0);

  // Read-only; refuses what the copy cannot do. It reads through the walks' own routines
  // with the disk store, so everything it touched is put back to the start-up state.
  CheckCopyIsPossible();
  ResetCounters();
  ResetFatCache();
  LastDrive = -1;
  LastCluster = -1;

  if (XmsPresent) {
    SetUpClusterCache();
    SetUpFatStore();
  }
}

void CleanUp() {
  FlushFatCache();
  FlushClusterCache();
  if (LogDrives[DstDrive].FatType == 32) UpdateBootArea();
  WriteOutDstFat();
  ReleaseBlocks();
}

void ShowStatistics() {
  const char* labels[] = {"     XMS FAT reads: ", "    XMS FAT writes: ", " Heap FAT accesses: ",
                          " XMS Cluster reads: ", "XMS Cluster writes: "};
  int32_t values[] = {XmsFatReads, XmsFatWrites, HeapFatAccesses, XmsClusterReads,
                      XmsClusterWrites};
  for (int i = 0; i < 5; i++) {
    ConWrite(labels[i]);
    ConWriteInt(values[i]);
    ConNewLine();
  }
  ConWrite("Elapsed ticks = ");
  ConWriteInt(ElapsedTicks);
  ConWrite(", time = ");
  ConWriteReal(ElapsedTicks / 18.206, 2);
  ConNewLine();
}

void RunFileTwin() {
  std::string root(1, static_cast<char>('A' + 0));
  ConWriteLine("Calling FileTwin.Init");
  StepBegin("Init");
  Init();
  root[0] = static_cast<char>('A' + SrcDrive);
  root += ':';
  ConWriteLine("Calling Xfer_Part");
  StepBegin("Xfer_Part");
  Xfer_Part();
  ConWriteLine("Calling Xfer_Boot");
  StepBegin("Xfer_Boot");
  Xfer_Boot();
  StartTicks = ReadTicks();
  ConWriteLine("Calling CreateDirStructures");
  StepBegin("CreateDirStructures");
  CreateDirStructures(SrcRootCluster, 0, root);
  ClearStatus();
  Depth = 0;
  ConWriteLine("Calling CopyFiles");
  StepBegin("CopyFiles");
  BytesCopied = 0;
  ProgressBegin(FileBytesTotal, "MiB");
  CopyFiles(SrcRootCluster, DstRootCluster, root);
  ProgressEnd();
  ClearStatus();
  ConWriteLine("Calling CleanUp");
  StepBegin("CleanUp");
  CleanUp();
  CarryLabel();
  FlushCopierDisks();
  ConWriteLine("Exiting FileTwin");
  ElapsedTicks = static_cast<int32_t>(ReadTicks() - StartTicks);
  ShowStatistics();
  EndCopierRun();
}
