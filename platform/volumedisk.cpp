#include <cstring>

#include "format/ondisk.h"
#include "platform/geometry.h"
#include "platform/sectordev.h"

namespace {

// The cluster counts below which a volume is FAT12 or FAT16.
constexpr uint32_t Fat12Limit = 4085;
constexpr uint32_t Fat16Limit = 65525;
constexpr uint8_t Active = 0x80;
constexpr int MaxChsCylinder = 1023;

// The partition type for the volume whose boot sector is `bs`, and its size in sectors;
// "" or why it is no FAT volume.
std::string VolumeType(const uint8_t* bs, uint8_t& type, uint32_t& total) {
  if (!HasBootSignature(bs))
    return "its first sector is no boot sector (it does not end in 55h AAh)";
  unsigned spc = bs[BsSecPerClus];
  uint32_t reserved = Get16(bs + BsReserved);
  uint32_t fats = bs[BsNumFats];
  uint32_t fatSize = Get16(bs + BsFatSecs16);
  if (fatSize == 0) fatSize = Get32(bs + BsFatSecs32);
  total = Get16(bs + BsTotalSmall);
  if (total == 0) total = Get32(bs + BsTotalLarge);
  uint32_t rootSectors =
      (Get16(bs + BsRootEntries) * uint32_t{DirEntrySize} + BytesPerSector - 1) / BytesPerSector;
  uint64_t meta = reserved + uint64_t{fats} * fatSize + rootSectors;
  if (Get16(bs + BsBytesPerSector) != BytesPerSector || spc == 0 || (spc & (spc - 1)) != 0 ||
      reserved == 0 || fats == 0 || fatSize == 0 || meta >= total)
    return "its boot sector describes no FAT volume of 512-byte sectors";
  uint32_t clusters = static_cast<uint32_t>((total - meta) / spc);
  type = clusters < Fat12Limit ? PtFat12 : clusters < Fat16Limit ? PtFat16 : PtFat32Lba;
  return "";
}

// A partition entry's packed cylinder, head and sector of `lba`; with `cylinderEnd`, of the
// last sector of its cylinder instead. An end given that way names the geometry, as a
// partitioner that ends partitions on cylinders would, for a volume of any size.
void PutChs(uint8_t* p, uint32_t lba, const DiskGeometry& g, bool cylinderEnd) {
  uint32_t perCyl = static_cast<uint32_t>(g.Heads * g.Sectors);
  uint32_t cyl = lba / perCyl;
  uint32_t head = lba / static_cast<uint32_t>(g.Sectors) % static_cast<uint32_t>(g.Heads);
  uint32_t sec = lba % static_cast<uint32_t>(g.Sectors) + 1;
  if (cylinderEnd || cyl > MaxChsCylinder) {
    if (cyl > MaxChsCylinder) cyl = MaxChsCylinder;  // beyond what CHS reaches
    head = static_cast<uint32_t>(g.Heads - 1);
    sec = static_cast<uint32_t>(g.Sectors);
  }
  p[0] = static_cast<uint8_t>(head);
  p[1] = static_cast<uint8_t>(sec | ((cyl >> 2) & ChsCylHighMask));
  p[2] = static_cast<uint8_t>(cyl & 0xFF);
}

class VolDisk : public SectorDevice {
 public:
  VolDisk(std::unique_ptr<SectorDevice> inner, uint32_t offset, const uint8_t* mbr)
      : Inner(std::move(inner)), Offset(offset) {
    std::memcpy(Mbr, mbr, BytesPerSector);
  }
  uint32_t Sectors() const override { return Offset + Inner->Sectors(); }
  uint32_t Read(uint32_t lba, uint32_t count, uint8_t* buf) override {
    uint32_t done = 0;
    // The partition sector and the rest of its track, which no file holds: zeros.
    for (; done < count && lba + done < Offset; done++) {
      uint8_t* p = buf + size_t{done} * BytesPerSector;
      if (lba + done == 0)
        std::memcpy(p, Mbr, BytesPerSector);
      else
        std::memset(p, 0, BytesPerSector);
    }
    if (done == count) return done;
    return done +
           Inner->Read(lba + done - Offset, count - done, buf + size_t{done} * BytesPerSector);
  }
  uint32_t Write(uint32_t lba, uint32_t count, const uint8_t* buf) override {
    if (lba < Offset) return 0;
    return Inner->Write(lba - Offset, count, buf);
  }
  bool Flush() override { return Inner->Flush(); }
  void LetGo() override { Inner->LetGo(); }
  bool FlushLoss(SectorRange& sectors, int& error) const override {
    if (!Inner->FlushLoss(sectors, error)) return false;
    sectors = {sectors.First + Offset, sectors.Last + Offset};
    return true;
  }
  bool WriteProtected(uint32_t lba, uint32_t count) const override {
    return lba < Offset || Inner->WriteProtected(lba - Offset, count);
  }

 private:
  std::unique_ptr<SectorDevice> Inner;
  uint32_t Offset;  // the volume's first sector on the disk
  uint8_t Mbr[BytesPerSector];
};

}  // namespace

std::unique_ptr<SectorDevice> VolumeDisk(std::unique_ptr<SectorDevice> inner, int heads,
                                         int sectorsPerTrack, int cylinders, std::string& err) {
  uint8_t bs[BytesPerSector] = {};
  if (inner->Sectors() == 0 || inner->Read(0, 1, bs) != 1) {
    err = "its first sector cannot be read";
    return nullptr;
  }
  uint8_t type = 0;
  uint32_t total = 0;
  if (!(err = VolumeType(bs, type, total)).empty()) return nullptr;
  if (total > inner->Sectors()) {
    err = "it is shorter than the volume its boot sector describes (" +
          std::to_string(inner->Sectors()) + " of " + std::to_string(total) + " sectors)";
    return nullptr;
  }
  constexpr int TranslationSectors = 63;
  uint32_t offset = static_cast<uint32_t>(sectorsPerTrack ? sectorsPerTrack : TranslationSectors);
  if (inner->Sectors() > UINT32_MAX - offset) {
    err = "it is too large for 32-bit sector numbers with a partition sector before it";
    return nullptr;
  }
  DiskGeometry g =
      GuessGeometry(offset + inner->Sectors(), nullptr, heads, sectorsPerTrack, cylinders);
  uint8_t mbr[BytesPerSector] = {};
  uint8_t* e = mbr + PartTableOffset;
  e[PeBoot] = Active;
  PutChs(e + PeStartHead, offset, g, false);
  e[PeType] = type;
  PutChs(e + PeEndHead, offset + total - 1, g, true);
  Put32(e + PeRelStart, offset);
  Put32(e + PeSectors, total);
  mbr[BootSignatureOffset] = BootSignature0;
  mbr[BootSignatureOffset + 1] = BootSignature1;
  return std::make_unique<VolDisk>(std::move(inner), offset, mbr);
}
