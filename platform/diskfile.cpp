#include <fcntl.h>
#include <linux/falloc.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "platform/mounts.h"
#include "platform/sectordev.h"

// An image file or block device.
//
// The programs ask for a cluster or a FAT sector at a time, and a system call per request
// costs more than moving its bytes, so the disk moves data in large pieces while keeping
// the BIOS's behaviour exactly:
// - Writes are held back in one run of adjacent sectors (up to RunSectors) and reach the
//   medium in one pwrite when a write lands elsewhere, the run is full, Flush is called or
//   a termination signal ends the program. A write larger than a run goes straight through.
// - Sequential reads are served from a read-ahead window that doubles, from AheadFirst up
//   to AheadMax sectors, while the reads stay sequential; other reads go straight through.
//   A window read that fails falls back to the exact request, so a bad sector fails the
//   call that names it and no other.
// - Every write updates the window and every read is overlaid with the held-back run, so a
//   read returns what every earlier write put there.
// - In an image file a write of zeros becomes a hole (fallocate PUNCH_HOLE | KEEP_SIZE,
//   held back as a run of its own without a buffer), so a sparse destination stays sparse
//   and clearing costs next to nothing. Block devices get their zeros written.
// - A held-back write that the medium refuses cannot fail the call that made it (that call
//   has returned success). The loss is kept and Flush reports it with the sectors concerned.
// Fault injection wraps this device, so injected faults still fire on the call they name.
namespace {

constexpr uint32_t RunSectors = 8192;  // 4 MiB of held-back writes
constexpr uint32_t AheadFirst = 128;   // 64 KiB
constexpr uint32_t AheadMax = 4096;    // 2 MiB
constexpr uint32_t ZeroChunk = 2048;   // sectors of ZeroBytes
constexpr int MaxOpenDisks = 64;

const uint8_t ZeroBytes[ZeroChunk * BytesPerSector] = {};

bool AllZero(const uint8_t* p, size_t n) {
  // Data usually differs from zero in its first bytes: the full scan is for real zeros.
  if (n == 0 || p[0] != 0) return false;
  return std::memcmp(p, p + 1, n - 1) == 0;
}

class FileDisk;
FileDisk* OpenDisks[MaxOpenDisks];
void InstallSignalFlush();

class FileDisk : public SectorDevice {
 public:
  FileDisk(int fd, uint32_t sectors, bool file, bool writable)
      : Fd(fd), Count(sectors), File(file), Sparse(file && writable) {
    for (auto& slot : OpenDisks)
      if (!slot) {
        slot = this;
        break;
      }
  }
  ~FileDisk() override {
    Flush();
    for (auto& slot : OpenDisks)
      if (slot == this) slot = nullptr;
    close(Fd);
  }
  uint32_t Sectors() const override { return Count; }

  uint32_t Read(uint32_t lba, uint32_t count, uint8_t* buf) override {
    if (!Inside(lba, count)) return 0;
    uint32_t got = ReadMedium(lba, count, buf);
    Overlay(lba, got, buf);
    return got;
  }

  uint32_t Write(uint32_t lba, uint32_t count, const uint8_t* buf) override {
    if (!Inside(lba, count)) return 0;
    NoteDirty(lba, count);
    if (lba < HoleEnd && lba + count > HoleStart) HoleStart = HoleEnd = 0;
    bool zero = Sparse && AllZero(buf, static_cast<size_t>(count) * BytesPerSector);
    UpdateWindow(lba, count, zero ? nullptr : buf);
    if (Join(lba, count, zero, buf)) return count;
    FlushRun();
    if (zero) {
      StartRun(lba, count, true, nullptr);
      return count;
    }
    if (count >= RunSectors) return Direct(lba, count, const_cast<uint8_t*>(buf), true);
    StartRun(lba, count, false, buf);
    return count;
  }

  bool Flush() override {
    FlushRun();
    if (Dirty && fdatasync(Fd) != 0) Losses.Lose(DirtyFirst, DirtyLast, errno);
    Dirty = false;
    return Losses.EndFlush();
  }

  bool FlushLoss(SectorRange& sectors, int& error) const override {
    return Losses.Report(sectors, error);
  }

  // Puts the held-back run onto the medium; async-signal-safe (no allocation, no locks).
  void FlushRun() {
    uint32_t n = RunCount;
    if (n == 0) return;
    uint32_t start = RunStart;
    if (start >= Count || n > Count - start) return;  // never beyond the disk's end
    if (!RunZero && start < HoleEnd && start + n > HoleStart) HoleStart = HoleEnd = 0;
    uint32_t done = RunZero ? Clear(start, n) : Direct(start, n, RunBuf.data(), true);
    if (done < n) Losses.Lose(start + done, start + n - 1, errno);
    RunCount = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
  }

 private:
  bool Inside(uint32_t lba, uint32_t count) const { return lba < Count && count <= Count - lba; }

  // The whole sectors moved before a host error.
  uint32_t Direct(uint32_t lba, uint32_t count, uint8_t* buf, bool write) {
    off_t pos = static_cast<off_t>(lba) * BytesPerSector;
    size_t total = static_cast<size_t>(count) * BytesPerSector;
    size_t moved = 0;
    while (moved < total) {
      ssize_t n = write ? pwrite(Fd, buf + moved, total - moved, pos + static_cast<off_t>(moved))
                        : pread(Fd, buf + moved, total - moved, pos + static_cast<off_t>(moved));
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) errno = EIO;
      if (n <= 0) break;
      moved += static_cast<size_t>(n);
    }
    return static_cast<uint32_t>(moved / BytesPerSector);
  }

  // Reads from the medium; the part of the request that lies in a hole of an image file
  // is zeros without a system call once the hole is known (`probe`: look for one first).
  uint32_t ReadFile(uint32_t lba, uint32_t count, uint8_t* buf, bool probe) {
    uint32_t done = 0;
    while (done < count) {
      uint32_t at = lba + done;
      uint32_t hole = HoleAt(at, probe);
      if (hole == 0)
        return done + Direct(at, count - done, buf + size_t{done} * BytesPerSector, false);
      hole = std::min(hole, count - done);
      std::memset(buf + size_t{done} * BytesPerSector, 0, size_t{hole} * BytesPerSector);
      done += hole;
    }
    return done;
  }

  // The sectors of hole from `lba` on (0: data there, or not known).
  uint32_t HoleAt(uint32_t lba, bool probe) {
    if (lba >= HoleStart && lba < HoleEnd) return HoleEnd - lba;
    if (!File || !probe) return 0;
    off_t data = lseek(Fd, static_cast<off_t>(lba) * BytesPerSector, SEEK_DATA);
    uint64_t end;
    if (data < 0)
      end = errno == ENXIO ? Count : 0;  // ENXIO: no data after it
    else
      end = static_cast<uint64_t>(data) / BytesPerSector;
    if (end <= lba) return 0;
    HoleStart = lba;
    HoleEnd = static_cast<uint32_t>(std::min<uint64_t>(end, Count));
    return HoleEnd - lba;
  }

  // Zeros `count` sectors from `lba`: a hole where the file system makes one, else zeros
  // written. Returns the sectors cleared before a host error.
  uint32_t Clear(uint32_t lba, uint32_t count) {
    if (Sparse) {
      if (fallocate(Fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                    static_cast<off_t>(lba) * BytesPerSector,
                    static_cast<off_t>(count) * BytesPerSector) == 0)
        return count;
      if (errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) return 0;
      Sparse = false;  // this file system makes no holes: write the zeros
    }
    uint32_t done = 0;
    while (done < count) {
      uint32_t n = std::min(count - done, ZeroChunk);
      uint32_t moved = Direct(lba + done, n, const_cast<uint8_t*>(ZeroBytes), true);
      done += moved;
      if (moved < n) break;
    }
    return done;
  }

  // Adds the write to the held-back run when it falls inside or right after it (a run of
  // zeros also takes zeros right before it). False when it does not fit.
  bool Join(uint32_t lba, uint32_t count, bool zero, const uint8_t* buf) {
    if (RunCount == 0) return false;
    uint64_t end = static_cast<uint64_t>(lba) + count;
    uint64_t runEnd = static_cast<uint64_t>(RunStart) + RunCount;
    if (RunZero) {
      if (!zero || end < RunStart || lba > runEnd) return false;
      uint32_t start = std::min(lba, RunStart);
      uint64_t last = std::max(end, runEnd);
      RunStart = start;
      RunCount = static_cast<uint32_t>(last - start);
      return true;
    }
    if (lba < RunStart || lba > runEnd) return false;
    if (zero ? end > runEnd : end - RunStart > RunSectors) return false;
    uint8_t* at = RunBuf.data() + static_cast<size_t>(lba - RunStart) * BytesPerSector;
    size_t bytes = static_cast<size_t>(count) * BytesPerSector;
    if (zero)
      std::memset(at, 0, bytes);
    else
      std::memcpy(at, buf, bytes);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (end > runEnd) RunCount = static_cast<uint32_t>(end - RunStart);
    return true;
  }

  void StartRun(uint32_t lba, uint32_t count, bool zero, const uint8_t* buf) {
    InstallSignalFlush();
    if (!zero) {
      if (RunBuf.empty()) RunBuf.resize(static_cast<size_t>(RunSectors) * BytesPerSector);
      std::memcpy(RunBuf.data(), buf, static_cast<size_t>(count) * BytesPerSector);
    }
    RunStart = lba;
    RunZero = zero;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    RunCount = count;
  }

  // Copies the held-back run's part of [lba, lba + count) over `buf`.
  void Overlay(uint32_t lba, uint32_t count, uint8_t* buf) const {
    if (RunCount == 0 || count == 0) return;
    uint32_t from = std::max(lba, RunStart);
    uint64_t to = std::min<uint64_t>(static_cast<uint64_t>(lba) + count,
                                     static_cast<uint64_t>(RunStart) + RunCount);
    if (from >= to) return;
    uint8_t* dst = buf + static_cast<size_t>(from - lba) * BytesPerSector;
    size_t bytes = static_cast<size_t>(to - from) * BytesPerSector;
    if (RunZero)
      std::memset(dst, 0, bytes);
    else
      std::memcpy(dst, RunBuf.data() + static_cast<size_t>(from - RunStart) * BytesPerSector,
                  bytes);
  }

  // Keeps the read-ahead window what the disk holds after a write (`buf` null: zeros).
  void UpdateWindow(uint32_t lba, uint32_t count, const uint8_t* buf) {
    if (WinCount == 0) return;
    uint32_t from = std::max(lba, WinStart);
    uint64_t to = std::min<uint64_t>(static_cast<uint64_t>(lba) + count,
                                     static_cast<uint64_t>(WinStart) + WinCount);
    if (from >= to) return;
    uint8_t* dst = Window.data() + static_cast<size_t>(from - WinStart) * BytesPerSector;
    size_t bytes = static_cast<size_t>(to - from) * BytesPerSector;
    if (buf)
      std::memcpy(dst, buf + static_cast<size_t>(from - lba) * BytesPerSector, bytes);
    else
      std::memset(dst, 0, bytes);
  }

  uint32_t ReadMedium(uint32_t lba, uint32_t count, uint8_t* buf) {
    uint64_t end = static_cast<uint64_t>(lba) + count;
    // Reads that skip a little forward (unused clusters between used ones) still stream.
    bool sequential = lba >= NextRead && lba - NextRead <= std::max(WinSize, AheadFirst);
    NextRead = static_cast<uint32_t>(std::min<uint64_t>(end, UINT32_MAX));
    if (lba >= WinStart && end <= static_cast<uint64_t>(WinStart) + WinCount) {
      std::memcpy(buf, Window.data() + static_cast<size_t>(lba - WinStart) * BytesPerSector,
                  static_cast<size_t>(count) * BytesPerSector);
      return count;
    }
    if (!sequential || count >= AheadMax) {
      WinSize = 0;
      return ReadFile(lba, count, buf, count >= AheadMax);
    }
    WinSize = std::min(AheadMax, std::max(AheadFirst, WinSize * 2));
    uint32_t want = std::min(std::max(WinSize, count), Count - lba);
    if (Window.empty()) Window.resize(static_cast<size_t>(AheadMax) * BytesPerSector);
    WinCount = 0;
    uint32_t got = ReadFile(lba, want, Window.data(), true);
    if (got < count) return Direct(lba, count, buf, false);
    WinStart = lba;
    WinCount = got;
    Overlay(WinStart, WinCount, Window.data());
    std::memcpy(buf, Window.data(), static_cast<size_t>(count) * BytesPerSector);
    return count;
  }

  void NoteDirty(uint32_t lba, uint32_t count) {
    uint32_t last = lba + count - 1;
    if (!Dirty) {
      DirtyFirst = lba;
      DirtyLast = last;
      Dirty = true;
      return;
    }
    DirtyFirst = std::min(DirtyFirst, lba);
    DirtyLast = std::max(DirtyLast, last);
  }

  int Fd;
  uint32_t Count;
  bool File;               // an image file, which may have holes
  bool Sparse;             // a writable image file: zeros become holes
  uint32_t HoleStart = 0;  // a hole of the file, known since nothing was written there
  uint32_t HoleEnd = 0;

  std::vector<uint8_t> RunBuf;  // the held-back run's data (RunSectors sectors once used)
  uint32_t RunStart = 0;
  volatile uint32_t RunCount = 0;  // 0: nothing held back
  bool RunZero = false;            // a run of zeros: no data in RunBuf

  std::vector<uint8_t> Window;  // read-ahead
  uint32_t WinStart = 0;
  uint32_t WinCount = 0;
  uint32_t WinSize = 0;  // the next window's size; 0 while reads are not sequential
  uint32_t NextRead = UINT32_MAX;

  bool Dirty = false;  // written since the last Flush: the span of sectors concerned
  uint32_t DirtyFirst = 0;
  uint32_t DirtyLast = 0;
  HeldBackLosses Losses;
};

// A program ended by a termination signal must not lose a write that returned: the
// handler puts the held-back runs into the file (the kernel keeps them from there) and
// passes the signal on to whatever handled it before, or to the default action.
constexpr int FlushSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,
                                SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2};
struct sigaction Previous[sizeof FlushSignals / sizeof FlushSignals[0]];

void OnTerminationSignal(int sig) {
  int saved = errno;
  FlushHeldWritesNow();
  for (size_t i = 0; i < std::size(FlushSignals); i++) {
    if (FlushSignals[i] != sig) continue;
    sigaction(sig, &Previous[i], nullptr);
    if (Previous[i].sa_handler != SIG_DFL && Previous[i].sa_handler != SIG_IGN &&
        !(Previous[i].sa_flags & SA_SIGINFO)) {
      Previous[i].sa_handler(sig);
    } else {
      raise(sig);
    }
  }
  errno = saved;
}

void InstallSignalFlush() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (size_t i = 0; i < std::size(FlushSignals); i++) {
    sigaction(FlushSignals[i], nullptr, &Previous[i]);
    if (Previous[i].sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = OnTerminationSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    sigaction(FlushSignals[i], &sa, nullptr);
  }
}

}  // namespace

void FlushHeldWritesNow() {
  for (FileDisk* d : OpenDisks)
    if (d) d->FlushRun();
}

// qemu's image lock, which a virtual machine, qemu-nbd or qemu-img takes on the images it
// has open: byte 100 + N of the file is read-locked (an open file description lock) by each
// process that holds permission N, byte 200 + N by each that lets no other hold it. N is 0
// for a consistent read, 1 for writing, 3 for resizing. Like qemu, a disk holds a
// consistent read, and writing when it writes, and lets no other process write or resize.
// Returns false when another process's locks stand against that; a file system without
// such locks is taken as it is.
bool TakeImageLock(int fd, bool readOnly) {
  constexpr int PermBase = 100, SharedBase = 200;
  constexpr int ConsistentRead = 0, Write = 1, Resize = 3;
  std::vector<int> held = {ConsistentRead};
  if (!readOnly) held.push_back(Write);
  const int unshared[] = {Write, Resize};
  // Read-locks byte `at` (false: another process's lock stands in the way), or with
  // `probe` tells whether another process holds a lock on it.
  auto byte = [&](int at, bool probe) {
    struct flock fl {};
    fl.l_type = probe ? F_WRLCK : F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    if (probe) return fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    return fcntl(fd, F_OFD_SETLK, &fl) == 0 || errno != EAGAIN;
  };
  for (int n : held)
    if (!byte(PermBase + n, false) || byte(SharedBase + n, true)) return false;
  for (int n : unshared)
    if (!byte(SharedBase + n, false) || byte(PermBase + n, true)) return false;
  return true;
}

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
    int e = errno;
    err = "--disk: cannot open '" + path + "'" + (readOnly ? "" : " for reading and writing") +
          ": " + std::strerror(e);
    // A file the user may only read can still be a source: say how.
    if (!readOnly && (e == EACCES || e == EROFS || e == EPERM) && access(path.c_str(), R_OK) == 0)
      err += " (add ,readonly to attach it read-only)";
    return nullptr;
  }
  if (!TakeImageLock(fd, readOnly)) {
    err = "--disk: '" + path + "' is in use by another program (its image is locked" +
          (readOnly ? ")" : " for writing)") + "; close it there first";
    close(fd);
    return nullptr;
  }
  uint64_t bytes = static_cast<uint64_t>(st.st_size);
  if (block && ioctl(fd, BLKGETSIZE64, &bytes) != 0) {
    err = "--disk: cannot read the size of '" + path + "': " + std::strerror(errno);
    close(fd);
    return nullptr;
  }
  uint64_t sectors = bytes / BytesPerSector;
  if (sectors > UINT32_MAX) {
    err = "--disk: '" + path + "' is larger than 2 TiB, beyond what 32-bit sector numbers reach";
    close(fd);
    return nullptr;
  }
  return std::make_unique<FileDisk>(fd, static_cast<uint32_t>(sectors), !block, !readOnly);
}
