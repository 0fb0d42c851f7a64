#include "platform/graphics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/font.h"
#include "platform/machine.h"
#include "platform/png.h"
#include "platform/window.h"

namespace {

constexpr uint8_t PaletteRgb[16][3] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

enum class ScreenMode { Text, Ega, VgaHi };

uint8_t Frame[GfxWidth * GfxHeight];
ScreenMode Mode = ScreenMode::Text;
bool DriverRegistered = false;
uint8_t DrawColour = White;
uint8_t FillColour = White;
int TextSize = 1;
uint64_t FrameVersion = 0;

// Larger radii are taken as this one, which keeps the region arithmetic in 64 bits; such a
// shape is far bigger than the screen anyway.
constexpr int MaxRadius = 8192;

// Fills the inclusive span [x1, x2] of row y, clipped.
void Span(int x1, int x2, int y, uint8_t colour) {
  if (y < 0 || y >= GfxHeight) return;
  x1 = std::max(x1, 0);
  x2 = std::min(x2, GfxWidth - 1);
  if (x1 > x2) return;
  std::fill(Frame + y * GfxWidth + x1, Frame + y * GfxWidth + x2 + 1, colour);
}

void Plot(int x, int y, uint8_t colour) {
  if (x >= 0 && x < GfxWidth && y >= 0 && y < GfxHeight) Frame[y * GfxWidth + x] = colour;
}

// The half width of row dy of the ellipse region: the largest dx with (dx, dy) inside, or
// -1 for a row outside it. A pixel is inside when its centre lies within the ellipse whose
// radii are half a pixel longer, so that a circle of radius r covers the pixels whose
// distance from the centre, rounded, is at most r.
int HalfWidth(int64_t rx, int64_t ry, int64_t dy) {
  if (dy < -ry || dy > ry) return -1;
  const int64_t a = 2 * rx + 1;
  const int64_t b = 2 * ry + 1;
  // 4 dx^2 b^2 + 4 dy^2 a^2 <= a^2 b^2
  const int64_t room = a * a * b * b - 4 * dy * dy * a * a;
  auto w = static_cast<int64_t>(std::sqrt(static_cast<double>(room) / (4.0 * b * b)));
  while (w > 0 && 4 * w * w * b * b > room) w--;
  while (4 * (w + 1) * (w + 1) * b * b <= room) w++;
  return static_cast<int>(w);
}

// Draws the ellipse region centred at (x, y): the pixels of its outline (those with a
// neighbour above, below, left or right outside the region) in `outline`, the others in
// `fill` unless `fill` is negative.
void EllipseRegion(int x, int y, int rx, int ry, int fill, uint8_t outline) {
  if (rx < 0 || ry < 0) return;
  rx = std::min(rx, MaxRadius);
  ry = std::min(ry, MaxRadius);
  const int top = std::max(-ry, -y);
  const int bottom = std::min(ry, GfxHeight - 1 - y);
  for (int dy = top; dy <= bottom; dy++) {
    const int w = HalfWidth(rx, ry, dy);
    const int edge = std::min(HalfWidth(rx, ry, dy - 1), HalfWidth(rx, ry, dy + 1));
    const int inner = std::min(w, edge + 1);  // |dx| from here to w is outline
    if (fill >= 0 && inner > 0) Span(x - inner + 1, x + inner - 1, y + dy, uint8_t(fill));
    Span(x - w, x - inner, y + dy, outline);
    Span(x + inner, x + w, y + dy, outline);
  }
  FrameVersion++;
}

void Order(int& a, int& b) {
  if (a > b) std::swap(a, b);
}

}  // namespace

void GfxPaletteRgb(int i, uint8_t& r, uint8_t& g, uint8_t& b) {
  const uint8_t* p = PaletteRgb[i & 15];
  r = p[0];
  g = p[1];
  b = p[2];
}

void GfxRegisterBuiltInDriver() {
  DriverRegistered = true;
}

GfxResult GfxInitAutoDetect(GfxAdapter& adapter, const char* driverPath) {
  (void)driverPath;  // no driver files exist on this machine: only the built-in one counts
  adapter = GfxAdapter::None;
  switch (Machine().Video) {
    case VideoAdapter::None:
      return GfxNotDetected;
    case VideoAdapter::Ega:
      adapter = GfxAdapter::Ega;
      if (!DriverRegistered) return GfxDriverNotFound;
      Mode = ScreenMode::Ega;  // nothing is shown of it: the game leaves at once
      return GfxOk;
    case VideoAdapter::Vga:
      break;
  }
  if (!Machine().Headless && !WindowIsOpen() && !WindowOpen()) return GfxNotDetected;
  adapter = GfxAdapter::Vga;
  if (!DriverRegistered) {
    WindowShut();
    return GfxDriverNotFound;
  }
  GfxSetMode(VgaHiMode);
  return GfxOk;
}

void GfxSetMode(int mode) {
  (void)mode;  // the driver's only mode here: 640x480 in 16 colours
  Mode = ScreenMode::VgaHi;
  std::fill(std::begin(Frame), std::end(Frame), Black);
  DrawColour = White;
  FillColour = White;
  TextSize = 1;
  FrameVersion++;
}

void GfxRestoreMode() {
  const bool wasVga = Mode == ScreenMode::VgaHi;
  Mode = ScreenMode::Text;
  if (!wasVga) return;
  const std::string& path = Machine().ScreenshotFile;
  if (!path.empty()) {
    std::string err = GfxWriteScreenshot(path);
    if (!err.empty()) std::fprintf(stderr, "--screenshot: %s\n", err.c_str());
  }
  WindowShut();
}

bool GfxInGraphicsMode() {
  return Mode == ScreenMode::VgaHi;
}

void GfxSetColour(uint8_t colour) {
  DrawColour = colour & 15;
}
void GfxSetFillColour(uint8_t colour) {
  FillColour = colour & 15;
}
uint8_t GfxColourNow() {
  return DrawColour;
}
uint8_t GfxFillColourNow() {
  return FillColour;
}

void GfxBar(int x1, int y1, int x2, int y2) {
  Order(x1, x2);
  Order(y1, y2);
  for (int y = std::max(y1, 0); y <= std::min(y2, GfxHeight - 1); y++) Span(x1, x2, y, FillColour);
  FrameVersion++;
}

void GfxRectangle(int x1, int y1, int x2, int y2) {
  Order(x1, x2);
  Order(y1, y2);
  Span(x1, x2, y1, DrawColour);
  Span(x1, x2, y2, DrawColour);
  for (int y = std::max(y1, 0); y <= std::min(y2, GfxHeight - 1); y++) {
    Plot(x1, y, DrawColour);
    Plot(x2, y, DrawColour);
  }
  FrameVersion++;
}

void GfxCircle(int x, int y, int radius) {
  EllipseRegion(x, y, radius, radius, -1, DrawColour);
}

void GfxFilledEllipse(int x, int y, int xRadius, int yRadius) {
  EllipseRegion(x, y, xRadius, yRadius, FillColour, DrawColour);
}

void GfxSetTextSize(int size) {
  TextSize = std::clamp(size, 1, 3);
}
int GfxTextSizeNow() {
  return TextSize;
}

void GfxText(int x, int y, const std::string& text) {
  const int cell = FontCellSize * TextSize;
  for (size_t i = 0; i < text.size(); i++) {
    const uint8_t* glyph = FontGlyph(text[i]);
    const int left = x + static_cast<int>(i) * cell;
    if (left >= GfxWidth) break;
    for (int row = 0; row < FontCellSize; row++)
      for (int col = 0; col < FontCellSize; col++) {
        if (!(glyph[row] & (0x80 >> col))) continue;
        const int px = left + col * TextSize;
        const int py = y + row * TextSize;
        for (int k = 0; k < TextSize; k++) Span(px, px + TextSize - 1, py + k, DrawColour);
      }
  }
  FrameVersion++;
}

uint8_t GfxGetPixel(int x, int y) {
  if (x < 0 || x >= GfxWidth || y < 0 || y >= GfxHeight) return 0;
  return Frame[y * GfxWidth + x];
}

void GfxPutPixel(int x, int y, uint8_t colour) {
  Plot(x, y, colour & 15);
  FrameVersion++;
}

const uint8_t* GfxFramebuffer() {
  return Frame;
}

std::string GfxWriteScreenshot(const std::string& path) {
  static uint8_t rgb[GfxWidth * GfxHeight * 3];
  for (int i = 0; i < GfxWidth * GfxHeight; i++)
    GfxPaletteRgb(Frame[i], rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
  return WritePngRgb(path, rgb, GfxWidth, GfxHeight);
}

uint64_t GfxFrameVersion() {
  return FrameVersion;
}
