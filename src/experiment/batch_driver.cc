/*
 * Runs a batch over a grid of utilisations, core counts, period pairs and task set indices. The
 * calling thread generates the task sets group by group and starts one sweep task for each set
 * that has a horizon. Sweeps only append to their own row strings; the calling thread writes these
 * to the results file, oldest group first, so the output order does not depend on which sweep ends
 * first. A bounded queue of groups limits how far generation runs ahead of writing.
 */
#include "experiment/batch_driver.h"

#include <tbb/task_group.h>

#include <cstdio>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>

#include "experiment/seed_derivation.h"
#include "workload/task_set_generator.h"

// Lists the values from utilMax downwards: 1.0 to 0.5 in steps of 0.25 gives 1.0, 0.75, 0.5. A
// zero step is accepted only for a single value, and a range that makes no sense gives an empty
// list.
std::vector<double> utilizationValues(double utilMin, double utilMax, double utilStep) {
  std::vector<double> values;
  // Written as a negation so that a NaN bound also ends here.
  if (!(utilMax >= utilMin)) return values;
  if (utilStep == 0) {
    if (utilMax == utilMin) values.push_back(utilMax);
    return values;
  }
  if (!(utilStep > 0)) return values;
  // Rounding can put the final step slightly below utilMin; this small tolerance keeps that value
  // from being lost.
  const double last = utilMin - 1e-9 * utilStep;
  // Checked before the loop, so a tiny step cannot fill memory first.
  if ((utilMax - last) / utilStep >= kMostRangeValues) {
    char message[256];
    std::snprintf(message, sizeof message,
                  "utilisation from %g down to %g in steps of %g gives more than %.0f values",
                  utilMax, utilMin, utilStep, kMostRangeValues);
    throw std::invalid_argument(message);
  }
  for (std::uint64_t i = 0;; ++i) {
    // Computed from the index rather than by repeated subtraction, so rounding errors do not add
    // up.
    const double u = utilMax - static_cast<double>(i) * utilStep;
    if (!(u >= last)) break;
    // A value within the tolerance below utilMin stands for utilMin.
    values.push_back(u < utilMin ? utilMin : u);
  }
  return values;
}

// Never returns fewer than two tasks per core: with 4 cores and numTasks 6 the result is 8,
// whatever was drawn.
std::uint32_t drawTaskCount(RandomEngine& batchEngine, std::uint32_t cores,
                            std::uint32_t numTasks) {
  const std::uint32_t least = 2 * cores;
  const auto drawn = static_cast<std::uint32_t>(uniformInt(
      batchEngine, static_cast<std::int32_t>(least), static_cast<std::int32_t>(numTasks)));
  if (numTasks < least || drawn < least) return least;
  return drawn;
}

namespace {

std::uint64_t coreCountValues(const BatchSettings& s) {
  if (s.coresStep == 0 || s.coresMin > s.coresMax) return 0;
  // Cores 2 to 9 in steps of 3 give 7 / 3 + 1 = 3 values: 2, 5 and 8.
  return (std::uint64_t{s.coresMax} - s.coresMin) / s.coresStep + 1;
}

std::uint64_t groupsPerCombination(const BatchSettings& s) {
  // Rounds up to whole groups, in 64 bits so that the addition cannot wrap.
  return (std::uint64_t{s.taskSetCount} + kGroupSize - 1) / kGroupSize;
}

// One group of task sets whose sweeps may still run. Slots of skipped task
// sets hold no context and no rows.
struct GroupInFlight {
  // Running sweeps point into both vectors, so neither may be resized once the first sweep has
  // started.
  std::vector<std::unique_ptr<ExperimentContext>> contexts;
  std::vector<std::string> rows;  // formatted rows per task set of the group
  tbb::task_group sweeps;
};

}  // namespace

// Counts whole groups, as runBatch generates them, so the total can exceed the requested
// taskSetCount. Skipped sets are included, since they advance the progress too.
std::uint64_t batchTaskSets(const BatchSettings& s) {
  return utilizationValues(s.utilMin, s.utilMax, s.utilStep).size() * coreCountValues(s) *
         s.periodMinSet.size() * groupsPerCombination(s) * kGroupSize;
}

// Needs a results file in `environment` and a periodMaxSet at least as long as periodMinSet, as
// the two are read in pairs. An error in a sweep or in writing ends the batch with an exception,
// after the queued groups have stopped.
void runBatch(const BatchSettings& settings, const BatchEnvironment& environment) {
  Console& console = environment.console ? *environment.console : standardConsole();
  ResultsFile& results = *environment.results;
  RandomEngine batchEngine;  // seed 5489, for the task counts only

  SweepEnvironment sweepEnvironment;
  sweepEnvironment.console = &console;
  sweepEnvironment.runsAtOnce = environment.threads;
  sweepEnvironment.poolShared = true;
  // Shared by the sweeps through a pointer, so it is declared before inFlight and outlives the
  // groups.
  RunWorkspaces workspaces;
  sweepEnvironment.workspaces = &workspaces;

  // Groups in flight. A sweep runs its H values one after another, each
  // ending with its slowest run, so a few sweeps cannot keep the pool busy:
  // with 15 threads, one group at a time used 40% of the CPU time, two
  // threads' worth of groups over 90%. A waiting group holds only its task
  // sets and rows; rows still leave in group order.
  const std::size_t window = std::max<std::size_t>(4, 2 * std::size_t{environment.threads});
  std::deque<std::unique_ptr<GroupInFlight>> inFlight;
  std::uint32_t skipped = 0;

  const auto finishOldest = [&] {
    GroupInFlight& group = *inFlight.front();
    // Waits for this group even if later ones are done, which keeps the row order. An exception
    // thrown in a sweep comes out here.
    group.sweeps.wait();
    for (const std::string& rows : group.rows) {
      if (!rows.empty() && !writeResultText(results, rows)) {
        throw std::runtime_error("cannot write to the results file");
      }
    }
    if (!flushResultsFile(results)) throw std::runtime_error("cannot write to the results file");
    // Removed only after its rows are written; if a step above throws, the group is still queued
    // for the handler to wait on.
    inFlight.pop_front();
  };

  try {
    const std::vector<double> utilizations =
        utilizationValues(settings.utilMin, settings.utilMax, settings.utilStep);
    for (std::uint32_t ui = 0; ui < utilizations.size(); ++ui) {
      const double u = utilizations[ui];
      // The 64-bit counter cannot wrap when the step passes a coresMax near the 32-bit limit, and
      // a zero step skips the loop instead of repeating forever.
      for (std::uint64_t m64 = settings.coresMin;
           settings.coresStep > 0 && m64 <= settings.coresMax; m64 += settings.coresStep) {
        const auto cores = static_cast<std::uint32_t>(m64);
        // Drawn once per utilisation and core count and shared by the period pairs and sets below.
        // The draws come from one sequence, so changing the loop order changes the task counts.
        const std::uint32_t taskCount = drawTaskCount(batchEngine, cores, settings.numTasks);
        for (std::uint32_t pair = 0; pair < settings.periodMinSet.size(); ++pair) {
          const double periodMin = settings.periodMinSet[pair];
          const double periodMax = settings.periodMaxSet[pair];
          for (std::uint64_t start = 0; start < settings.taskSetCount; start += kGroupSize) {
            consolePrint(console, "Start: %d/%d %f %d %f %f\n", static_cast<int>(start),
                         static_cast<int>(settings.taskSetCount), u, static_cast<int>(cores),
                         periodMin, periodMax);
            auto group = std::make_unique<GroupInFlight>();
            group->contexts.resize(kGroupSize);
            group->rows.resize(kGroupSize);
            for (std::uint32_t k = 0; k < kGroupSize; ++k) {
              const auto index = static_cast<std::uint32_t>(start + k);
              RandomEngine generatorEngine;
              // The seed comes from the set's position in the grid, not from earlier draws. The
              // second argument is 0 here and 1 for the experiment context, which keeps the two
              // seed derivations apart.
              seed(generatorEngine, deriveSeed(settings.baseSeed, 0, ui, cores, pair, index));
              const TaskSetGenerator generator{cores, periodMin, periodMax, taskCount, u};
              const TaskSet taskSet = generateTaskSet(generator, generatorEngine);
              const std::optional<double> horizon = runHorizon(taskSet, settings.horizon);
              if (!horizon) {
                consolePrint(console,
                             "Skipping task set %d (u %f, M %u, Tmin %f, Tmax %f): hyperperiod "
                             "too large, bound it with -horizon\n",
                             static_cast<int>(index), u, cores, periodMin, periodMax);
                ++skipped;
                if (environment.progress) addProgress(*environment.progress);
                continue;
              }
              SweepParameters parameters = settings.sweep;
              parameters.cores = cores;
              group->contexts[k] = makeExperimentContext(
                  taskSet, parameters, deriveSeed(settings.baseSeed, 1, ui, cores, pair, index));
              // The group stays at the same heap address when its unique_ptr moves into the queue,
              // so these pointers remain valid.
              ExperimentContext* context = group->contexts[k].get();
              std::string* rows = &group->rows[k];
              const SweepLabels labels{static_cast<std::int32_t>(index), u, periodMin, periodMax};
              group->sweeps.run(
                  [context, rows, labels, h = *horizon, &sweepEnvironment, &environment] {
                    runSweep(*context, labels, h, sweepEnvironment,
                             [rows](const ResultRow& row) { rows->append(formatResultRow(row)); });
                    if (environment.progress) addProgress(*environment.progress);
                  });
            }
            inFlight.push_back(std::move(group));
            while (inFlight.size() > window) finishOldest();
          }
        }
      }
    }
    while (!inFlight.empty()) finishOldest();
  } catch (...) {
    // All groups are cancelled before any wait, so later ones do not go on starting sweeps
    // meanwhile. Cancelling does not stop a sweep already running, and those use this function's
    // locals, so each group must be waited for before leaving.
    for (auto& group : inFlight) group->sweeps.cancel();
    for (auto& group : inFlight) {
      try {
        group->sweeps.wait();
      } catch (...) {
        // The first error is the one reported.
      }
    }
    throw;
  }
  if (skipped > 0) consolePrint(console, "Skipped %u task sets\n", skipped);
  consolePrint(console, "Done with simulations.\n");
}
