/*
 * Folds a base seed, a stream and a task set's place into one 32-bit seed by chained 64-bit
 * mixing.
 */
#include "sweep/seed_derivation.h"

#include <initializer_list>

namespace smsweep {

namespace {

std::uint64_t mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

std::uint32_t deriveSeed(std::uint32_t base, SeedStream stream, const TaskSetPlace& place) {
  std::uint64_t h = mix(base);
  // Each round mixes the h of the round before, so reordering this list changes the derived seeds.
  for (const std::uint64_t v : {static_cast<std::uint32_t>(stream), place.utilizationIndex,
                                place.cores, place.periodPairIndex, place.taskSetIndex}) {
    h = mix(h ^ (v + 0x9E3779B97F4A7C15ull));
  }
  return static_cast<std::uint32_t>(h);
}

}  // namespace smsweep
