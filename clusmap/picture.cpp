// The map as a PNG picture: square cells of PictureCellPx pixels, PictureCellsPerRow to a
// row from the top left, then a legend strip with a swatch and a name for each kind.
#include <cstring>

#include "clusmap/clusmap.h"
#include "platform/font.h"
#include "platform/png.h"

namespace {

// The 16-colour VGA palette, as the game's screenshots use it.
constexpr uint8_t Palette[16][3] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};
constexpr int TextColour = 15;
constexpr int LegendLineHeight = 14;

// An RGB image, three bytes a pixel, row after row without padding. Rgb must hold Width * Height *
// 3 bytes before the first Fill.
struct Canvas {
  int Width, Height;
  std::vector<uint8_t> Rgb;
  // Clips at the right and bottom edges only, so x and y must not be negative.
  void Fill(int x, int y, int w, int h, int colour) {
    for (int j = y; j < y + h && j < Height; j++)
      for (int i = x; i < x + w && i < Width; i++)
        std::memcpy(&Rgb[(static_cast<size_t>(j) * Width + i) * 3], Palette[colour], 3);
  }
  // Sets only the glyph's lit pixels, so the background stays. The top bit of a glyph row is its
  // leftmost pixel.
  void Text(int x, int y, const std::string& s, int colour) {
    for (char ch : s) {
      const uint8_t* g = FontGlyph(ch);
      for (int r = 0; r < FontCellSize; r++)
        for (int b = 0; b < FontCellSize; b++)
          if (g[r] & (0x80 >> b)) Fill(x + b, y + r, 1, 1, colour);
      x += FontCellSize;
    }
  }
};

}  // namespace

// Rounds up, so the cells never exceed the room of 256 * 256 = 65536: 200000 clusters give (200000
// + 65535) / 65536 = 4 per cell. The result is at least 1, and WriteMapPicture divides by it.
int64_t PictureClustersPerCell() {
  int64_t clusters = ClusterMap.MaxCluster >= 2 ? ClusterMap.MaxCluster - 1 : 0;
  int64_t room = int64_t{PictureCellsPerRow} * PictureMaxRows;
  return clusters <= room ? 1 : (clusters + room - 1) / room;
}

std::string WriteMapPicture(const std::string& path) {
  const ClusterMapRec& m = ClusterMap;
  int64_t clusters = m.MaxCluster >= 2 ? m.MaxCluster - 1 : 0;
  int64_t perCell = PictureClustersPerCell();
  // Rounded up, so the last cell may stand for fewer clusters. 200000 clusters at 4 per cell make
  // 50000 cells and 196 rows.
  int64_t cells = (clusters + perCell - 1) / perCell;
  int mapRows = static_cast<int>((cells + PictureCellsPerRow - 1) / PictureCellsPerRow);

  // The legend's items, laid out in lines across the width.
  const int width = PictureCellsPerRow * PictureCellPx;
  const int order[KindCount] = {KindFile, KindFragmented, KindDirectory, KindFree,
                                KindLost, KindCross,      KindBad,       KindReserved};
  struct Item {
    int X, Line, Kind;
  };
  std::vector<Item> items;
  int x = 4, line = 0;
  for (int kind : order) {
    // Swatch, gap, name and the space before the next item. strlen counts bytes, which equals
    // characters because the names are ASCII.
    int w = FontCellSize + 6 + FontCellSize * static_cast<int>(std::strlen(KindName(kind))) + 16;
    if (x > 4 && x + w > width) {
      x = 4;
      line++;
    }
    items.push_back({x, line, kind});
    x += w;
  }
  const int legendTop = mapRows * PictureCellPx + 6;
  // line is the index of the last legend line, so line + 1 lines of items and one heading line
  // make line + 2.
  const int height = legendTop + (line + 2) * LegendLineHeight + 4;

  // Zeroed, so the background is black, as are the places after the last cell; free clusters are
  // dark grey and stay distinct from them.
  Canvas cv{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3, 0)};
  for (int64_t k = 0; k < cells; k++) {
    // At 4 clusters per cell, cell 1 covers clusters 6 to 9. CellKind cuts the last cell's range
    // at MaxCluster.
    int kind = CellKind(2 + k * perCell, 2 + (k + 1) * perCell - 1);
    cv.Fill(static_cast<int>(k % PictureCellsPerRow) * PictureCellPx,
            static_cast<int>(k / PictureCellsPerRow) * PictureCellPx, PictureCellPx, PictureCellPx,
            KindColour(kind));
  }
  std::string drive(1, static_cast<char>('A' + m.Drive));
  cv.Text(4, legendTop,
          drive + ": FAT" + std::to_string(m.FatType) + ", " + std::to_string(clusters) +
              " clusters from 2, " + std::to_string(perCell) + " per cell, " +
              std::to_string(PictureCellsPerRow) + " cells per row",
          TextColour);
  for (const Item& it : items) {
    int y = legendTop + (it.Line + 1) * LegendLineHeight;
    cv.Fill(it.X, y, FontCellSize, FontCellSize, KindColour(it.Kind));
    cv.Text(it.X + FontCellSize + 6, y, KindName(it.Kind), TextColour);
  }
  return WritePngRgb(path, cv.Rgb.data(), width, height);
}
