// Opening what a `--disk` option names: a raw image file or block device, an image in an
// emulator's format, an NBD export, or a bare FAT volume in any of them.
#pragma once

#include <memory>
#include <string>

#include "platform/machine.h"
#include "platform/sectordev.h"

// The device for `o` (fault injection not yet applied), or nullptr with `err` set. With
// `refuseMounted`, a mounted block device (or one holding a mounted partition) is refused.
std::unique_ptr<SectorDevice> OpenDisk(const DiskOption& o, bool readOnly, bool refuseMounted,
                                       std::string& err);
