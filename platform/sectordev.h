// Sector devices: the one small interface behind every emulated disk, with its backends
// (image file or block device, memory) and a fault-injecting wrapper that fits over any of
// them. The BIOS services in biosdisk.* sit on top and see nothing else.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "format/ondisk.h"
#include "platform/machine.h"

// A store of 512-byte sectors.
struct SectorDevice {
  virtual ~SectorDevice() = default;
  virtual uint32_t Sectors() const = 0;
  // Transfers of `count` sectors from `lba`, inside the device (the caller checks bounds).
  // Each returns how many sectors moved, from the first on, before a failure: `count` when
  // the whole request went through.
  virtual uint32_t Read(uint32_t lba, uint32_t count, uint8_t* buf) = 0;
  virtual uint32_t Write(uint32_t lba, uint32_t count, const uint8_t* buf) = 0;
  // Puts every write that returned onto the medium; false when that failed.
  virtual bool Flush() { return true; }
  // True when a write of these sectors is refused as write-protected (none of it written).
  virtual bool WriteProtected(uint32_t /*lba*/, uint32_t /*count*/) const { return false; }
  // After a Flush that returned false: the sectors whose writes may not have reached the
  // medium and the host's error number. False when the device cannot tell.
  virtual bool FlushLoss(SectorRange& /*sectors*/, int& /*error*/) const { return false; }
  // Flushes and starts to let go of what the device holds outside the program (a server's
  // connection) without waiting for that to end; devices let go one after another then
  // close side by side. Nothing is transferred after it.
  virtual void LetGo() { Flush(); }
};

// The writes a device held back and the medium then refused, which cannot fail the calls
// that made them (those returned success): gathered until the next Flush, which reports
// them. Lose is async-signal-safe.
class HeldBackLosses {
 public:
  void Lose(uint32_t first, uint32_t last, int error) {
    if (!Pending.Any) {
      Pending = {true, first, last, error};
      return;
    }
    Pending.First = first < Pending.First ? first : Pending.First;
    Pending.Last = last > Pending.Last ? last : Pending.Last;
  }
  // Ends a Flush: what was gathered is what it reports. False when that is any loss.
  bool EndFlush() {
    Reported = Pending;
    Pending = {};
    return !Reported.Any;
  }
  bool Report(SectorRange& sectors, int& error) const {
    if (!Reported.Any) return false;
    sectors = {Reported.First, Reported.Last};
    error = Reported.Error;
    return true;
  }

 private:
  struct Loss {
    bool Any = false;
    uint32_t First = 0;
    uint32_t Last = 0;
    int Error = 0;
  };
  Loss Pending;   // found since the last Flush
  Loss Reported;  // what the last Flush found
};

// An image file or block device. Returns nullptr and sets `err` when it cannot be used
// (with `refuseMounted`, also when it is a mounted block device or holds one).
std::unique_ptr<SectorDevice> OpenDiskFile(const std::string& path, bool readOnly,
                                           bool refuseMounted, std::string& err);
// Puts the writes that image files and block devices hold back into the host's hands at
// once (the kernel keeps them when the program dies). Async-signal-safe.
void FlushHeldWritesNow();
// A disk held in memory (tests); the vector must outlive the device.
std::unique_ptr<SectorDevice> MemoryDisk(std::vector<uint8_t>& bytes);
// `inner`, a file that holds one FAT volume, presented as a hard disk: sector 0 is a
// partition sector (never written to `inner`) with one primary entry of the type the
// volume's boot sector calls for, starting on the track boundary `sectorsPerTrack`, then
// the volume. Returns nullptr and sets `err` when `inner` holds no FAT volume.
std::unique_ptr<SectorDevice> VolumeDisk(std::unique_ptr<SectorDevice> inner, int heads,
                                         int sectorsPerTrack, int cylinders, std::string& err);
// `inner` with fault injection: a read (write) that touches a sector of `failRead`
// (`failWrite`) moves the sectors before the first such sector and fails there.
std::unique_ptr<SectorDevice> FaultyDisk(std::unique_ptr<SectorDevice> inner,
                                         std::vector<SectorRange> failRead,
                                         std::vector<SectorRange> failWrite);
