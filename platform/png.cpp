/*
 * Writes and reads RGB images through libpng's simplified API, with each function returning an
 * empty string on success and an error text otherwise.
 */
#include "platform/png.h"

#include <png.h>

#include <cerrno>
#include <cstring>

std::string WritePngRgb(const std::string& path, const uint8_t* rgb, int width, int height) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  // Cleared first so that a nonzero value after failure comes from this call; when it stays zero,
  // libpng's own message is used.
  errno = 0;
  if (!png_image_write_to_file(&image, path.c_str(), 0, rgb, 0, nullptr)) {
    std::string why = errno ? std::strerror(errno) : image.message;
    png_image_free(&image);
    return "cannot write '" + path + "': " + why;
  }
  return "";
}

std::string ReadPngRgb(const std::string& path, std::string& rgb, int& width, int& height) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str()))
    return "cannot read '" + path + "': " + image.message;
  // The format must be set before the size is computed, since PNG_IMAGE_SIZE depends on it: 3
  // bytes per pixel here, so 2 x 2 pixels take 12.
  image.format = PNG_FORMAT_RGB;
  rgb.assign(PNG_IMAGE_SIZE(image), '\0');
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
    png_image_free(&image);
    return "cannot read '" + path + "': " + image.message;
  }
  width = static_cast<int>(image.width);
  height = static_cast<int>(image.height);
  return "";
}
