// The layout checks of both copiers: one table of boot sectors, each on a small in-memory
// disk, with the reason each one is refused (or none).
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <ostream>
#include <string>

#include "copyfront/copyfront.h"
#include "disklib/tests/testdisk.h"

namespace {

using namespace testdisk;

// Every case puts its volume here, so volume sector n is disk sector 63 + n: the boot sector is 63
// and the last sector, 15999, is 16062. The two failread options use the disk's numbers, while the
// expected messages use the volume's.
constexpr uint32_t VolStart = 63;
constexpr uint32_t Sectors = 16000;

// A sound FAT16 volume of 16000 sectors: 2 sectors a cluster, 7951 clusters (FAT16 from
// 4085 on), two FATs of 32 sectors, 512 root entries.
Bpb Fat16() {
  // Changing one of these values moves the numbers in the expected messages. An entry takes 2
  // bytes, 256 to a sector, so 32 FAT sectors hold 8192 entries: enough for the 7951 clusters and
  // the two reserved entries.
  Bpb b = Fat16Bpb(Sectors);
  b.SecPerClus = 2;
  b.FatSecs16 = 32;
  return b;
}

// A sound FAT32 volume of 16000 sectors: 1 sector a cluster, 32 reserved sectors, two FATs
// of 126 sectors (16126 entries for 15716 clusters), the root at cluster 2.
Bpb Fat32() {
  // The clusters are what remains of the volume: 16000 - 32 - 2 * 126 = 15716. That is a FAT16
  // count by number, yet the sound FAT32 case expects no refusal, so the count must not decide the
  // type here.
  Bpb b;
  b.SecPerClus = 1;
  b.Reserved = 32;
  // The root of a FAT32 volume lies in clusters, so there is no fixed root area to subtract from
  // the data sectors.
  b.RootEntries = 0;
  b.TotalLarge = Sectors;
  // FAT32 entries take 4 bytes, 128 to a sector: 126 * 128 - 2 = 16126 usable entries. Clusters
  // count from 2, so the highest valid one is 15717, and the root cluster case with 15718 is the
  // first number past it.
  b.FatSecs32 = 126;
  return b;
}

// One row of the table. The defaulted members let a row name just what it changes; a zero size or
// a null pointer means the usual disk, and the test body replaces it. Patch is a plain function
// pointer, so its lambdas cannot capture anything.
struct LayoutCase {
  const char* Name;
  uint8_t Type;  // partition type
  Bpb Boot;
  void (*Patch)(uint8_t* boot) = nullptr;  // changes after the fields are written
  uint32_t PartSectors = 0;                // the partition entry's size; 0: the volume's
  uint32_t DiskSectors = 0;                // 0: a little more than the partition needs
  const char* Options = nullptr;           // of the disk, as after `--disk FILE,`
  const char* Why = "";                    // "" when the layout is sound
};

// GoogleTest finds this through the namespace of LayoutCase, so the two must stay together;
// without it a failure would print the raw bytes of the struct.
void PrintTo(const LayoutCase& c, std::ostream* os) {
  *os << c.Name;
}

// Takes the block by value and returns the changed copy, so a table row can alter a field inside
// its initializer while the base volume stays as it was for the other rows.
Bpb With(Bpb b, void (*change)(Bpb&)) {
  change(b);
  return b;
}

// The smallest disk that holds the whole volume: 16063 sectors, numbered 0 to 16062. One sector
// fewer cuts off the volume's last sector, which the end-of-disk case relies on.
const uint32_t Disk = VolStart + Sectors;

// Refused rows start from a sound volume and disturb one thing, so the message shows which check
// fired. FAT12 is reached in two ways: by 4 sectors a cluster, which leaves about 3975 clusters,
// below 4085, and by the type text alone with the cluster count still that of FAT16. A root of 500
// entries takes 500 * 32 = 16000 bytes, or 31.25 sectors.
const LayoutCase Cases[] = {
    {.Name = "sound FAT16", .Type = 6, .Boot = Fat16(), .Why = ""},
    {.Name = "sound FAT32", .Type = 0x0C, .Boot = Fat32(), .Why = ""},
    {.Name = "FAT12 by its cluster count in a FAT16 partition",
     .Type = 6,
     .Boot = With(Fat16(), [](Bpb& b) { b.SecPerClus = 4; }),
     .Why = "Drive C: is a FAT16 partition holding a FAT12 volume."},
    {.Name = "FAT16 ending on the disk's last sector",
     .Type = 6,
     .Boot = Fat16(),
     .DiskSectors = Disk,
     .Why = ""},
    {.Name = "unreadable boot sector",
     .Type = 6,
     .Boot = Fat16(),
     .Options = "failread=63",
     .Why = "Cannot read the boot sector of drive C: (BIOS status 10h)."},
    {.Name = "1024-byte sectors",
     .Type = 6,
     .Boot = Fat16(),
     .Patch = [](uint8_t* s) { Put16(s + BsBytesPerSector, 1024); },
     .Why = "Drive C: has 1024-byte sectors; only 512-byte sectors are supported."},
    {.Name = "partition never formatted",
     .Type = 6,
     .Boot = Fat16(),
     .Patch = [](uint8_t* s) { std::memset(s, 0, 512); },
     .Why = "Drive C: holds no FAT volume: its boot sector is blank."},
    {.Name = "cluster size not a power of two",
     .Type = 6,
     .Boot = With(Fat16(), [](Bpb& b) { b.SecPerClus = 3; }),
     .Why = "Drive C: has an invalid cluster size of 3 sectors."},
    {.Name = "no reserved sectors",
     .Type = 6,
     .Boot = With(Fat16(), [](Bpb& b) { b.Reserved = 0; }),
     .Why = "Drive C: has 0 reserved sectors; its FAT would start at its boot sector."},
    {.Name = "FAT32 partition, FAT16 boot sector",
     .Type = 0x0C,
     .Boot = Fat16(),
     .Why = "Drive C: is a FAT32 partition, but its boot sector has the FAT12/FAT16 form."},
    {.Name = "FAT32 without a FAT",
     .Type = 0x0C,
     .Boot = With(Fat32(), [](Bpb& b) { b.Fats = 0; }),
     .Why = "Drive C: has no FAT."},
    {.Name = "FAT16 partition, FAT32 boot sector",
     .Type = 6,
     .Boot = Fat32(),
     .Why = "Drive C: is a FAT16 partition, but its boot sector describes a FAT32 volume."},
    {.Name = "FAT16 with one FAT",
     .Type = 6,
     .Boot = With(Fat16(), [](Bpb& b) { b.Fats = 1; }),
     .Why = ""},
    {.Name = "FAT16 without a FAT",
     .Type = 6,
     .Boot = With(Fat16(), [](Bpb& b) { b.Fats = 0; }),
     .Why = "Drive C: has no FAT."},
    {.Name = "FAT16 root of no entries",
     .Type = 6,
     .Boot = With(Fat16(), [](Bpb& b) { b.RootEntries = 0; }),
     .Why = "Drive C: has a root directory of 0 entries."},
    {.Name = "FAT16 root not whole sectors",
     .Type = 6,
     .Boot = With(Fat16(), [](Bpb& b) { b.RootEntries = 500; }),
     .Why = "Drive C: has a root directory of 500 entries, not a whole number of sectors."},
    {.Name = "FAT12 volume in a FAT16 partition",
     .Type = 6,
     .Boot = Fat16(),
     .Patch = [](uint8_t* s) { std::memcpy(s + BsFsType16, "FAT12   ", 8); },
     .Why = "Drive C: is a FAT16 partition holding a FAT12 volume."},
    {.Name = "volume larger than its partition",
     .Type = 6,
     .Boot = Fat16(),
     .PartSectors = Sectors - 1,
     .Why = "Drive C: has a volume of 16000 sectors in a partition of 15999."},
    {.Name = "FATs beyond the volume",
     .Type = 6,
     .Boot = With(Fat16(), [](Bpb& b) { b.FatSecs16 = 8000; }),
     .Why = "Drive C: has FATs, root or data area beyond its 16000 sectors."},
    {.Name = "FAT32 data area beyond the volume",
     .Type = 0x0C,
     .Boot = With(Fat32(), [](Bpb& b) { b.Reserved = 16000; }),
     .Why = "Drive C: has FATs, root or data area beyond its 16000 sectors."},
    // 15 sectors hold 3840 entries, 3838 of them for clusters; the data area has 3984.
    {.Name = "FAT16 FAT too small for its clusters",
     .Type = 6,
     .Boot = With(Fat16(), [](Bpb& b) { b.FatSecs16 = 15; }),
     .Why = "Drive C: has a FAT of 15 sectors for 7968 clusters; it holds 3838."},
    {.Name = "FAT32 FAT too small for its clusters",
     .Type = 0x0C,
     .Boot = With(Fat32(), [](Bpb& b) { b.FatSecs32 = 120; }),
     .Why = "Drive C: has a FAT of 120 sectors for 15728 clusters; it holds 15358."},
    {.Name = "FAT32 root cluster 1",
     .Type = 0x0C,
     .Boot = With(Fat32(), [](Bpb& b) { b.RootCluster = 1; }),
     .Why = "Drive C: names root cluster 1, which lies outside the volume."},
    {.Name = "FAT32 root cluster past the last",
     .Type = 0x0C,
     .Boot = With(Fat32(), [](Bpb& b) { b.RootCluster = 15718; }),
     .Why = "Drive C: names root cluster 15718, which lies outside the volume."},
    {.Name = "volume beyond the end of its disk",
     .Type = 6,
     .Boot = Fat16(),
     .DiskSectors = Disk - 1,
     .Why = "Drive C: reaches beyond the end of its disk (sector 15999)."},
    {.Name = "last sector unreadable",
     .Type = 6,
     .Boot = Fat16(),
     .Options = "failread=16062",
     .Why = "Cannot read the last sector of drive C: (sector 15999, BIOS status 10h)."},
};

class CheckLayoutTest : public Pc, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(CheckLayoutTest, ReasonOrNone) {
  const LayoutCase& c = GetParam();
  // The 100 spare sectors keep the end of the disk out of the way for rows that do not set
  // DiskSectors.
  Image& img = NewImage(c.DiskSectors ? c.DiskSectors : Disk + 100);
  SetPartition(img, 0, 0, c.Type, VolStart, c.PartSectors ? c.PartSectors : Sectors);
  SetBoot(At(img, VolStart), c.Boot);
  // Must follow SetBoot, which would otherwise write its fields over the patched bytes.
  if (c.Patch) c.Patch(At(img, VolStart));
  Attach(img, c.Options ? Opt(c.Options) : DiskOption{});
  Start();
  // A sound layout has to clear this text, since its row expects an empty reason; leaving it
  // untouched fails the test.
  std::string why = "unchanged";
  bool ok = CheckLayout(2, why);
  EXPECT_EQ(why, c.Why);
  EXPECT_EQ(ok, std::string(c.Why).empty());
}

// GoogleTest accepts letters, digits and underscores in these names and rejects duplicates, so two
// case names must differ in more than their spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Table, CheckLayoutTest, ::testing::ValuesIn(Cases), [](const auto& info) {
  std::string n;
  for (const char* p = info.param.Name; *p; p++)
    n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return n;
});

}  // namespace
