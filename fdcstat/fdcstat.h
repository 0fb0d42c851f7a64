// FDCSTAT: the floppy disk controller's version byte and the controller family it names.
#pragma once

#include <cstdint>

// Polls of the status register allowed for each wait before the controller is taken to
// be absent. A controller answers within a few polls.
constexpr uint32_t FdcPollLimit = 100000;

// Asks the controller for its version byte; false when it never becomes ready.
bool GetFdcVersion(uint8_t& version);
const char* FdcFamilyName(uint8_t version);
// The report and the end of the program.
[[noreturn]] void FloppyControllerReport();
