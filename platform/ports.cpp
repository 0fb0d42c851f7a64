#include "platform/ports.h"

#include <deque>

#include "platform/machine.h"

namespace {

constexpr uint8_t MsrReady = 0x80;   // the data register is ready for a transfer
constexpr uint8_t MsrToHost = 0x40;  // direction: controller to processor
constexpr uint8_t MsrBusy = 0x10;    // a command is in progress
constexpr uint8_t CmdVersion = 0x10;
constexpr uint8_t St0InvalidCommand = 0x80;

struct Controller {
  bool Configured = false;
  bool Present = true;
  uint8_t Version = 0x90;
  std::deque<uint8_t> Results;
  uint64_t StatusReads = 0;
};

Controller Fdc;

void Configure() {
  if (Fdc.Configured) return;
  Fdc.Configured = true;
  Fdc.Present = Machine().FdcPresent;
  Fdc.Version = Machine().FdcVersion;
}

// What the controller answers to the first byte of a command. A controller that does not
// know the version command (the earliest ones, version 80h) answers it as an invalid
// command, whose single result byte is 80h: the same byte the version command reports.
void Command(uint8_t cmd) {
  Fdc.Results.clear();
  if ((cmd & 0x1F) == CmdVersion)
    Fdc.Results.push_back(Fdc.Version);
  else
    Fdc.Results.push_back(St0InvalidCommand);
}

}  // namespace

uint8_t PortIn(uint16_t port) {
  Configure();
  if (!Fdc.Present) return 0xFF;
  if (port == FdcStatusPort) {
    Fdc.StatusReads++;
    return Fdc.Results.empty() ? MsrReady : MsrReady | MsrToHost | MsrBusy;
  }
  if (port == FdcDataPort && !Fdc.Results.empty()) {
    uint8_t b = Fdc.Results.front();
    Fdc.Results.pop_front();
    return b;
  }
  return 0xFF;
}

void PortOut(uint16_t port, uint8_t value) {
  Configure();
  if (!Fdc.Present || port != FdcDataPort) return;
  if (Fdc.Results.empty()) Command(value);
}

void FdcResetForTests(bool present, uint8_t version, const std::vector<uint8_t>& pending) {
  Fdc = Controller{};
  Fdc.Configured = true;
  Fdc.Present = present;
  Fdc.Version = version;
  Fdc.Results.assign(pending.begin(), pending.end());
}

uint64_t FdcStatusReads() {
  return Fdc.StatusReads;
}
