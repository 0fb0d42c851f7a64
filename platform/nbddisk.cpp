#include "platform/nbddisk.h"

#include <libnbd.h>
#include <linux/io_uring.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// libnbd spells "no completion callback" as a C compound literal, which is no C++; the
// same empty callback, value-initialised.
#undef NBD_NULL_COMPLETION
#define NBD_NULL_COMPLETION (nbd_completion_callback{})

// The first read-ahead window: 64 KiB.
constexpr uint32_t AheadFirst = 128;

using Clock = std::chrono::steady_clock;

std::string LastNbdError() {
  const char* e = nbd_get_error();
  return e && *e ? e : "unknown error";
}

// Runs libnbd's state machine until `done` holds, the handle dies or the time-out passes.
// Returns "" on success, else why not.
template <typename Done>
std::string PollUntil(nbd_handle* h, int seconds, Done done) {
  auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (true) {
    int r = done();
    if (r > 0) return "";
    if (r < 0) return LastNbdError();
    if (nbd_aio_is_dead(h) || nbd_aio_is_closed(h)) return LastNbdError();
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return "no answer within " + std::to_string(seconds) + " seconds";
    if (nbd_poll(h, static_cast<int>(left)) < 0) return LastNbdError();
  }
}

// Moves a connection's bytes in a thread of its own, so that transfers go on while the
// program works. Any thread may issue commands (libnbd locks the handle for each call);
// this one alone waits on the socket, and wakes the others at each turn it takes.
class Driver {
 public:
  Driver(nbd_handle* h, int seconds)
      : H(h), Seconds(seconds), Wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // The program's signals are for its main thread.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    Thread = std::thread([this] { Run(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;
  ~Driver() { Stop(); }

  void Stop() {
    if (!Thread.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(M);
      Stopping = true;
    }
    Poke();
    Thread.join();
    if (Wake >= 0) close(Wake);
    Wake = -1;
  }
  // After a command is issued: the socket may have more to do.
  void Poke() const {
    uint64_t one = 1;
    if (Wake >= 0) (void)!write(Wake, &one, sizeof one);
  }
  // Waits until `done` holds (> 0; < 0: failed), the handle dies or the time-out passes.
  // Returns "" on success, else why not.
  template <typename Done>
  std::string WaitUntil(Done done) {
    auto deadline = Clock::now() + std::chrono::seconds(Seconds);
    std::unique_lock<std::mutex> lock(M);
    while (true) {
      uint64_t seen = Turns;
      lock.unlock();
      int r = done();
      if (r > 0) return "";
      if (r < 0) return LastNbdError();
      lock.lock();
      if (nbd_aio_is_dead(H) || nbd_aio_is_closed(H))
        return Why.empty() ? "the connection is gone" : Why;
      if (Turns == seen && Cv.wait_until(lock, deadline) == std::cv_status::timeout &&
          Turns == seen)
        return "no answer within " + std::to_string(Seconds) + " seconds";
    }
  }

 private:
  void Run() {
    while (true) {
      {
        std::lock_guard<std::mutex> lock(M);
        if (Stopping) return;
      }
      int fd = nbd_aio_get_fd(H);
      unsigned dir = fd >= 0 ? nbd_aio_get_direction(H) : 0;
      pollfd p[2] = {{Wake, POLLIN, 0}, {fd, 0, 0}};
      if (dir & LIBNBD_AIO_DIRECTION_READ) p[1].events |= POLLIN;
      if (dir & LIBNBD_AIO_DIRECTION_WRITE) p[1].events |= POLLOUT;
      int n = poll(p, fd >= 0 ? 2 : 1, 1000);
      if (n > 0 && (p[0].revents & POLLIN)) {
        uint64_t v;
        (void)!read(Wake, &v, sizeof v);
      }
      int r = 0;
      if (n > 0 && fd >= 0) {
        if (p[1].revents & (POLLIN | POLLHUP | POLLERR))
          r = nbd_aio_notify_read(H);
        else if (p[1].revents & POLLOUT)
          r = nbd_aio_notify_write(H);
      }
      {
        std::lock_guard<std::mutex> lock(M);
        if (r < 0 && Why.empty()) Why = LastNbdError();
        Turns++;
      }
      Cv.notify_all();
    }
  }

  nbd_handle* H;
  int Seconds;  // the longest wait for an answer
  int Wake;
  std::thread Thread;
  std::mutex M;
  std::condition_variable Cv;
  uint64_t Turns = 0;  // turns taken: a waiter looks again after each
  bool Stopping = false;
  std::string Why;  // why the connection broke, as libnbd said it in this thread
};

// A disk behind an NBD connection.
//
// A round trip to the server costs far more than the bytes it carries, and the programs
// ask for a cluster or a FAT sector at a time, so the disk moves data in large pieces,
// several at once, while keeping the BIOS's behaviour:
// - Writes are held back in one run of adjacent sectors (up to BufSectors, or the largest
//   request the server takes). The run is
//   sent when a write lands elsewhere, the run is full, or Flush is called, without waiting
//   for the answer: up to MaxSent runs travel at once, each in a buffer of its own. A run
//   of zeros travels as a write-zeroes command where the server takes one (a qcow2 image
//   keeps it as zero clusters). A write of a run's size or more goes straight through.
// - A read out of the sequence (a FAT sector, a directory) reads the PieceSectors around
//   it, kept in one of MaxPieces pieces, so that the next one near it needs no round trip.
// - Sequential reads are served from a read-ahead window that doubles from AheadFirst up
//   to BufSectors sectors, and while they stay sequential the windows after it are asked
//   for ahead of time (up to MaxAhead of them). A window that cannot be read falls back to
//   the exact request, so a failure is the caller's own.
// - The server may carry out requests in any order, so a read waits for the runs in flight
//   that it overlaps, and a run for those it overlaps. A read returns what every earlier
//   write put there: the held-back run lies over what the server returns, writes update
//   the window, and a window asked for ahead is dropped once its sectors are written.
// - A thread of the disk's own (Driver) moves the bytes of the commands in flight while
//   the program works.
// - A held-back write that the server refuses cannot fail the call that made it (that call
//   has returned success): the loss is kept and Flush reports it with the sectors
//   concerned. From then on writes go straight through, so each later failure is the
//   failing call's own.
// - Every ending of the program flushes (Ctrl-C ends at a transfer, a safe point). Writes
//   held back when the program dies at once (a second Ctrl-C, SIGQUIT, SIGKILL, a crash)
//   are lost: a signal handler cannot speak the protocol.
class NbdDisk : public SectorDevice {
 public:
  NbdDisk(nbd_handle* h, std::string name, uint32_t sectors, bool writeProtected, int seconds)
      : H(h),
        Io(h, seconds),
        Seconds(seconds),
        Name(std::move(name)),
        Count(sectors),
        Protected(writeProtected) {
    // No request is larger than the server takes.
    int64_t most = nbd_get_block_size(h, LIBNBD_SIZE_MAXIMUM);
    if (most >= BytesPerSector && most / BytesPerSector < BufSectors)
      Limit = static_cast<uint32_t>(most / BytesPerSector);
  }
  ~NbdDisk() override {
    LetGo();
    // Waits for the server to close the connection, and for a qemu-nbd of ours to end:
    // its image is closed and unlocked when the program ends. Buffers still lent to
    // libnbd outlive the handle.
    if (Leaving)
      PollUntil(H, Seconds, [&] { return nbd_aio_is_closed(H) || nbd_aio_is_dead(H) ? 1 : 0; });
    nbd_close(H);
    if (!Error.empty()) std::fprintf(stderr, "--disk '%s': %s\n", Name.c_str(), Error.c_str());
  }
  uint32_t Sectors() const override { return Count; }

  void LetGo() override {
    if (Gone) return;
    Flush();
    Io.Stop();
    Gone = true;
    Leaving = !Dead && nbd_aio_disconnect(H, 0) == 0;
  }

  uint32_t Read(uint32_t lba, uint32_t count, uint8_t* buf) override {
    if (Dead || Gone || !Inside(lba, count)) return 0;
    // From the window and the windows read ahead, as far as they reach.
    uint32_t done = 0;
    while (done < count) {
      uint32_t at = lba + done;
      if (InWindow(at, 1)) {
        uint32_t n = std::min(count - done, WinStart + WinCount - at);
        std::memcpy(buf + size_t{done} * BytesPerSector,
                    Window.data() + size_t{at - WinStart} * BytesPerSector,
                    size_t{n} * BytesPerSector);
        done += n;
      } else if (Piece* p = PieceHolding(at)) {
        uint32_t n = std::min(count - done, p->Start + p->Count - at);
        std::memcpy(buf + size_t{done} * BytesPerSector,
                    p->Data.data() + size_t{at - p->Start} * BytesPerSector,
                    size_t{n} * BytesPerSector);
        p->Used = ++PieceClock;
        done += n;
      } else if (!TakeAhead(at)) {
        break;
      }
    }
    if (done == count) {
      NextRead = lba + count;
      return count;
    }
    return done + ReadOn(lba + done, count - done, buf + size_t{done} * BytesPerSector);
  }

  uint32_t Write(uint32_t lba, uint32_t count, const uint8_t* buf) override {
    if (Protected || count == 0 || Dead || Gone || !Inside(lba, count)) return 0;
    NoteDirty(lba, count);
    for (auto& a : Aheads)
      if (Overlaps(a.Start, a.Count, lba, count)) a.Stale = true;
    if (!Through && count < Limit) {
      UpdateWindow(lba, count, buf);
      if (Join(lba, count, buf)) return count;
      SendRun();
      if (!Dead && !Through) {
        StartRun(lba, count, buf);
        return count;
      }
      if (Dead) return 0;
    }
    // Straight through, after whatever was sent before it to these sectors.
    if (RunOverlaps(lba, count)) SendRun();
    WaitFor(lba, count);
    uint32_t done = Transfer(lba, count, const_cast<uint8_t*>(buf), true);
    UpdateWindow(lba, done, buf);
    // The window keeps what the disk holds: none of the sectors that may not be written.
    if (done < count) Forget(lba + done, count - done);
    return done;
  }

  bool WriteProtected(uint32_t, uint32_t) const override { return Protected; }

  bool Flush() override {
    SendRun();
    WaitFor(0, Count);
    while (!Aheads.empty()) DropAhead();
    if (Dirty) {
      Dirty = false;
      bool ok = !Dead && (nbd_can_flush(H) != 1 ||  // the server keeps no write cache to empty
                          Await(nbd_aio_flush(H, NBD_NULL_COMPLETION, 0), "flush"));
      if (!ok) Losses.Lose(DirtyFirst, DirtyLast, Dead ? ENOTCONN : nbd_get_errno());
    }
    return Losses.EndFlush();
  }

  bool FlushLoss(SectorRange& sectors, int& error) const override {
    return Losses.Report(sectors, error);
  }

 private:
  static constexpr uint32_t BufSectors = 4096;  // 2 MiB: a held-back run, a window
  static constexpr size_t MaxSent = 4;
  static constexpr size_t MaxAhead = 3;
  static constexpr uint32_t PieceSectors = 128;  // 64 KiB read around a request out of sequence
  static constexpr size_t MaxPieces = 8;

  // Sectors read around a request out of the sequence: Count of them from Start.
  struct Piece {
    uint32_t Start = 0;
    uint32_t Count = 0;
    uint64_t Used = 0;  // when it last served a read
    std::vector<uint8_t> Data;
  };
  // A command in flight, Count sectors from Start; its buffer is libnbd's until answered.
  struct Sent {
    int64_t Cookie;
    uint32_t Start;
    uint32_t Count;
    std::vector<uint8_t> Buf;
    bool Answered = false;  // a read ahead answered, so retired by libnbd
    bool Arrived = false;   // answered with its sectors
    bool Stale = false;     // a read ahead whose sectors were written since it was asked for
  };

  static bool Overlaps(uint32_t a, uint32_t na, uint32_t b, uint32_t nb) {
    return na && nb && uint64_t{a} < uint64_t{b} + nb && uint64_t{b} < uint64_t{a} + na;
  }
  bool Inside(uint32_t lba, uint32_t count) const { return lba < Count && count <= Count - lba; }
  bool InWindow(uint32_t lba, uint32_t count) const {
    return WinCount && lba >= WinStart && count <= WinCount && lba - WinStart <= WinCount - count;
  }
  bool RunOverlaps(uint32_t lba, uint32_t count) const {
    return Overlaps(RunStart, RunCount, lba, count);
  }
  std::vector<uint8_t> NewBuffer() {
    if (Spare.empty()) return std::vector<uint8_t>(size_t{BufSectors} * BytesPerSector);
    std::vector<uint8_t> b = std::move(Spare.back());
    Spare.pop_back();
    return b;
  }
  // A buffer libnbd has done with, or (after a command that never got its answer) may
  // still use: that one is kept until the handle is closed.
  void GiveBack(std::vector<uint8_t>&& b, bool answered) {
    if (b.empty()) return;
    (answered ? Spare : Retired).push_back(std::move(b));
  }

  // What the window and the windows ahead do not hold: a new window where the reads run
  // on, else the exact request.
  uint32_t ReadOn(uint32_t lba, uint32_t count, uint8_t* buf) {
    bool sequential = lba >= NextRead && lba - NextRead <= std::max(WinSize, AheadFirst);
    NextRead = lba + count;
    if (!sequential || count >= Limit) {
      WinSize = 0;
      return count < PieceSectors ? ReadPiece(lba, count, buf) : ReadExact(lba, count, buf);
    }
    WinSize = std::min(Limit, std::max(AheadFirst, WinSize * 2));
    uint32_t want = std::min(std::max(WinSize, count), Count - lba);
    if (Window.empty()) Window = NewBuffer();
    WinCount = 0;
    while (!Aheads.empty()) DropAhead();  // the reads went elsewhere
    std::string before = Error;
    if (!Command(lba, want, Window.data(), false)) {
      if (!Dead) Error = before;  // the failure is reported if the exact request meets it
      WinSize = 0;
      return ReadExact(lba, count, buf);
    }
    Overlay(lba, want, Window.data());
    WinStart = lba;
    WinCount = want;
    std::memcpy(buf, Window.data(), size_t{count} * BytesPerSector);
    AskAhead();
    return count;
  }

  // The piece that holds sector `lba`, or nullptr.
  Piece* PieceHolding(uint32_t lba) {
    for (Piece& p : Pieces)
      if (p.Count && lba >= p.Start && lba - p.Start < p.Count) return &p;
    return nullptr;
  }
  // A request out of the sequence: the whole piece around it is read into the piece used
  // longest ago, else (it spans two pieces, or the piece cannot be read) the exact request.
  uint32_t ReadPiece(uint32_t lba, uint32_t count, uint8_t* buf) {
    uint32_t start = lba - lba % PieceSectors;
    uint32_t n = std::min(PieceSectors, Count - start);
    if (lba + count > start + n) return ReadExact(lba, count, buf);
    Piece* p = &Pieces[0];
    for (Piece& q : Pieces)
      if (q.Used < p->Used) p = &q;
    p->Count = 0;
    if (p->Data.empty()) p->Data.resize(size_t{PieceSectors} * BytesPerSector);
    std::string before = Error;
    if (!Command(start, n, p->Data.data(), false)) {
      if (!Dead) Error = before;  // the failure is reported if the exact request meets it
      return ReadExact(lba, count, buf);
    }
    Overlay(start, n, p->Data.data());
    p->Start = start;
    p->Count = n;
    p->Used = ++PieceClock;
    std::memcpy(buf, p->Data.data() + size_t{lba - start} * BytesPerSector,
                size_t{count} * BytesPerSector);
    return count;
  }

  // Asks for the windows after the last one, without waiting, while reads run on.
  void AskAhead() {
    while (Aheads.size() < MaxAhead && WinCount && !Dead) {
      uint32_t start =
          Aheads.empty() ? WinStart + WinCount : Aheads.back().Start + Aheads.back().Count;
      uint32_t last = Aheads.empty() ? WinCount : Aheads.back().Count;
      if (start >= Count) return;
      uint32_t n = std::min({Limit, last * 2, Count - start});
      WaitFor(start, n);
      if (Dead) return;
      std::vector<uint8_t> b = NewBuffer();
      int64_t cookie = nbd_aio_pread(H, b.data(), size_t{n} * BytesPerSector,
                                     uint64_t{start} * BytesPerSector, NBD_NULL_COMPLETION, 0);
      if (cookie < 0) {
        GiveBack(std::move(b), true);
        return;
      }
      Io.Poke();
      Aheads.push_back({cookie, start, n, std::move(b)});
    }
  }
  // Makes the window read ahead that holds `lba` the window; false when there is none
  // fit to use (the exact request then reports any failure).
  bool TakeAhead(uint32_t lba) {
    if (Aheads.empty() || lba < Aheads.front().Start ||
        lba - Aheads.front().Start >= Aheads.front().Count)
      return false;
    Sent& a = Aheads.front();
    if (!a.Stale && !a.Answered) Answer(a);
    if (a.Stale || !a.Arrived) {
      while (!Aheads.empty()) DropAhead();
      return false;
    }
    std::swap(Window, a.Buf);
    WinStart = a.Start;
    WinCount = a.Count;
    GiveBack(std::move(a.Buf), true);
    Aheads.pop_front();
    Overlay(WinStart, WinCount, Window.data());
    AskAhead();
    return true;
  }
  // Waits for the answer to a read ahead. A command is awaited once only: libnbd retires
  // it with its answer, and takes its cookie for one still in flight after that.
  void Answer(Sent& a) {
    std::string before = Error;
    a.Arrived = Await(a.Cookie, "read");
    a.Answered = a.Arrived || !Dead;
    if (!Dead) Error = before;  // the failure is reported if the exact request meets it
  }
  // Forgets the oldest window read ahead once libnbd has done with its buffer.
  void DropAhead() {
    Sent& a = Aheads.front();
    if (!a.Answered && !Dead) Answer(a);
    GiveBack(std::move(a.Buf), a.Answered);
    Aheads.pop_front();
  }

  // Adds the write to the held-back run when it falls inside or right after it.
  bool Join(uint32_t lba, uint32_t count, const uint8_t* buf) {
    if (RunCount == 0 || lba < RunStart || lba - RunStart > RunCount ||
        lba - RunStart + uint64_t{count} > Limit)
      return false;
    std::memcpy(RunBuf.data() + size_t{lba - RunStart} * BytesPerSector, buf,
                size_t{count} * BytesPerSector);
    RunCount = std::max(RunCount, lba - RunStart + count);
    return true;
  }
  void StartRun(uint32_t lba, uint32_t count, const uint8_t* buf) {
    if (RunBuf.empty()) RunBuf = NewBuffer();
    std::memcpy(RunBuf.data(), buf, size_t{count} * BytesPerSector);
    RunStart = lba;
    RunCount = count;
  }

  // Sends the held-back run without waiting for its answer.
  void SendRun() {
    if (RunCount == 0) return;
    uint32_t start = RunStart, n = RunCount;
    RunCount = 0;
    // A window read ahead of these sectors took the run from the buffer: it no longer can.
    for (auto& a : Aheads)
      if (Overlaps(a.Start, a.Count, start, n)) a.Stale = true;
    WaitFor(start, n);
    while (Runs.size() >= MaxSent && !Dead) Settle();
    if (Dead) {
      Losses.Lose(start, start + n - 1, ENOTCONN);
      return;
    }
    uint64_t offset = uint64_t{start} * BytesPerSector;
    size_t bytes = size_t{n} * BytesPerSector;
    bool zero = RunBuf[0] == 0 && std::memcmp(RunBuf.data(), RunBuf.data() + 1, bytes - 1) == 0 &&
                nbd_can_zero(H) == 1;
    int64_t cookie = zero ? nbd_aio_zero(H, bytes, offset, NBD_NULL_COMPLETION, 0)
                          : nbd_aio_pwrite(H, RunBuf.data(), bytes, offset, NBD_NULL_COMPLETION, 0);
    if (cookie < 0) {
      Note("write", LastNbdError());
      Failed(start, n, nbd_get_errno());
      return;
    }
    Io.Poke();
    Runs.push_back({cookie, start, n, std::move(RunBuf)});
    RunBuf.clear();
  }

  // Waits for every run in flight that overlaps the sectors, and for those sent before it.
  void WaitFor(uint32_t lba, uint32_t count) {
    size_t last = 0;
    for (size_t i = 0; i < Runs.size(); i++)
      if (Overlaps(Runs[i].Start, Runs[i].Count, lba, count)) last = i + 1;
    while (last-- > 0 && !Runs.empty()) Settle();
  }

  // Waits for the oldest run in flight and retires it.
  void Settle() {
    Sent& s = Runs.front();
    bool ok = Await(s.Cookie, "write");
    if (!ok) Failed(s.Start, s.Count, Dead ? ENOTCONN : nbd_get_errno());
    GiveBack(std::move(s.Buf), ok || !Dead);
    Runs.pop_front();
  }

  void Failed(uint32_t start, uint32_t count, int error) {
    Losses.Lose(start, start + count - 1, error ? error : EIO);
    Forget(start, count);
    Through = true;
  }

  // The window and the pieces keep none of these sectors, which the disk may not hold.
  void Forget(uint32_t lba, uint32_t count) {
    if (Overlaps(WinStart, WinCount, lba, count)) WinCount = 0;
    for (Piece& p : Pieces)
      if (Overlaps(p.Start, p.Count, lba, count)) p.Count = 0;
  }

  // The exact request from the server, with the held-back run over it.
  uint32_t ReadExact(uint32_t lba, uint32_t count, uint8_t* buf) {
    uint32_t done = Transfer(lba, count, buf, false);
    Overlay(lba, done, buf);
    return done;
  }

  // Copies the held-back run's part of [lba, lba + count) over `buf`.
  void Overlay(uint32_t lba, uint32_t count, uint8_t* buf) const {
    if (!RunOverlaps(lba, count)) return;
    uint32_t from = std::max(lba, RunStart);
    auto to = static_cast<uint32_t>(std::min(uint64_t{lba} + count, uint64_t{RunStart} + RunCount));
    std::memcpy(buf + size_t{from - lba} * BytesPerSector,
                RunBuf.data() + size_t{from - RunStart} * BytesPerSector,
                size_t{to - from} * BytesPerSector);
  }

  // Keeps the read-ahead window and the pieces what the disk holds after a write.
  void UpdateWindow(uint32_t lba, uint32_t count, const uint8_t* buf) {
    Patch(Window, WinStart, WinCount, lba, count, buf);
    for (Piece& p : Pieces) Patch(p.Data, p.Start, p.Count, lba, count, buf);
  }
  static void Patch(std::vector<uint8_t>& data, uint32_t start, uint32_t n, uint32_t lba,
                    uint32_t count, const uint8_t* buf) {
    if (!Overlaps(start, n, lba, count)) return;
    uint32_t from = std::max(lba, start);
    auto to = static_cast<uint32_t>(std::min(uint64_t{lba} + count, uint64_t{start} + n));
    std::memcpy(data.data() + size_t{from - start} * BytesPerSector,
                buf + size_t{from - lba} * BytesPerSector, size_t{to - from} * BytesPerSector);
  }

  // The whole request at once; after a failure, sector by sector to find the first that
  // fails, as a disk would report it.
  uint32_t Transfer(uint32_t lba, uint32_t count, uint8_t* buf, bool write) {
    if (Command(lba, count, buf, write)) return count;
    uint32_t done = 0;
    if (count > 1)
      while (done < count && Command(lba + done, 1, buf + size_t{done} * BytesPerSector, write))
        done++;
    return done;
  }
  // One request, in pieces of at most Limit sectors; false when any of them failed.
  bool Command(uint32_t lba, uint32_t count, uint8_t* buf, bool write) {
    if (!write) WaitFor(lba, count);
    for (uint32_t done = 0; done < count;) {
      if (Dead) return false;
      uint32_t n = std::min(count - done, Limit);
      uint64_t offset = uint64_t{lba + done} * BytesPerSector;
      size_t bytes = size_t{n} * BytesPerSector;
      uint8_t* at = buf + size_t{done} * BytesPerSector;
      int64_t cookie = write ? nbd_aio_pwrite(H, at, bytes, offset, NBD_NULL_COMPLETION, 0)
                             : nbd_aio_pread(H, at, bytes, offset, NBD_NULL_COMPLETION, 0);
      if (!Await(cookie, write ? "write" : "read")) return false;
      done += n;
    }
    return true;
  }
  bool Await(int64_t cookie, const char* what) {
    if (Dead) return false;  // given up: no command of it is waited for again
    if (cookie < 0) {
      Note(what, LastNbdError());
      return false;
    }
    auto c = static_cast<uint64_t>(cookie);
    Io.Poke();
    std::string why = Io.WaitUntil([&] { return nbd_aio_command_completed(H, c); });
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

  void NoteDirty(uint32_t lba, uint32_t count) {
    uint32_t last = lba + count - 1;
    DirtyFirst = Dirty ? std::min(DirtyFirst, lba) : lba;
    DirtyLast = Dirty ? std::max(DirtyLast, last) : last;
    Dirty = true;
  }

  nbd_handle* H;
  Driver Io;
  int Seconds;  // how long a request may go unanswered before the disk is given up
  std::string Name;
  uint32_t Count;
  bool Protected;
  uint32_t Limit = BufSectors;  // the largest request, in sectors
  bool Dead = false;
  bool Through = false;  // a held-back write failed: writes go straight through
  bool Gone = false;     // let go: the driver stopped, nothing more moves
  bool Leaving = false;  // the server was told that the program is done

  std::vector<uint8_t> RunBuf;  // the held-back run: RunCount sectors from RunStart
  uint32_t RunStart = 0;
  uint32_t RunCount = 0;
  std::deque<Sent> Runs;    // runs in flight, oldest first
  std::deque<Sent> Aheads;  // windows read ahead, in order, each after the one before
  std::vector<std::vector<uint8_t>> Spare;
  std::vector<std::vector<uint8_t>> Retired;

  bool Dirty = false;  // written since the last flush: sectors DirtyFirst to DirtyLast
  uint32_t DirtyFirst = 0;
  uint32_t DirtyLast = 0;
  HeldBackLosses Losses;

  // The read-ahead window: WinCount sectors from WinStart, as the disk holds them; WinSize
  // is the next window's size while reads run on from NextRead.
  std::vector<uint8_t> Window;
  Piece Pieces[MaxPieces];
  uint64_t PieceClock = 0;
  uint32_t WinStart = 0;
  uint32_t WinCount = 0;
  uint32_t WinSize = 0;
  uint32_t NextRead = 0;
  std::string Error;  // the first failure, reported when the disk is detached
};

// A connected handle's size as a device, or nullptr with `err` set.
std::unique_ptr<SectorDevice> Device(nbd_handle* h, const std::string& name, bool readOnly,
                                     int seconds, std::string& err) {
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
  return std::make_unique<NbdDisk>(h, name, static_cast<uint32_t>(sectors), protect, seconds);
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

NbdOpening::~NbdOpening() {
  if (H) nbd_close(H);
  if (Log) std::fclose(Log);
}

std::unique_ptr<NbdOpening> StartNbdUri(const std::string& uri, bool readOnly, std::string& err) {
  nbd_handle* h = nbd_create();
  if (!h) {
    err = "--disk: '" + uri + "': " + LastNbdError();
    return nullptr;
  }
  auto o = std::make_unique<NbdOpening>();
  o->H = h;
  o->Name = uri;
  o->ReadOnly = readOnly;
  o->Tls = uri.rfind("nbds", 0) == 0;
  // The URI is the user's own: a PSK file or certificates it names are theirs to read.
  // TLS stays as the scheme says (required for nbds, never for nbd), and a server's
  // certificate is always checked.
  nbd_set_uri_allow_local_file(h, true);
  o->Why = o->Tls ? UnverifiableTls(uri) : "";
  if (o->Why.empty() && nbd_aio_connect_uri(h, uri.c_str()) < 0) o->Why = LastNbdError();
  return o;
}

// Whether this process (and so a qemu-nbd it starts) may use io_uring: a kernel may lack
// it or forbid it, and so may a container's system-call filter.
bool IoUringUsable() {
  static const bool usable = [] {
    io_uring_params p{};
    long fd = syscall(__NR_io_uring_setup, 4, &p);
    if (fd < 0) return false;
    close(static_cast<int>(fd));
    return true;
  }();
  return usable;
}

// Starts a qemu-nbd for the image; with `ioUring`, one that moves its data through
// io_uring, which makes a copy between images a tenth faster than its thread pool does.
std::unique_ptr<NbdOpening> StartQemuNbd(const std::string& path, ImageFormat format,
                                         bool blockDevice, bool readOnly, bool ioUring,
                                         std::string& err) {
  nbd_handle* h = nbd_create();
  if (!h) {
    err = "--disk: '" + path + "': " + LastNbdError();
    return nullptr;
  }
  auto o = std::make_unique<NbdOpening>();
  o->H = h;
  o->Name = path;
  o->ReadOnly = readOnly;
  o->Image = true;
  o->Format = format;
  o->Block = blockDevice;
  o->IoUring = ioUring;
  // The file is named to qemu as options, never as a string it could read as a protocol.
  std::string opts = std::string("driver=") + FormatName(format) +
                     ",file.driver=" + (blockDevice ? "host_device" : "file") +
                     ",file.filename=" + OptValue(path);
  // In a session of its own, qemu-nbd gets none of the terminal's signals (Ctrl-C): it
  // serves until this program has flushed and let go, whatever ends the program. Its
  // allocator keeps the buffers of the requests it serves instead of mapping fresh pages
  // for each one, which would halve its speed; a GLIBC_TUNABLES of the user's own comes
  // after ours and so wins. (env and setsid keep the process, so the socket handed over
  // is still addressed to it.)
  std::string tunables =
      "GLIBC_TUNABLES=glibc.malloc.mmap_threshold=33554432:"
      "glibc.malloc.trim_threshold=67108864";
  if (const char* own = std::getenv("GLIBC_TUNABLES"); own && *own)
    tunables += ":" + std::string(own);
  std::vector<std::string> args = {"env",      tunables,       "setsid",
                                   "qemu-nbd", "--image-opts", "--cache=writeback"};
  if (readOnly) args.push_back("--read-only");
  if (ioUring) args.push_back("--aio=io_uring");
  args.push_back("--");
  args.push_back(opts);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // qemu-nbd's messages go to a file of ours, not over the program's screen; the first of
  // them says why it could not open the image.
  o->Log = std::tmpfile();
  int savedErr = dup(STDERR_FILENO);
  if (o->Log && savedErr >= 0) dup2(fileno(o->Log), STDERR_FILENO);
  int started = nbd_aio_connect_systemd_socket_activation(h, argv.data());
  if (o->Log && savedErr >= 0) dup2(savedErr, STDERR_FILENO);
  if (savedErr >= 0) close(savedErr);
  if (started < 0) o->Why = LastNbdError();
  return o;
}

std::unique_ptr<NbdOpening> StartImageFile(const std::string& path, ImageFormat format,
                                           bool blockDevice, bool readOnly, std::string& err) {
  return StartQemuNbd(path, format, blockDevice, readOnly, IoUringUsable(), err);
}

std::unique_ptr<SectorDevice> FinishNbd(std::unique_ptr<NbdOpening> o, std::string& err) {
  nbd_handle* h = o->H;
  std::string why = o->Why;
  if (why.empty())
    why = PollUntil(h, o->Seconds, [&] { return nbd_aio_is_connecting(h) == 1 ? 0 : 1; });
  if (why.empty() && nbd_aio_is_ready(h) != 1) why = LastNbdError();
  if (why.empty() && o->Tls && (nbd_get_tls_negotiated(h) != 1 || nbd_get_tls_verify_peer(h) != 1))
    why = "the TLS session could not be verified";
  if (why.empty()) {
    o->H = nullptr;  // the device's now
    return Device(h, o->Name, o->ReadOnly, o->Seconds, err);
  }
  if (!o->Image) {
    err = "--disk: cannot connect to '" + o->Name + "': " + why;
    return nullptr;
  }
  nbd_close(h);  // waits for qemu-nbd, so its last words are in the log
  o->H = nullptr;
  std::string said = FirstLine(o->Log);
  bool locked = said.find("lock") != std::string::npos;
  if (o->IoUring && !locked) {
    // Once more without io_uring, which this qemu may not have or not be let use.
    auto again = StartQemuNbd(o->Name, o->Format, o->Block, o->ReadOnly, false, err);
    if (again) again->Seconds = o->Seconds;
    return again ? FinishNbd(std::move(again), err) : nullptr;
  }
  if (locked)
    err = "--disk: '" + o->Name + "' is in use by another program (its image is locked" +
          (o->ReadOnly ? ")" : " for writing)") + "; close it there first";
  else
    err = "--disk: cannot open '" + o->Name + "' as " + FormatName(o->Format) + ": " +
          (said.empty() ? why : QemuReason(said));
  return nullptr;
}

std::unique_ptr<SectorDevice> OpenNbdUri(const std::string& uri, bool readOnly, std::string& err) {
  auto o = StartNbdUri(uri, readOnly, err);
  return o ? FinishNbd(std::move(o), err) : nullptr;
}

std::unique_ptr<SectorDevice> OpenImageFile(const std::string& path, ImageFormat format,
                                            bool blockDevice, bool readOnly, std::string& err) {
  auto o = StartImageFile(path, format, blockDevice, readOnly, err);
  return o ? FinishNbd(std::move(o), err) : nullptr;
}
