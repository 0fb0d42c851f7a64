// I/O ports of the emulated PC: the primary floppy disk controller's main status
// register (3F4h, read) and data register (3F5h), over an emulated controller that
// `--fdc` configures.
#pragma once

#include <cstdint>
#include <vector>

constexpr uint16_t FdcStatusPort = 0x3F4;
constexpr uint16_t FdcDataPort = 0x3F5;

uint8_t PortIn(uint16_t port);
void PortOut(uint16_t port, uint8_t value);

// Tests: a controller with `version` (or none), holding `pending` result bytes of an
// earlier command.
void FdcResetForTests(bool present, uint8_t version, const std::vector<uint8_t>& pending);
// How many times the status register has been read (tests of the polling limits).
uint64_t FdcStatusReads();
