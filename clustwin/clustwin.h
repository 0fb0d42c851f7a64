// CLUSTWIN: copies one logical drive to another cluster by cluster, cluster n of the source
// becoming cluster n of the destination, with the FATs and the root directory carried
// across FAT16 and FAT32.
#pragma once

#include <cstdint>
#include <vector>

// Counted by the copying steps for the summary.
extern int32_t FatSectorsDone;
extern uint8_t ZeroFill;
extern uint32_t StartTicks;
extern uint32_t EndTicks;
extern int32_t RootSectorsDone;
extern int32_t LastXferCluster;
extern int32_t ClustersDone;

// Where a FAT16 source's root directory is placed on a FAT32 destination, and how many
// clusters of it one FAT sector can chain.
constexpr int32_t ConvertedRootCluster = 65536;
constexpr int32_t MaxConvertedRootClusters = 128;

void Init();
void Xfer_FATs();
void CopyFatDirect();
void CopyFat32To16();
void CopyFat16To32();
void Xfer_Clusters();
void ClearExcessClusters();
void Xfer_Root();
void ShowSummary();
[[noreturn]] void RunClusTwin();

// The clusters of the source's FAT32 root directory chain, followed from the source's FAT
// (bounded: a chain that loops or leaves the volume ends there). Empty for FAT12/16.
std::vector<int32_t> SourceRootChain();
// Found by Xfer_FATs for FAT32 to FAT16, where the root moves into the fixed root area and
// its clusters are freed on the destination, and used again by Xfer_Root.
extern std::vector<int32_t> SrcRootChain;

// Before a FAT16 to FAT32 copy: refuses a source whose directory entries have bytes 20-21
// set, which FAT32 would read as the high word of their first cluster.
void CheckSourceEntriesForFat32();

// The clusters that the destination's first FAT marks bad before the copy, in increasing
// order (found by Init). The copy leaves each of them free of data: their marks are kept,
// and nothing is written to them.
extern std::vector<int32_t> DstBadClusters;
bool DstBad(int32_t cluster);
