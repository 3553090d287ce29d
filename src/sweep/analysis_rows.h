#ifndef SMSWEEP_SWEEP_ANALYSIS_ROWS_H_
#define SMSWEEP_SWEEP_ANALYSIS_ROWS_H_

#include <cstdint>
#include <span>
#include <string>

#include "analysis/global_edf.h"
#include "sweep/configuration_sweep.h"
#include "workload/task_set.h"

namespace smsweep {

// The analysis CSV of -analysisFile: one line per task set, its place as the
// results rows print it, "TS,n,u,Tmin,Tmax,M" ("%d,%u,%f,%f,%f,%u"), then
// "usum,umax" ("%f,%f", as the -jobs 1 columns), then per test of the list,
// in kAnalysisTests order, a column named as the test holding 1 when the
// test accepts the set and 0 otherwise, and with rta last "rtaRatio": the
// largest response-time bound over deadline of the set's tasks ("%f"), "inf"
// when RTA does not accept it. The tests see the cost, period and deadline
// of every task only (lock requests are outside them).

// The header line, line feed included.
std::string analysisHeader(std::span<const AnalysisTest> tests);

// The line of `taskSet` on `cores` cores with the place of `labels`, line
// feed included. Throws std::invalid_argument for a task set outside the
// analysis (analysisTasks).
std::string formatAnalysisRow(const SweepLabels& labels, const TaskSet& taskSet,
                              std::uint32_t cores, std::span<const AnalysisTest> tests);

}  // namespace smsweep

#endif  // SMSWEEP_SWEEP_ANALYSIS_ROWS_H_
