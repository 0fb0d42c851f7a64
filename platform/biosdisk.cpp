/*
 * Answers the BIOS disk services (INT 13h) from a list of attached sector devices, where the
 * position in the list gives the drive number from 80h up. AttachDisks fills the list.
 * Cylinder/head/sector calls and extended calls each check their own arguments, arrive at a linear
 * sector and meet in Move, which applies write protection and the end of the disk and notes the
 * span written; FlushDisks starts its failure reports from that span. Floppy drives can be counted
 * but hold no disk. Transfer results carry the status in the high byte.
 */
#include "platform/biosdisk.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "format/ondisk.h"
#include "platform/diskopen.h"
#include "platform/terminal.h"

namespace {

constexpr int MaxExtCount = 127;  // sectors an extended transfer may name
constexpr uint16_t EddVersion = 0x21;
constexpr uint16_t EddSupportFixedDisk = 0x0001;

// --- the machine's disks ---

struct HardDisk {
  std::unique_ptr<SectorDevice> Dev;
  DiskGeometry Geo;
  bool Edd;
  bool ReadOnly;
  dev_t FileDev = 0;
  ino_t FileIno = 0;
  bool Written = false;       // since the last flush: the span written, for a device that
  uint32_t WrittenFirst = 0;  // cannot name the sectors it lost
  uint32_t WrittenLast = 0;
};

std::vector<HardDisk> Disks;
int FloppyCount = 0;
bool Logging = false;
bool WritesTried = false;
std::vector<BiosCall> CallLog;

// 80h is the first disk, so 82h finds one only when at least three are attached. The pointer leads
// into Disks and lasts only until the list changes.
HardDisk* DiskFor(uint8_t drive) {
  if (drive < 0x80) return nullptr;
  size_t i = static_cast<size_t>(drive - 0x80);
  return i < Disks.size() ? &Disks[i] : nullptr;
}

bool IsFloppy(uint8_t drive) {
  return drive < 0x80 && drive < FloppyCount;
}

// Moves up to `count` sectors from `lba`, stopping at `limit` (one past the last sector
// that may be reached). Returns the status; `done` counts the sectors moved.
uint8_t Move(HardDisk& d, uint32_t lba, uint32_t count, uint64_t limit, uint8_t* buf, bool write,
             uint32_t& done) {
  done = 0;
  CheckEndSignal();  // a transfer is a safe point to end at after Ctrl-C
  if (write && (d.ReadOnly || (count > 0 && d.Dev->WriteProtected(lba, count))))
    return StatusWriteProtected;
  if (write) WritesTried = true;
  uint64_t sectors = d.Dev->Sectors();
  if (limit > sectors) limit = sectors;
  uint32_t n = count;
  uint8_t status = StatusOk;
  if (lba >= limit) {
    n = 0;
    status = StatusSectorNotFound;
  } else if (static_cast<uint64_t>(lba) + count > limit) {
    // The part that fits is still moved: 5 sectors from 998 with a limit of 1000 move 2 and report
    // sector not found. The 64-bit sum above cannot wrap for an lba near the top of 32 bits.
    n = static_cast<uint32_t>(limit - lba);
    status = StatusSectorNotFound;
  }
  if (n > 0) {
    done = write ? d.Dev->Write(lba, n, buf) : d.Dev->Read(lba, n, buf);
    if (write && done > 0) {
      // What a failed write did store counts as well. The span is a single range: writes to 10-14
      // and then 50-51 make it 10-51, the sectors between included.
      uint32_t last = lba + done - 1;
      d.WrittenFirst = d.Written ? std::min(d.WrittenFirst, lba) : lba;
      d.WrittenLast = d.Written ? std::max(d.WrittenLast, last) : last;
      d.Written = true;
    }
    if (done < n) return write ? StatusWriteFault : StatusDataError;
  }
  return status;
}

const void* LogBase = nullptr;
void Log(uint8_t service, uint8_t drive, uint32_t lba, uint32_t count, uint8_t cyl, uint8_t head,
         uint8_t sector, uint8_t sectorByte, const void* buf) {
  if (!Logging) return;
  // The first call after the log is emptied sets the base. Later buffers are logged by their
  // distance from it, cut to 16 bits: one 512 bytes further on gets 0200h.
  if (CallLog.empty()) LogBase = buf;
  auto off = static_cast<const uint8_t*>(buf) - static_cast<const uint8_t*>(LogBase);
  CallLog.push_back(
      {service, drive, lba, count, cyl, head, sector, sectorByte, static_cast<uint16_t>(off), buf});
}

uint16_t ChsTransfer(uint8_t service, uint8_t drive, uint8_t count, uint8_t cylLow,
                     uint8_t sectorByte, uint8_t head, uint8_t* buf, bool write) {
  int sector = sectorByte & ChsSectorMask;
  // The top two bits of the sector byte are bits 8 and 9 of the cylinder: cylLow 2Ch with
  // sectorByte 41h means cylinder 300, sector 1.
  int cyl = cylLow | ((sectorByte & ChsCylHighMask) << 2);
  if (IsFloppy(drive)) {
    Log(service, drive, 0, count, static_cast<uint8_t>(cyl), head, static_cast<uint8_t>(sector),
        sectorByte, buf);
    return StatusNoMedia << 8;
  }
  HardDisk* d = DiskFor(drive);
  // Sectors count from 1; a 0 would land one sector too early in the sum below. Calls refused here
  // are not logged, whereas a cylinder past the end is logged first.
  if (!d || count == 0 || sector == 0 || sector > d->Geo.Sectors || head >= d->Geo.Heads)
    return StatusBadCommand << 8;
  uint32_t h = static_cast<uint32_t>(d->Geo.Heads);
  uint32_t s = static_cast<uint32_t>(d->Geo.Sectors);
  // With 255 heads and 63 sectors a track, cylinder 1, head 2, sector 3 is (1 * 255 + 2) * 63 + 3
  // - 1 = 16193.
  uint32_t lba = (static_cast<uint32_t>(cyl) * h + head) * s + static_cast<uint32_t>(sector) - 1;
  Log(service, drive, lba, count, static_cast<uint8_t>(cyl & 0xFF), head,
      static_cast<uint8_t>(sector), sectorByte, buf);
  if (cyl >= d->Geo.Cylinders) return StatusSectorNotFound << 8;
  // Sectors beyond the last whole cylinder of the geometry are out of reach here, even if the
  // device has them; extended calls stop only at the device's end.
  uint64_t chsEnd = static_cast<uint64_t>(d->Geo.Cylinders) * h * s;
  uint32_t done = 0;
  uint8_t status = Move(*d, lba, count, chsEnd, buf, write, done);
  return static_cast<uint16_t>(status << 8 | (done & 0xFF));
}

uint16_t ExtTransfer(uint8_t service, uint8_t drive, DiskAddressPacket& p, bool write) {
  HardDisk* d = DiskFor(drive);
  uint8_t* buf = static_cast<uint8_t*>(
      NearPointer(static_cast<uint32_t>(p.BufferSegment) << 16 | p.BufferOffset));
  uint8_t count = p.Count;
  Log(service, drive, p.LbaLow, count, 0, 0, 0, 0, buf);
  // Cleared once the request is copied and logged, so every refusal below leaves the packet saying
  // that nothing was moved.
  p.Count = 0;
  if (!d || !d->Edd || p.Size < 0x10 || count == 0 || count > MaxExtCount || !buf)
    return StatusBadCommand << 8;
  if (p.LbaHigh != 0) return StatusSectorNotFound << 8;
  uint32_t done = 0;
  uint8_t status = Move(*d, p.LbaLow, count, UINT64_MAX, buf, write, done);
  p.Count = static_cast<uint8_t>(done);
  return static_cast<uint16_t>(status << 8);
}

void AddDisk(std::unique_ptr<SectorDevice> dev, const DiskOption& o, bool readOnly) {
  HardDisk d;
  uint8_t s0[BytesPerSector] = {};
  bool have0 = dev->Sectors() > 0 && dev->Read(0, 1, s0) == 1;
  d.Geo = GuessGeometry(dev->Sectors(), have0 ? s0 : nullptr, o.Heads, o.Sectors, o.Cylinders);
  // Wrapped only after sector 0 has been read, so failures asked for by the options cannot disturb
  // the geometry guess.
  d.Dev = FaultyDisk(std::move(dev), o.FailRead, o.FailWrite);
  d.Edd = !o.NoEdd;
  d.ReadOnly = readOnly;
  Disks.push_back(std::move(d));
}
}  // namespace

std::string AttachDisks(const std::vector<DiskOption>& disks, int floppies, bool allReadOnly) {
  Disks.clear();
  FloppyCount = floppies;
  // Every disk is started before any is waited for: the servers of several come up side
  // by side. The first disk that fails, in the order given, is the one reported.
  std::vector<DiskOpening> opening(disks.size());
  std::vector<struct stat> files(disks.size());
  std::string err;
  size_t started = 0;
  for (; started < disks.size() && err.empty(); started++) {
    const DiskOption& o = disks[started];
    struct stat& st = files[started];
    st = {};
    // One disk attached twice would be two drives on the same sectors: a copy between them
    // would overwrite its own source. The same file, or the same NBD URI, is refused.
    bool file = stat(o.Path.c_str(), &st) == 0;
    for (size_t i = 0; i < started && err.empty(); i++)
      if (file ? files[i].st_dev == st.st_dev && files[i].st_ino == st.st_ino
               : IsNbdUri(o.Path) && disks[i].Path == o.Path) {
        char drive[8];
        std::snprintf(drive, sizeof drive, "%02Xh", static_cast<unsigned>(0x80 + i));
        err = "--disk: '" + o.Path + "' is already attached as disk " + drive;
      }
    // A program that only reads still opens no mounted disk unless it is given readonly:
    // what it would read may be stale while the mounting system writes.
    if (err.empty()) StartDisk(o, o.ReadOnly || allReadOnly, !o.ReadOnly, opening[started], err);
  }
  // If the third disk fails, the loop leaves started at 3 and this makes it 2. The two before it
  // are still finished below, as an error from either is returned instead.
  if (!err.empty()) started--;  // that one failed
  for (size_t i = 0; i < started; i++) {
    std::string why;
    auto dev = FinishDisk(opening[i], why);
    if (!dev) {
      Disks.clear();
      return why;
    }
    // A write to a disk opened read-only fails as write protected.
    AddDisk(std::move(dev), disks[i], disks[i].ReadOnly || allReadOnly);
    Disks.back().FileDev = files[i].st_dev;
    Disks.back().FileIno = files[i].st_ino;
  }
  if (!err.empty()) Disks.clear();
  return err;
}

void DetachDisks() {
  for (auto& d : Disks) d.Dev->LetGo();
  Disks.clear();
}

std::vector<DiskFlushFailure> FlushDisks() {
  std::vector<DiskFlushFailure> failed;
  for (size_t i = 0; i < Disks.size(); i++) {
    HardDisk& d = Disks[i];
    bool ok = d.Dev->Flush();
    // The span is the answer to start from, for FlushLoss to refine. Clearing Written makes the
    // next write begin a new span, even when this flush failed.
    DiskFlushFailure f{static_cast<uint8_t>(0x80 + i), {d.WrittenFirst, d.WrittenLast}, 0};
    d.Written = false;
    if (ok) continue;
    d.Dev->FlushLoss(f.Sectors, f.Error);
    failed.push_back(f);
  }
  return failed;
}

void ResetBiosForTests(int floppies) {
  Disks.clear();
  FloppyCount = floppies;
  CallLog.clear();
}

void AttachDeviceForTests(std::unique_ptr<SectorDevice> dev, const DiskOption& options) {
  AddDisk(std::move(dev), options, options.ReadOnly);
}

int AttachedHardDisks() {
  return static_cast<int>(Disks.size());
}

bool DiskWritesTried() {
  return WritesTried;
}

// Changes no state: the status only tells whether the drive exists.
uint16_t Int13Reset(uint8_t drive) {
  if (IsFloppy(drive) || DiskFor(drive)) return StatusOk;
  return StatusBadCommand << 8;
}

uint16_t Int13ReadCHS(uint8_t drive, uint8_t count, uint8_t cylLow, uint8_t sectorByte,
                      uint8_t head, void* buffer) {
  return ChsTransfer(0x02, drive, count, cylLow, sectorByte, head, static_cast<uint8_t*>(buffer),
                     false);
}

uint16_t Int13WriteCHS(uint8_t drive, uint8_t count, uint8_t cylLow, uint8_t sectorByte,
                       uint8_t head, const void* buffer) {
  return ChsTransfer(0x03, drive, count, cylLow, sectorByte, head,
                     static_cast<uint8_t*>(const_cast<void*>(buffer)), true);
}

uint8_t Int13GetParams(uint8_t drive, uint8_t& ch, uint8_t& cl, uint8_t& dh, uint8_t& dl) {
  ch = cl = dh = dl = 0;
  if (drive < 0x80) {
    if (!IsFloppy(drive)) return StatusBadCommand;
    ch = 79;  // 1.44 MB: 80 cylinders, 2 heads, 18 sectors
    cl = 18;
    dh = 1;
    dl = static_cast<uint8_t>(FloppyCount);
    return StatusOk;
  }
  dl = static_cast<uint8_t>(Disks.size());
  HardDisk* d = DiskFor(drive);
  if (!d) return StatusBadCommand;
  int maxCyl = d->Geo.Cylinders - 1;
  ch = static_cast<uint8_t>(maxCyl & 0xFF);
  // Reverses the unpacking in ChsTransfer. The results are highest numbers, not counts: 301
  // cylinders and 63 sectors give a top cylinder of 300, so ch is 2Ch and cl is 7Fh.
  cl = static_cast<uint8_t>((d->Geo.Sectors & ChsSectorMask) | ((maxCyl >> 2) & ChsCylHighMask));
  dh = static_cast<uint8_t>(d->Geo.Heads - 1);
  return StatusOk;
}

bool Int13ExtCheck(uint8_t drive, uint16_t bxIn, uint16_t& ax, uint16_t& bx, uint16_t& cx) {
  HardDisk* d = DiskFor(drive);
  cx = 0;
  bx = bxIn;
  // The caller must pass 55AAh and gets the bytes swapped as a sign of support. On refusal bx
  // comes back unchanged and cx is 0.
  if (!d || !d->Edd || bxIn != 0x55AA) {
    ax = StatusBadCommand << 8;
    return false;
  }
  ax = EddVersion << 8;
  bx = 0xAA55;
  cx = EddSupportFixedDisk;
  return true;
}

uint16_t Int13ExtRead(uint8_t drive, DiskAddressPacket& packet) {
  return ExtTransfer(0x42, drive, packet, false);
}

uint16_t Int13ExtWrite(uint8_t drive, uint8_t mode, DiskAddressPacket& packet) {
  // Modes 0 to 2 are treated alike. A higher one is refused before the packet is logged or its
  // Count changed.
  if (mode > 2) return StatusBadCommand << 8;
  return ExtTransfer(0x43, drive, packet, true);
}

// Turning logging off empties the log too, so read it first.
void BiosCallLogging(bool on) {
  Logging = on;
  CallLog.clear();
}

// This is the log itself, not a copy; a caller that clears it also restarts the buffer offsets.
std::vector<BiosCall>& BiosCallLog() {
  return CallLog;
}
