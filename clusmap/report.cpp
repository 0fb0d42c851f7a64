// The report: the summary lines, the legend, and the map drawn in a terminal.
#include <algorithm>
#include <cstdio>

#include "clusmap/clusmap.h"
#include "platform/console.h"

namespace {

struct KindLook {
  const char* Name;
  const char* Glyph;
  int Colour;  // 16-colour VGA palette index
};

// Each kind has a glyph of its own, so the map reads without colour too.
constexpr KindLook Looks[KindCount] = {
    {"free", "\u00B7", 8},      {"reserved", "\u2591", 7},         {"file (one run)", "\u2588", 2},
    {"directory", "\u2592", 9}, {"fragmented file", "\u2593", 14}, {"bad", "B", 3},
    {"lost", "?", 13},          {"cross-linked", "X", 12},
};

// The order in which the legend lists the kinds: what a map is mostly made of first.
constexpr int LegendOrder[KindCount] = {KindFile, KindFragmented, KindDirectory, KindFree,
                                        KindLost, KindCross,      KindBad,       KindReserved};

std::string Num(int64_t n) {
  return std::to_string(n);
}

// The escape sequence that selects palette colour `c` as the foreground, on a terminal
// of `colours` colours; empty when there is no colour to give. The VGA palette and the
// terminal's eight colours order red and blue the other way round.
std::string ColourOn(int c, int colours) {
  if (colours <= 0) return "";
  constexpr int Ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  if (colours < 16) {
    if (c == 8) return "\x1b[0m";  // dark grey would be black on black
    return "\x1b[0;3" + Num(Ansi[c & 7]) + "m";
  }
  return c < 8 ? "\x1b[0;3" + Num(Ansi[c]) + "m" : "\x1b[0;9" + Num(Ansi[c - 8]) + "m";
}

std::string ColourOff(int colours) {
  return colours > 0 ? "\x1b[0m" : "";
}

}  // namespace

const char* KindName(int kind) {
  return Looks[kind].Name;
}
const char* KindGlyph(int kind) {
  return Looks[kind].Glyph;
}
int KindColour(int kind) {
  return Looks[kind].Colour;
}

uint8_t CellKind(int64_t first, int64_t last) {
  uint8_t worst = 0;
  if (last > ClusterMap.MaxCluster) last = ClusterMap.MaxCluster;
  for (int64_t c = first; c <= last; c++)
    worst = std::max(worst, ClusterMap.Kind[static_cast<size_t>(c)]);
  return worst;
}

std::vector<std::string> SummaryLines() {
  const ClusterMapRec& m = ClusterMap;
  std::vector<std::string> out;
  std::string drive(1, static_cast<char>('A' + m.Drive));
  out.push_back("Drive: " + drive + ":");
  out.push_back("FAT type: FAT" + Num(m.FatType));
  out.push_back("Cluster size: " + Num(m.ClusterBytes) + " bytes");
  out.push_back("Clusters: " + Num(m.MaxCluster >= 2 ? m.MaxCluster - 1 : 0) +
                (m.MaxCluster >= 2 ? " (2 to " + Num(m.MaxCluster) + ")" : ""));
  out.push_back("Files: " + Num(m.Files));
  out.push_back("Directories: " + Num(m.Directories));
  out.push_back("Fragmented files: " + Num(m.FragmentedFiles));
  out.push_back("Fragments of fragmented files: " + Num(m.Fragments));
  out.push_back("Used clusters: " + Num(m.UsedClusters));
  out.push_back("Directory clusters: " + Num(m.Count[KindDirectory]));
  out.push_back("Lost clusters: " + Num(m.Count[KindLost]));
  out.push_back("Cross-linked clusters: " + Num(m.Count[KindCross]));
  out.push_back("Bad clusters: " + Num(m.Count[KindBad]));
  out.push_back("Free clusters: " + Num(m.Count[KindFree]));
  out.push_back("Used span: " + (m.LastUsed > 0 ? Num(m.FirstUsed) + " to " + Num(m.LastUsed)
                                                : std::string("none")));
  out.push_back("Largest free run: " + Num(m.LargestFreeRun) + " clusters" +
                (m.LargestFreeRun > 0 ? " from " + Num(m.LargestFreeStart) : ""));
  out.push_back("Problems: " + Num(m.ProblemCount));
  return out;
}

void DrawMap(int cols, int rows, int colours) {
  const ClusterMapRec& m = ClusterMap;
  int64_t clusters = m.MaxCluster >= 2 ? m.MaxCluster - 1 : 0;
  // Each row starts with the number of its first cluster, and stops short of the last
  // column (a terminal without a delayed wrap would add an empty line).
  int label = static_cast<int>(Num(m.MaxCluster).size()) + 1;
  int width = std::max(8, cols - label - 1);
  // Room for the map: the terminal less the header, legend and summary lines, but at
  // least half of it (the summary may scroll the map's top away on a small terminal).
  int legendLines = 2;
  int spare = rows - 2 - legendLines - static_cast<int>(SummaryLines().size()) - 1;
  int mapRows = std::max({4, spare, rows / 2});
  int64_t perCell =
      clusters == 0 ? 1 : (clusters + int64_t{width} * mapRows - 1) / (int64_t{width} * mapRows);
  int64_t cells = (clusters + perCell - 1) / perCell;
  if (cells < width) width = static_cast<int>(cells);

  std::string drive(1, static_cast<char>('A' + m.Drive));
  ConWriteLine("Cluster map of drive " + drive + ": FAT" + Num(m.FatType) + ", " + Num(clusters) +
               " clusters of " + Num(m.ClusterBytes) + " bytes, " + Num(perCell) +
               (perCell == 1 ? " cluster" : " clusters") + " per cell");
  for (int64_t cell = 0; cell < cells; cell += width) {
    int64_t firstCluster = 2 + cell * perCell;
    std::string line = Num(firstCluster);
    line.insert(0, static_cast<size_t>(label - 1) - line.size(), ' ');
    line += ' ';
    int last = -1;
    for (int64_t k = cell; k < cells && k < cell + width; k++) {
      int kind = CellKind(2 + k * perCell, 2 + (k + 1) * perCell - 1);
      if (kind != last) line += ColourOn(Looks[kind].Colour, colours);
      last = kind;
      line += Looks[kind].Glyph;
    }
    line += ColourOff(colours);
    ConWriteLine(line);
  }
  // The legend, wrapped to the width.
  std::string line;
  int used = 0;
  for (int kind : LegendOrder) {
    std::string item = std::string(Looks[kind].Name);
    int itemWidth = 2 + static_cast<int>(item.size()) + 2;
    if (used > 0 && used + itemWidth - 2 > cols - 1) {
      ConWriteLine(line.substr(0, line.size() - 2));
      line.clear();
      used = 0;
    }
    line += ColourOn(Looks[kind].Colour, colours) + Looks[kind].Glyph + ColourOff(colours) + " " +
            item + "  ";
    used += itemWidth;
  }
  if (!line.empty()) ConWriteLine(line.substr(0, line.size() - 2));
  ConNewLine();
}
