/*
 * Moves sectors between memory and disks, splitting each request into pieces that one BIOS call
 * can take and stopping at the first piece that fails. Requests by logical drive or cluster pass
 * through LogSectors, which finds the drive's record and goes on by absolute sector for BIOS
 * drives from 80h up, or by cylinder, head and sector below that. The drive tables must be filled
 * first, because start sectors, sizes and track geometry come from them. FatReader reads FAT
 * entries on top of this through a buffer holding one group of sectors. Building with
 * DISKLIB_READ_ONLY leaves out the write and cluster functions and adds LogSectorToPhys.
 */
#include "disklib/access.h"

#include <algorithm>
#include <cstring>

#include "disklib/logdrives.h"
#include "disklib/physdrives.h"
#include "format/ondisk.h"

namespace {

constexpr uint16_t MaxAbsPiece = 64;  // sectors per block-addressed BIOS call (32 KiB)

// A drive outside both tables gets zeros, and ChsSpan refuses a track of 0 sectors. MaxHead is the
// highest head number, so the number of heads is one more.
void TrackGeometry(uint16_t Drive, uint16_t& MaxHead, uint16_t& SecPerTrack) {
  MaxHead = SecPerTrack = 0;
  if (Drive < 0x80) {
    if (Drive < MaxFloppyDrives) {
      MaxHead = FloppyDrives[Drive].MaxHead;
      SecPerTrack = FloppyDrives[Drive].SecPerTrack;
    }
  } else if (Drive < 0x80 + MaxPhysDrives) {
    MaxHead = PhysDrives[Drive - 0x80].MaxHead;
    SecPerTrack = PhysDrives[Drive - 0x80].SecPerTrack;
  }
}

// Null for an index outside the table; callers must test it before use.
const LogDriveRec* DriveRec(int16_t LogDrive) {
  if (LogDrive < 0 || LogDrive >= MaxLogDrives) return nullptr;
  return &LogDrives[LogDrive];
}

// One transfer routine for both directions, so that reads and writes split alike.
template <bool Write, typename Buf>
uint16_t ChsSpan(uint16_t Drive, uint16_t Cyl, uint16_t Head, uint16_t Sector, uint16_t Count,
                 Buf Buffer) {
  if (Count == 0) return 0;  // no BIOS call
  uint16_t maxHead = 0, spt = 0;
  TrackGeometry(Drive, maxHead, spt);
  // A start outside the track would make the split below wrap.
  if (Sector == 0 || spt == 0 || Sector > spt) return StatusBadCommand << 8;
  // A byte pointer, so that it can advance by whole sectors; it stays const when writing.
  auto* p = reinterpret_cast<std::conditional_t<Write, const uint8_t*, uint8_t*>>(Buffer);
  // A piece that fails ends the transfer with its result: the caller must not take the
  // whole request for done when only a later piece went through.
  while (static_cast<uint16_t>(Sector + Count - 1) > spt) {
    // The rest of the current track. With 18 sectors a track, 20 sectors from sector 17 go as 2
    // (17 and 18), then 18 from sector 1 of the next head.
    uint16_t n = static_cast<uint16_t>(spt - Sector + 1);
    // Remains the result when writes are compiled out, so the loop ends at its first piece.
    uint16_t r = StatusBadCommand << 8;
    if constexpr (Write) {
#ifndef DISKLIB_READ_ONLY
      r = WriteCHS(Drive, Cyl, Head, Sector, n, p);
#endif
    } else {
      r = ReadCHS(Drive, Cyl, Head, Sector, n, p);
    }
    if (StatusOf(r) != StatusOk) return r;
    Count = static_cast<uint16_t>(Count - n);
    p += n * BytesPerSector;
    Sector = 1;
    Head++;
    if (Head > maxHead) {
      Cyl++;
      Head = 0;
    }
  }
  // The loop runs only while Count exceeds n, so at least one sector is left for this call. Its
  // result alone is returned on success.
  if constexpr (Write) {
#ifndef DISKLIB_READ_ONLY
    return WriteCHS(Drive, Cyl, Head, Sector, Count, p);
#else
    return StatusBadCommand << 8;
#endif
  } else {
    return ReadCHS(Drive, Cyl, Head, Sector, Count, p);
  }
}

template <bool Write, typename Buf>
uint16_t AbsSpan(uint16_t Drive, uint16_t Count, uint32_t Lba, Buf Buffer) {
  if (Count == 0) return 0;
  auto* p = reinterpret_cast<std::conditional_t<Write, const uint8_t*, uint8_t*>>(Buffer);
  // Captures Lba and p by reference, so each call uses the position the loop has reached.
  auto piece = [&](uint16_t n) -> uint16_t {
    if constexpr (Write) {
#ifndef DISKLIB_READ_ONLY
      return WriteAbsSectors(Drive, n, Lba, p);
#else
      return StatusBadCommand << 8;
#endif
    } else {
      return ReadAbsSectors(Drive, n, Lba, p);
    }
  };
  // 130 sectors go as 64, 64 and 2. Exactly 64 skip the loop, so the final piece is never empty.
  while (Count > MaxAbsPiece) {
    if (uint16_t r = piece(MaxAbsPiece); StatusOf(r) != StatusOk) return r;  // as in ChsSpan
    Count = static_cast<uint16_t>(Count - MaxAbsPiece);
    Lba += MaxAbsPiece;
    p += MaxAbsPiece * BytesPerSector;
  }
  return piece(Count);
}

template <bool Write, typename Buf>
uint16_t LogSectors(int16_t LogDrive, int32_t Sector, int32_t Count, Buf Buffer) {
  const LogDriveRec* d = DriveRec(LogDrive);
  if (!d) return StatusBadCommand << 8;
  // Callers must keep Count within 65535 sectors, and the cluster functions must do so after
  // multiplying.
  uint16_t count = static_cast<uint16_t>(Count);  // the low 16 bits
  if constexpr (Write) {
    // A write stays within the drive's own sectors (its volume or its partition, whichever
    // is longer); with the copiers' pair checks that keeps every write out of the source.
    int64_t extent =
        std::max<int64_t>(static_cast<uint32_t>(d->TotalSecs), Get32(d->PartEntry + PeSectors));
    // The sum is taken in 64 bits so that a Sector near the top of its range cannot wrap and pass.
    // In a drive of 16000 sectors, 2 sectors from 15998 pass and 3 are refused.
    if (count > 0 && (Sector < 0 || Sector + static_cast<int64_t>(count) > extent))
      return StatusSectorNotFound << 8;
  }
  if (d->BiosDrive >= 0x80)
    return AbsSpan<Write>(d->BiosDrive, count, static_cast<uint32_t>(Add32(d->StartSector, Sector)),
                          Buffer);
  uint16_t cyl = 0, head = 0, sec = 0;
  uint16_t drive = d->BiosDrive;
  uint16_t maxHead = 0, spt = 0;
  TrackGeometry(drive, maxHead, spt);
  // The position comes from the start held in the partition entry, not from StartSector. For
  // unknown geometry this still returns, and ChsSpan then refuses the request.
  StartPlusOffsetToCHS(d->PartEntry, Sector, maxHead, spt, cyl, head, sec);
  return ChsSpan<Write>(drive, cyl, head, sec, count, Buffer);
}

}  // namespace

// Turns the entry's start into a sector count from the start of the disk, adds Offset and divides
// back. With MaxHead 1, 18 sectors a track and a start of 0/0/1, offset 40 gives cylinder 1 (36
// sectors), head 0, sector 5.
void StartPlusOffsetToCHS(const uint8_t* e, int32_t Offset, uint16_t MaxHead, uint16_t SecPerTrack,
                          uint16_t& Cyl, uint16_t& Head, uint16_t& Sec) {
  // The cylinder has 10 bits, the upper two kept in the top of the sector byte: bytes FFh and C1h
  // mean cylinder 1023, sector 1.
  uint16_t startCyl =
      static_cast<uint16_t>(e[PeStartCyl] | (e[PeStartSector] & ChsCylHighMask) << 2);
  uint16_t startHead = e[PeStartHead];
  uint16_t startSec = e[PeStartSector] & ChsSectorMask;
  uint16_t h = static_cast<uint16_t>(MaxHead + 1);
  uint16_t s = SecPerTrack;
  uint16_t hs = static_cast<uint16_t>(h * s);  // in 16 bits
  int32_t a = Add32(Add32(Offset, static_cast<int32_t>(startCyl) * hs),
                    static_cast<int32_t>(startHead) * s + startSec - 1);
  uint32_t ua = static_cast<uint32_t>(a);
  // Unknown geometry makes hs zero; the tests here and for s avoid a division by zero.
  uint32_t cyl = hs == 0 ? 0 : ua / hs;
  ua -= cyl * hs;
  uint32_t head = s == 0 ? 0 : ua / s;
  ua -= head * s;
  Cyl = static_cast<uint16_t>(cyl);
  Head = static_cast<uint16_t>(head);
  Sec = static_cast<uint16_t>(ua + 1);
}

uint16_t ReadLogSectors(int16_t LogDrive, int32_t Sector, int32_t Count, void* Buffer) {
  return LogSectors<false>(LogDrive, Sector, Count, Buffer);
}

FatReader::FatReader(int16_t LogDrive, int32_t FatStart) : Drive_(LogDrive), FatStart_(FatStart) {
  const LogDriveRec* d = DriveRec(LogDrive);
  // Any other type, or a drive without a record, is read as FAT16.
  FatType_ = d && (d->FatType == 12 || d->FatType == 32) ? d->FatType : 16;
  GroupSectors_ = FatReaderSectors;
  // Load and Entry split an entry number by this. FAT12 entries take 1.5 bytes, so a group must be
  // a multiple of 3 sectors (1024 entries) or an entry would straddle two groups.
  GroupEntries_ = static_cast<uint32_t>(FatEntriesIn(FatType_, FatReaderSectors));
}

// Must be called for n before Entry(n), which does not check the group. A read error is returned
// once: Group_ is already set, so further calls for that group return 0 and Entry gives 0.
uint16_t FatReader::Load(uint32_t n) {
  int64_t group = n / GroupEntries_;
  if (group == Group_) return 0;
  Group_ = group;
  // Leaves entries beyond a short last group at 0 instead of the previous group's values.
  std::memset(Buf_, 0, sizeof Buf_);
  Known_ = true;
  const LogDriveRec* d = DriveRec(Drive_);
  int64_t first = group * GroupSectors_;
  int64_t left = d ? d->FatSecs - first : 0;
  if (left <= 0) return 0;  // past the FAT's end: free
  int32_t count = left < GroupSectors_ ? static_cast<int32_t>(left) : GroupSectors_;
  // After a failed read this holds the first sector of the group, not necessarily the one that
  // failed.
  Sector_ = Add32(FatStart_, static_cast<int32_t>(first));
  uint16_t r = ReadLogSectors(Drive_, Sector_, count, Buf_);
  if (StatusOf(r) == StatusOk) return 0;
  // Keeps Entry from using whatever the failed read left in the buffer.
  Known_ = false;
  return r;
}

uint32_t FatReader::Entry(uint32_t n) const {
  if (!Known_) return 0;
  return GetFatEntry(Buf_, FatType_, n % GroupEntries_);
}

uint16_t ReadCHSSpan(uint16_t Drive, uint16_t Cyl, uint16_t Head, uint16_t Sector, uint16_t Count,
                     void* Buffer) {
  return ChsSpan<false>(Drive, Cyl, Head, Sector, Count, Buffer);
}

uint16_t ReadAbsSpan(uint16_t Drive, uint16_t Count, uint32_t Lba, void* Buffer) {
  return AbsSpan<false>(Drive, Count, Lba, Buffer);
}

#ifdef DISKLIB_READ_ONLY
void LogSectorToPhys(int16_t LogDrive, int32_t Sector, uint16_t& BiosDrive, uint16_t& Cyl,
                     uint16_t& Head, uint16_t& Sec, uint32_t& AbsSector) {
  // A drive without a record leaves all outputs at zero.
  BiosDrive = Cyl = Head = Sec = 0;
  AbsSector = 0;
  const LogDriveRec* d = DriveRec(LogDrive);
  if (!d) return;
  BiosDrive = d->BiosDrive;
  uint16_t maxHead = 0, spt = 0;
  TrackGeometry(BiosDrive, maxHead, spt);
  StartPlusOffsetToCHS(d->PartEntry, Sector, maxHead, spt, Cyl, Head, Sec);
  // The reverse of the division above: cylinder 1, head 0, sector 5 with 2 heads of 18 sectors
  // gives 36 + 0 + 5 - 1 = 40.
  AbsSector = static_cast<uint32_t>(Cyl) * ((maxHead + 1u) * spt) +
              static_cast<uint32_t>(Head) * spt + Sec - 1;
}
#else
uint16_t WriteLogSectors(int16_t LogDrive, int32_t Sector, int32_t Count, const void* Buffer) {
  return LogSectors<true>(LogDrive, Sector, Count, Buffer);
}

uint16_t ReadClusters(int16_t LogDrive, int32_t Cluster, int32_t Count, void* Buffer) {
  const LogDriveRec* d = DriveRec(LogDrive);
  if (!d) return StatusBadCommand << 8;
  // Cluster is not reduced by 2 here, so ClusterBase must be where cluster 0 would lie: for data
  // at sector 97 and 2 sectors a cluster, 93. At 64 sectors a cluster, Count may be at most 1023.
  return ReadLogSectors(LogDrive, Add32(d->ClusterBase, Mul32(Cluster, d->SecPerClus)),
                        Mul32(Count, d->SecPerClus), Buffer);
}

uint16_t WriteClusters(int16_t LogDrive, int32_t Cluster, int32_t Count, const void* Buffer) {
  const LogDriveRec* d = DriveRec(LogDrive);
  if (!d) return StatusBadCommand << 8;
  // Goes through WriteLogSectors, so a run reaching past the drive's extent is refused whole,
  // before anything is written.
  return WriteLogSectors(LogDrive, Add32(d->ClusterBase, Mul32(Cluster, d->SecPerClus)),
                         Mul32(Count, d->SecPerClus), Buffer);
}

// This and WriteAbsSpan name no logical drive, so the extent check in LogSectors does not apply;
// the caller must choose the range.
uint16_t WriteCHSSpan(uint16_t Drive, uint16_t Cyl, uint16_t Head, uint16_t Sector, uint16_t Count,
                      const void* Buffer) {
  return ChsSpan<true>(Drive, Cyl, Head, Sector, Count, Buffer);
}

uint16_t WriteAbsSpan(uint16_t Drive, uint16_t Count, uint32_t Lba, const void* Buffer) {
  return AbsSpan<true>(Drive, Count, Lba, Buffer);
}
#endif
