// The in-process harness of the copier fuzz targets: it builds a PC with a mutated source
// volume and a freshly formatted destination, runs one copier with scripted answers, and
// checks what no input may ever cause: a write outside the destination volume (the source
// and the partition sectors stay as they were), a write by a run that then refused, and a
// destination whose files share clusters when the source's did not.
//
// An input is a header followed by sector records:
//   byte 0     answers and machine: bit 0 transfer partition code, bit 1 transfer boot code,
//              bit 2 transfer unused clusters, bit 3 clear excess clusters, bit 4 no XMS
//              driver, bit 5 both volumes on one disk
//   byte 1     the source partition's type
//   byte 2     the destination: bits 0-1 its FAT (0 and 3 FAT16, 1 FAT32, 2 FAT12); bits 4-7
//              FILETWIN's destination cluster size (0-7: 1 << n sectors; 8-15: the source's)
//   bytes 3-4  the destination's cluster count above the least its FAT needs
//   bytes 5-8  the source partition's sectors (0: the count its boot sector gives)
//   then       records of a 32-bit sector number in the source volume and its 512 bytes;
//              sectors without a record read as zeros
// All numbers are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

enum class FuzzedCopier { ClusTwin, FileTwin };

// Runs the copier on the input; a broken rule ends the process with a message (a crash,
// which the fuzzer keeps as a finding).
void RunCopierCase(const uint8_t* data, size_t size, FuzzedCopier which, void (*run)());
