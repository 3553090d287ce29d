#ifndef SMSWEEP_SWEEP_SEED_DERIVATION_H_
#define SMSWEEP_SWEEP_SEED_DERIVATION_H_

#include <cstdint>

namespace smsweep {

// A task set's place in a batch: what its seeds derive from, so that every
// task set of a batch differs and any of them can be regenerated on its own,
// on any machine.
struct TaskSetPlace {
  std::uint32_t utilizationIndex = 0;  // 0 at utilMax, counting down the values
  std::uint32_t cores = 0;             // M itself, not its index
  std::uint32_t periodPairIndex = 0;   // position in -tminset / -tmaxset
  std::uint32_t taskSetIndex = 0;      // the TS column
};

// Which engine of a task set a seed is for.
enum class SeedStream : std::uint32_t {
  Generator = 0,     // the task-set generator
  LockRequests = 1,  // the experiment context's lock-request draws
};

// h = mix(base); then for each of stream, utilisation index, M, period-pair
// index and task-set index v in that order: h = mix(h ^ (v + 0x9E3779B97F4A7C15));
// the seed is the low 32 bits of h. mix is the SplitMix64 finaliser:
// z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9; z = (z ^ (z >> 27)) *
// 0x94D049BB133111EB; z ^ (z >> 31).
std::uint32_t deriveSeed(std::uint32_t base, SeedStream stream, const TaskSetPlace& place);

}  // namespace smsweep

#endif  // SMSWEEP_SWEEP_SEED_DERIVATION_H_
