// Opening what a `--disk` option names: a raw image file or block device, an image in an
// emulator's format, an NBD export, or a bare FAT volume in any of them.
#pragma once

#include <memory>
#include <string>

#include "platform/machine.h"
#include "platform/nbddisk.h"
#include "platform/sectordev.h"

// The device for `o` (fault injection not yet applied), or nullptr with `err` set. With
// `refuseMounted`, a mounted block device (or one holding a mounted partition) is refused.
std::unique_ptr<SectorDevice> OpenDisk(const DiskOption& o, bool readOnly, bool refuseMounted,
                                       std::string& err);

// The same in two steps, so that servers started for several disks come up side by side:
// StartDisk opens what opens at once and starts the rest (false, with `err` set, when it
// cannot); FinishDisk waits for it and gives the device, or nullptr with `err` set.
struct DiskOpening {
  DiskOption Option;
  std::unique_ptr<SectorDevice> Dev;  // ready already
  std::unique_ptr<NbdOpening> Nbd;    // on its way up
};
bool StartDisk(const DiskOption& o, bool readOnly, bool refuseMounted, DiskOpening& out,
               std::string& err);
std::unique_ptr<SectorDevice> FinishDisk(DiskOpening& d, std::string& err);
