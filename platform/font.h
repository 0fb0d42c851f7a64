// The graphics screen's built-in 8x8 bitmap font.
#pragma once

#include <cstdint>

constexpr int FontCellSize = 8;
constexpr int FontFirstChar = 32;  // space
constexpr int FontLastChar = 126;  // tilde

// The eight rows of the glyph for `c`, top first, bit 7 the leftmost pixel. A character
// outside the printable ASCII range is shown as '?'.
const uint8_t* FontGlyph(char c);
