#ifndef SMSWEEP_WORKLOAD_TASK_SET_GENERATOR_H_
#define SMSWEEP_WORKLOAD_TASK_SET_GENERATOR_H_

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "workload/random_engine.h"
#include "workload/task_set.h"

namespace smsweep {

// How the task utilisations of a set are drawn; their sum is meant to be
// cores * targetUtilization.
enum class GeneratorKind {
  // UUniFast, each utilisation then capped at 1 without a redraw, so that a
  // set can fall short of its total.
  Capped,
  // UUniFast-Discard: the whole vector redrawn while an element exceeds 1.
  Discard,
  // Stafford's randfixedsum: uniform over the vectors in [0, 1]^n with the
  // total as their sum (rand_fixed_sum.h).
  RandFixedSum,
};

struct GeneratorKindRow {
  GeneratorKind kind;
  std::string_view name;  // the value of -generator
};

inline constexpr GeneratorKindRow kGeneratorKinds[] = {
    {GeneratorKind::Capped, "capped"},
    {GeneratorKind::Discard, "discard"},
    {GeneratorKind::RandFixedSum, "randfixedsum"},
};

// The kind named `name` exactly; nothing for any other text.
std::optional<GeneratorKind> generatorKindNamed(std::string_view name);
std::string_view generatorKindName(GeneratorKind kind);

// Parameters of one random task set for a component of `cores` cores:
// utilisations drawn by `kind` for the total cores * targetUtilization,
// whole-number periods drawn log-uniformly from [periodMin, periodMax] and
// rounded down to a multiple of periodGranularity (never below it),
// deadline = period.
struct TaskSetGenerator {
  std::uint32_t cores = 0;
  double periodMin = 0.0;  // ms
  double periodMax = 0.0;  // ms
  std::uint32_t taskCount = 0;
  double targetUtilization = 0.0;
  GeneratorKind kind = GeneratorKind::Capped;
  std::uint32_t periodGranularity = 1;  // ms; 1 leaves the drawn periods as they are
};

// What generateTaskSet throws when `kind` cannot give the set: its message
// names the task count and the total.
struct GenerationRefused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Redraws UUniFast-Discard makes after its first draw before it refuses.
inline constexpr std::uint32_t kDiscardRedraws = 10000;

// UUniFast: n - 1 canonical draws r[1..n-1]; S[n] = u, S[0] = 0,
// S[i] = r[i]^(1/i) * S[i+1] for i = n-1 down to 1; share[i] = S[i+1] - S[i].
std::vector<double> drawUtilizations(RandomEngine& engine, std::uint32_t n, double u);

// The utilisation of every task, in task order, before the cap at 1:
// cores * share for the UUniFast shares of targetUtilization (Capped, and
// Discard for every draw until one has no element above 1), or randFixedSum
// of cores * targetUtilization. Capped takes 2(n - 1) words, Discard that for
// each draw, RandFixedSum what randFixedSum takes. Throws GenerationRefused
// when no vector of elements at most 1 has the total (Discard,
// RandFixedSum), or Discard's redraws run out.
std::vector<double> drawTaskUtilizations(const TaskSetGenerator& generator, RandomEngine& engine);

// Draws the utilisations, then one period per task in order; a task's cost is
// its utilisation * period, capped at its period. The periods take 2n words.
// Throws what drawTaskUtilizations throws.
TaskSet generateTaskSet(const TaskSetGenerator& generator, RandomEngine& engine);

// Bytes generateTaskSet holds at once for `taskCount` tasks drawn by `kind`:
// the draws and sums of the shares, the shares and the tasks, or
// randFixedSum's table.
double generationBytes(std::uint64_t taskCount, GeneratorKind kind);

}  // namespace smsweep

#endif  // SMSWEEP_WORKLOAD_TASK_SET_GENERATOR_H_
