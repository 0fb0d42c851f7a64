// PNG output of the graphics screen.
#pragma once

#include <cstdint>
#include <string>

// Writes `rgb` (width x height pixels, 3 bytes each, row by row) to `path` as an 8-bit RGB
// PNG. Returns an empty string, or what went wrong.
std::string WritePngRgb(const std::string& path, const uint8_t* rgb, int width, int height);

// Reads an 8-bit RGB PNG back (tests and tools). Returns an empty string, or what went wrong.
std::string ReadPngRgb(const std::string& path, std::string& rgb, int& width, int& height);
