#include "fdcstat/fdcstat.h"

#include "platform/console.h"
#include "platform/machine.h"
#include "platform/ports.h"

namespace {

constexpr uint8_t MsrMask = 0xC0;
constexpr uint8_t MsrToController = 0x80;  // ready to take a byte from the processor
constexpr uint8_t MsrToProcessor = 0xC0;   // a byte is waiting for the processor
constexpr uint8_t CmdVersion = 0x10;

uint8_t Status() {
  return PortIn(FdcStatusPort) & MsrMask;
}

// Reads and discards result bytes left over; false if the controller never stops sending.
bool Drain() {
  for (uint32_t polls = 0; polls < FdcPollLimit; polls++) {
    if (Status() != MsrToProcessor) return true;
    PortIn(FdcDataPort);
  }
  return false;
}

bool WaitFor(uint8_t state) {
  for (uint32_t polls = 0; polls < FdcPollLimit; polls++)
    if (Status() == state) return true;
  return false;
}

}  // namespace

bool GetFdcVersion(uint8_t& version) {
  if (!Drain() || !WaitFor(MsrToController)) return false;
  PortOut(FdcDataPort, CmdVersion);
  if (!WaitFor(MsrToProcessor)) return false;
  version = PortIn(FdcDataPort);
  return Drain();
}

const char* FdcFamilyName(uint8_t version) {
  switch (version) {
    case 0x80:
      return "765/8272/72065A";
    case 0x81:
      return "82077/82078";
    case 0x90:
      return "72065B";
    default:
      return "Unknown";
  }
}

void FloppyControllerReport() {
  uint8_t version = 0;
  ConNewLine();
  if (!GetFdcVersion(version)) {
    ConWriteLine("No floppy disk controller answers.");
    EndProgram(0);
  }
  ConWrite("Floppy drive status: ");
  ConWriteInt(version, 0);
  ConNewLine();
  ConWrite("This controller uses a ");
  ConWriteLine(FdcFamilyName(version));
  EndProgram(0);
}
