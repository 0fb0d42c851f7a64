#include "platform/nbddisk.h"

#include <libnbd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// libnbd spells "no completion callback" as a C compound literal, which is no C++; the
// same empty callback, value-initialised.
#undef NBD_NULL_COMPLETION
#define NBD_NULL_COMPLETION (nbd_completion_callback{})

// How long a connection and each request may take before the disk is given up: a server
// that stops answering must not hang the program.
constexpr int TimeoutSeconds = 30;
// The read-ahead window: from 64 KiB, doubling while reads run on, up to 2 MiB.
constexpr uint32_t AheadFirst = 128;
constexpr uint32_t AheadMax = 4096;

using Clock = std::chrono::steady_clock;

std::string LastNbdError() {
  const char* e = nbd_get_error();
  return e && *e ? e : "unknown error";
}

// Runs libnbd's state machine until `done` holds, the handle dies or the time-out passes.
// Returns "" on success, else why not.
template <typename Done>
std::string PollUntil(nbd_handle* h, Done done) {
  auto deadline = Clock::now() + std::chrono::seconds(TimeoutSeconds);
  while (true) {
    int r = done();
    if (r > 0) return "";
    if (r < 0) return LastNbdError();
    if (nbd_aio_is_dead(h) || nbd_aio_is_closed(h)) return LastNbdError();
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return "no answer within " + std::to_string(TimeoutSeconds) + " seconds";
    if (nbd_poll(h, static_cast<int>(left)) < 0) return LastNbdError();
  }
}

class NbdDisk : public SectorDevice {
 public:
  NbdDisk(nbd_handle* h, std::string name, uint32_t sectors, bool writeProtected)
      : H(h), Name(std::move(name)), Count(sectors), Protected(writeProtected) {}
  ~NbdDisk() override {
    Flush();
    if (!Dead) nbd_shutdown(H, 0);
    // For a qemu-nbd of ours this also waits for it to end: its image is closed and
    // unlocked when the program ends.
    nbd_close(H);
    if (!Error.empty()) std::fprintf(stderr, "--disk '%s': %s\n", Name.c_str(), Error.c_str());
  }
  uint32_t Sectors() const override { return Count; }
  uint32_t Read(uint32_t lba, uint32_t count, uint8_t* buf) override {
    if (Dead || lba >= Count || count > Count - lba) return 0;
    if (InWindow(lba, count)) {
      std::memcpy(buf, Window.data() + size_t{lba - WinStart} * BytesPerSector,
                  size_t{count} * BytesPerSector);
      NextRead = lba + count;
      return count;
    }
    bool sequential = lba >= NextRead && lba - NextRead <= std::max(WinSize, AheadFirst);
    NextRead = lba + count;
    if (!sequential || count >= AheadMax) {
      WinSize = 0;
      return Transfer(lba, count, buf, false);
    }
    // A round trip costs far more than the bytes: read ahead while the reads run on. A window
    // that cannot be read falls back to the exact request, so a failure is the caller's own.
    WinSize = std::min(AheadMax, std::max(AheadFirst, WinSize * 2));
    uint32_t want = std::min(std::max(WinSize, count), Count - lba);
    if (Window.empty()) Window.resize(size_t{AheadMax} * BytesPerSector);
    WinCount = 0;
    std::string before = Error;
    if (!Command(lba, want, Window.data(), false)) {
      Error = before;  // the failure is reported if the exact request meets it
      WinSize = 0;
      return Transfer(lba, count, buf, false);
    }
    WinStart = lba;
    WinCount = want;
    std::memcpy(buf, Window.data(), size_t{count} * BytesPerSector);
    return count;
  }
  uint32_t Write(uint32_t lba, uint32_t count, const uint8_t* buf) override {
    if (Protected || count == 0) return 0;
    if (!Dirty || lba < DirtyFirst) DirtyFirst = lba;
    if (!Dirty || lba + count - 1 > DirtyLast) DirtyLast = lba + count - 1;
    Dirty = true;
    uint32_t done = Transfer(lba, count, const_cast<uint8_t*>(buf), true);
    // The window keeps what the disk holds: the sectors written, and none that may not be.
    if (done < count && WinCount && lba < WinStart + WinCount && lba + count > WinStart)
      WinCount = 0;
    for (uint32_t i = 0; i < done; i++)
      if (InWindow(lba + i, 1))
        std::memcpy(Window.data() + size_t{lba + i - WinStart} * BytesPerSector,
                    buf + size_t{i} * BytesPerSector, BytesPerSector);
    return done;
  }
  bool WriteProtected(uint32_t, uint32_t) const override { return Protected; }
  bool Flush() override {
    if (!Dirty) return true;
    Dirty = false;
    Lost = {DirtyFirst, DirtyLast};
    LostError = 0;
    bool ok = !Dead && (nbd_can_flush(H) != 1 ||  // the server keeps no write cache to empty
                        Await(nbd_aio_flush(H, NBD_NULL_COMPLETION, 0), "flush"));
    if (!ok) LostError = Dead ? ENOTCONN : nbd_get_errno();
    Failed = !ok;
    return ok;
  }
  bool FlushLoss(SectorRange& sectors, int& error) const override {
    if (!Failed) return false;
    sectors = Lost;
    error = LostError;
    return true;
  }

 private:
  bool InWindow(uint32_t lba, uint32_t count) const {
    return WinCount && lba >= WinStart && count <= WinCount && lba - WinStart <= WinCount - count;
  }
  // The whole request at once; after a failure, sector by sector to find the first that
  // fails, as a disk would report it.
  uint32_t Transfer(uint32_t lba, uint32_t count, uint8_t* buf, bool write) {
    if (Dead || lba >= Count || count > Count - lba) return 0;
    if (Command(lba, count, buf, write)) return count;
    uint32_t done = 0;
    if (count > 1)
      while (done < count && Command(lba + done, 1, buf + size_t{done} * BytesPerSector, write))
        done++;
    return done;
  }
  bool Command(uint32_t lba, uint32_t count, uint8_t* buf, bool write) {
    if (Dead) return false;
    uint64_t offset = uint64_t{lba} * BytesPerSector;
    size_t bytes = size_t{count} * BytesPerSector;
    int64_t cookie = write ? nbd_aio_pwrite(H, buf, bytes, offset, NBD_NULL_COMPLETION, 0)
                           : nbd_aio_pread(H, buf, bytes, offset, NBD_NULL_COMPLETION, 0);
    return Await(cookie, write ? "write" : "read");
  }
  bool Await(int64_t cookie, const char* what) {
    if (cookie < 0) {
      Note(what, LastNbdError());
      return false;
    }
    auto c = static_cast<uint64_t>(cookie);
    std::string why = PollUntil(H, [&] { return nbd_aio_command_completed(H, c); });
    if (why.empty()) return true;
    Note(what, why);
    // A connection that broke or stopped answering is given up: nothing more is sent, and
    // a late reply never reaches a buffer the caller has taken back.
    if (nbd_aio_is_ready(H) != 1 && nbd_aio_is_processing(H) != 1) Dead = true;
    if (why.rfind("no answer", 0) == 0) Dead = true;
    return false;
  }
  void Note(const char* what, const std::string& why) {
    if (Error.empty()) Error = std::string(what) + " failed: " + why;
  }

  nbd_handle* H;
  std::string Name;
  uint32_t Count;
  bool Protected;
  bool Dirty = false;  // written since the last flush: sectors DirtyFirst to DirtyLast
  uint32_t DirtyFirst = 0;
  uint32_t DirtyLast = 0;
  bool Failed = false;  // the last flush failed: the writes to Lost may not have landed
  SectorRange Lost{0, 0};
  int LostError = 0;
  bool Dead = false;
  // Read-ahead: sectors WinStart on, WinCount of them, as the disk holds them; WinSize is
  // the window's size while reads run on from NextRead.
  std::vector<uint8_t> Window;
  uint32_t WinStart = 0;
  uint32_t WinCount = 0;
  uint32_t WinSize = 0;
  uint32_t NextRead = 0;
  std::string Error;  // the first failure, reported when the disk is detached
};

// A connected handle's size as a device, or nullptr with `err` set.
std::unique_ptr<SectorDevice> Device(nbd_handle* h, const std::string& name, bool readOnly,
                                     std::string& err) {
  int64_t size = nbd_get_size(h);
  if (size < 0) {
    err = "--disk: '" + name + "': " + LastNbdError();
    nbd_close(h);
    return nullptr;
  }
  uint64_t sectors = static_cast<uint64_t>(size) / BytesPerSector;
  if (sectors > UINT32_MAX) {
    err = "--disk: '" + name + "' is larger than 2 TiB, beyond what 32-bit sector numbers reach";
    nbd_close(h);
    return nullptr;
  }
  bool protect = readOnly || nbd_is_read_only(h) == 1;
  return std::make_unique<NbdDisk>(h, name, static_cast<uint32_t>(sectors), protect);
}

// The first line of what a child wrote to `f`.
std::string FirstLine(FILE* f) {
  std::string out;
  if (!f || std::fseek(f, 0, SEEK_SET) != 0) return out;
  int c;
  while ((c = std::fgetc(f)) != EOF && c != '\n') out += static_cast<char>(c);
  return out;
}

// qemu-nbd's reason without its name and the options it was given.
std::string QemuReason(std::string said) {
  const std::string prefix = "qemu-nbd: ";
  if (said.rfind(prefix, 0) == 0) said.erase(0, prefix.size());
  if (said.rfind("Failed to blk_new_open", 0) == 0) {
    auto colon = said.find("': ");
    if (colon != std::string::npos) said.erase(0, colon + 3);
  }
  return said;
}

// qemu's image options take a comma doubled to stand for itself.
std::string OptValue(const std::string& s) {
  std::string out;
  for (char c : s) {
    out += c;
    if (c == ',') out += ',';
  }
  return out;
}

// The value of `key` in the URI's query ("" when absent), percent-escapes decoded.
std::string QueryValue(const std::string& uri, const std::string& key) {
  auto q = uri.find('?');
  if (q == std::string::npos) return "";
  size_t at = q + 1;
  while (at <= uri.size()) {
    size_t end = uri.find('&', at);
    if (end == std::string::npos) end = uri.size();
    std::string pair = uri.substr(at, end - at);
    if (pair.rfind(key + "=", 0) == 0) {
      std::string raw = pair.substr(key.size() + 1);
      std::string out;
      for (size_t i = 0; i < raw.size(); i++) {
        if (raw[i] == '%' && i + 2 < raw.size() &&
            std::isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
          out += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
          i += 2;
        } else {
          out += raw[i];
        }
      }
      return out;
    }
    at = end + 1;
  }
  return "";
}

// The certificate directory libnbd reads when the URI names none (its documented default).
std::string DefaultCertificates() {
  const char* home = std::getenv("HOME");
  std::vector<std::string> dirs;
  if (geteuid() == 0)
    dirs = {"/etc/pki/libnbd"};
  else if (home)
    dirs = {std::string(home) + "/.pki/libnbd", std::string(home) + "/.config/pki/libnbd"};
  for (const auto& d : dirs)
    if (access((d + "/ca-cert.pem").c_str(), R_OK) == 0) return d;
  return "";
}

// Why a TLS URI could end in a session whose server nobody checked, or "". libnbd checks a
// server's certificate only against a CA certificate it finds in a certificates directory,
// and only when it knows the host name: without them it would accept any server.
std::string UnverifiableTls(const std::string& uri) {
  if (!QueryValue(uri, "tls-psk-file").empty()) return "";  // the key proves both ends
  if (uri.rfind("nbds+unix://", 0) == 0)
    return "over a unix socket the server's certificate is not checked: give a PSK file "
           "(tls-psk-file=FILE)";
  std::string dir = QueryValue(uri, "tls-certificates");
  if (dir.empty()) dir = DefaultCertificates();
  if (dir.empty() || access((dir + "/ca-cert.pem").c_str(), R_OK) != 0)
    return "no CA certificate to check the server with: name a directory holding ca-cert.pem "
           "(tls-certificates=DIR), or give a PSK file (tls-psk-file=FILE)";
  return "";
}

}  // namespace

bool IsNbdUri(const std::string& s) {
  for (const char* scheme : {"nbd://", "nbds://", "nbd+unix://", "nbds+unix://"})
    if (s.rfind(scheme, 0) == 0) return true;
  return false;
}

std::unique_ptr<SectorDevice> OpenNbdUri(const std::string& uri, bool readOnly, std::string& err) {
  nbd_handle* h = nbd_create();
  if (!h) {
    err = "--disk: '" + uri + "': " + LastNbdError();
    return nullptr;
  }
  // The URI is the user's own: a PSK file or certificates it names are theirs to read.
  // TLS stays as the scheme says (required for nbds, never for nbd), and a server's
  // certificate is always checked.
  nbd_set_uri_allow_local_file(h, true);
  bool tls = uri.rfind("nbds", 0) == 0;
  std::string why = tls ? UnverifiableTls(uri) : "";
  if (why.empty()) {
    if (nbd_aio_connect_uri(h, uri.c_str()) < 0)
      why = LastNbdError();
    else
      why = PollUntil(h, [&] { return nbd_aio_is_connecting(h) == 1 ? 0 : 1; });
  }
  if (why.empty() && nbd_aio_is_ready(h) != 1) why = LastNbdError();
  if (why.empty() && tls && (nbd_get_tls_negotiated(h) != 1 || nbd_get_tls_verify_peer(h) != 1))
    why = "the TLS session could not be verified";
  if (!why.empty()) {
    err = "--disk: cannot connect to '" + uri + "': " + why;
    nbd_close(h);
    return nullptr;
  }
  return Device(h, uri, readOnly, err);
}

std::unique_ptr<SectorDevice> OpenImageFile(const std::string& path, ImageFormat format,
                                            bool blockDevice, bool readOnly, std::string& err) {
  nbd_handle* h = nbd_create();
  if (!h) {
    err = "--disk: '" + path + "': " + LastNbdError();
    return nullptr;
  }
  // The file is named to qemu as options, never as a string it could read as a protocol.
  std::string opts = std::string("driver=") + FormatName(format) +
                     ",file.driver=" + (blockDevice ? "host_device" : "file") +
                     ",file.filename=" + OptValue(path);
  // In a session of its own, qemu-nbd gets none of the terminal's signals (Ctrl-C): it
  // serves until this program has flushed and let go, whatever ends the program. (setsid
  // keeps the process, so the socket handed over is still addressed to it.)
  std::vector<std::string> args = {"setsid", "qemu-nbd", "--image-opts", "--cache=writeback"};
  if (readOnly) args.push_back("--read-only");
  args.push_back("--");
  args.push_back(opts);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // qemu-nbd's messages go to a file of ours, not over the program's screen; the first of
  // them says why it could not open the image.
  FILE* log = std::tmpfile();
  int savedErr = dup(STDERR_FILENO);
  if (log && savedErr >= 0) dup2(fileno(log), STDERR_FILENO);
  int started = nbd_aio_connect_systemd_socket_activation(h, argv.data());
  if (log && savedErr >= 0) dup2(savedErr, STDERR_FILENO);
  if (savedErr >= 0) close(savedErr);

  std::string why;
  if (started < 0)
    why = LastNbdError();
  else
    why = PollUntil(h, [&] { return nbd_aio_is_connecting(h) == 1 ? 0 : 1; });
  if (why.empty() && nbd_aio_is_ready(h) != 1) why = LastNbdError();
  if (!why.empty()) {
    nbd_close(h);  // waits for qemu-nbd, so its last words are in the log
    std::string said = FirstLine(log);
    if (log) std::fclose(log);
    if (said.find("lock") != std::string::npos)
      err = "--disk: '" + path + "' is in use by another program (its image is locked" +
            (readOnly ? ")" : " for writing)") + "; close it there first";
    else
      err = "--disk: cannot open '" + path + "' as " + FormatName(format) + ": " +
            (said.empty() ? why : QemuReason(said));
    return nullptr;
  }
  if (log) std::fclose(log);  // qemu-nbd keeps writing to the open file, unlinked already
  return Device(h, path, readOnly, err);
}
