#ifndef SMSWEEP_CLI_OPTION_SETTINGS_H_
#define SMSWEEP_CLI_OPTION_SETTINGS_H_

// What the options of a mode set, as the records the experiment takes.

#include <cstdint>

#include "batch/task_count_draw.h"
#include "cli/program_options.h"
#include "sweep/experiment_context.h"
#include "workload/task_set_generator.h"

namespace smsweep {

// The H x Theta ranges, lock probability and core count (-m) of the options.
SweepParameters sweepParameters(const ProgramOptions& options);

// The -generator kind (Capped when absent; the checks refused other names).
GeneratorKind generatorKind(const ProgramOptions& options);

// The -taskCount draw (PerGroup when absent; the checks refused other names).
TaskCountDraw taskCountDraw(const ProgramOptions& options);

// The seed of the run: -seed, else a fresh seed from randomSeed(), drawn
// here and kept as the options' seed, so that everything that reads the
// options afterwards (batchSettings, prepareSweep, generate) sees one seed.
// Called once, after the checks of the options, which ask whether -seed was
// given.
std::uint32_t resolveSeed(ProgramOptions& options);

}  // namespace smsweep

#endif  // SMSWEEP_CLI_OPTION_SETTINGS_H_
