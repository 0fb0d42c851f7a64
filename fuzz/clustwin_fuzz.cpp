// Fuzz target: CLUSTWIN copies a mutated source volume (fuzz/copier_harness.h describes
// the input) to a fresh destination.
#include <cstddef>
#include <cstdint>

#include "clustwin/clustwin.h"
#include "fuzz/copier_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RunCopierCase(data, size, FuzzedCopier::ClusTwin, RunClusTwin);
  return 0;
}
