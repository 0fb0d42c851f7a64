/*
 * Issues single BIOS transfers to hard disks and holds the table that decides how each one is
 * addressed. BuildPhysDriveTable has to run before ReadAbsSectors or WriteAbsSectors, which look
 * the drive up there and then either fill the shared TransferPacket for an extended call or
 * convert the address with AbsToCHS. Requests refused here return a result word built like the
 * BIOS one, with the status in the high byte.
 */
#include "disklib/physdrives.h"

#include <cstring>

#include "format/ondisk.h"

PhysDriveRec PhysDrives[MaxPhysDrives];
DiskAddressPacket TransferPacket;

namespace {

constexpr uint16_t ExtCheckValue = 0x55AA;
constexpr uint16_t ExtReplyValue = 0xAA55;
#ifndef DISKLIB_READ_ONLY
constexpr uint8_t WriteNoVerify = 0x00;
#endif

// The cylinder is packed the BIOS way: bits 0-7 in the cylinder byte, bits 8-9 in bits
// 6-7 of the sector byte. A cylinder the call cannot express is refused rather than
// wrapped to a low cylinder.
bool PackCHS(uint16_t Cyl, uint16_t Sector, uint8_t& cylByte, uint8_t& secByte) {
  if (Cyl > MaxChsCylinder) return false;
  cylByte = static_cast<uint8_t>(Cyl & 0xFF);
  // Cylinder 600 (258h) with sector 5 gives cylinder byte 58h and sector byte 85h: 80h carries
  // cylinder bit 9.
  secByte = static_cast<uint8_t>((Sector & ChsSectorMask) | ((Cyl >> 2) & ChsCylHighMask));
  return true;
}

// The packet of an extended transfer: count, the buffer's real-mode address, first sector.
void FillTransferPacket(uint16_t Count, const void* Buffer, uint32_t Lba) {
  TransferPacket = DiskAddressPacket{};
  TransferPacket.Size = 0x10;
  // Only the low byte counts, as in the CHS calls, so callers must split requests into pieces of
  // at most 255 sectors.
  TransferPacket.Count = static_cast<uint8_t>(Count);
  uint32_t far = FarPointer(const_cast<void*>(Buffer));
  TransferPacket.BufferOffset = static_cast<uint16_t>(far);
  TransferPacket.BufferSegment = static_cast<uint16_t>(far >> 16);
  TransferPacket.LbaLow = Lba;
}

// Null outside 80h to 87h, so floppies have no entry; a disk in that range that was not found has
// an all-zero one.
PhysDriveRec* EntryFor(uint16_t Drive) {
  if (Drive < 0x80 || Drive >= 0x80 + MaxPhysDrives) return nullptr;
  return &PhysDrives[Drive - 0x80];
}

}  // namespace

uint16_t DiskReset(uint16_t Drive) {
  return StatusOf(Int13Reset(static_cast<uint8_t>(Drive)));
}

uint16_t ReadCHS(uint16_t Drive, uint16_t Cyl, uint16_t Head, uint16_t Sector, uint16_t Count,
                 void* Buffer) {
  if ((Count & 0xFF) == 0) return 0;  // nothing to move: no BIOS call
  uint8_t cylByte = 0;
  uint8_t secByte = 0;
  if (!PackCHS(Cyl, Sector, cylByte, secByte)) return StatusSectorNotFound << 8;
  return Int13ReadCHS(static_cast<uint8_t>(Drive), static_cast<uint8_t>(Count), cylByte, secByte,
                      static_cast<uint8_t>(Head), Buffer);
}

// Returns the bare status, not a result word with it in the high byte. The outputs are assigned
// even on failure, so check the status before relying on them.
uint16_t GetDriveParams(uint16_t Drive, uint16_t& MaxCyl, uint16_t& MaxHead, uint16_t& SecPerTrack,
                        uint16_t& DriveCount) {
  uint8_t ch = 0, cl = 0, dh = 0, dl = 0;
  uint8_t status = Int13GetParams(static_cast<uint8_t>(Drive), ch, cl, dh, dl);
  // With ch = 57h and cl = BFh, the top bits 80h become 200h: the highest cylinder is 257h (599),
  // with 63 sectors per track.
  MaxCyl = static_cast<uint16_t>(ch | (cl & ChsCylHighMask) << 2);
  MaxHead = dh;
  SecPerTrack = cl & ChsSectorMask;
  DriveCount = dl;
  return status;
}

bool ExtPresent(uint16_t Drive, uint16_t& Version, uint16_t& Signature, uint16_t& Support) {
  uint16_t ax = 0, bx = 0, cx = 0;
  bool carryClear = Int13ExtCheck(static_cast<uint8_t>(Drive), ExtCheckValue, ax, bx, cx);
  Version = ax;
  Signature = bx;
  Support = cx;
  // Support means something only when this is true, though it is filled in either way.
  return carryClear && bx == ExtReplyValue;
}

// With 255 heads and 63 sectors, sector 16132 is cylinder 1 with remainder 67, hence head 1,
// sector 5. Without an entry or geometry the result stays 0, 0, 1.
void AbsToCHS(uint16_t Drive, uint32_t Lba, uint16_t& Cyl, uint16_t& Head, uint16_t& Sector) {
  Cyl = Head = 0;
  Sector = 1;
  PhysDriveRec* d = EntryFor(Drive);
  if (!d) return;
  uint16_t s = d->SecPerTrack;
  uint16_t c = static_cast<uint16_t>((d->MaxHead + 1) * s);  // sectors per cylinder
  if (c == 0 || s == 0) return;
  // A quotient above 16 bits must not wrap to a low cylinder.
  uint32_t cyl = Lba / c;
  // The capped value is still above MaxChsCylinder, so PackCHS refuses it.
  Cyl = cyl > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(cyl);
  uint32_t r = Lba % c;
  Head = static_cast<uint16_t>(r / s);
  Sector = static_cast<uint16_t>(r % s + 1);
}

uint16_t ReadAbsSectors(uint16_t Drive, uint16_t Count, uint32_t Lba, void* Buffer) {
  PhysDriveRec* d = EntryFor(Drive);
  if (!d) return StatusBadCommand << 8;
  if ((Count & 0xFF) == 0) return 0;
  if (d->ExtSupport & 1) {
    FillTransferPacket(Count, Buffer, Lba);
    return Int13ExtRead(static_cast<uint8_t>(Drive), TransferPacket);
  }
  uint16_t cyl = 0, head = 0, sector = 0;
  AbsToCHS(Drive, Lba, cyl, head, sector);
  // The whole count goes into one call; nothing is split at track ends here.
  return ReadCHS(Drive, cyl, head, sector, Count, Buffer);
}

#ifndef DISKLIB_READ_ONLY
uint16_t WriteCHS(uint16_t Drive, uint16_t Cyl, uint16_t Head, uint16_t Sector, uint16_t Count,
                  const void* Buffer) {
  if ((Count & 0xFF) == 0) return 0;
  uint8_t cylByte = 0;
  uint8_t secByte = 0;
  if (!PackCHS(Cyl, Sector, cylByte, secByte)) return StatusSectorNotFound << 8;
  return Int13WriteCHS(static_cast<uint8_t>(Drive), static_cast<uint8_t>(Count), cylByte, secByte,
                       static_cast<uint8_t>(Head), Buffer);
}

// Must choose the same path and address as ReadAbsSectors, so that data is read back from where it
// was written.
uint16_t WriteAbsSectors(uint16_t Drive, uint16_t Count, uint32_t Lba, const void* Buffer) {
  PhysDriveRec* d = EntryFor(Drive);
  if (!d) return StatusBadCommand << 8;
  if ((Count & 0xFF) == 0) return 0;
  if (d->ExtSupport & 1) {
    FillTransferPacket(Count, Buffer, Lba);
    return Int13ExtWrite(static_cast<uint8_t>(Drive), WriteNoVerify, TransferPacket);
  }
  uint16_t cyl = 0, head = 0, sector = 0;
  AbsToCHS(Drive, Lba, cyl, head, sector);
  return WriteCHS(Drive, cyl, head, sector, Count, Buffer);
}
#endif

void BuildPhysDriveTable() {
  std::memset(PhysDrives, 0, sizeof PhysDrives);
  TransferPacket = DiskAddressPacket{};
  uint16_t maxCyl = 0, maxHead = 0, spt = 0, count = 0;
  // The query for the first disk also yields the number of disks. If it fails, the table stays
  // zeroed.
  if (GetDriveParams(0x80, maxCyl, maxHead, spt, count) != 0 || count == 0) return;
  int n = count > MaxPhysDrives ? MaxPhysDrives : count;
  for (int i = 0; i < n; i++) {
    uint16_t drive = static_cast<uint16_t>(0x80 + i);
    // Disk 80h is skipped because its geometry is still in the variables from the query above.
    if (i > 0) {
      uint16_t ignored = 0;
      GetDriveParams(drive, maxCyl, maxHead, spt, ignored);
    }
    PhysDrives[i].MaxCyl = maxCyl;
    PhysDrives[i].MaxHead = maxHead;
    PhysDrives[i].SecPerTrack = spt;
    uint16_t version = 0, signature = 0, support = 0;
    // Otherwise ExtSupport stays 0, which sends the disk's transfers through CHS.
    if (ExtPresent(drive, version, signature, support)) PhysDrives[i].ExtSupport = support;
  }
}
