// Image files as disks, directly and served over NBD (by nbdkit, and by the qemu-nbd that
// image formats go through): writes held back, sent ahead and read from read-ahead windows
// behave exactly as one request at a time would, faults fire on the call they name, zeros
// become holes, a held-back write survives a termination signal, and a write the medium or
// the server refuses after it was held back is reported by the flush.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/imageformat.h"
#include "platform/nbddisk.h"
#include "platform/sectordev.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t DiskSectors = 40000;  // about 20 MiB: several write runs and windows

// A temporary image file of `sectors` sectors, each stamped with its number.
class ImageFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char path[] = "/tmp/diskfile_test.XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    Path = path;
    Model.resize(size_t{DiskSectors} * BytesPerSector);
    for (uint32_t s = 0; s < DiskSectors; s++) Stamp(&Model[size_t{s} * BytesPerSector], s, 0);
    ASSERT_EQ(write(fd, Model.data(), Model.size()), static_cast<ssize_t>(Model.size()));
    close(fd);
  }
  void TearDown() override {
    if (Server > 0) {
      kill(Server, SIGTERM);
      waitpid(Server, nullptr, 0);
    }
    if (!Socket.empty()) unlink(Socket.c_str());
    unlink(Path.c_str());
  }

  // nbdkit serving the image file on a unix socket, through `filters` given `params`;
  // false when nbdkit is not installed or does not start.
  bool Serve(const std::vector<std::string>& filters = {},
             const std::vector<std::string>& params = {}) {
    if (system("command -v nbdkit >/dev/null 2>&1") != 0) return false;
    Socket = Path + ".sock";
    std::string pidFile = Path + ".pid";
    std::vector<std::string> args = {"nbdkit", "-f", "-U", Socket, "-P", pidFile};
    for (const auto& f : filters) args.push_back("--filter=" + f);
    args.push_back("file");
    args.push_back(Path);
    for (const auto& p : params) args.push_back(p);
    Server = fork();
    if (Server == 0) {
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp("nbdkit", argv.data());
      _exit(127);
    }
    for (int i = 0; i < 400; i++) {
      if (access(pidFile.c_str(), R_OK) == 0) {
        unlink(pidFile.c_str());
        return true;
      }
      if (waitpid(Server, nullptr, WNOHANG) == Server) break;
      usleep(25000);
    }
    Server = 0;
    return false;
  }
  std::string Uri() const { return "nbd+unix:///?socket=" + Socket; }

  static void Stamp(uint8_t* sector, uint32_t lba, uint32_t generation) {
    for (int i = 0; i < BytesPerSector; i += 8) {
      std::memcpy(sector + i, &lba, 4);
      std::memcpy(sector + i + 4, &generation, 4);
    }
  }

  std::unique_ptr<SectorDevice> Open() {
    std::string err;
    auto dev = OpenDiskFile(Path, false, true, err);
    EXPECT_TRUE(dev) << err;
    return dev;
  }

  // What the file itself holds now, past any buffer of the device.
  Bytes OnFile(uint32_t lba, uint32_t count) const {
    Bytes b(size_t{count} * BytesPerSector);
    int fd = open(Path.c_str(), O_RDONLY);
    EXPECT_EQ(pread(fd, b.data(), b.size(), off_t{lba} * BytesPerSector),
              static_cast<ssize_t>(b.size()));
    close(fd);
    return b;
  }

  Bytes ModelAt(uint32_t lba, uint32_t count) const {
    auto from = Model.begin() + static_cast<ptrdiff_t>(size_t{lba} * BytesPerSector);
    return Bytes(from, from + static_cast<ptrdiff_t>(size_t{count} * BytesPerSector));
  }

  std::string Path;
  Bytes Model;  // what every read must return
  pid_t Server = 0;
  std::string Socket;
};

// The same file directly, served by nbdkit (also by one that takes no request over 64 KiB
// and no write-zeroes command), and through a qemu-nbd of the disk's own.
enum class Route { File, Nbdkit, NbdkitNarrow, QemuNbd };

class AnyRoute : public ImageFile, public ::testing::WithParamInterface<Route> {
 protected:
  std::unique_ptr<SectorDevice> OpenRoute() {
    std::string err;
    std::unique_ptr<SectorDevice> dev;
    switch (GetParam()) {
      case Route::File:
        return Open();
      case Route::Nbdkit:
        if (!Serve()) return nullptr;
        dev = OpenNbdUri(Uri(), false, err);
        break;
      case Route::NbdkitNarrow:
        if (!Serve({"blocksize-policy", "nozero"},
                   {"blocksize-maximum=65536", "blocksize-error-policy=error"}))
          return nullptr;
        dev = OpenNbdUri(Uri(), false, err);
        break;
      case Route::QemuNbd:
        if (system("command -v qemu-nbd >/dev/null 2>&1") != 0) return nullptr;
        dev = OpenImageFile(Path, ImageFormat::Raw, false, false, err);
        break;
    }
    EXPECT_TRUE(dev) << err;
    return dev;
  }
};

std::string RouteName(const ::testing::TestParamInfo<Route>& info) {
  switch (info.param) {
    case Route::File:
      return "File";
    case Route::Nbdkit:
      return "Nbdkit";
    case Route::NbdkitNarrow:
      return "NbdkitNarrow";
    case Route::QemuNbd:
      return "QemuNbd";
  }
  return "";
}

INSTANTIATE_TEST_SUITE_P(Routes, AnyRoute,
                         ::testing::Values(Route::File, Route::Nbdkit, Route::NbdkitNarrow,
                                           Route::QemuNbd),
                         RouteName);

#define OPEN_ROUTE(dev)                                           \
  auto dev = OpenRoute();                                         \
  if (!dev && GetParam() != Route::File && !HasFailure())         \
    GTEST_SKIP() << "the server for this route is not installed"; \
  ASSERT_TRUE(dev)

// Seeded runs of the access patterns the copiers make (sequential cluster reads with small
// skips, cluster writes in order, scattered FAT sectors, zeroed clusters, requests larger
// than a run or a window, rewrites of sectors just written): every read returns the model,
// and after the flush so does the file.
TEST_P(AnyRoute, EveryReadReturnsWhatEveryEarlierWritePutThere) {
  OPEN_ROUTE(dev);
  std::mt19937 rng(20240607);
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  uint32_t readAt = 0, writeAt = 0, generation = 1;
  Bytes buf;
  for (int step = 0; step < 20000; step++) {
    uint32_t kind = pick(10);
    uint32_t count = pick(4) == 0 ? 1 + pick(64) : 8;
    if (pick(200) == 0) count = 5000 + pick(6000);  // beyond a run and a window
    uint32_t lba;
    if (kind < 4) {
      lba = readAt;
      readAt += count + (pick(3) == 0 ? pick(40) : 0);
    } else if (kind < 7) {
      lba = writeAt;
      writeAt += count;
    } else {
      lba = pick(DiskSectors);
    }
    if (pick(50) == 0) readAt = pick(DiskSectors);
    if (pick(80) == 0) writeAt = pick(DiskSectors);
    readAt %= DiskSectors;
    writeAt %= DiskSectors;
    if (lba >= DiskSectors) lba %= DiskSectors;
    count = std::min(count, DiskSectors - lba);
    buf.assign(size_t{count} * BytesPerSector, 0);
    bool write = kind >= 4 && kind != 9;
    if (kind == 9 && pick(2) == 0) write = true;  // zeros, or a read of a fresh write
    if (!write) {
      ASSERT_EQ(dev->Read(lba, count, buf.data()), count);
      ASSERT_TRUE(buf == ModelAt(lba, count))
          << "step " << step << ": read " << lba << "+" << count;
      continue;
    }
    bool zero = kind == 9 || pick(8) == 0;
    for (uint32_t s = 0; s < count && !zero; s++)
      Stamp(&buf[size_t{s} * BytesPerSector], lba + s, generation);
    generation++;
    ASSERT_EQ(dev->Write(lba, count, buf.data()), count);
    std::memcpy(&Model[size_t{lba} * BytesPerSector], buf.data(), buf.size());
  }
  ASSERT_TRUE(dev->Flush());
  EXPECT_TRUE(OnFile(0, DiskSectors) == Model);
}

TEST_P(AnyRoute, AHeldBackWriteIsReadBackBeforeItReachesTheFile) {
  OPEN_ROUTE(dev);
  Bytes data(8 * BytesPerSector);
  for (uint32_t s = 0; s < 8; s++) Stamp(&data[size_t{s} * BytesPerSector], 100 + s, 7);
  ASSERT_EQ(dev->Write(100, 8, data.data()), 8u);
  EXPECT_TRUE(OnFile(100, 8) == ModelAt(100, 8)) << "the write went straight to the file";
  Bytes back(10 * BytesPerSector);
  ASSERT_EQ(dev->Read(99, 10, back.data()), 10u);
  EXPECT_TRUE(Bytes(back.begin(), back.begin() + BytesPerSector) == ModelAt(99, 1));
  EXPECT_TRUE(Bytes(back.begin() + BytesPerSector, back.end() - BytesPerSector) == data);
  EXPECT_TRUE(Bytes(back.end() - BytesPerSector, back.end()) == ModelAt(108, 1));
  ASSERT_TRUE(dev->Flush());
  EXPECT_TRUE(OnFile(100, 8) == data);
}

// Injected faults sit over the buffers: the write before the failing sector is held back
// and read back, nothing of the failing sector on is written, and a failing read inside a
// read-ahead window fails exactly the call that touches it.
TEST_P(AnyRoute, InjectedFaultsFireOnTheCallTheyName) {
  OPEN_ROUTE(inner);
  auto dev = FaultyDisk(std::move(inner), {{5000, 5000}}, {{204, 205}});
  Bytes data(8 * BytesPerSector, 0xAB);
  EXPECT_EQ(dev->Write(200, 8, data.data()), 4u);
  EXPECT_EQ(dev->Write(206, 2, data.data()), 2u);
  Bytes back(8 * BytesPerSector);
  ASSERT_EQ(dev->Read(200, 8, back.data()), 8u);
  EXPECT_TRUE(Bytes(back.begin(), back.begin() + 4 * BytesPerSector) ==
              Bytes(4 * BytesPerSector, 0xAB));
  EXPECT_TRUE(Bytes(back.begin() + 4 * BytesPerSector, back.begin() + 6 * BytesPerSector) ==
              ModelAt(204, 2));
  uint32_t lba = 4000;
  for (; lba + 8 <= 5000; lba += 8) ASSERT_EQ(dev->Read(lba, 8, back.data()), 8u) << lba;
  EXPECT_EQ(dev->Read(lba, 8, back.data()), 5000 - lba);
  EXPECT_TRUE(Bytes(back.begin(), back.begin() + (5000 - lba) * BytesPerSector) ==
              ModelAt(lba, 5000 - lba));
  EXPECT_EQ(dev->Read(5001, 8, back.data()), 8u);
  ASSERT_TRUE(dev->Flush());
  EXPECT_TRUE(OnFile(204, 2) == ModelAt(204, 2));
}

TEST_F(ImageFile, ZerosWrittenBecomeHoles) {
  auto dev = Open();
  ASSERT_TRUE(dev);
  ASSERT_EQ(fsync(open(Path.c_str(), O_RDONLY)), 0);
  struct stat before {};
  ASSERT_EQ(stat(Path.c_str(), &before), 0);
  Bytes zeros(8 * BytesPerSector);
  for (uint32_t lba = 8192; lba < 8192 + 16384; lba += 8)
    ASSERT_EQ(dev->Write(lba, 8, zeros.data()), 8u);
  Bytes back(8 * BytesPerSector, 0xEE);
  ASSERT_EQ(dev->Read(9000, 8, back.data()), 8u);
  EXPECT_TRUE(back == zeros);
  ASSERT_TRUE(dev->Flush());
  struct stat after {};
  ASSERT_EQ(stat(Path.c_str(), &after), 0);
  EXPECT_EQ(after.st_size, before.st_size);
  // 8 MiB of zeros give back (almost) all their blocks: 16384 sectors of 512 bytes.
  EXPECT_LE(after.st_blocks, before.st_blocks - 16000) << before.st_blocks;
  EXPECT_TRUE(OnFile(8192, 16384) == Bytes(size_t{16384} * BytesPerSector));
  EXPECT_TRUE(OnFile(8191, 1) == ModelAt(8191, 1));
  EXPECT_TRUE(OnFile(8192 + 16384, 1) == ModelAt(8192 + 16384, 1));
}

TEST_F(ImageFile, AHeldBackWriteSurvivesATerminationSignal) {
  Bytes data(8 * BytesPerSector, 0x5C);
  EXPECT_EXIT(
      {
        auto dev = Open();
        dev->Write(300, 8, data.data());
        raise(SIGTERM);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_TRUE(OnFile(300, 8) == data);
}

// A file size limit makes the host refuse writes beyond it: the write was held back and
// returned, so the flush reports it, with the sectors and the host's error.
TEST_F(ImageFile, AWriteRefusedAfterItWasHeldBackFailsTheFlush) {
  EXPECT_EXIT(
      {
        signal(SIGXFSZ, SIG_IGN);
        auto dev = Open();
        struct rlimit limit {};
        limit.rlim_cur = rlim_t{1000} * BytesPerSector;
        limit.rlim_max = RLIM_INFINITY;
        setrlimit(RLIMIT_FSIZE, &limit);
        Bytes data(16 * BytesPerSector, 0x77);
        bool heldBack = dev->Write(992, 16, data.data()) == 16;
        bool flushed = dev->Flush();
        SectorRange lost{};
        int error = 0;
        bool told = dev->FlushLoss(lost, error);
        std::_Exit(heldBack && !flushed && told && lost.First == 1000 && lost.Last == 1007 &&
                           error == EFBIG
                       ? 0
                       : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(OnFile(992, 8) == Bytes(8 * BytesPerSector, 0x77));
}

// A server that refuses writes from some moment on: the write held back before then and
// sent by the flush fails the flush, which names its sectors and the server's error; from
// then on writes go straight through, so the next one fails at the call that makes it.
TEST_F(ImageFile, AWriteTheServerRefusesAfterItWasHeldBackFailsTheFlush) {
  std::string trigger = Path + ".refuse";
  if (!Serve({"error"}, {"error-pwrite=ENOSPC", "error-zero=ENOSPC", "error-rate=100%",
                         "error-file=" + trigger}))
    GTEST_SKIP() << "nbdkit is not installed";
  std::string err;
  auto dev = OpenNbdUri(Uri(), false, err);
  ASSERT_TRUE(dev) << err;
  Bytes data(16 * BytesPerSector, 0x77);
  ASSERT_EQ(dev->Write(992, 16, data.data()), 16u);
  std::fclose(std::fopen(trigger.c_str(), "w"));
  EXPECT_FALSE(dev->Flush());
  SectorRange lost{};
  int error = 0;
  ASSERT_TRUE(dev->FlushLoss(lost, error));
  EXPECT_EQ(lost.First, 992u);
  EXPECT_EQ(lost.Last, 1007u);
  EXPECT_EQ(error, ENOSPC);
  EXPECT_EQ(dev->Write(2000, 8, data.data()), 0u);
  unlink(trigger.c_str());
  EXPECT_EQ(dev->Write(2000, 8, data.data()), 8u);
  EXPECT_TRUE(dev->Flush());
  dev.reset();
  EXPECT_TRUE(OnFile(992, 16) == ModelAt(992, 16));
  EXPECT_TRUE(OnFile(2000, 8) == Bytes(8 * BytesPerSector, 0x77));
}

// Reads that start to fail while windows are read ahead (a server whose disk goes bad): the
// read that meets the failure fails at once, and once the server reads again so does the
// disk, sector for sector what the file holds; it is not given up as a server gone silent.
TEST_F(ImageFile, ReadsThatFailWhileReadAheadDoNotGiveTheDiskUp) {
  std::string trigger = Path + ".refuse";
  if (!Serve({"error"},
             {"error-pread=EIO", "error-pread-rate=100%", "error-pread-file=" + trigger}))
    GTEST_SKIP() << "nbdkit is not installed";
  std::string err;
  auto dev = OpenNbdUri(Uri(), false, err);
  ASSERT_TRUE(dev) << err;
  Bytes buf(8 * BytesPerSector);
  uint32_t lba = 0;
  for (; lba < 4000; lba += 8) ASSERT_EQ(dev->Read(lba, 8, buf.data()), 8u) << lba;
  std::fclose(std::fopen(trigger.c_str(), "w"));
  uint32_t failed = 0;
  for (; lba < DiskSectors - 8 && failed == 0; lba += 8)
    if (dev->Read(lba, 8, buf.data()) != 8) failed = lba;
  ASSERT_NE(failed, 0u) << "no read failed";
  unlink(trigger.c_str());
  for (uint32_t at : {failed, failed + 8, 100u, 30000u}) {
    ASSERT_EQ(dev->Read(at, 8, buf.data()), 8u) << at;
    EXPECT_TRUE(buf == ModelAt(at, 8)) << at;
  }
}

}  // namespace
