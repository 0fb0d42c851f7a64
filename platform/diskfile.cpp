#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/mounts.h"
#include "platform/sectordev.h"

namespace {

// An image file or block device, moved with pread and pwrite.
class FileDisk : public SectorDevice {
 public:
  FileDisk(int fd, uint32_t sectors) : Fd(fd), Count(sectors) {}
  ~FileDisk() override {
    Flush();
    close(Fd);
  }
  uint32_t Sectors() const override { return Count; }
  uint32_t Read(uint32_t lba, uint32_t count, uint8_t* buf) override {
    return Transfer(lba, count, buf, false);
  }
  uint32_t Write(uint32_t lba, uint32_t count, const uint8_t* buf) override {
    Dirty = true;
    return Transfer(lba, count, const_cast<uint8_t*>(buf), true);
  }
  bool Flush() override {
    bool ok = !Dirty || fsync(Fd) == 0;
    Dirty = false;
    return ok;
  }

 private:
  // The whole sectors moved before a host error (or the device's end).
  uint32_t Transfer(uint32_t lba, uint32_t count, uint8_t* buf, bool write) {
    if (lba >= Count || count > Count - lba) return 0;
    off_t pos = static_cast<off_t>(lba) * BytesPerSector;
    size_t total = static_cast<size_t>(count) * BytesPerSector;
    size_t moved = 0;
    while (moved < total) {
      ssize_t n = write ? pwrite(Fd, buf + moved, total - moved, pos + static_cast<off_t>(moved))
                        : pread(Fd, buf + moved, total - moved, pos + static_cast<off_t>(moved));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      moved += static_cast<size_t>(n);
    }
    return static_cast<uint32_t>(moved / BytesPerSector);
  }
  int Fd;
  uint32_t Count;
  bool Dirty = false;
};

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
    int e = errno;
    err = "--disk: cannot open '" + path + "'" + (readOnly ? "" : " for reading and writing") +
          ": " + std::strerror(e);
    // A file the user may only read can still be a source: say how.
    if (!readOnly && (e == EACCES || e == EROFS || e == EPERM) && access(path.c_str(), R_OK) == 0)
      err += " (add ,readonly to attach it read-only)";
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
  return std::make_unique<FileDisk>(fd, static_cast<uint32_t>(sectors));
}
