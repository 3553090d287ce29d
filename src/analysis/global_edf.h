#ifndef SMSWEEP_ANALYSIS_GLOBAL_EDF_H_
#define SMSWEEP_ANALYSIS_GLOBAL_EDF_H_

// Sufficient schedulability tests for global EDF on M identical cores, from
// their published statements. They concern the CPU demand of a task set only
// (cost, period, deadline): GPU sections and the blocking of their locks are
// outside them, so they describe the lock-free task set.
//
// Arithmetic. Times are integers of kAnalysisUnitsPerMs per ms (ns): every
// value of a task-set file (six decimals) is a whole number of them, and
// BCL and RTA then compare sums of integers exactly. GFB and BAK compare
// sums of ratios; they are formed in long double (64-bit significand) from
// the exact integers, and a side that exceeds the bound by at most
// kRatioTolerance (relative, absolute below 1) still meets it: far above the
// rounding of long double sums of up to a million terms, far below what one
// unit of cost moves a ratio for periods up to 10^6 ms (10^-12), so a set
// exactly at a bound is accepted and one unit above it is not.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "workload/task_set.h"

namespace smsweep {

inline constexpr std::int64_t kAnalysisUnitsPerMs = 1000000;
// Largest time a test takes, units (about 1.1e9 ms): sums of a test's terms
// are then far inside 128 bits.
inline constexpr std::int64_t kLargestAnalysisTime = std::int64_t{1} << 50;
inline constexpr long double kRatioTolerance = 1e-12L;

// A task as the tests see it: cost, period and deadline in units.
struct AnalysisTask {
  std::int64_t cost = 0;
  std::int64_t period = 0;
  std::int64_t deadline = 0;
};

// The tasks of `taskSet` in units. A value within 10^-9 ms of a whole number
// of units (every value a file holds, and its double) is that number; any
// other cost is rounded up and any other period or deadline down, which can
// only make the tests more pessimistic (the set analysed demands at least
// what the set simulated does). Throws std::invalid_argument for a value
// that is not finite, a negative cost, a period or deadline below one unit,
// or a value above kLargestAnalysisTime.
std::vector<AnalysisTask> analysisTasks(const TaskSet& taskSet);

// Throws std::invalid_argument unless `cores` >= 1 and every task has
// 0 <= cost, 1 <= period, 1 <= deadline, each at most kLargestAnalysisTime.
// Every test below checks this first.
void checkAnalysisInput(std::span<const AnalysisTask> tasks, std::uint32_t cores);

// Every test is sufficient and assumes constrained deadlines: a set with a
// deadline past its period is outside their model and accepted by none, and
// a set with a cost above its deadline can never be met and is accepted by
// none. The empty set is accepted by all.

// GFB: Goossens, Funk and Baruah, "Priority-driven scheduling of periodic
// task systems on multiprocessors", Real-Time Systems 25(2-3), 2003:
// implicit-deadline tasks are EDF-schedulable on M cores when
// U <= M - (M - 1) Umax. Applied to densities C/D, the form Bertogna,
// Cirinei and Lipari (ECRTS 2005) state for constrained deadlines, which is
// the bound itself when D = T.
bool gfbAccepts(std::span<const AnalysisTask> tasks, std::uint32_t cores);

// BAK: Baker, "Multiprocessor EDF and deadline monotonic schedulability
// analysis", RTSS 2003: with lambda_k = C_k / D_k, the set is
// EDF-schedulable when for every task k some lambda in {lambda_k} and the
// utilisations u_i >= lambda_k has
//   sum_i min(1, beta(i)) <= M (1 - lambda) + lambda,
//   beta(i) = u_i (1 + (T_i - D_i) / D_k)                       if u_i <= lambda,
//             u_i (1 + (T_i - D_i) / D_k) + (C_i - lambda T_i) / D_k  otherwise.
// For implicit deadlines, lambda = Umax gives U <= M (1 - Umax) + Umax,
// GFB's bound, which Baker's test generalises.
bool bakAccepts(std::span<const AnalysisTask> tasks, std::uint32_t cores);

// BCL: Bertogna, Cirinei and Lipari, "Improved schedulability analysis of
// EDF on multiprocessor platforms", ECRTS 2005 (and IEEE TPDS 20(4), 2009):
// with the workload of task i in a window D_k that ends at a deadline of k,
//   W_i^k = N C_i + min(C_i, max(0, D_k - N T_i)),  N = floor((D_k - D_i) / T_i) + 1,
// the set is EDF-schedulable when for every task k
//   sum_{i != k} min(W_i^k, D_k - C_k) < M (D_k - C_k),
// or the sum equals M (D_k - C_k) and some i != k has 0 < W_i^k <= D_k - C_k
// (the statement multiplied through by D_k).
bool bclAccepts(std::span<const AnalysisTask> tasks, std::uint32_t cores);

// RTA: Bertogna and Cirinei, "Response-time analysis for globally scheduled
// symmetric multiprocessor platforms", RTSS 2007, for global EDF. Starting
// from R_i = D_i (no slack), each round bounds every task's response time
// by the least fixed point, from R = C_k, of
//   R = C_k + floor((1/M) sum_{i != k} min(I_i(R), R - C_k + 1)),
//   I_i(R) = min(W_i(R), J_i^k),
//   W_i(L) = N C_i + min(C_i, L + R_i - C_i - N T_i),  N = floor((L + R_i - C_i) / T_i),
//   J_i^k  = N C_i + min(C_i, D_k - S_i - N T_i),       N = floor((D_k - S_i) / T_i),
// (W: the work of i in any window L, its jobs ending within R_i of release;
// J: the EDF bound of jobs of i with deadlines no later than k's, each done
// S_i = D_i - R_i before its deadline; 0 when D_k <= S_i). A bound past D_k
// leaves R_k = D_k. Rounds repeat while a bound shrinks; the set is
// accepted when every task's bound is within its deadline. The "+ 1" is one
// unit: the discrete-time statement, exact for values on the unit grid.
// A fixed-point search that takes more than kMostRtaSteps steps gives no
// bound for its task in that round, and rounds end after kMostRtaRounds
// with the bounds of the last (both safe: a bound found is always valid).
inline constexpr std::uint32_t kMostRtaSteps = 10000;
inline constexpr std::uint32_t kMostRtaRounds = 1000;

struct RtaResult {
  bool accepted = false;
  // Per task in order: the response-time bound, units, when at most its
  // deadline; otherwise a value above the deadline (no bound found).
  std::vector<std::int64_t> bounds;
};

RtaResult rtaAnalysis(std::span<const AnalysisTask> tasks, std::uint32_t cores);

// The largest bound over its deadline of `result` (0 for no tasks), or
// infinity when the set is not accepted.
double largestBoundRatio(const RtaResult& result, std::span<const AnalysisTask> tasks);

// The tests as options and columns name them, one row per test.
enum class AnalysisTest : std::uint8_t { Gfb, Bak, Bcl, Rta };

struct AnalysisTestKind {
  AnalysisTest test;
  const char* name;  // in -analysis and as the column
};

inline constexpr AnalysisTestKind kAnalysisTests[] = {
    {AnalysisTest::Gfb, "gfb"},
    {AnalysisTest::Bak, "bak"},
    {AnalysisTest::Bcl, "bcl"},
    {AnalysisTest::Rta, "rta"},
};

// The tests of a comma-separated list of names, or "all", in kAnalysisTests
// order whatever the list's order; a name given twice counts once. Throws
// std::invalid_argument naming an unknown or empty entry.
std::vector<AnalysisTest> parseAnalysisTests(std::string_view list);

const char* analysisTestName(AnalysisTest test);

// The verdicts of `tests` on one set, in their order, and the RTA ratio
// (largestBoundRatio) when RTA is among them, else 0.
struct AnalysisVerdicts {
  std::vector<bool> accepted;
  double rtaRatio = 0.0;
};

AnalysisVerdicts analyse(std::span<const AnalysisTask> tasks, std::uint32_t cores,
                         std::span<const AnalysisTest> tests);

}  // namespace smsweep

#endif  // SMSWEEP_ANALYSIS_GLOBAL_EDF_H_
