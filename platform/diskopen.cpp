#include "platform/diskopen.h"

#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "platform/imageformat.h"
#include "platform/nbddisk.h"

namespace {

// The format of the image `raw` holds: from its header and last sector.
ImageProbe Probe(SectorDevice& raw) {
  uint8_t head[BytesPerSector] = {};
  uint8_t tail[BytesPerSector] = {};
  uint32_t n = raw.Sectors();
  size_t headLen = n > 0 && raw.Read(0, 1, head) == 1 ? BytesPerSector : 0;
  size_t tailLen = n > 1 && raw.Read(n - 1, 1, tail) == 1 ? BytesPerSector : 0;
  return ProbeImage(head, headLen, tail, tailLen);
}

std::unique_ptr<SectorDevice> OpenFile(const DiskOption& o, bool readOnly, bool refuseMounted,
                                       std::string& err) {
  auto raw = OpenDiskFile(o.Path, readOnly, refuseMounted, err);
  if (!raw) return nullptr;
  ImageFormat format = ImageFormat::Raw;
  if (!o.Format.empty()) {
    FormatByName(o.Format, format);
  } else {
    ImageProbe p = Probe(*raw);
    if (!p.Known) {
      err = "--disk: '" + o.Path + "' looks like a " + p.Other +
            " image, which cannot be attached; give format=raw if it is a raw disk image";
      return nullptr;
    }
    format = p.Format;
  }
  if (format == ImageFormat::Raw) return raw;
  raw.reset();  // qemu-nbd opens and locks the image itself
  struct stat st {};
  bool block = stat(o.Path.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
  return OpenImageFile(o.Path, format, block, readOnly, err);
}

}  // namespace

std::unique_ptr<SectorDevice> OpenDisk(const DiskOption& o, bool readOnly, bool refuseMounted,
                                       std::string& err) {
  std::unique_ptr<SectorDevice> dev;
  if (IsNbdUri(o.Path)) {
    if (!o.Format.empty() && o.Format != "raw") {
      err = "--disk: format= names an image file's format; an NBD export is a plain disk";
      return nullptr;
    }
    dev = OpenNbdUri(o.Path, readOnly, err);
  } else {
    dev = OpenFile(o, readOnly, refuseMounted, err);
  }
  if (!dev || !o.Volume) return dev;
  std::string why;
  auto vol = VolumeDisk(std::move(dev), o.Heads, o.Sectors, o.Cylinders, why);
  if (!vol) err = "--disk: '" + o.Path + "' cannot be attached as a volume: " + why;
  return vol;
}
