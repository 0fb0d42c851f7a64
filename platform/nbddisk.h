// Disks reached through the NBD protocol (libnbd): exports named by an NBD URI, and image
// files in an emulator's format, served to us alone by a qemu-nbd we start.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "platform/imageformat.h"
#include "platform/sectordev.h"

struct nbd_handle;

// How long a connection and each request may take, unless the disk's timeout= says
// otherwise, before the disk is given up: a server that stops answering hangs nothing.
constexpr int NbdTimeoutSeconds = 30;

// A connection on its way up: asked for by StartNbdUri or StartImageFile, waited for by
// FinishNbd. Connections started before any is finished come up side by side.
struct NbdOpening {
  ~NbdOpening();
  nbd_handle* H = nullptr;
  std::string Name;  // the URI or the file, as the user gave it
  bool ReadOnly = false;
  bool Tls = false;
  bool Image = false;  // an image file, through a qemu-nbd of ours
  ImageFormat Format = ImageFormat::Raw;
  bool Block = false;               // the image is a block device
  bool IoUring = false;             // its qemu-nbd moves data through io_uring
  std::FILE* Log = nullptr;         // what that qemu-nbd says
  std::string Why;                  // why it cannot come up, found at the start
  int Seconds = NbdTimeoutSeconds;  // how long the server may leave a request unanswered
};

// nbd://, nbds://, nbd+unix:// or nbds+unix://.
bool IsNbdUri(const std::string& s);
// The export named by `uri`. nbds URIs must get a verified TLS session, or are refused.
std::unique_ptr<SectorDevice> OpenNbdUri(const std::string& uri, bool readOnly, std::string& err);
// The image file (or block device) `path` in `format`, through qemu-nbd.
std::unique_ptr<SectorDevice> OpenImageFile(const std::string& path, ImageFormat format,
                                            bool blockDevice, bool readOnly, std::string& err);
// The same in two steps; nullptr with `err` set when nothing could be started.
std::unique_ptr<NbdOpening> StartNbdUri(const std::string& uri, bool readOnly, std::string& err);
std::unique_ptr<NbdOpening> StartImageFile(const std::string& path, ImageFormat format,
                                           bool blockDevice, bool readOnly, std::string& err);
std::unique_ptr<SectorDevice> FinishNbd(std::unique_ptr<NbdOpening> o, std::string& err);
