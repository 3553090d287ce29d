#ifndef SMSWEEP_WORKLOAD_RANDOM_ENGINE_H_
#define SMSWEEP_WORKLOAD_RANDOM_ENGINE_H_

#include <cstdint>
#include <random>

namespace smsweep {

// A 32-bit Mersenne Twister (MT19937) and the only draws the program makes.
// Every random number comes from these draws, whose arithmetic is fixed so
// that the same words always give the same numbers. An engine is used by one
// thread at a time; it has no lock. A new engine has the seed 5489.
struct RandomEngine {
  std::mt19937 words{5489u};

  RandomEngine() = default;
  RandomEngine(const RandomEngine&) = delete;
  RandomEngine& operator=(const RandomEngine&) = delete;
};

// The published MT19937 initialisation from one word.
void seed(RandomEngine& engine, std::uint32_t value);

// A fresh seed from the system's entropy source (std::random_device), for
// runs without -seed: runs started in the same second get different seeds.
// Throws std::system_error when no entropy source can be used.
std::uint32_t randomSeed();

std::uint32_t nextWord(RandomEngine& engine);

// (w1 + w2 * 2^32) / 2^64 from two words, the first as the low half; the sum
// rounds once, so the result lies in [0, 1] and is 1.0 only when it rounds up.
double canonical(RandomEngine& engine);

// canonical() * (hi - lo) + lo. Two words.
double uniformReal(RandomEngine& engine, double lo, double hi);

// Uniform on [lo, hi] for lo <= hi by multiply-and-shift with rejection of
// the low words below (2^32 - R) mod R, R = hi - lo + 1 modulo 2^32. One word,
// plus one per rejection; R == 0 (the full range) takes one word as it is.
std::int32_t uniformInt(RandomEngine& engine, std::int32_t lo, std::int32_t hi);

}  // namespace smsweep

#endif  // SMSWEEP_WORKLOAD_RANDOM_ENGINE_H_
