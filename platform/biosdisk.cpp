#include "platform/biosdisk.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

constexpr int MaxExtCount = 127;  // sectors an extended transfer may name
constexpr uint16_t EddVersion = 0x21;
constexpr uint16_t EddSupportFixedDisk = 0x0001;

// --- backends ---

class FileDisk : public SectorDevice {
 public:
  FileDisk(int fd, uint32_t sectors) : Fd(fd), Count(sectors) {}
  ~FileDisk() override {
    Flush();
    close(Fd);
  }
  uint32_t Sectors() const override { return Count; }
  bool Read(uint32_t lba, uint32_t count, uint8_t* buf) override {
    return Transfer(lba, count, buf, false);
  }
  bool Write(uint32_t lba, uint32_t count, const uint8_t* buf) override {
    Dirty = true;
    return Transfer(lba, count, const_cast<uint8_t*>(buf), true);
  }
  void Flush() override {
    if (Dirty) fsync(Fd);
    Dirty = false;
  }

 private:
  bool Transfer(uint32_t lba, uint32_t count, uint8_t* buf, bool write) {
    if (lba >= Count || count > Count - lba) return false;
    off_t pos = static_cast<off_t>(lba) * SectorSize;
    size_t left = static_cast<size_t>(count) * SectorSize;
    while (left > 0) {
      ssize_t n = write ? pwrite(Fd, buf, left, pos) : pread(Fd, buf, left, pos);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buf += n;
      pos += n;
      left -= static_cast<size_t>(n);
    }
    return true;
  }
  int Fd;
  uint32_t Count;
  bool Dirty = false;
};

class MemDisk : public SectorDevice {
 public:
  explicit MemDisk(std::vector<uint8_t>& b) : Bytes(b) {}
  uint32_t Sectors() const override { return static_cast<uint32_t>(Bytes.size() / SectorSize); }
  bool Read(uint32_t lba, uint32_t count, uint8_t* buf) override {
    if (lba >= Sectors() || count > Sectors() - lba) return false;
    std::memcpy(buf, Bytes.data() + static_cast<size_t>(lba) * SectorSize,
                static_cast<size_t>(count) * SectorSize);
    return true;
  }
  bool Write(uint32_t lba, uint32_t count, const uint8_t* buf) override {
    if (lba >= Sectors() || count > Sectors() - lba) return false;
    std::memcpy(Bytes.data() + static_cast<size_t>(lba) * SectorSize, buf,
                static_cast<size_t>(count) * SectorSize);
    return true;
  }

 private:
  std::vector<uint8_t>& Bytes;
};

// --- the machine's disks ---

struct HardDisk {
  std::unique_ptr<SectorDevice> Dev;
  DiskGeometry Geo;
  bool Edd;
  bool ReadOnly;
  std::vector<SectorRange> FailRead;
  std::vector<SectorRange> FailWrite;
  dev_t FileDev = 0;
  ino_t FileIno = 0;
};

std::vector<HardDisk> Disks;
int FloppyCount = 0;
bool Logging = false;
std::vector<BiosCall> CallLog;

HardDisk* DiskFor(uint8_t drive) {
  if (drive < 0x80) return nullptr;
  size_t i = static_cast<size_t>(drive - 0x80);
  return i < Disks.size() ? &Disks[i] : nullptr;
}

bool IsFloppy(uint8_t drive) {
  return drive < 0x80 && drive < FloppyCount;
}

// The first sector at or after `lba` within `count` that the rules make fail, or -1.
int64_t FirstFailing(const std::vector<SectorRange>& rules, uint32_t lba, uint32_t count) {
  int64_t first = -1;
  uint64_t end = static_cast<uint64_t>(lba) + count;  // one past the last
  for (const auto& r : rules) {
    if (r.Last < lba || r.First >= end) continue;
    int64_t s = r.First > lba ? r.First : lba;
    if (first < 0 || s < first) first = s;
  }
  return first;
}

// Moves up to `count` sectors from `lba`, stopping at `limit` (one past the last sector
// that may be reached). Returns the status; `done` counts the sectors moved.
uint8_t Move(HardDisk& d, uint32_t lba, uint32_t count, uint64_t limit, uint8_t* buf, bool write,
             uint32_t& done) {
  done = 0;
  if (write && d.ReadOnly) return StatusWriteProtected;
  uint64_t sectors = d.Dev->Sectors();
  if (limit > sectors) limit = sectors;
  uint32_t n = count;
  uint8_t status = StatusOk;
  if (lba >= limit) {
    n = 0;
    status = StatusSectorNotFound;
  } else if (static_cast<uint64_t>(lba) + count > limit) {
    n = static_cast<uint32_t>(limit - lba);
    status = StatusSectorNotFound;
  }
  int64_t fail = FirstFailing(write ? d.FailWrite : d.FailRead, lba, n);
  if (fail >= 0) {
    n = static_cast<uint32_t>(fail - lba);
    status = write ? StatusWriteFault : StatusDataError;
  }
  if (n > 0) {
    bool ok = write ? d.Dev->Write(lba, n, buf) : d.Dev->Read(lba, n, buf);
    if (!ok) return write ? StatusWriteFault : StatusDataError;
  }
  done = n;
  return status;
}

const void* LogBase = nullptr;
void Log(uint8_t service, uint8_t drive, uint32_t lba, uint32_t count, uint8_t cyl, uint8_t head,
         uint8_t sector, uint8_t sectorByte, const void* buf) {
  if (!Logging) return;
  if (CallLog.empty()) LogBase = buf;
  auto off = static_cast<const uint8_t*>(buf) - static_cast<const uint8_t*>(LogBase);
  CallLog.push_back(
      {service, drive, lba, count, cyl, head, sector, sectorByte, static_cast<uint16_t>(off), buf});
}

uint16_t ChsTransfer(uint8_t service, uint8_t drive, uint8_t count, uint8_t cylLow,
                     uint8_t sectorByte, uint8_t head, uint8_t* buf, bool write) {
  int sector = sectorByte & 0x3F;
  int cyl = cylLow | ((sectorByte & 0xC0) << 2);
  if (IsFloppy(drive)) {
    Log(service, drive, 0, count, static_cast<uint8_t>(cyl), head, static_cast<uint8_t>(sector),
        sectorByte, buf);
    return StatusNoMedia << 8;
  }
  HardDisk* d = DiskFor(drive);
  if (!d || count == 0 || sector == 0 || sector > d->Geo.Sectors || head >= d->Geo.Heads)
    return StatusBadCommand << 8;
  uint32_t h = static_cast<uint32_t>(d->Geo.Heads);
  uint32_t s = static_cast<uint32_t>(d->Geo.Sectors);
  uint32_t lba = (static_cast<uint32_t>(cyl) * h + head) * s + static_cast<uint32_t>(sector) - 1;
  Log(service, drive, lba, count, static_cast<uint8_t>(cyl & 0xFF), head,
      static_cast<uint8_t>(sector), sectorByte, buf);
  if (cyl >= d->Geo.Cylinders) return StatusSectorNotFound << 8;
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
  p.Count = 0;
  if (!d || !d->Edd || p.Size < 0x10 || count == 0 || count > MaxExtCount || !buf)
    return StatusBadCommand << 8;
  if (p.LbaHigh != 0) return StatusSectorNotFound << 8;
  uint32_t done = 0;
  uint8_t status = Move(*d, p.LbaLow, count, UINT64_MAX, buf, write, done);
  p.Count = static_cast<uint8_t>(done);
  return static_cast<uint16_t>(status << 8);
}

// Whether the block device `rdev`, or one of its partitions, is mounted.
bool BlockDeviceMounted(dev_t rdev, std::string& where) {
  std::vector<std::string> devs;
  devs.push_back(std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev)));
  // Partitions of a whole disk appear as /sys/dev/block/M:m/<name>/dev.
  std::string sys = "/sys/dev/block/" + devs[0];
  std::string line;
  char buf[256];
  if (realpath(sys.c_str(), buf)) {
    std::string base = buf;
    std::ifstream pin("/proc/partitions");
    unsigned ma = 0, mi = 0;
    unsigned long long blocks = 0;
    std::string name;
    std::getline(pin, line);
    while (pin >> ma >> mi >> blocks >> name) {
      char pbuf[256];
      std::string p = "/sys/dev/block/" + std::to_string(ma) + ":" + std::to_string(mi);
      if (realpath(p.c_str(), pbuf) && std::string(pbuf).rfind(base + "/", 0) == 0)
        devs.push_back(std::to_string(ma) + ":" + std::to_string(mi));
    }
  }
  std::ifstream mi("/proc/self/mountinfo");
  while (std::getline(mi, line)) {
    std::istringstream ls(line);
    std::string id, parent, majmin, root, point;
    ls >> id >> parent >> majmin >> root >> point;
    for (const auto& d : devs)
      if (majmin == d) {
        where = point;
        return true;
      }
  }
  return false;
}

}  // namespace

std::unique_ptr<SectorDevice> OpenDiskFile(const std::string& path, bool readOnly,
                                           bool refuseMounted, std::string& err) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    err = "--disk: cannot open '" + path + "': " + std::strerror(errno);
    return nullptr;
  }
  bool block = S_ISBLK(st.st_mode);
  if (!block && !S_ISREG(st.st_mode)) {
    err = "--disk: '" + path + "' is neither a disk image file nor a block device";
    return nullptr;
  }
  if (block && refuseMounted) {
    std::string where;
    if (BlockDeviceMounted(st.st_rdev, where)) {
      err = "--disk: '" + path + "' is mounted (on " + where +
            "); unmount it, or attach it with readonly";
      return nullptr;
    }
  }
  int flags = (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC;
  if (block && !readOnly) flags |= O_EXCL;
  int fd = open(path.c_str(), flags);
  if (fd < 0) {
    err = "--disk: cannot open '" + path + "'" + (readOnly ? "" : " for reading and writing") +
          ": " + std::strerror(errno);
    return nullptr;
  }
  uint64_t bytes = static_cast<uint64_t>(st.st_size);
  if (block && ioctl(fd, BLKGETSIZE64, &bytes) != 0) {
    err = "--disk: cannot read the size of '" + path + "': " + std::strerror(errno);
    close(fd);
    return nullptr;
  }
  uint64_t sectors = bytes / SectorSize;
  if (sectors > UINT32_MAX) {
    err = "--disk: '" + path + "' is larger than 2 TiB, beyond what 32-bit sector numbers reach";
    close(fd);
    return nullptr;
  }
  return std::make_unique<FileDisk>(fd, static_cast<uint32_t>(sectors));
}

std::unique_ptr<SectorDevice> MemoryDisk(std::vector<uint8_t>& bytes) {
  return std::make_unique<MemDisk>(bytes);
}

DiskGeometry GuessGeometry(uint32_t totalSectors, const uint8_t* s0, int heads, int sectors,
                           int cylinders) {
  DiskGeometry g{0, 0, 0, GeometryRule::Translation};
  if (s0 && s0[510] == 0x55 && s0[511] == 0xAA) {
    for (int i = 0; i < 4; i++) {
      const uint8_t* e = s0 + 0x1BE + 16 * i;
      if (e[4] != 0 && (e[6] & 0x3F) != 0) {
        g.Heads = e[5] + 1;
        g.Sectors = e[6] & 0x3F;
        g.Rule = GeometryRule::PartitionTable;
        break;
      }
    }
  }
  if (g.Rule == GeometryRule::Translation) {
    constexpr uint32_t MiB504 = 1024u * 16 * 63;  // 504 MiB in sectors
    g.Sectors = 63;
    g.Heads = totalSectors <= MiB504       ? 16
              : totalSectors <= MiB504 * 2 ? 32
              : totalSectors <= MiB504 * 4 ? 64
              : totalSectors <= MiB504 * 8 ? 128
                                           : 255;
  }
  if (heads || sectors || cylinders) g.Rule = GeometryRule::Given;
  if (heads) g.Heads = heads;
  if (sectors) g.Sectors = sectors;
  uint32_t c = totalSectors / static_cast<uint32_t>(g.Heads * g.Sectors);
  g.Cylinders = static_cast<int>(c > 1024 ? 1024 : c < 1 ? 1 : c);
  if (cylinders) g.Cylinders = cylinders;
  return g;
}

namespace {
std::string AddDisk(std::unique_ptr<SectorDevice> dev, const DiskOption& o, bool readOnly) {
  HardDisk d;
  uint8_t s0[SectorSize] = {};
  bool have0 = dev->Sectors() > 0 && dev->Read(0, 1, s0);
  d.Geo = GuessGeometry(dev->Sectors(), have0 ? s0 : nullptr, o.Heads, o.Sectors, o.Cylinders);
  d.Dev = std::move(dev);
  d.Edd = !o.NoEdd;
  d.ReadOnly = readOnly;
  d.FailRead = o.FailRead;
  d.FailWrite = o.FailWrite;
  Disks.push_back(std::move(d));
  return "";
}
}  // namespace

std::string AttachDisks(const std::vector<DiskOption>& disks, int floppies, bool allReadOnly) {
  Disks.clear();
  FloppyCount = floppies;
  for (const auto& o : disks) {
    bool ro = o.ReadOnly || allReadOnly;
    std::string err;
    struct stat st {};
    if (stat(o.Path.c_str(), &st) == 0) {
      for (size_t i = 0; i < Disks.size(); i++)
        if (Disks[i].FileDev == st.st_dev && Disks[i].FileIno == st.st_ino) {
          char drive[8];
          std::snprintf(drive, sizeof drive, "%02Xh", static_cast<unsigned>(0x80 + i));
          return "--disk: '" + o.Path + "' is already attached as disk " + drive;
        }
    }
    // A program that only reads still opens no mounted disk unless it is given readonly:
    // what it would read may be stale while the mounting system writes.
    auto dev = OpenDiskFile(o.Path, ro, !o.ReadOnly, err);
    if (!dev) return err;
    AddDisk(std::move(dev), o, ro);  // a write to a disk opened read-only fails as write protected
    Disks.back().FileDev = st.st_dev;
    Disks.back().FileIno = st.st_ino;
  }
  return "";
}

void DetachDisks() {
  for (auto& d : Disks) d.Dev->Flush();
  Disks.clear();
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

namespace {
constexpr int FarSlots = 64;
constexpr uint16_t FarSegmentBase = 0x1000;
void* FarTable[FarSlots];
int FarNext = 0;
}  // namespace

uint32_t FarPointer(void* p) {
  for (int i = 0; i < FarSlots; i++)
    if (FarTable[i] == p) return static_cast<uint32_t>(FarSegmentBase + i) << 16;
  int slot = FarNext;
  FarNext = (FarNext + 1) % FarSlots;
  FarTable[slot] = p;
  return static_cast<uint32_t>(FarSegmentBase + slot) << 16;
}

void* NearPointer(uint32_t far) {
  uint32_t seg = far >> 16;
  if (seg < FarSegmentBase || seg >= FarSegmentBase + FarSlots) return nullptr;
  uint8_t* base = static_cast<uint8_t*>(FarTable[seg - FarSegmentBase]);
  return base ? base + (far & 0xFFFF) : nullptr;
}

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
  cl = static_cast<uint8_t>((d->Geo.Sectors & 0x3F) | ((maxCyl >> 2) & 0xC0));
  dh = static_cast<uint8_t>(d->Geo.Heads - 1);
  return StatusOk;
}

bool Int13ExtCheck(uint8_t drive, uint16_t bxIn, uint16_t& ax, uint16_t& bx, uint16_t& cx) {
  HardDisk* d = DiskFor(drive);
  cx = 0;
  bx = bxIn;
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
  if (mode > 2) return StatusBadCommand << 8;
  return ExtTransfer(0x43, drive, packet, true);
}

void BiosCallLogging(bool on) {
  Logging = on;
  CallLog.clear();
}

std::vector<BiosCall>& BiosCallLog() {
  return CallLog;
}
