// CLUSMAP: a map of where every cluster of a logical drive is and what it holds, drawn in
// the terminal or written as a picture, with a summary of how fragmented the files are.
// It only reads: it links the disk library's read-only build.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What a cluster holds. A map cell of several clusters shows the highest kind among them,
// so the order runs from what matters least to what a user must see.
enum ClusterKind : uint8_t {
  KindFree,
  KindReserved,    // a reserved FAT value, or beyond the FAT's end
  KindFile,        // data of a file that lies in one run
  KindDirectory,   // a directory's own clusters
  KindFragmented,  // data of a file in more than one run
  KindBad,
  KindLost,   // used in the FAT, owned by no directory entry
  KindCross,  // owned by two chains
  KindCount
};

// The drive's map and counts, filled by BuildClusterMap.
struct ClusterMapRec {
  int16_t Drive = 0;
  int FatType = 0;
  int32_t ClusterBytes = 0;
  int32_t MaxCluster = 0;     // clusters 2 to MaxCluster are mapped
  std::vector<uint8_t> Kind;  // index = cluster number; 0 and 1 unused
  int64_t Files = 0;
  int64_t Directories = 0;  // below the root
  int64_t FragmentedFiles = 0;
  int64_t Fragments = 0;  // the runs of the fragmented files
  int64_t Count[KindCount] = {};
  int64_t UsedClusters = 0;  // neither free, bad nor reserved in the FAT
  int32_t FirstUsed = 0;     // 0: none
  int32_t LastUsed = 0;
  int64_t LargestFreeRun = 0;
  int32_t LargestFreeStart = 0;
  std::vector<std::string> Problems;  // one line each: loops, chains leaving the drive, ...
  int64_t ProblemCount = 0;           // also those not kept
  int32_t ReadErrors = 0;             // directory reads that failed
};

extern ClusterMapRec ClusterMap;

// The deepest directory the walk enters (the root is depth 0).
constexpr int MaxMapDepth = 128;
// Problem lines kept for the report; the rest are only counted.
constexpr int MaxProblemLines = 100;

// Reads the first FAT and walks the directory tree of logical drive `drive` into
// ClusterMap. Returns an empty string, or why the map cannot be made (the FAT cannot be
// read, no memory for it).
std::string BuildClusterMap(int16_t drive);

// The summary as plain lines, one "Name: value" each.
std::vector<std::string> SummaryLines();

// The legend's text for each kind, and its colour in the 16-colour VGA palette.
const char* KindName(int kind);
const char* KindGlyph(int kind);  // UTF-8, one column wide
int KindColour(int kind);

// The kind a map cell of clusters [first, last] shows: the highest among them.
uint8_t CellKind(int64_t first, int64_t last);

// The terminal on standard output: its size and how many colours it shows (0 with
// NO_COLOR set, or without colour capabilities).
void TerminalLook(int& cols, int& rows, int& colours);

// Draws the map, legend and summary for a terminal `cols` columns wide with `rows` rows;
// `colours` is how many colours it has (0: none, or NO_COLOR).
void DrawMap(int cols, int rows, int colours);

// The picture: PictureCellPx-pixel square cells, PictureCellsPerRow to a row from the top
// left corner (cluster 2 first), at most PictureMaxRows rows, then the legend strip.
constexpr int PictureCellPx = 4;
constexpr int PictureCellsPerRow = 256;
constexpr int PictureMaxRows = 256;
int64_t PictureClustersPerCell();
// Writes the picture of ClusterMap to `path` as PNG; empty string, or what went wrong.
std::string WriteMapPicture(const std::string& path);

// The whole run after the library's start-up: arguments, map, report, exit.
[[noreturn]] void ClusterMapRun();
