// Telling an image's format from its bytes, and a bare FAT volume presented as a
// partitioned hard disk.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/biosdisk.h"
#include "platform/imageformat.h"
#include "platform/sectordev.h"

namespace {

// Puts `s` at offset `at` of a zeroed buffer. The copy is unchecked, so `at` plus the length of
// `s` must not exceed `size`; the partition signature at 510 just fits in 512. Signatures with
// zero bytes inside need a string built with an explicit length, or they would end at the first
// zero.
std::vector<uint8_t> Bytes(const std::string& s, size_t at = 0, size_t size = 512) {
  std::vector<uint8_t> v(size);
  std::memcpy(v.data() + at, s.data(), s.size());
  return v;
}

// A VHD footer with its checksum (the ones' complement of the byte sum, the field left out).
std::vector<uint8_t> VhdFooter(bool goodSum) {
  auto f = Bytes("conectix");
  f[20] = 0x42;
  uint32_t sum = 0;
  // The checksum field at 64 to 67 is still zero here, so summing the whole sector gives the same
  // result as leaving the field out. It must be filled in only afterwards.
  for (uint8_t b : f) sum += b;
  // A bad footer is off by just one, so that only a real checksum comparison can tell it from a
  // good one.
  sum = ~sum + (goodSum ? 0 : 1);
  for (int i = 0; i < 4; i++) f[64 + i] = static_cast<uint8_t>(sum >> (24 - 8 * i));
  return f;
}

// Each case gives the probe the first and last bytes of an image. Known is false for a format that
// is recognised but not supported, and Other must then name it. Bytes that match nothing count as
// a known Raw image. A fixed VHD shows itself only in the tail, where the checksum must hold,
// while the signature in the head is accepted without one.
TEST(ImageProbe, FormatsFromTheirOwnBytes) {
  struct Case {
    const char* Name;
    std::vector<uint8_t> Head;
    std::vector<uint8_t> Tail;
    bool Known;
    ImageFormat Format;
  };
  std::vector<uint8_t> zeros(512);
  const Case cases[] = {
      {"qcow2 v3", Bytes(std::string("QFI\xfb\0\0\0\3", 8)), zeros, true, ImageFormat::Qcow2},
      {"qcow2 v2", Bytes(std::string("QFI\xfb\0\0\0\2", 8)), zeros, true, ImageFormat::Qcow2},
      {"qcow v1", Bytes(std::string("QFI\xfb\0\0\0\1", 8)), zeros, false, ImageFormat::Raw},
      {"sparse vmdk", Bytes("KDMV"), zeros, true, ImageFormat::Vmdk},
      {"vmdk descriptor", Bytes("# Disk DescriptorFile\n"), zeros, true, ImageFormat::Vmdk},
      {"vdi", Bytes("\x7f\x10\xda\xbe", 0x40), zeros, true, ImageFormat::Vdi},
      {"vdi signature elsewhere", Bytes("\x7f\x10\xda\xbe", 0x44), zeros, true, ImageFormat::Raw},
      {"dynamic vhd", Bytes("conectix"), zeros, true, ImageFormat::Vpc},
      {"fixed vhd", zeros, VhdFooter(true), true, ImageFormat::Vpc},
      {"footer with a bad sum", zeros, VhdFooter(false), true, ImageFormat::Raw},
      {"vhdx", Bytes("vhdxfile"), zeros, true, ImageFormat::Vhdx},
      {"qed", Bytes(std::string("QED\0", 4)), zeros, false, ImageFormat::Raw},
      {"luks", Bytes("LUKS\xba\xbe"), zeros, false, ImageFormat::Raw},
      {"a partition sector", Bytes("\x55\xaa", 510), zeros, true, ImageFormat::Raw},
      {"nothing", {}, {}, true, ImageFormat::Raw},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ImageProbe p = ProbeImage(c.Head.data(), c.Head.size(), c.Tail.data(), c.Tail.size());
    EXPECT_EQ(p.Known, c.Known);
    // Format is compared only for known images; the Raw in the other rows is just a filler.
    if (c.Known) {
      EXPECT_EQ(p.Format, c.Format);
    } else {
      EXPECT_NE(p.Other, "");
    }
  }
  // A header cut short is no header.
  ImageProbe p = ProbeImage(reinterpret_cast<const uint8_t*>("QFI"), 3, nullptr, 0);
  EXPECT_EQ(p.Format, ImageFormat::Raw);
}

// A FAT volume of `total` sectors made as mkfs.fat would: `fatSectors` per FAT, two FATs.
std::vector<uint8_t> Volume(uint32_t total, uint8_t spc, uint16_t rootEntries,
                            uint32_t fatSectors) {
  // `rootEntries` selects the layout. Zero means FAT32, with 32 reserved sectors and a 32-bit FAT
  // size at 24h; otherwise there is one reserved sector and a 16-bit size at 16h. The total always
  // goes in the 32-bit field at 20h, even when it would fit in 16 bits.
  std::vector<uint8_t> v(size_t{total} * BytesPerSector);
  uint8_t* b = v.data();
  b[0x0B] = 0x00;
  b[0x0C] = 0x02;
  b[0x0D] = spc;
  b[0x0E] = rootEntries ? 1 : 32;
  b[0x10] = 2;
  b[0x11] = static_cast<uint8_t>(rootEntries);
  b[0x12] = static_cast<uint8_t>(rootEntries >> 8);
  for (int i = 0; i < 4; i++) b[0x20 + i] = static_cast<uint8_t>(total >> (8 * i));
  if (rootEntries) {
    b[0x16] = static_cast<uint8_t>(fatSectors);
    b[0x17] = static_cast<uint8_t>(fatSectors >> 8);
  } else {
    for (int i = 0; i < 4; i++) b[0x24 + i] = static_cast<uint8_t>(fatSectors >> (8 * i));
  }
  b[510] = 0x55;
  b[511] = 0xAA;
  // Each sector after the first is filled with the low byte of its own number, so data read from a
  // neighbouring sector would not match.
  for (size_t i = BytesPerSector; i < v.size(); i++)
    b[i] = static_cast<uint8_t>(i / BytesPerSector);
  return v;
}

uint32_t Le32(const uint8_t* p) {
  // The top byte is cast before the shift because it would otherwise be promoted to a signed int,
  // and a value of 80h or more would run into the sign bit.
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

TEST(VolumeDisk, PartitionSectorForEachFatType) {
  struct Case {
    const char* Name;
    uint32_t Total;
    uint8_t Spc;
    uint16_t Root;
    uint32_t Fat;
    uint8_t Type;
  };
  // The sizes are chosen for their cluster counts. The first has 4000 - 1 - 24 - 14 = 3961
  // clusters, below the FAT12 limit of 4085. The second has 34727, in the FAT16 range, and the
  // third 137768, above it.
  const Case cases[] = {
      {"FAT12", 4000, 1, 224, 12, 0x01},
      {"FAT16", 70000, 2, 512, 256, 0x06},
      {"FAT32", 140000, 1, 0, 1100, 0x0C},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto bytes = Volume(c.Total, c.Spc, c.Root, c.Fat);
    std::string err;
    auto disk = VolumeDisk(MemoryDisk(bytes), 0, 0, 0, err);
    ASSERT_TRUE(disk) << err;
    // One track of 63 sectors is placed in front of the volume, so volume sector n is disk sector
    // 63 + n.
    EXPECT_EQ(disk->Sectors(), 63 + c.Total);
    std::vector<uint8_t> got(3 * BytesPerSector);
    ASSERT_EQ(disk->Read(0, 1, got.data()), 1u);
    // The first partition entry starts here: type at byte 4, first sector at 8 and sector count at
    // 12, both little-endian.
    const uint8_t* e = got.data() + 0x1BE;
    EXPECT_EQ(e[4], c.Type);
    EXPECT_EQ(Le32(e + 8), 63u);
    EXPECT_EQ(Le32(e + 12), c.Total);
    EXPECT_EQ(got[510], 0x55);
    EXPECT_EQ(got[511], 0xAA);
    // Its geometry is the one the BIOS rule reads back from the entry.
    DiskGeometry g = GuessGeometry(disk->Sectors(), got.data());
    EXPECT_EQ(g.Rule, GeometryRule::PartitionTable);
    EXPECT_EQ(g.Sectors, 63);
    EXPECT_EQ(e[1], 1);  // starts at head 1, sector 1 of cylinder 0
    EXPECT_EQ(e[2], 1);
    // A read across the end of the first track: zeros, then the volume from its start.
    ASSERT_EQ(disk->Read(62, 3, got.data()), 3u);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + BytesPerSector),
              std::vector<uint8_t>(BytesPerSector, 0));
    // Disk sectors 63 and 64 must be volume sectors 0 and 1.
    EXPECT_EQ(std::memcmp(got.data() + BytesPerSector, bytes.data(), 2 * BytesPerSector), 0);
  }
}

// The memory disk writes into `bytes` itself, so comparing the vector shows what reached the
// volume.
TEST(VolumeDisk, OnlyTheVolumeIsWritten) {
  auto bytes = Volume(4000, 1, 224, 12);
  auto before = bytes;
  std::string err;
  DiskOption o;
  o.Volume = true;
  ResetBiosForTests(0);
  AttachDeviceForTests(VolumeDisk(MemoryDisk(bytes), 0, 0, 0, err), o);
  uint8_t buf[2 * BytesPerSector] = {};
  // Sector 0 and the rest of its track are nowhere in the file: write-protected.
  for (uint8_t sector : {1, 2, 63}) {
    SCOPED_TRACE(sector);
    // Success returns the sector count, as in the later write, and a failure returns the status in
    // the high byte. Head 0, sector 63 is disk sector 62, the last one before the volume.
    EXPECT_EQ(Int13WriteCHS(0x80, 1, 0, sector, 0, buf), StatusWriteProtected << 8);
  }
  EXPECT_EQ(bytes, before);
  // The volume's boot sector (cylinder 0, head 1, sector 1) and on.
  EXPECT_EQ(Int13WriteCHS(0x80, 2, 0, 1, 1, buf), 2);
  // Neither sector was all zeros before: the boot sector had its signature and the next one was
  // filled with 1. Finding zeros thus proves that both were written.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 2 * BytesPerSector),
            std::vector<uint8_t>(2 * BytesPerSector, 0));
  // The BIOS state is shared between tests and the attached disk uses the local `bytes`, so it is
  // reset before that vector goes away.
  ResetBiosForTests(0);
}

TEST(VolumeDisk, Refusals) {
  struct Case {
    const char* Name;
    std::vector<uint8_t> Bytes;
    const char* Says;
  };
  auto shortFile = Volume(4000, 1, 224, 12);
  // Only the data is cut; the boot sector still claims 4000 sectors, and the message must give
  // both numbers.
  shortFile.resize(3000 * BytesPerSector);
  auto noSig = Volume(4000, 1, 224, 12);
  noSig[511] = 0;
  // FAT allows only powers of two for the sectors in a cluster, so 3 cannot belong to a real
  // volume.
  auto oddCluster = Volume(4000, 3, 224, 12);
  const Case cases[] = {
      {"empty", {}, "cannot be read"},
      {"no signature", noSig, "55h AAh"},
      {"three sectors a cluster", oddCluster, "no FAT volume"},
      {"file cut short", shortFile, "3000 of 4000"},
  };
  // Each case is copied because the table is const and the memory disk needs a vector it can write
  // to.
  for (auto c : cases) {
    SCOPED_TRACE(c.Name);
    std::string err;
    EXPECT_FALSE(VolumeDisk(MemoryDisk(c.Bytes), 0, 0, 0, err));
    EXPECT_NE(err.find(c.Says), std::string::npos) << err;
  }
}

}  // namespace
