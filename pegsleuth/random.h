// The game's pseudo-random generator: uniform whole numbers, seeded from the time of day.
#pragma once

#include <cstdint>

// Seeds the generator from the time of day, to the hundredth of a second.
void RandomizeFromClock();
void RandomSeed(uint32_t seed);
// A uniformly distributed whole number 0..n-1 (n >= 1).
int Random(int n);
