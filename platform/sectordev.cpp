/*
 * Serves sector transfers from a byte vector, and can wrap another device so that chosen sectors
 * fail. The wrapper first cuts a request short at its earliest failing sector, then passes what
 * lies before it to the inner device, whose own count is the result. The memory disk instead moves
 * a request whole or not at all. It keeps only a reference to the caller's bytes, so a change on
 * either side shows on the other, while the wrapper owns the device inside it.
 */
#include "platform/sectordev.h"

#include <cstring>

namespace {

class MemDisk : public SectorDevice {
 public:
  explicit MemDisk(std::vector<uint8_t>& b) : Bytes(b) {}
  uint32_t Sectors() const override { return static_cast<uint32_t>(Bytes.size() / BytesPerSector); }
  uint32_t Read(uint32_t lba, uint32_t count, uint8_t* buf) override {
    if (!Inside(lba, count)) return 0;
    std::memcpy(buf, Bytes.data() + static_cast<size_t>(lba) * BytesPerSector,
                static_cast<size_t>(count) * BytesPerSector);
    return count;
  }
  uint32_t Write(uint32_t lba, uint32_t count, const uint8_t* buf) override {
    if (!Inside(lba, count)) return 0;
    std::memcpy(Bytes.data() + static_cast<size_t>(lba) * BytesPerSector, buf,
                static_cast<size_t>(count) * BytesPerSector);
    return count;
  }

 private:
  bool Inside(uint32_t lba, uint32_t count) const {
    // Comparing with the sectors left after `lba` avoids the sum `lba + count`, which could wrap
    // in 32 bits; the first test keeps the subtraction from wrapping. With 100 sectors, lba 99 and
    // count 2, 2 > 1 refuses the request.
    return lba < Sectors() && count <= Sectors() - lba;
  }
  std::vector<uint8_t>& Bytes;
};

// The first sector at or after `lba` within `count` that the rules make fail, or -1.
int64_t FirstFailing(const std::vector<SectorRange>& rules, uint32_t lba, uint32_t count) {
  int64_t first = -1;
  uint64_t end = static_cast<uint64_t>(lba) + count;  // one past the last
  for (const auto& r : rules) {
    // Both ends of a rule are inclusive, `end` is not. Rules may overlap and come in any order, so
    // the lowest hit is known only after the last one.
    if (r.Last < lba || r.First >= end) continue;
    int64_t s = r.First > lba ? r.First : lba;
    if (first < 0 || s < first) first = s;
  }
  return first;
}

class FaultDisk : public SectorDevice {
 public:
  FaultDisk(std::unique_ptr<SectorDevice> inner, std::vector<SectorRange> failRead,
            std::vector<SectorRange> failWrite)
      : Inner(std::move(inner)), FailRead(std::move(failRead)), FailWrite(std::move(failWrite)) {}
  uint32_t Sectors() const override { return Inner->Sectors(); }
  uint32_t Read(uint32_t lba, uint32_t count, uint8_t* buf) override {
    uint32_t n = Reachable(FailRead, lba, count);
    return n > 0 ? Inner->Read(lba, n, buf) : 0;
  }
  uint32_t Write(uint32_t lba, uint32_t count, const uint8_t* buf) override {
    uint32_t n = Reachable(FailWrite, lba, count);
    return n > 0 ? Inner->Write(lba, n, buf) : 0;
  }
  // The base class has defaults for this and the calls below; without forwarding, what the inner
  // device reports would be lost.
  bool Flush() override { return Inner->Flush(); }
  void LetGo() override { Inner->LetGo(); }
  bool WriteProtected(uint32_t lba, uint32_t count) const override {
    return Inner->WriteProtected(lba, count);
  }
  bool FlushLoss(SectorRange& sectors, int& error) const override {
    return Inner->FlushLoss(sectors, error);
  }

 private:
  // The sectors of the request before the first failing one.
  static uint32_t Reachable(const std::vector<SectorRange>& rules, uint32_t lba, uint32_t count) {
    // With a rule for sector 10, a request for 8 sectors from lba 5 gives 10 - 5 = 5: sectors 5 to
    // 9 go through.
    int64_t fail = FirstFailing(rules, lba, count);
    return fail < 0 ? count : static_cast<uint32_t>(fail - lba);
  }
  std::unique_ptr<SectorDevice> Inner;
  std::vector<SectorRange> FailRead;
  std::vector<SectorRange> FailWrite;
};

}  // namespace

std::unique_ptr<SectorDevice> MemoryDisk(std::vector<uint8_t>& bytes) {
  return std::make_unique<MemDisk>(bytes);
}

std::unique_ptr<SectorDevice> FaultyDisk(std::unique_ptr<SectorDevice> inner,
                                         std::vector<SectorRange> failRead,
                                         std::vector<SectorRange> failWrite) {
  if (failRead.empty() && failWrite.empty()) return inner;
  return std::make_unique<FaultDisk>(std::move(inner), std::move(failRead), std::move(failWrite));
}
