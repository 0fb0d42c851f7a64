#include "pegsleuth/random.h"

#include "platform/machine.h"

namespace {

uint64_t State = 0;

// splitmix64: every seed gives a full-period, well-mixed sequence.
uint64_t NextBits() {
  uint64_t z = (State += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

void RandomizeFromClock() {
  int h = 0, m = 0, s = 0, c = 0;
  GetTimeOfDay(h, m, s, c);
  RandomSeed(static_cast<uint32_t>(((h * 60 + m) * 60 + s) * 100 + c));
}

void RandomSeed(uint32_t seed) {
  State = seed;
}

int Random(int n) {
  if (n <= 1) return 0;
  // Rejects the top sliver of the 64-bit range that n does not divide, so every value is
  // equally likely.
  const uint64_t range = static_cast<uint64_t>(n);
  const uint64_t limit = UINT64_MAX - UINT64_MAX % range;
  uint64_t v;
  do v = NextBits();
  while (v >= limit);
  return static_cast<int>(v % range);
}
