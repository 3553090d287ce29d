/*
 * Builds the analysis CSV as strings, one for the header and one per task set, and leaves writing
 * them to the caller. Columns line up by position alone, so both functions must be given the same
 * tests in the same order.
 */
#include "sweep/analysis_rows.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace smsweep {

std::string analysisHeader(std::span<const AnalysisTest> tests) {
  std::string header = "TS,n,u,Tmin,Tmax,M,usum,umax";
  for (const AnalysisTest test : tests) header.append(",").append(analysisTestName(test));
  if (std::find(tests.begin(), tests.end(), AnalysisTest::Rta) != tests.end()) {
    header += ",rtaRatio";
  }
  return header + "\n";
}

std::string formatAnalysisRow(const SweepLabels& labels, const TaskSet& taskSet,
                              std::uint32_t cores, std::span<const AnalysisTest> tests) {
  const std::vector<AnalysisTask> tasks = analysisTasks(taskSet);
  const AnalysisVerdicts verdicts = analyse(tasks, cores, tests);
  // A negative label means no target was set: a total of 2.0 on 4 cores then prints u and usum as
  // 2.0, whereas a label of 0.5 prints 0.5 for both.
  const double utilization = labels.utilization < 0 ? taskSet.totalUtilization : labels.utilization;
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, "%d,%zu,%f,%f,%f,%u,%f,%f", labels.taskSet,
                taskSet.tasks.size(), utilization, labels.periodMin, labels.periodMax, cores,
                achievedUtilization(taskSet, labels, cores), largestUtilization(taskSet));
  std::string row = buffer;
  for (const bool accepted : verdicts.accepted) row += accepted ? ",1" : ",0";
  // Same condition as in analysisHeader, so the ratio column appears in both or neither.
  if (std::find(tests.begin(), tests.end(), AnalysisTest::Rta) != tests.end()) {
    // Reusing the buffer is fine here, since row already holds its own copy.
    std::snprintf(buffer, sizeof buffer, ",%f", verdicts.rtaRatio);
    row += buffer;
  }
  return row + "\n";
}

}  // namespace smsweep
