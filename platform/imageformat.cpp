/*
 * Tells a disk image's format from the magic bytes at its start and, for a fixed VHD, from the
 * footer in its last 512 bytes. The probe tries one signature after another and the first match
 * decides, with raw left as the answer when none fits. A format that is recognised but can't be
 * opened comes back as not known, together with its name, so the caller can tell it from raw. A
 * separate table links the formats that can be opened to their option names, in both directions.
 */
#include "platform/imageformat.h"

#include <cstring>

namespace {

constexpr size_t VdiSignatureAt = 0x40;  // after the 64-byte banner text
constexpr uint32_t VdiSignature = 0xBEDA107F;
constexpr size_t VhdFooterSize = 512;
constexpr size_t VhdChecksumAt = 64;
constexpr size_t VhdChecksumEnd = VhdChecksumAt + 4;

// The length test comes first, so a short or empty buffer is not read past its end. The magic's
// length is passed in because a magic may hold a zero byte, as QED's does.
bool StartsWith(const uint8_t* p, size_t len, const char* magic, size_t magicLen) {
  return len >= magicLen && std::memcmp(p, magic, magicLen) == 0;
}

uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[1]) << 8 | p[0];
}

// A VHD footer: the cookie and a checksum (the ones' complement of the byte sum, the
// checksum field left out) that holds. A fixed VHD has it only at its end.
bool VhdFooter(const uint8_t* p, size_t len) {
  if (!StartsWith(p, len, "conectix", 8) || len < VhdFooterSize) return false;
  uint32_t sum = 0;
  for (size_t i = 0; i < VhdFooterSize; i++)
    if (i < VhdChecksumAt || i >= VhdChecksumEnd) sum += p[i];
  // The field is big-endian: a byte sum of 0x1234 needs FF FF ED CB here.
  return ~sum == Be32(p + VhdChecksumAt);
}

ImageProbe Found(ImageFormat f) {
  return {true, f, ""};
}
ImageProbe Unsupported(const char* name) {
  return {false, ImageFormat::Raw, name};
}

}  // namespace

ImageProbe ProbeImage(const uint8_t* head, size_t headLen, const uint8_t* tail, size_t tailLen) {
  if (StartsWith(head, headLen, "QFI\xfb", 4)) {
    // The version is the big-endian word after the magic: 00 00 00 03 gives Qcow2. A file that
    // ends before this field is reported as version 1.
    if (headLen >= 8 && Be32(head + 4) >= 2) return Found(ImageFormat::Qcow2);
    return Unsupported("qcow (version 1)");
  }
  if (StartsWith(head, headLen, "KDMV", 4) || StartsWith(head, headLen, "COWD", 4) ||
      StartsWith(head, headLen, "# Disk DescriptorFile", 21))
    return Found(ImageFormat::Vmdk);
  // Little-endian, so the bytes at 40h are 7F 10 DA BE.
  if (headLen >= VdiSignatureAt + 4 && Le32(head + VdiSignatureAt) == VdiSignature)
    return Found(ImageFormat::Vdi);
  if (StartsWith(head, headLen, "vhdxfile", 8)) return Found(ImageFormat::Vhdx);
  if (StartsWith(head, headLen, "conectix", 8) || VhdFooter(tail, tailLen))
    return Found(ImageFormat::Vpc);
  // Formats qemu would also take such a file for: never read them as raw sectors unasked.
  if (StartsWith(head, headLen, "QED\0", 4)) return Unsupported("QED");
  if (StartsWith(head, headLen, "LUKS\xba\xbe", 6)) return Unsupported("LUKS");
  if (StartsWith(head, headLen, "WithoutFreeSpace", 16) ||
      StartsWith(head, headLen, "WithouFreSpacExt", 16))
    return Unsupported("Parallels");
  if (StartsWith(head, headLen, "Bochs Virtual HD Image", 22)) return Unsupported("Bochs");
  if (StartsWith(head, headLen, "#!/bin/sh\n#V2.0 Format\n", 23)) return Unsupported("cloop");
  return Found(ImageFormat::Raw);
}

namespace {
constexpr struct {
  ImageFormat Format;
  const char* Name;
} Names[] = {{ImageFormat::Raw, "raw"}, {ImageFormat::Qcow2, "qcow2"}, {ImageFormat::Vmdk, "vmdk"},
             {ImageFormat::Vdi, "vdi"}, {ImageFormat::Vpc, "vpc"},     {ImageFormat::Vhdx, "vhdx"}};
}  // namespace

const char* FormatName(ImageFormat f) {
  for (const auto& n : Names)
    if (n.Format == f) return n.Name;
  return "raw";
}

bool FormatByName(const std::string& name, ImageFormat& out) {
  for (const auto& n : Names)
    if (name == n.Name) {
      out = n.Format;
      return true;
    }
  return false;
}
