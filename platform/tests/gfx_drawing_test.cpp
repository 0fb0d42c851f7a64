/*
 * Exercises the drawing calls on a headless screen and judges them by reading pixels back. A
 * fixture puts the global machine options and graphics state into a known condition; the tests
 * then set colours, draw, and collect the pixels of one colour to count or compare them. Colours
 * are chosen to differ so that outline, fill and background can be told apart. The tests without
 * the fixture check the font table and adapter detection, and the last one follows a picture out
 * to a PNG file and back.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/font.h"
#include "platform/graphics.h"
#include "platform/machine.h"
#include "platform/png.h"

namespace {

class GfxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Options are global, so what an earlier test set, such as ScreenshotFile, would otherwise
    // carry over into this one.
    Machine() = MachineOptions{};
    Machine().Headless = true;
    GfxRegisterBuiltInDriver();
    GfxAdapter adapter;
    ASSERT_EQ(GfxInitAutoDetect(adapter, ""), GfxOk);
    ASSERT_EQ(adapter, GfxAdapter::Vga);
  }
};

// The scan goes row by row from the top left, so equal pictures give equal vectors and two results
// can be compared with ==.
std::vector<std::pair<int, int>> PixelsOf(uint8_t colour) {
  std::vector<std::pair<int, int>> out;
  for (int y = 0; y < GfxHeight; y++)
    for (int x = 0; x < GfxWidth; x++)
      if (GfxGetPixel(x, y) == colour) out.push_back({x, y});
  return out;
}

TEST_F(GfxTest, ModeSwitchClearsAndResetsTheDrawingState) {
  // Every setting is moved off its default first; otherwise a mode switch that reset nothing would
  // pass.
  GfxSetColour(Red);
  GfxSetFillColour(Green);
  GfxSetTextSize(3);
  GfxBar(0, 0, 10, 10);
  GfxSetMode(VgaHiMode);
  EXPECT_TRUE(PixelsOf(Green).empty());
  EXPECT_EQ(GfxColourNow(), White);
  EXPECT_EQ(GfxFillColourNow(), White);
  EXPECT_EQ(GfxTextSizeNow(), 1);
  EXPECT_TRUE(GfxInGraphicsMode());
}

TEST_F(GfxTest, BarAndRectangleHaveInclusiveCornersAndClip) {
  GfxSetFillColour(Blue);
  GfxBar(30, 20, 10, 5);  // corners in either order
  // Both corners count: 30 - 10 + 1 = 21 columns and 20 - 5 + 1 = 16 rows.
  EXPECT_EQ(PixelsOf(Blue).size(), 21u * 16u);
  EXPECT_EQ(GfxGetPixel(10, 5), Blue);
  EXPECT_EQ(GfxGetPixel(30, 20), Blue);
  GfxSetColour(Yellow);
  GfxRectangle(100, 100, 104, 103);
  // The outline is 5 wide and 4 high: two rows of 5 and two sides of 2 make 14.
  EXPECT_EQ(PixelsOf(Yellow).size(), 14u);
  EXPECT_EQ(GfxGetPixel(102, 101), Black);
  GfxSetFillColour(Red);
  GfxBar(-100, -100, 10000, 10000);
  EXPECT_EQ(PixelsOf(Red).size(), size_t(GfxWidth) * GfxHeight);
  GfxCircle(-5000, 7000, 30000);  // far off screen: nothing to draw, no fault
  GfxFilledEllipse(320, 240, 5000, 5000);
}

// A circle's pixels lie at the radius (rounded distance r or r - 1 where the edge is
// steep), and they close around the centre: a fill from it cannot leak out.
TEST_F(GfxTest, CirclesAreClosedRingsAtTheirRadius) {
  for (int r : {1, 4, 6, 10, 12, 14, 18, 28, 30}) {
    SCOPED_TRACE(r);
    GfxSetMode(VgaHiMode);
    GfxCircle(200, 200, r);
    const auto ring = PixelsOf(White);
    ASSERT_FALSE(ring.empty());
    for (auto [x, y] : ring) {
      const double d = std::hypot(x - 200, y - 200);
      // For r = 4 a pixel's distance must be at least 3 and round to 4 or less, so stay below 4.5.
      EXPECT_LE(std::lround(d), r);
      EXPECT_GE(d, r - 1.0);
    }
    // Flood the inside from the centre across 4-neighbours.
    std::vector<std::pair<int, int>> todo{{200, 200}};
    std::set<std::pair<int, int>> seen;
    bool leaked = false;
    while (!todo.empty() && !leaked) {
      // Copies the pair, because pop_back destroys the element it came from.
      auto [x, y] = todo.back();
      todo.pop_back();
      // Stops at the ring and at pixels already visited; without the visited set the flood would
      // go back and forth between neighbours for ever.
      if (GfxGetPixel(x, y) == White || !seen.insert({x, y}).second) continue;
      // The ring reaches no further than r along either axis, so a pixel beyond that was reached
      // through a gap. With a closed ring the list simply runs empty.
      if (std::abs(x - 200) > r || std::abs(y - 200) > r) leaked = true;
      todo.insert(todo.end(), {{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}});
    }
    EXPECT_FALSE(leaked);
  }
}

TEST_F(GfxTest, FilledEllipseIsOutlinedLikeTheCircleOfItsRadius) {
  for (int r : {4, 10, 28}) {
    GfxSetMode(VgaHiMode);
    GfxCircle(100, 100, r);
    const auto circle = PixelsOf(White);
    GfxSetMode(VgaHiMode);
    GfxSetFillColour(Green);
    // Outline and fill get different colours, so the red pixels alone can be matched with the
    // circle.
    GfxSetColour(Red);
    GfxFilledEllipse(100, 100, r, r);
    EXPECT_EQ(PixelsOf(Red), circle) << r;
    const double area = double(PixelsOf(Red).size() + PixelsOf(Green).size());
    // Pixels centred at distance r cover about half a pixel more, hence r + 0.5: for r = 10 about
    // 346 pixels, give or take 8 percent.
    EXPECT_NEAR(area, M_PI * (r + 0.5) * (r + 0.5), 0.08 * area) << r;
    EXPECT_EQ(GfxGetPixel(100, 100), Green);
  }
  // The mode switch makes both colours white again, so this part checks the extent alone: 300 + 20
  // and 300 + 5 are the last white pixels on the axes.
  GfxSetMode(VgaHiMode);
  GfxFilledEllipse(300, 300, 20, 5);
  EXPECT_EQ(GfxGetPixel(320, 300), White);
  EXPECT_EQ(GfxGetPixel(300, 305), White);
  EXPECT_EQ(GfxGetPixel(300, 306), Black);
  EXPECT_EQ(GfxGetPixel(321, 300), Black);
}

TEST_F(GfxTest, TextDrawsOnlyTheGlyphPixelsScaledBySize) {
  for (int size = 1; size <= 3; size++) {
    GfxSetMode(VgaHiMode);
    GfxSetFillColour(Blue);
    GfxBar(0, 0, 100, 100);
    GfxSetColour(Yellow);
    GfxSetTextSize(size);
    GfxText(10, 20, "Ag");
    for (int i = 0; i < 2; i++) {
      const uint8_t* glyph = FontGlyph("Ag"[i]);
      for (int y = 0; y < 8 * size; y++)
        for (int x = 0; x < 8 * size; x++) {
          // The top bit is the leftmost column, and each glyph pixel becomes a size by size block:
          // at size 2, x = 5 falls in column 2, mask 0x20.
          const bool ink = glyph[y / size] & (0x80 >> (x / size));
          ASSERT_EQ(GfxGetPixel(10 + 8 * size * i + x, 20 + y), ink ? Yellow : Blue)
              << "size " << size;
        }
    }
  }
}

TEST(FontTest, EveryPrintableCharacterHasItsOwnGlyph) {
  std::set<std::vector<uint8_t>> seen;
  for (int c = FontFirstChar; c <= FontLastChar; c++) {
    const uint8_t* g = FontGlyph(static_cast<char>(c));
    std::vector<uint8_t> rows(g, g + FontCellSize);
    // A glyph is blank exactly when the character is the space.
    EXPECT_EQ(rows == std::vector<uint8_t>(8, 0), c == ' ') << char(c);
    EXPECT_TRUE(seen.insert(rows).second) << "glyph of '" << char(c) << "' repeats another";
  }
  // Compares addresses: a character outside the table shares the glyph of '?'.
  EXPECT_EQ(FontGlyph('\x01'), FontGlyph('?'));
}

TEST(GfxDetectTest, AdapterAndDriverDecideTheResult) {
  struct Case {
    VideoAdapter Video;
    GfxAdapter Found;
    GfxResult Result;
  } cases[] = {
      {VideoAdapter::Vga, GfxAdapter::Vga, GfxOk},
      {VideoAdapter::Ega, GfxAdapter::Ega, GfxOk},
      {VideoAdapter::None, GfxAdapter::None, GfxNotDetected},
  };
  for (const Case& c : cases) {
    Machine() = MachineOptions{};
    Machine().Headless = true;
    Machine().Video = c.Video;
    GfxRegisterBuiltInDriver();
    GfxAdapter found;
    EXPECT_EQ(GfxInitAutoDetect(found, ""), c.Result);
    EXPECT_EQ(found, c.Found);
    // An EGA is found and reported with GfxOk, yet graphics mode is not entered.
    EXPECT_EQ(GfxInGraphicsMode(), c.Video == VideoAdapter::Vga);
    GfxRestoreMode();
    EXPECT_FALSE(GfxInGraphicsMode());
  }
}

TEST(GfxDetectTest, NoDisplayIsNoAdapter) {
  Machine() = MachineOptions{};
  setenv("SDL_VIDEODRIVER", "x11", 1);
  // The final 1 replaces a value already set, so the host's own display is not used.
  setenv("DISPLAY", ":7777", 1);  // nothing listens there
  GfxRegisterBuiltInDriver();
  GfxAdapter found;
  EXPECT_EQ(GfxInitAutoDetect(found, ""), GfxNotDetected);
  EXPECT_FALSE(GfxInGraphicsMode());
}

TEST_F(GfxTest, ScreenshotIsThePaletteFrameAsRgb) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("gfx-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  for (int i = 0; i < 16; i++) {
    GfxSetFillColour(static_cast<uint8_t>(i));
    // Sixteen bars of 40 columns: the last one ends at 40 * 15 + 39 = 639.
    GfxBar(40 * i, 0, 40 * i + 39, 479);
  }
  Machine().ScreenshotFile = (dir / "shot.png").string();
  GfxRestoreMode();  // leaving graphics writes the --screenshot
  std::string rgb;
  int w = 0, h = 0;
  ASSERT_EQ(ReadPngRgb(Machine().ScreenshotFile, rgb, w, h), "");
  ASSERT_EQ(w, GfxWidth);
  ASSERT_EQ(h, GfxHeight);
  const uint32_t expected[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                 0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
  for (int i = 0; i < 16; i++) {
    // Samples row 300 in the middle of bar i, at three bytes a pixel. With a width of 640, i = 2
    // gives (192000 + 100) * 3 = 576300.
    const size_t at = (300u * GfxWidth + 40u * i + 20u) * 3;
    // Each char goes through uint8_t first; where char is signed, 0xAA would otherwise widen to
    // 0xFFFFFFAA and spoil the higher bytes.
    const uint32_t got = uint32_t(uint8_t(rgb[at])) << 16 | uint32_t(uint8_t(rgb[at + 1])) << 8 |
                         uint8_t(rgb[at + 2]);
    EXPECT_EQ(got, expected[i]) << "palette index " << i;
  }
  EXPECT_NE(WritePngRgb((dir / "no-such-folder" / "x.png").string(),
                        reinterpret_cast<const uint8_t*>(rgb.data()), w, h),
            "");
  std::filesystem::remove_all(dir);
}

}  // namespace
