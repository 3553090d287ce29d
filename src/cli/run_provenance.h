#ifndef SMSWEEP_CLI_RUN_PROVENANCE_H_
#define SMSWEEP_CLI_RUN_PROVENANCE_H_

#include <cstdint>

#include "cli/program_options.h"
#include "output/provenance.h"

namespace smsweep {

// The record a run of -s or -a starts with (startRunRecord), then "seed",
// "engine", "horizon" (the -horizon value in ms, or "hyperperiod") and
// "threads".
RunRecord startSweepRecord(const ProgramOptions& options, std::uint32_t seed, unsigned threads);

// "status=complete", or "status=interrupted by SIGINT" when `signal` is not 0.
void addStatus(Provenance& provenance, int signal);

}  // namespace smsweep

#endif  // SMSWEEP_CLI_RUN_PROVENANCE_H_
