// FILETWIN: copies one logical drive to another file by file, rebuilding the source's tree
// on the destination in consecutive clusters from cluster 2. All of the program's state is
// declared here; the procedures live in the files named beside each group.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "copyfront/copyfront.h"

constexpr int32_t BufBytes = 32768;  // each of the four heap buffers
constexpr int32_t BufSectors = BufBytes / 512;
constexpr int FatCacheSlots = 64;
constexpr int ClusterCacheEntries = 16;
// The walks recurse once per directory level; the pre-pass refuses deeper trees.
constexpr int MaxDirDepth = 128;
// Directory slots are indexed in 16 bits: a directory holds at most 65536 of them.
constexpr int32_t MaxDirSlots = 65536;
constexpr size_t MaxPathLength = 255;

// ---- Buffers (taken in this order from conventional memory) ----
extern uint8_t* ZeroBuf;
extern uint8_t* ClusterBuf;
extern uint8_t* XferBuf;
extern uint8_t* FatCacheBuf;
extern uint8_t* WorkSector;  // 512 bytes

// ---- Per-drive figures derived in Init ----
extern int32_t SrcClusterBytes, DstClusterBytes;
extern int32_t SrcClustersPerBuf, DstClustersPerBuf;
extern int32_t SrcEntriesPerCluster, DstEntriesPerCluster;
extern int32_t SrcRootCluster, DstRootCluster;
extern BootFacts DstBootFacts;

// ---- FAT tables (fattables.cpp) ----
struct FatSlot {
  int16_t Drive;   // -1: empty
  int32_t Sector;  // Fat1Sec + k
  uint8_t Dirty;
};
extern bool FatInXms;
extern uint16_t SrcFatHandle, DstFatHandle;
extern FatSlot FatSectorCache[FatCacheSlots];
extern int32_t NextFree;
extern int32_t XmsFatReads, XmsFatWrites, HeapFatAccesses;

void ResetFatCache();
// The FAT store's choice, its "Allocating" lines, blocks and loading.
void SetUpFatStore();
uint32_t GetFatEntry(int16_t Drive, int32_t Cluster);
void SetFatEntry(int16_t Drive, int32_t Cluster, uint32_t Value);
int32_t AllocChain(int32_t Count, bool Clear);
int16_t FindFatSector(int16_t Drive, int32_t Sector);
void FlushFatCache();
void WriteOutDstFat();

// ---- Cluster cache (clustcache.cpp) ----
struct CacheEntry {
  int32_t Tag;     // cluster number, -1: none
  int32_t Offset;  // byte offset of its data in the list's XMS block
};
extern int16_t LastDrive;
extern int32_t LastCluster;
extern bool ClusterCacheInXms;
extern uint16_t SrcCacheHandle, DstCacheHandle;
extern CacheEntry SrcCacheList[ClusterCacheEntries];
extern CacheEntry DstCacheList[ClusterCacheEntries];
extern int32_t XmsClusterReads, XmsClusterWrites;

void SetUpClusterCache();
void LDRC(int16_t LogDrive, int32_t ClustNum);
void LDWC();
void ReadDirEntry(int16_t Drive, int32_t DirCluster, uint16_t Index, uint8_t* Entry);
void WriteDirEntry(int16_t Drive, int32_t DirCluster, uint16_t Index, const uint8_t* Entry);
void FlushClusterCache();

// ---- The walks (dirtree.cpp, filecopy.cpp) ----
extern int16_t Depth;
std::string ShortenPath(const std::string& S);
std::string SqueezeName(const std::string& S);
// "\NAME.EXT" of a directory entry, squeezed.
std::string EntryName(const uint8_t* Entry);
std::string JoinPath(const std::string& Path, const std::string& Name);
void ShowStatus(const std::string& Path);
void ClearStatus();
bool IsLive(const uint8_t* Entry);
uint32_t FirstCluster(const uint8_t* Entry);
void SetFirstCluster(uint8_t* Entry, uint32_t Cluster);
// Live entries of a directory, counted up to the first end entry.
int32_t CountLiveEntries(int16_t Drive, int32_t DirCluster);
int32_t CreateDirStructures(int32_t SrcDirCluster, int32_t ParentCluster, const std::string& Path);
void CopyFiles(int32_t SrcDirCluster, int32_t DstDirCluster, const std::string& Path);
int32_t CopyFileData(int32_t SrcFirst, uint32_t Size, const std::string& Name);

// Source clusters already read for the file being copied: a chain that comes back to one
// of them loops.
extern std::vector<uint64_t> SrcClusterSeen;
extern std::vector<int32_t> FileClusters;
// File bytes copied so far in this run.
extern int64_t BytesCopied;

// ---- The pre-pass (prepass.cpp) ----
// Reads the source tree once, writing nothing, and refuses what the copy cannot do.
void CheckCopyIsPossible();
// The bytes of all files the copy will move, as the pre-pass found them (for the progress).
extern int64_t FileBytesTotal;

// ---- The run (run.cpp) ----
// CheckTransfer for a transfer of clusters from `cluster` on: the line names the cluster
// and its first logical sector.
bool CheckClusters(uint16_t result, const char* verb, int16_t drive, int32_t cluster);
extern uint32_t StartTicks;
extern int32_t ElapsedTicks;
void Init();
// FILETWIN's own set-up after the front end's confirmation: checks, buffers, the pre-pass,
// the caches and the FAT store.
void SetUpFileTwin();
void CleanUp();
void ShowStatistics();
[[noreturn]] void RunFileTwin();
