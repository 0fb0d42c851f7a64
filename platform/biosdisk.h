// The emulated BIOS fixed-disk services (interrupt 13h with the Enhanced Disk Drive
// extensions) over the attached sector devices, and the floppy drives the BIOS reports.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/farptr.h"
#include "platform/geometry.h"
#include "platform/machine.h"
#include "platform/sectordev.h"

// BIOS status codes (the high byte of the result register).
enum BiosStatus : uint8_t {
  StatusOk = 0x00,
  StatusBadCommand = 0x01,
  StatusWriteProtected = 0x03,
  StatusSectorNotFound = 0x04,
  StatusDataError = 0x10,
  StatusNoMedia = 0x80,
  StatusWriteFault = 0xCC,
};
// The status of a BIOS result word: its high byte (StatusOk = success).
constexpr uint8_t StatusOf(uint16_t result) {
  return static_cast<uint8_t>(result >> 8);
}

// Attaching disks. AttachDisks opens every `--disk`; the Test variants build a machine
// from in-memory devices.
std::string AttachDisks(const std::vector<DiskOption>& disks, int floppies, bool allReadOnly);
void DetachDisks();

// Puts every write to the attached disks onto their media (held-back writes, then the
// host's sync). Returns the disks where that failed, with the sectors that may not have
// been written.
struct DiskFlushFailure {
  uint8_t Drive;        // 80h upwards
  SectorRange Sectors;  // absolute sectors
  int Error;            // the host's error number, 0 when unknown
};
std::vector<DiskFlushFailure> FlushDisks();
void ResetBiosForTests(int floppies);
void AttachDeviceForTests(std::unique_ptr<SectorDevice> dev, const DiskOption& options);
int AttachedHardDisks();
// True once a write was sent to a disk that can be written (for the message when a signal
// ends a copier: its destination is then incomplete).
bool DiskWritesTried();

// The 16-byte disk address packet of the extended transfers.
struct DiskAddressPacket {
  uint8_t Size;      // 10h
  uint8_t Reserved;  // 0
  uint8_t Count;     // sectors to transfer; set to the sectors transferred on return
  uint8_t Reserved2;
  uint16_t BufferOffset;
  uint16_t BufferSegment;
  uint32_t LbaLow;
  uint32_t LbaHigh;
};
static_assert(sizeof(DiskAddressPacket) == 16, "the disk address packet is 16 bytes");

// The services. Results are the BIOS registers after the call.
uint16_t Int13Reset(uint8_t drive);  // AX: AH status
// Services 02h and 03h: AX = status << 8 | sectors transferred.
uint16_t Int13ReadCHS(uint8_t drive, uint8_t count, uint8_t cylLow, uint8_t sectorByte,
                      uint8_t head, void* buffer);
uint16_t Int13WriteCHS(uint8_t drive, uint8_t count, uint8_t cylLow, uint8_t sectorByte,
                       uint8_t head, const void* buffer);
// Service 08h: returns the status (AH); CH, CL, DH, DL as a BIOS leaves them.
uint8_t Int13GetParams(uint8_t drive, uint8_t& ch, uint8_t& cl, uint8_t& dh, uint8_t& dl);
// Service 41h: returns true when carry is clear; AX, BX, CX as the BIOS leaves them.
bool Int13ExtCheck(uint8_t drive, uint16_t bxIn, uint16_t& ax, uint16_t& bx, uint16_t& cx);
// Services 42h and 43h: AX = status << 8 | what AL held (0).
uint16_t Int13ExtRead(uint8_t drive, DiskAddressPacket& packet);
uint16_t Int13ExtWrite(uint8_t drive, uint8_t mode, DiskAddressPacket& packet);

// A log of the transfer calls (tests of how requests are split).
struct BiosCall {
  uint8_t Service;
  uint8_t Drive;
  uint32_t Lba;  // first absolute sector (CHS calls: converted)
  uint32_t Count;
  uint8_t Cyl, Head, Sector;  // the CHS call's arguments, as passed
  uint8_t SectorByte;
  uint16_t BufferOffset;  // offset of the buffer from the first call's buffer, in bytes
  const void* Buffer;
};
void BiosCallLogging(bool on);
std::vector<BiosCall>& BiosCallLog();
