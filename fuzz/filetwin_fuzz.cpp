// Fuzz target: FILETWIN copies a mutated source volume (fuzz/copier_harness.h describes
// the input) to a fresh destination, with or without the XMS driver.
#include <cstddef>
#include <cstdint>

#include "filetwin/filetwin.h"
#include "filetwin/xms.h"
#include "fuzz/copier_harness.h"

namespace {
// The start-up that FILETWIN's main runs after the drive tables: the XMS driver is looked for.
[[noreturn]] void Run() {
  XmsInit();
  RunFileTwin();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RunCopierCase(data, size, FuzzedCopier::FileTwin, Run);
  return 0;
}
