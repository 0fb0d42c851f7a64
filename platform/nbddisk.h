// Disks reached through the NBD protocol (libnbd): exports named by an NBD URI, and image
// files in an emulator's format, served to us alone by a qemu-nbd we start.
#pragma once

#include <memory>
#include <string>

#include "platform/imageformat.h"
#include "platform/sectordev.h"

// nbd://, nbds://, nbd+unix:// or nbds+unix://.
bool IsNbdUri(const std::string& s);
// The export named by `uri`. nbds URIs must get a verified TLS session, or are refused.
std::unique_ptr<SectorDevice> OpenNbdUri(const std::string& uri, bool readOnly, std::string& err);
// The image file (or block device) `path` in `format`, through qemu-nbd.
std::unique_ptr<SectorDevice> OpenImageFile(const std::string& path, ImageFormat format,
                                            bool blockDevice, bool readOnly, std::string& err);
