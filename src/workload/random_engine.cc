/*
 * Turns the 32-bit outputs of one Mersenne Twister into reals and bounded integers. canonical and
 * uniformInt pull their words through nextWord and uniformReal scales canonical, so each draw
 * advances the caller's engine and the order of calls decides the numbers.
 */
#include "workload/random_engine.h"

#include <random>

namespace smsweep {

void seed(RandomEngine& engine, std::uint32_t value) { engine.words.seed(value); }

std::uint32_t randomSeed() {
  std::random_device device;
  return static_cast<std::uint32_t>(device());
}

std::uint32_t nextWord(RandomEngine& engine) { return static_cast<std::uint32_t>(engine.words()); }

double canonical(RandomEngine& engine) {
  // Two statements rather than one expression, because C++ does not fix the order in which
  // operands are evaluated and the first word must be the low half.
  const double low = nextWord(engine);
  const double high = nextWord(engine);
  // high * 2^32 is exact; the sum rounds once to nearest-even; dividing by
  // 2^64 is exact.
  return (low + high * 4294967296.0) / 18446744073709551616.0;
}

double uniformReal(RandomEngine& engine, double lo, double hi) {
  return canonical(engine) * (hi - lo) + lo;
}

std::int32_t uniformInt(RandomEngine& engine, std::int32_t lo, std::int32_t hi) {
  const std::uint32_t low = static_cast<std::uint32_t>(lo);
  const std::uint32_t range = static_cast<std::uint32_t>(hi) - low + 1u;  // modulo 2^32
  std::uint32_t offset;
  if (range == 0u) {
    offset = nextWord(engine);
  } else {
    std::uint64_t product = static_cast<std::uint64_t>(nextWord(engine)) * range;
    if (static_cast<std::uint32_t>(product) < range) {
      // The threshold is below R, so this division is needed only when the low half is below R
      // too. For R = 6 it is 4: low halves 0 to 3 are redrawn.
      const std::uint32_t threshold = (0u - range) % range;  // (2^32 - R) mod R
      while (static_cast<std::uint32_t>(product) < threshold) {
        product = static_cast<std::uint64_t>(nextWord(engine)) * range;
      }
    }
    offset = static_cast<std::uint32_t>(product >> 32);
  }
  // Two's-complement reading of lo + offset modulo 2^32.
  return static_cast<std::int32_t>(low + offset);
}

}  // namespace smsweep
