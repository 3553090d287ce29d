#ifndef SMSWEEP_CLI_RUN_PLAN_H_
#define SMSWEEP_CLI_RUN_PLAN_H_

// What a batch will do, told before it is run: for -check 1.

#include <string>

#include "cli/program_options.h"

namespace smsweep {

// The plan of the batch of `options` (checked options of -a), lines ending
// in a line feed:
//   "Plan: about 1.2e+09 jobs in 4800 runs, about 6m40s on 3 threads"
//   "Outputs: results about 0.4 MiB (4800 rows), task statistics about ...,
//    500 task-set files of about 0.3 KiB (2.0 MiB on 4 KiB blocks)"
// Runs and rows count what the batch makes (Theta values shorter than a
// section drawn are no run), before any memory limit skips a set; byte
// sizes are upper bounds from rows of the widest values the ranges allow.
// Batches of more than kMostGroupsCutByWork groups are not estimated: one
// line says so.
std::string batchPlan(const ProgramOptions& options);

}  // namespace smsweep

#endif  // SMSWEEP_CLI_RUN_PLAN_H_
