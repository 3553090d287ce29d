#ifndef SMSWEEP_EXPERIMENT_SEED_DERIVATION_H_
#define SMSWEEP_EXPERIMENT_SEED_DERIVATION_H_

#include <cstdint>

// The seed of one engine of a batch, from the batch's base seed and the task
// set's place in it, so that every task set of a batch differs and any of them
// can be regenerated on its own. `stream` is 0 for the task-set generator and
// 1 for the experiment context's lock-request draws.
//
// h = mix(base); then for each of stream, utilisation index, M, period-pair
// index and task-set index v in that order: h = mix(h ^ (v + 0x9E3779B97F4A7C15));
// the seed is the low 32 bits of h. mix is the SplitMix64 finaliser:
// z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9; z = (z ^ (z >> 27)) *
// 0x94D049BB133111EB; z ^ (z >> 31).
std::uint32_t deriveSeed(std::uint32_t base, std::uint32_t stream, std::uint32_t utilizationIndex,
                         std::uint32_t cores, std::uint32_t periodPairIndex,
                         std::uint32_t taskSetIndex);

#endif  // SMSWEEP_EXPERIMENT_SEED_DERIVATION_H_
