/*
 * Keeps the command-line options in one constant array and answers questions about it. A row ties
 * the spelling of an option to a pointer to a member of ProgramOptions, so code that has found a
 * row can reach the field without a branch per option. The meaning array serves two ends: an entry
 * is the help line in that mode, and an empty entry says that the mode lacks the option. The small
 * constexpr builders fill that array, and isGiven compares a field with the same field of a
 * default-constructed ProgramOptions, by a rule chosen from the field's type.
 */
#include "cli/option_table.h"

#include <type_traits>

namespace smsweep {

namespace {

using G = OptionGroup;
using P = ProgramOptions;

// The meaning of an option in the modes -s and -a, which share it.
constexpr std::array<std::string_view, kModeCount> sweeps(std::string_view meaning) {
  // The places follow the order of Mode: Generate 0, Simulate 1, Batch 2, Merge 3. A change of
  // that order in the enum would move these texts to other modes without a compile error.
  return {"", meaning, meaning, ""};
}

// The meaning of an option that belongs to a single mode.
constexpr std::array<std::string_view, kModeCount> only(Mode mode, std::string_view meaning) {
  // The braces start all the entries as empty views, so the modes not set below read as "no option
  // here". For -u, entry 0 gets the text and entries 1 to 3 stay empty.
  std::array<std::string_view, kModeCount> meanings{};
  meanings[static_cast<std::size_t>(mode)] = meaning;
  return meanings;
}

// The meaning of an option shared by the modes that draw task sets, -t and -a.
constexpr std::array<std::string_view, kModeCount> generateAndBatch(std::string_view meaning) {
  return {meaning, "", meaning, ""};
}

// A meaning of its own in each mode, "" where it is no option.
constexpr std::array<std::string_view, kModeCount> perMode(std::string_view generate,
                                                           std::string_view simulate,
                                                           std::string_view batch,
                                                           std::string_view merge) {
  // The arguments have to come in the order of Mode, since all four have the same type and a
  // swapped pair would still compile.
  return {generate, simulate, batch, merge};
}

// The meaning of an option that all four modes take with the same wording, as -check does.
constexpr std::array<std::string_view, kModeCount> everyMode(std::string_view meaning) {
  return {meaning, meaning, meaning, meaning};
}

// In the order an argument is compared against them (the first of equally
// near options is the hint).
constexpr OptionRow kOptionRows[] = {
    {"-o", &P::outputPath, G::Outputs, "FILE", "", kRequired,
     perMode("the task-set file written (cost, period, deadline)",
             "the results file, one row per run", "the results file, one row per task set and run",
             "the results file of the whole batch, as one run of -a writes it")},
    {"-m", &P::cores, G::Model, "COUNT", "cores", kRequired,
     perMode("cores the set is drawn for: its total utilisation is m x u", "cores of the component",
             "", ""),
     "cores"},
    {"-tmin", &P::periodMin, G::Model, "MS", "ms", kRequired,
     only(Mode::Generate, "smallest period drawn, at least 1"), "periodMin"},
    {"-tmax", &P::periodMax, G::Model, "MS", "ms", kRequired,
     only(Mode::Generate, "largest period drawn, above -tmin"), "periodMax"},
    {"-n", &P::numTasks, G::Model, "COUNT", "tasks", kRequired,
     perMode("tasks in the set", "",
             "most tasks of a set: each (u, M) draws its count from [2M, n] once", ""),
     "tasks"},
    {"-u", &P::targetUtilization, G::Model, "FRACTION", "", kRequired,
     only(Mode::Generate, "target utilisation per core, in (0, 1]"), "util utilization"},
    {"-i", &P::inputPath, G::Model, "FILE", "", kRequired,
     only(Mode::Simulate, "the task set swept (a file of -t)"), "input"},
    {"-Hmin", &P::hMin, G::Ranges, "COUNT", "SMs", kRequired, sweeps("fewest SMs of the sweep"),
     "smsMin"},
    {"-Hmax", &P::hMax, G::Ranges, "COUNT", "SMs", kRequired, sweeps("most SMs of the sweep"),
     "smsMax"},
    {"-Hstep", &P::hStep, G::Ranges, "COUNT", "SMs", kRequired, sweeps("step of H"), "smsStep"},
    {"-Tmin", &P::thetaMin, G::Ranges, "MS", "ms", kRequired,
     sweeps("shortest Theta, the SMs' time slice, read as typed"), "theta thetaMin"},
    {"-Tmax", &P::thetaMax, G::Ranges, "MS", "ms", kRequired,
     sweeps("longest Theta, at least -Tmin"), "theta thetaMax"},
    {"-Tstep", &P::thetaStep, G::Ranges, "MS", "ms", kRequired,
     sweeps("step of Theta, read as typed"), "thetaStep"},
    {"-p", &P::lockProbability, G::Model, "PROB", "", kRequired,
     sweeps("probability that a task issues lock requests, in (0, 1]"),
     "prob probability lockProbability"},
    {"-tminset", &P::periodMinSet, G::Ranges, "MS...", "ms", kRequired,
     only(Mode::Batch, "smallest period of each period pair, at least 1"), "periodMinSet"},
    {"-tmaxset", &P::periodMaxSet, G::Ranges, "MS...", "ms", kRequired,
     only(Mode::Batch, "largest period of each pair, above its -tminset"), "periodMaxSet"},
    {"-utilMin", &P::utilMin, G::Ranges, "FRACTION", "", kRequired,
     only(Mode::Batch, "lowest utilisation per core (the last swept)")},
    {"-utilMax", &P::utilMax, G::Ranges, "FRACTION", "", kRequired,
     only(Mode::Batch, "highest utilisation per core (the first swept)")},
    {"-utilStep", &P::utilStep, G::Ranges, "FRACTION", "", kRequired,
     only(Mode::Batch, "step of u, read as typed; 0 with -utilMin equal to -utilMax")},
    {"-Mmin", &P::coresMin, G::Ranges, "COUNT", "cores", kRequired,
     only(Mode::Batch, "fewest cores M of the batch"), "coresMin"},
    {"-Mmax", &P::coresMax, G::Ranges, "COUNT", "cores", kRequired,
     only(Mode::Batch, "most cores M of the batch"), "coresMax"},
    {"-Mstep", &P::coresStep, G::Ranges, "COUNT", "cores", kRequired,
     only(Mode::Batch, "step of M"), "coresStep"},
    {"-taskSets", &P::taskSetCount, G::Ranges, "COUNT", "task sets", kRequired,
     only(Mode::Batch, "task sets per (u, M, pair), run in groups of five"), "sets"},
    {"-seed", &P::seed, G::Run, "SEED", "", "a fresh random seed, printed",
     perMode("seed of the draw; the same seed writes the same file",
             "seed of the lock requests drawn", "seed of the whole batch, the same for every shard",
             "")},
    {"-threads", &P::threads, G::Run, "COUNT", "threads", "the CPUs this process may use",
     sweeps("worker threads; the rows do not depend on them")},
    {"-horizon", &P::horizon, G::Run, "MS", "ms", "the hyperperiod",
     sweeps("simulated time of every run, at most its hyperperiod")},
    {"-jobs", &P::jobs, G::Outputs, "0|1", "", "0",
     sweeps("1: every row ends in the columns jobs, unfinished, umax and usum")},
    {"-trace", &P::tracePath, G::Outputs, "FILE", "", "none",
     only(Mode::Simulate, "Trace Event JSON of both runs of one H and Theta")},
    {"-traceH", &P::traceH, G::Outputs, "COUNT", "SMs", "the one H of the sweep",
     only(Mode::Simulate, "the H of the runs -trace records, one of the sweep's")},
    {"-traceTheta", &P::traceTheta, G::Outputs, "MS", "ms", "the one Theta of the sweep",
     only(Mode::Simulate, "the Theta of the runs -trace records, one of the sweep's")},
    {"-traceLimit", &P::traceLimit, G::Outputs, "MIB", "MiB", "1024",
     only(Mode::Simulate, "largest trace -trace may write, as estimated before the run")},
    {"-largeOutputs", &P::largeOutputs, G::Outputs, "0|1", "", "0",
     sweeps("1: run work whose outputs would pass 1 GiB or 100000 files (-check 1 tells them)")},
    {"-check", &P::check, G::Run, "0|1", "", "0",
     everyMode("1: check the options, run nothing (status 0 or 2)")},
    {"-force", &P::force, G::Run, "0|1", "", "0",
     only(Mode::Batch, "with -shard, 1: replace a finished shard at -o"), "", "-shard"},
    {"-resume", &P::resume, G::Run, "0|1", "", "0",
     sweeps("1: run only what an interrupted run left, from the record -o.resume beside -o")},
    {"-engine", &P::engine, G::Run, "NAME", "", "exact",
     sweeps("exact or streaming: how runs advance time and order ties"), "", "", &P::unknownEngine},
    {"-shard", &P::shard, G::Run, "K/N", "", "the whole batch",
     only(Mode::Batch, "run part K of N of the batch, 0 <= K < N (needs -seed)")},
    {"-shardFiles", &P::shardFiles, G::Run, "FILE...", "", kRequired,
     only(Mode::Merge, "the results files of every shard, in any order")},
    {"-generator", &P::generator, G::Model, "NAME", "", "capped",
     generateAndBatch("capped, discard or randfixedsum: how utilisations are drawn")},
    {"-periodGranularity", &P::periodGranularity, G::Model, "MS", "ms", "1",
     perMode("round periods down to a multiple of this, never below it, at most -tmax", "",
             "round periods down to a multiple of this, never below it, at most each -tmaxset", ""),
     "granularity"},
    {"-taskStats", &P::taskStatsPath, G::Outputs, "FILE", "", "none",
     sweeps("one csv row per run and task: jobs, misses, response, blocking")},
    {"-analysis", &P::analysis, G::Outputs, "LIST", "", "none",
     sweeps("global-EDF schedulability tests of each task set: gfb,bak,bcl,rta or all")},
    {"-analysisFile", &P::analysisPath, G::Outputs, "FILE", "", "none",
     sweeps("with -analysis: the csv of its tests, one row per task set")},
    {"-jobOrder", &P::jobOrder, G::Model, "NAME", "", "independent",
     sweeps("independent or sequential: whether a job waits for the task's previous one")},
    {"-taskCount", &P::taskCount, G::Model, "NAME", "", "perGroup",
     only(Mode::Batch,
          "perGroup or perSet: one task count per (u, M), or one drawn by each set from [2M, n]")},
    {"-requestDraw", &P::requestDraw, G::Model, "NAME", "", "perH",
     sweeps("perH or common: lock requests drawn anew at every H, or once and reused at every H")},
    {"-taskSetDir", &P::taskSetDir, G::Outputs, "DIR", "", "none",
     only(Mode::Batch,
          "write every task set generated there, one file per set named by its place")},
    {"-place", &P::place, G::Model, "u,M,pair,index", "", "none",
     only(Mode::Generate,
          "the batch's set at that place: give the -a options and -seed for -m, -tmin, -tmax, -u"),
     "", "", nullptr, "u,M,pair,index, as 0.5,4,0,7"},
};

// Whether a field holds a value other than its default.
template <class T>
bool differs(const std::optional<T>& field, const std::optional<T>&) {
  // Presence alone decides, not the value: -seed 0 counts as given. For the same reason -seed
  // counts as given once resolveSeed has stored a drawn seed, so questions about what the user
  // typed have to be asked before that.
  return field.has_value();
}

// A list has no separate mark for absence, so an empty one stands for an option that was not
// given.
template <class T>
bool differs(const std::vector<T>& field, const std::vector<T>&) {
  return !field.empty();
}

// A plain count cannot record that it was typed: a value equal to the default of its field is
// indistinguishable from an absent option.
bool differs(std::uint32_t field, std::uint32_t fallback) { return field != fallback; }

// NaN equals nothing, itself included, so a field holding NaN counts as given even where the
// default is NaN too.
bool differs(double field, double fallback) { return !(field == fallback); }  // NaN differs

// Only the numeric value is compared, so two spellings of one number, such as 2 and 2.0, count as
// equal. A NaN value differs here as well.
bool differs(const TypedDecimal& field, const TypedDecimal& fallback) {
  return !(field.value == fallback.value);
}

}  // namespace

// The span views an array that lives as long as the program, so rows and pointers taken from it
// stay valid and callers need not copy them.
std::span<const OptionRow> optionTable() { return kOptionRows; }

// A linear search that returns a pointer into the table, never one the caller has to free.
const OptionRow* findOptionRow(std::string_view name) {
  for (const OptionRow& row : kOptionRows) {
    // The match is exact and respects case, which keeps -tmin (smallest period) apart from -Tmin
    // (shortest Theta), and -u apart from -utilMin. Abbreviations and near misses do not match.
    if (row.name == name) return &row;
  }
  return nullptr;
}

// Membership is read from the help text itself, so a row cannot be an option of a mode without a
// line of help there. With -i, Simulate gives true and the other three modes give false.
bool isOptionOf(const OptionRow& row, Mode mode) {
  return !row.meaning[static_cast<std::size_t>(mode)].empty();
}

// Combines two signs of a given option: a value that named no row, and a field away from its
// default.
bool isGiven(const OptionRow& row, const ProgramOptions& options) {
  // Built once, at the first call, and then only read; it supplies the default of whichever field
  // a row points to, so the defaults need no second list here.
  static const ProgramOptions kAbsent;
  // A name that matches no row leaves the field empty, so the comparison below would report the
  // option as absent. The flag catches that case. The null test comes first because only -engine
  // carries such a flag, and a null member pointer must not be applied.
  if (row.unknown != nullptr && options.*row.unknown) return true;
  // The variant holds one kind of member pointer, and applying it to both objects gives two values
  // of one type, from which the overload of differs follows. A new alternative in OptionField
  // therefore needs a differs that fits it.
  return std::visit([&](auto member) { return differs(options.*member, kAbsent.*member); },
                    row.field);
}

}  // namespace smsweep
