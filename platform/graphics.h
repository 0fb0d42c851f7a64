// The graphics library of the emulated PC: a 640x480 16-colour screen with the default VGA
// palette, the drawing operations the game needs, and the driver registration, adapter
// detection and mode switching of a PC graphics library. The screen is a framebuffer of
// palette indices, shown in a window or kept off-screen (--headless).
#pragma once

#include <cstdint>
#include <string>

constexpr int GfxWidth = 640;
constexpr int GfxHeight = 480;

// The default VGA palette indices the game uses.
enum GfxColour : uint8_t {
  Black = 0,
  Blue = 1,
  Green = 2,
  Cyan = 3,
  Red = 4,
  Magenta = 5,
  Brown = 6,
  LightGray = 7,
  DarkGray = 8,
  LightBlue = 9,
  LightGreen = 10,
  LightCyan = 11,
  LightRed = 12,
  LightMagenta = 13,
  Yellow = 14,
  White = 15,
};

// 8-bit RGB of palette index `i` (0..15).
void GfxPaletteRgb(int i, uint8_t& r, uint8_t& g, uint8_t& b);

// Adapter kinds that detection reports.
enum class GfxAdapter { None, Ega, Vga };

// Results of the library's initialisation.
enum GfxResult : int {
  GfxOk = 0,
  GfxNotDetected = -2,    // no graphics adapter (or no display to show one on)
  GfxDriverNotFound = -3  // the adapter's driver is neither built in nor on the search path
};

// The driver's 640x480 16-colour mode.
constexpr int VgaHiMode = 2;

// Makes the built-in EGA/VGA driver available, so that initialisation needs no driver file.
void GfxRegisterBuiltInDriver();

// Detects the adapter and, when a driver for it is available, enters its default mode.
// `driverPath` is where driver files would be searched for ("" is the current directory;
// this machine keeps none there). Returns GfxOk or an error, and the adapter found.
GfxResult GfxInitAutoDetect(GfxAdapter& adapter, const char* driverPath);

// Enters `mode` of the loaded driver (VgaHiMode): clears the screen, drawing colour white,
// fill colour white, text size 1.
void GfxSetMode(int mode);

// Gives the screen back to the video mode in force before initialisation; the last frame
// is written to the --screenshot file first. Harmless when graphics was never entered.
void GfxRestoreMode();

bool GfxInGraphicsMode();

void GfxSetColour(uint8_t colour);      // drawing colour: outlines and text
void GfxSetFillColour(uint8_t colour);  // solid fill
uint8_t GfxColourNow();
uint8_t GfxFillColourNow();

// Corners are inclusive and may be given in either order; drawing is clipped to the screen.
void GfxBar(int x1, int y1, int x2, int y2);        // filled, no outline
void GfxRectangle(int x1, int y1, int x2, int y2);  // one-pixel outline
void GfxCircle(int x, int y, int radius);           // one-pixel outline
// Filled with the fill colour and outlined in the drawing colour. Its outline is the pixels
// a circle of the same radius sets.
void GfxFilledEllipse(int x, int y, int xRadius, int yRadius);

void GfxSetTextSize(int size);  // 1..3: each font pixel becomes size x size pixels
int GfxTextSizeNow();
// Text anchored at its top left corner, left to right; only the glyphs' set pixels are drawn.
void GfxText(int x, int y, const std::string& text);

uint8_t GfxGetPixel(int x, int y);  // 0 outside the screen
void GfxPutPixel(int x, int y, uint8_t colour);
const uint8_t* GfxFramebuffer();  // GfxWidth x GfxHeight palette indices, row by row

// Writes the current frame (without the mouse cursor) as a 640x480 RGB PNG. Returns an
// empty string, or what went wrong.
std::string GfxWriteScreenshot(const std::string& path);

// Counts every change to the frame, so that the window knows when to show it again.
uint64_t GfxFrameVersion();
