#include "analysis/global_edf.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace smsweep {

namespace {

__extension__ using Wide = __int128;  // every sum and product of the tests, exact

// Distance from a whole number of units below which a value is taken as it.
constexpr double kSnapUnits = 1e-3;  // 10^-9 ms

// `ms` in units: the whole number within kSnapUnits, else rounded up
// (`up`) or down.
std::int64_t toUnits(double ms, bool up, const char* what) {
  if (!std::isfinite(ms)) throw std::invalid_argument(std::string(what) + " is not finite");
  const double units = ms * static_cast<double>(kAnalysisUnitsPerMs);
  if (units > static_cast<double>(kLargestAnalysisTime)) {
    throw std::invalid_argument(std::string(what) + " is too large for the analysis (" +
                                std::to_string(ms) + " ms)");
  }
  const double nearest = std::nearbyint(units);
  if (std::fabs(units - nearest) <= kSnapUnits) return static_cast<std::int64_t>(nearest);
  return static_cast<std::int64_t>(up ? std::ceil(units) : std::floor(units));
}

// floor(a / b) for b > 0, whatever the sign of a.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

// Whether every task lies in the model of the tests: D <= T and C <= D.
bool inModel(std::span<const AnalysisTask> tasks) {
  return std::all_of(tasks.begin(), tasks.end(), [](const AnalysisTask& t) {
    return t.deadline <= t.period && t.cost <= t.deadline;
  });
}

// lhs <= rhs with kRatioTolerance.
bool atMost(long double lhs, long double rhs) {
  return lhs <= rhs + kRatioTolerance * std::max(1.0L, std::fabs(rhs));
}

long double ratio(Wide numerator, Wide denominator) {
  return static_cast<long double>(numerator) / static_cast<long double>(denominator);
}

// BAK's beta_k(i) for k of density C_k / D_k.
// BAK's lambda, a ratio `cost` / `length` of integers: lambda_k = C_k / D_k
// or a utilisation C_i / T_i.
struct BakLambda {
  std::int64_t cost = 0;
  std::int64_t length = 1;
};

// BAK's beta_{k,lambda}(i).
long double bakBeta(const AnalysisTask& i, const AnalysisTask& k, BakLambda lambda) {
  // u_i (1 + (T_i - D_i) / D_k) = C_i (D_k + T_i - D_i) / (T_i D_k)
  long double beta =
      ratio(Wide{i.cost} * (k.deadline + i.period - i.deadline), Wide{i.period} * k.deadline);
  // u_i > lambda, exactly: C_i q > p T_i for lambda = p / q; then
  // (C_i - lambda T_i) / D_k = (C_i q - p T_i) / (q D_k).
  const Wide excess = Wide{i.cost} * lambda.length - Wide{lambda.cost} * i.period;
  if (excess > 0) beta += ratio(excess, Wide{lambda.length} * k.deadline);
  return beta;
}

// Whether BAK's condition holds for task k at `lambda`.
bool bakHoldsAt(std::span<const AnalysisTask> tasks, const AnalysisTask& k, BakLambda lambda,
                std::uint32_t cores) {
  long double sum = 0.0L;
  for (const AnalysisTask& i : tasks) sum += std::min(1.0L, bakBeta(i, k, lambda));
  const long double share = ratio(lambda.cost, lambda.length);
  return atMost(sum, cores * (1.0L - share) + share);
}

// Whether BAK's condition holds for task k at lambda_k or at some
// utilisation u_i >= lambda_k.
bool bakAcceptsTask(std::span<const AnalysisTask> tasks, const AnalysisTask& k,
                    std::uint32_t cores) {
  const BakLambda own{k.cost, k.deadline};
  if (bakHoldsAt(tasks, k, own, cores)) return true;
  for (const AnalysisTask& i : tasks) {
    const bool atLeast = Wide{i.cost} * k.deadline >= Wide{k.cost} * i.period;
    if (atLeast && bakHoldsAt(tasks, k, BakLambda{i.cost, i.period}, cores)) return true;
  }
  return false;
}

// BCL's W_i^k.
std::int64_t bclWorkload(const AnalysisTask& i, const AnalysisTask& k) {
  const std::int64_t jobs = floorDiv(k.deadline - i.deadline, i.period) + 1;
  const std::int64_t carry = std::max<std::int64_t>(0, k.deadline - jobs * i.period);
  return jobs * i.cost + std::min(i.cost, carry);
}

// Whether BCL's condition holds for task k.
bool bclAcceptsTask(std::span<const AnalysisTask> tasks, std::size_t k, std::uint32_t cores) {
  const std::int64_t room = tasks[k].deadline - tasks[k].cost;
  Wide sum = 0;
  bool someWithin = false;  // some i != k with 0 < W_i^k <= room
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    if (i == k) continue;
    const std::int64_t work = bclWorkload(tasks[i], tasks[k]);
    sum += std::min(work, room);
    someWithin = someWithin || (work > 0 && work <= room);
  }
  const Wide bound = Wide{cores} * room;
  return sum < bound || (sum == bound && someWithin);
}

// RTA's W_i(L) for task i with response-time bound `response`, and in
// `ramp` how much further L can grow with W growing as fast (W(L + d) >=
// W(L) + min(d, ramp)): the rest of the carried-in job.
std::int64_t rtaWorkload(const AnalysisTask& i, std::int64_t response, std::int64_t window,
                         std::int64_t& ramp) {
  const std::int64_t reach = window + response - i.cost;
  const std::int64_t jobs = floorDiv(reach, i.period);
  const std::int64_t into = reach - jobs * i.period;  // of the carried-in job's period
  ramp = std::max<std::int64_t>(0, i.cost - into);
  return jobs * i.cost + std::min(i.cost, into);
}

// RTA's J_i^k for task i with slack `slack`.
std::int64_t rtaEdfBound(const AnalysisTask& i, std::int64_t slack, const AnalysisTask& k) {
  const std::int64_t reach = k.deadline - slack;
  if (reach <= 0) return 0;
  const std::int64_t jobs = reach / i.period;
  return jobs * i.cost + std::min(i.cost, reach - jobs * i.period);
}

// A lower bound of one task's term min(I_i, w) of RTA's sum for windows w
// from the current one on: min(cap, w - delay).
struct RtaTerm {
  std::int64_t cap = 0;
  std::int64_t delay = 0;
};

// The least w >= `from` with sum_i min(cap_i, w - delay_i) < M w. The left
// side less M w is concave in w and falls once every term is capped, so
// such a w exists and every larger w qualifies too; found segment by
// segment between the terms' breakpoints cap_i + delay_i, on each of which
// the left side is linear.
std::int64_t leastRoomyWindow(std::vector<RtaTerm> terms, std::int64_t from, std::uint32_t cores) {
  const auto breakpoint = [](const RtaTerm& t) { return t.cap + t.delay; };
  std::sort(terms.begin(), terms.end(),
            [&](const RtaTerm& a, const RtaTerm& b) { return breakpoint(a) < breakpoint(b); });
  Wide capped = 0;  // the sum of the caps of the terms capped at lo
  Wide delays = 0;  // the sum of the delays of the others
  for (const RtaTerm& t : terms) delays += t.delay;
  std::size_t j = 0;  // terms[0 .. j) are capped at lo
  for (std::int64_t lo = from;; lo = breakpoint(terms[j])) {
    for (; j < terms.size() && breakpoint(terms[j]) <= lo; ++j) {
      capped += terms[j].cap;
      delays -= terms[j].delay;
    }
    const Wide base = capped - delays;  // the left side less M w is base + slope w
    const Wide slope = static_cast<Wide>(terms.size() - j) - cores;
    if (base + slope * lo < 0) return lo;
    if (slope < 0) {
      const auto least = static_cast<std::int64_t>(base / -slope + 1);
      if (j == terms.size() || least <= breakpoint(terms[j])) return least;
    }
  }
}

// The least fixed point of RTA's iteration for task k under the bounds
// `responses`, or a value above D_k when it lies past D_k or was not found
// within kMostRtaSteps steps. Each step bounds every I_i from below for
// every R' >= R (they only grow with R, and a carried-in job's work at
// least as fast as R while it lasts) and moves R to the least R' where that
// bound of the sum meets R' = C_k + floor(sum / M): no fixed point lies
// between, so R never passes the least one, and R - C_k + 1 growing by one
// unit no longer takes a step per unit.
std::int64_t rtaTaskBound(std::span<const AnalysisTask> tasks, std::size_t k,
                          const std::vector<std::int64_t>& responses, std::uint32_t cores) {
  const AnalysisTask& task = tasks[k];
  std::vector<std::int64_t> edfBounds(tasks.size());
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    if (i != k) edfBounds[i] = rtaEdfBound(tasks[i], tasks[i].deadline - responses[i], task);
  }
  std::vector<RtaTerm> terms;
  std::int64_t response = task.cost;
  for (std::uint32_t step = 0; step < kMostRtaSteps; ++step) {
    // w = R - C_k + 1: R' = C_k + floor(sum / M) <= R' holds when the sum
    // is below M w.
    const std::int64_t window = response - task.cost + 1;
    terms.clear();
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      if (i == k) continue;
      std::int64_t ramp = 0;
      const std::int64_t work = rtaWorkload(tasks[i], responses[i], response, ramp);
      terms.push_back(
          {std::min(edfBounds[i], work + ramp), std::max<std::int64_t>(0, window - work)});
    }
    const std::int64_t next = task.cost + leastRoomyWindow(terms, window, cores) - 1;
    if (next == response || next > task.deadline) return next;
    response = next;
  }
  return task.deadline + 1;
}

}  // namespace

std::vector<AnalysisTask> analysisTasks(const TaskSet& taskSet) {
  std::vector<AnalysisTask> tasks;
  tasks.reserve(taskSet.tasks.size());
  for (const Task& task : taskSet.tasks) {
    tasks.push_back({toUnits(task.cost, true, "cost"), toUnits(task.period, false, "period"),
                     toUnits(task.deadline, false, "deadline")});
  }
  checkAnalysisInput(tasks, 1);
  return tasks;
}

void checkAnalysisInput(std::span<const AnalysisTask> tasks, std::uint32_t cores) {
  if (cores == 0) throw std::invalid_argument("the analysis needs at least one core");
  for (const AnalysisTask& t : tasks) {
    const auto inRange = [](std::int64_t value, std::int64_t least) {
      return value >= least && value <= kLargestAnalysisTime;
    };
    if (!inRange(t.cost, 0) || !inRange(t.period, 1) || !inRange(t.deadline, 1)) {
      throw std::invalid_argument("task (" + std::to_string(t.cost) + ", " +
                                  std::to_string(t.period) + ", " + std::to_string(t.deadline) +
                                  ") units lies outside the analysis: costs from 0, periods and "
                                  "deadlines from 1, all at most 2^50");
    }
  }
}

bool gfbAccepts(std::span<const AnalysisTask> tasks, std::uint32_t cores) {
  checkAnalysisInput(tasks, cores);
  if (!inModel(tasks)) return false;
  long double total = 0.0L;
  long double largest = 0.0L;
  for (const AnalysisTask& t : tasks) {
    const long double density = ratio(t.cost, t.deadline);
    total += density;
    largest = std::max(largest, density);
  }
  return atMost(total, cores - (cores - 1.0L) * largest);
}

bool bakAccepts(std::span<const AnalysisTask> tasks, std::uint32_t cores) {
  checkAnalysisInput(tasks, cores);
  if (!inModel(tasks)) return false;
  for (const AnalysisTask& k : tasks) {
    if (!bakAcceptsTask(tasks, k, cores)) return false;
  }
  return true;
}

bool bclAccepts(std::span<const AnalysisTask> tasks, std::uint32_t cores) {
  checkAnalysisInput(tasks, cores);
  if (!inModel(tasks)) return false;
  for (std::size_t k = 0; k < tasks.size(); ++k) {
    if (!bclAcceptsTask(tasks, k, cores)) return false;
  }
  return true;
}

RtaResult rtaAnalysis(std::span<const AnalysisTask> tasks, std::uint32_t cores) {
  checkAnalysisInput(tasks, cores);
  RtaResult result;
  if (!inModel(tasks)) {
    for (const AnalysisTask& t : tasks) result.bounds.push_back(t.deadline + 1);
    return result;
  }
  // The bounds the interference is taken from: D_i until proven lower.
  std::vector<std::int64_t> responses(tasks.size());
  for (std::size_t i = 0; i < tasks.size(); ++i) responses[i] = tasks[i].deadline;
  result.bounds = responses;
  bool shrank = true;
  for (std::uint32_t round = 0; shrank && round < kMostRtaRounds; ++round) {
    shrank = false;
    for (std::size_t k = 0; k < tasks.size(); ++k) {
      const std::int64_t bound = rtaTaskBound(tasks, k, responses, cores);
      result.bounds[k] = bound;
      if (bound < responses[k]) {
        responses[k] = bound;
        shrank = true;
      }
    }
  }
  result.accepted = true;
  for (std::size_t k = 0; k < tasks.size(); ++k) {
    result.accepted = result.accepted && result.bounds[k] <= tasks[k].deadline;
  }
  return result;
}

double largestBoundRatio(const RtaResult& result, std::span<const AnalysisTask> tasks) {
  if (!result.accepted) return std::numeric_limits<double>::infinity();
  double largest = 0.0;
  for (std::size_t k = 0; k < tasks.size(); ++k) {
    largest = std::max(
        largest, static_cast<double>(result.bounds[k]) / static_cast<double>(tasks[k].deadline));
  }
  return largest;
}

std::vector<AnalysisTest> parseAnalysisTests(std::string_view list) {
  const bool all = list == "all";
  std::vector<bool> chosen(std::size(kAnalysisTests), all);
  for (bool more = !all; more;) {
    const std::size_t comma = list.find(',');
    const std::string_view name = list.substr(0, comma);
    std::size_t row = 0;
    while (row < chosen.size() && name != kAnalysisTests[row].name) ++row;
    if (row == chosen.size()) {
      throw std::invalid_argument("unknown analysis '" + std::string(name) +
                                  "' (gfb, bak, bcl, rta or all)");
    }
    chosen[row] = true;
    more = comma != std::string_view::npos;
    if (more) list.remove_prefix(comma + 1);
  }
  std::vector<AnalysisTest> tests;
  for (std::size_t row = 0; row < chosen.size(); ++row) {
    if (chosen[row]) tests.push_back(kAnalysisTests[row].test);
  }
  return tests;
}

const char* analysisTestName(AnalysisTest test) {
  for (const AnalysisTestKind& kind : kAnalysisTests) {
    if (kind.test == test) return kind.name;
  }
  return "?";
}

AnalysisVerdicts analyse(std::span<const AnalysisTask> tasks, std::uint32_t cores,
                         std::span<const AnalysisTest> tests) {
  AnalysisVerdicts verdicts;
  for (const AnalysisTest test : tests) {
    switch (test) {
      case AnalysisTest::Gfb:
        verdicts.accepted.push_back(gfbAccepts(tasks, cores));
        break;
      case AnalysisTest::Bak:
        verdicts.accepted.push_back(bakAccepts(tasks, cores));
        break;
      case AnalysisTest::Bcl:
        verdicts.accepted.push_back(bclAccepts(tasks, cores));
        break;
      case AnalysisTest::Rta: {
        const RtaResult result = rtaAnalysis(tasks, cores);
        verdicts.accepted.push_back(result.accepted);
        verdicts.rtaRatio = largestBoundRatio(result, tasks);
        break;
      }
    }
  }
  return verdicts;
}

}  // namespace smsweep
