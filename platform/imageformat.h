// Emulator disk image formats: which one a file holds, told from its own bytes (never from
// its name), and the names the `format=` sub-option takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class ImageFormat { Raw, Qcow2, Vmdk, Vdi, Vpc, Vhdx };

// What the first and last bytes of a file say it is.
struct ImageProbe {
  bool Known;          // a format we open (or raw: nothing else matched)
  ImageFormat Format;  // when Known
  std::string Other;   // otherwise: the image format found, which we do not open
};

// `head` is the file's first bytes (up to 512), `tail` its last 512 bytes (empty when the
// file is shorter than that).
ImageProbe ProbeImage(const uint8_t* head, size_t headLen, const uint8_t* tail, size_t tailLen);

// The format's name as `format=` and qemu know it ("raw", "qcow2", "vmdk", "vdi", "vpc",
// "vhdx"); FormatByName returns false for any other name.
const char* FormatName(ImageFormat f);
bool FormatByName(const std::string& name, ImageFormat& out);
