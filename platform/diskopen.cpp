/*
 * Turns a disk option into a sector device in two steps. StartDisk hands an NBD URI to StartNbdUri
 * and a path to StartFile, which either keeps the opened raw device in Dev or begins a qemu-nbd
 * opening in Nbd; on success exactly one of the two is set. FinishDisk moves out whichever is set
 * and, if the option asks for a volume, wraps the device in VolumeDisk. OpenDisk runs both steps
 * in a row.
 */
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
  // A length of 0 tells ProbeImage that a sector was not read. With n = 1 the only sector counts
  // as the header and the tail stays empty.
  size_t headLen = n > 0 && raw.Read(0, 1, head) == 1 ? BytesPerSector : 0;
  size_t tailLen = n > 1 && raw.Read(n - 1, 1, tail) == 1 ? BytesPerSector : 0;
  return ProbeImage(head, headLen, tail, tailLen);
}

// A raw file is ready at once; an image in another format gets its qemu-nbd started.
bool StartFile(const DiskOption& o, bool readOnly, bool refuseMounted, DiskOpening& out,
               std::string& err) {
  auto raw = OpenDiskFile(o.Path, readOnly, refuseMounted, err);
  if (!raw) return false;
  ImageFormat format = ImageFormat::Raw;
  if (!o.Format.empty()) {
    FormatByName(o.Format, format);
  } else {
    ImageProbe p = Probe(*raw);
    if (!p.Known) {
      err = "--disk: '" + o.Path + "' looks like a " + p.Other +
            " image, which cannot be attached; give format=raw if it is a raw disk image";
      return false;
    }
    format = p.Format;
  }
  if (format == ImageFormat::Raw) {
    if (o.Timeout) {
      err = "--disk: timeout= is for disks reached through qemu-nbd or NBD; '" + o.Path +
            "' is a raw image";
      return false;
    }
    out.Dev = std::move(raw);
    return true;
  }
  raw.reset();  // qemu-nbd opens and locks the image itself
  struct stat st {};
  // A failed stat counts as "not a block device".
  bool block = stat(o.Path.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
  out.Nbd = StartImageFile(o.Path, format, block, readOnly, err);
  // A timeout of 0 means none was given, so the opening keeps its own Seconds.
  if (out.Nbd && o.Timeout) out.Nbd->Seconds = o.Timeout;
  return out.Nbd != nullptr;
}

}  // namespace

bool StartDisk(const DiskOption& o, bool readOnly, bool refuseMounted, DiskOpening& out,
               std::string& err) {
  // Drops whatever an earlier use left in `out`, so a stale Dev or Nbd cannot reach FinishDisk.
  out = {};
  out.Option = o;
  if (!IsNbdUri(o.Path)) return StartFile(o, readOnly, refuseMounted, out, err);
  if (!o.Format.empty() && o.Format != "raw") {
    err = "--disk: format= names an image file's format; an NBD export is a plain disk";
    return false;
  }
  out.Nbd = StartNbdUri(o.Path, readOnly, err);
  if (out.Nbd && o.Timeout) out.Nbd->Seconds = o.Timeout;
  return out.Nbd != nullptr;
}

std::unique_ptr<SectorDevice> FinishDisk(DiskOpening& d, std::string& err) {
  // The opening is moved out of `d`, so each DiskOpening can be finished only once.
  std::unique_ptr<SectorDevice> dev = d.Nbd ? FinishNbd(std::move(d.Nbd), err) : std::move(d.Dev);
  const DiskOption& o = d.Option;
  if (!dev || !o.Volume) return dev;
  std::string why;
  auto vol = VolumeDisk(std::move(dev), o.Heads, o.Sectors, o.Cylinders, why);
  if (!vol) err = "--disk: '" + o.Path + "' cannot be attached as a volume: " + why;
  return vol;
}

std::unique_ptr<SectorDevice> OpenDisk(const DiskOption& o, bool readOnly, bool refuseMounted,
                                       std::string& err) {
  DiskOpening d;
  if (!StartDisk(o, readOnly, refuseMounted, d, err)) return nullptr;
  return FinishDisk(d, err);
}
