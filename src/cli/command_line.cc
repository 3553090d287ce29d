#include "cli/command_line.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/global_edf.h"
#include "batch/task_count_draw.h"
#include "cli/option_values.h"
#include "ranges/typed_decimal.h"
#include "sim/engine.h"
#include "sim/job_order.h"
#include "sweep/request_draw.h"
#include "workload/task_set_generator.h"

namespace smsweep {

namespace {

// One reader per kind of field: false when `text` is not a whole value of
// that kind (option_values.h), and the field is then left as it was. A new
// kind of option adds a field type to Field and a readValue for it.
bool readValue(std::string& field, const char* text) {
  // Any text is a value here, the empty one included, so this reader cannot fail.
  field = text;
  return true;
}

bool readValue(std::uint32_t& field, const char* text) {
  const std::optional<std::uint32_t> value = readCount(text);
  if (value) field = *value;
  return value.has_value();
}

bool readValue(double& field, const char* text) {
  const std::optional<double> value = readDecimal(text);
  if (value) field = *value;
  return value.has_value();
}

bool readValue(TypedDecimal& field, const char* text) {
  std::optional<TypedDecimal> value = readTypedDecimal(text);
  if (value) field = std::move(*value);
  return value.has_value();
}

bool readValue(Engine& field, const char* text) {
  const EngineRow* row = findEngine(text);
  if (row != nullptr) field = row->engine;
  return row != nullptr;
}

bool readValue(TypedPlace& field, const char* text) {
  const std::optional<TypedPlace> value = readPlace(text);
  if (value) field = *value;
  return value.has_value();
}

bool readValue(BatchShard& field, const char* text) {
  const std::optional<BatchShard> value = parseBatchShard(text);
  if (value) field = *value;
  return value.has_value();
}

// Reads into a local first, so that a failed read leaves an unset option unset instead of holding
// a default value. The readers for std::string, std::uint32_t and double have to be declared above
// this template: their types bring no lookup of this namespace with them, so a later overload
// would not be found.
template <class T>
bool readValue(std::optional<T>& field, const char* text) {
  T value{};
  if (!readValue(value, text)) return false;
  field.emplace(std::move(value));
  return true;
}

// List values: a number for the period lists, any text for file lists.
bool readListValue(double& value, const char* text) {
  // Elements have a reader of their own because the rules differ: a single decimal may come out as
  // NaN, standing for a missing value, while a list element must be finite.
  const std::optional<double> number = readListDecimal(text);
  if (number) value = *number;
  return number.has_value();
}

bool readListValue(std::string& value, const char* text) {
  value = text;
  return true;
}

// Tells vector members from single ones at compile time. Both the number of arguments an option
// takes (isListOption) and whether a value is appended or assigned (readOneValue) hang on it.
template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<std::vector<T>> : std::true_type {};

// "Invalid value for %s: %s\n", with the option's form in brackets when it
// has one written down.
std::string invalidValueMessage(const OptionRow& option, std::string_view value) {
  std::string text = "Invalid value for " + std::string(option.name) + ": " + std::string(value);
  if (!option.form.empty()) text += " (must be " + std::string(option.form) + ")";
  return text + "\n";
}

// Notes -h, --help or --version; false for any other argument.
bool asksHelpOrVersion(CommandLine& commandLine, std::string_view argument) {
  if (argument == "-h" || argument == "--help") commandLine.helpAsked = true;
  if (argument == "--version") commandLine.versionAsked = true;
  return commandLine.helpAsked || commandLine.versionAsked;
}

std::string lowered(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// How near `word` (lower case, dashes kept) is to the option: the edit
// distance to its name in lower case, or without dashes to one of its other
// words (alsoCalled).
std::size_t nearness(const std::string& word, const OptionRow& option) {
  std::size_t best = editDistance(word, lowered(option.name));
  const std::string_view bare =
      std::string_view(word).substr(std::min(word.find_first_not_of('-'), word.size()));
  std::string_view words = option.alsoCalled;
  while (!words.empty()) {
    const std::size_t space = std::min(words.find(' '), words.size());
    best = std::min(best, editDistance(bare, lowered(words.substr(0, space))));
    words.remove_prefix(std::min(space + 1, words.size()));
  }
  return best;
}

// "-a", "-a or -b", "-a, -b or -c".
std::string alternatives(const std::vector<const OptionRow*>& options) {
  std::string text;
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (i > 0) text += i + 1 == options.size() ? " or " : ", ";
    text += options[i]->name;
  }
  return text;
}

// The options of `mode` (of every mode without one) nearest to `unknown`,
// compared without case and with their other words, when within an edit
// distance of `most` and of at most half the letters after its dashes (so
// "-x" suggests nothing): every one that matches it but for case, or by one
// of its words ("-theta" is -Tmin or -Tmax); else the one nearest with case
// too, the first in the table among equally near ones.
std::vector<const OptionRow*> nearestOptions(std::string_view unknown, std::optional<Mode> mode,
                                             std::size_t most = 2) {
  const std::size_t letters =
      unknown.size() - std::min(unknown.find_first_not_of('-'), unknown.size());
  const std::string word = lowered(unknown);
  std::size_t best = std::min(most, letters / 2) + 1;  // nearer than this
  std::size_t bestWithCase = 0;
  std::vector<const OptionRow*> nearest;
  for (const OptionRow& option : optionTable()) {
    if (mode && !isOptionOf(option, *mode)) continue;
    const std::size_t distance = nearness(word, option);
    const std::size_t withCase = editDistance(unknown, option.name);
    if (distance == 0 && best == 0) {
      nearest.push_back(&option);
    } else if (distance < best || (distance == best && distance > 0 && withCase < bestWithCase)) {
      nearest.assign(1, &option);
      best = distance;
      bestWithCase = withCase;
    }
  }
  return nearest;
}

// The hint for an unknown parameter, "Did you mean %s?\n", or nothing: any
// spelling of help or version (-help, -Version) is --help or --version.
std::string hintFor(std::string_view unknown, std::optional<Mode> mode) {
  if (std::string hint = modeHint(unknown); !hint.empty()) return hint;
  const std::vector<const OptionRow*> nearest = nearestOptions(unknown, mode);
  if (nearest.empty()) return {};
  return "Did you mean " + alternatives(nearest) + "?\n";
}

// A decimal of a message: "%g" of its value.
std::string number(double value) { return typedText(untypedDecimal(value)); }

bool isListOption(const OptionRow& option) {
  return std::visit(
      [](auto member) { return IsList<std::decay_t<decltype(ProgramOptions{}.*member)>>::value; },
      option.field);
}

// Reads `text` as one value of `option`: the value of a single-valued option,
// or the next element of a list. False when it is not a value of the
// option's kind; the field is then left as it was. A value naming no row of
// an option's table is noted in its `unknown` flag instead.
bool readOneValue(ProgramOptions& options, const OptionRow& option, const char* text) {
  return std::visit(
      [&](auto member) {
        auto& field = options.*member;
        using FieldType = std::decay_t<decltype(field)>;
        if constexpr (IsList<FieldType>::value) {
          typename FieldType::value_type value{};
          if (!readListValue(value, text)) return false;
          field.push_back(std::move(value));
        } else if (!readValue(field, text)) {
          if (option.unknown == nullptr) return false;
          field = FieldType{};
          options.*option.unknown = true;
        } else if (option.unknown != nullptr) {
          options.*option.unknown = false;
        }
        return true;
      },
      option.field);
}

// Reads the value(s) of the option at argv[i], which has at least one
// argument after it, and returns the index of the next option; records the
// first invalid value in `commandLine` and returns argc.
int readOption(CommandLine& commandLine, const OptionRow& option, int i, int argc,
               const char* const* argv) {
  // A list takes no element that starts with "-", not even its first.
  const bool list = isListOption(option);
  int next = i + 1;
  for (; next < argc && (list ? argv[next][0] != '-' : next == i + 1); ++next) {
    if (!readOneValue(commandLine.options, option, argv[next])) {
      commandLine.invalidValue = InvalidValue{std::string(option.name), argv[next]};
      return argc;
    }
  }
  return next;
}

// "-t and -a": the modes the option is one of, as messages name them.
std::string modeNames(const OptionRow& option) {
  std::vector<std::string_view> names;
  for (const ModeRow& row : kModes) {
    if (isOptionOf(option, row.mode)) names.push_back(row.name);
  }
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

// -t -place takes the command line of its batch: every option of -a but its
// outputs (the place's file is -o), those of H, Theta and the runs changing
// nothing of what is generated.
bool takenWithPlace(const OptionRow& option) {
  return isOptionOf(option, Mode::Batch) && option.group != OptionGroup::Outputs;
}

// "-x applies to -s and -a only" for every option given to a mode it is not
// one of (with the options of the mode it matches but for case or by their
// other words: -tmin in -s is likely -Tmin), or without the option it
// applies `within`.
void appendModeBoundMessages(const ProgramOptions& o, Mode mode, std::string& text) {
  const bool placed = mode == Mode::Generate && o.place.has_value();
  for (const OptionRow& option : optionTable()) {
    if (!isGiven(option, o)) continue;
    const bool applies = isOptionOf(option, mode) || (placed && takenWithPlace(option));
    const OptionRow* within = option.within.empty() ? nullptr : findOptionRow(option.within);
    if (applies && (within == nullptr || isGiven(*within, o))) continue;
    text.append(option.name).append(" applies to ").append(modeNames(option));
    if (within != nullptr) text.append(" with ").append(within->name);
    text += " only";
    if (!applies) {
      const std::vector<const OptionRow*> near = nearestOptions(option.name, mode, 0);
      if (!near.empty()) text += " (did you mean " + alternatives(near) + "?)";
    }
    text += "\n";
  }
}

// "Period granularity 1000 ms is above Tmax 100 ms: ...": no multiple of it
// lies in the range, so every period drawn would be the granularity.
std::string granularityMessage(std::uint32_t granularity, double periodMax,
                               const std::string& where) {
  return "Period granularity " + std::to_string(granularity) + " ms is above Tmax " +
         number(periodMax) + " ms" + where + ": every period would be " +
         std::to_string(granularity) + " ms\n";
}

// The generator's checks that -t and -a share.
void appendGeneratorMessages(const ProgramOptions& o, std::string& text) {
  if (o.generator && !generatorKindNamed(*o.generator)) {
    text += "Unknown generator (must be capped, discard or randfixedsum)\n";
  }
  if (o.periodGranularity && *o.periodGranularity == 0) {
    text += "Period granularity must be at least 1\n";
  }
  if (o.taskCount && findTaskCountDraw(*o.taskCount) == nullptr) {
    text += "Unknown task count (must be perGroup or perSet)\n";
  }
}

void appendPlaceMessages(const ProgramOptions& o, std::string& text);

void appendGenerateMessages(const ProgramOptions& o, std::string& text) {
  if (o.place) {
    appendPlaceMessages(o, text);
    return;
  }
  if (!(o.periodMin > 0)) text += "Missing minimum period\n";
  if (!(o.periodMax > 0)) text += "Missing maximum period\n";
  if (o.numTasks == 0) text += "Missing number of tasks\n";
  if (!(o.targetUtilization > 0)) text += "Missing target utilization\n";
  if (o.periodMin >= o.periodMax) text += "Tmin must be less than Tmax\n";
  if (o.periodGranularity && o.periodMax > 0 && *o.periodGranularity > o.periodMax) {
    text += granularityMessage(*o.periodGranularity, o.periodMax, "");
  }
  // A period below 1 ms can be drawn as 0, which no run can simulate.
  if (o.periodMin > 0 && o.periodMin < 1) text += "Tmin must be at least 1\n";
  if (o.cores == 0) text += "Missing number of cores\n";
  appendGeneratorMessages(o, text);
  // Without the cap, no utilisations of at most 1 reach a larger total.
  const std::optional<GeneratorKind> kind =
      o.generator ? generatorKindNamed(*o.generator) : std::nullopt;
  if (kind && *kind != GeneratorKind::Capped && o.cores * o.targetUtilization > o.numTasks) {
    text += "Generator " + *o.generator + " needs m * u of at most n\n";
  }
}

// The checks that -s and -a share, between the task checks and the
// period/core checks.
void appendSweepMessages(const ProgramOptions& o, std::string& text) {
  if (o.hMin == 0) text += "Missing minimum number of SMs\n";
  if (o.hMax == 0) text += "Missing maximum number of SMs\n";
  if (o.hStep == 0) text += "Missing step size for number of SMs\n";
  if (!(o.thetaMin.value > 0)) text += "Missing minimum Theta-time slice duration\n";
  if (!(o.thetaMax.value > 0)) text += "Missing maximum Theta-time slice duration\n";
  if (!(o.thetaStep.value > 0)) text += "Missing step size for Theta-time slice duration\n";
  if (!(o.lockProbability > 0)) {
    text += "Missing probability to select a task to issue a lock req\n";
  }
  if (o.lockProbability > 1) {
    text += "Probability to select a task to issue a lock req must be at most 1 (got " +
            number(o.lockProbability) + ")\n";
  }
}

// The task statistics go to a file of their own.
void appendTaskStatsMessages(const ProgramOptions& o, std::string& text) {
  if (o.jobOrder && findJobOrder(*o.jobOrder) == nullptr) {
    text += "Unknown job order (must be independent or sequential)\n";
  }
  if (o.requestDraw && findRequestDraw(*o.requestDraw) == nullptr) {
    text += "Unknown request draw (must be perH or common)\n";
  }
  if (!o.taskStatsPath) return;
  if (o.taskStatsPath == o.outputPath || o.taskStatsPath == o.inputPath ||
      o.taskStatsPath == o.tracePath) {
    text += "Task statistics need a file of their own (not -o, -i or -trace)\n";
  }
}

// -analysis and -analysisFile come together, and the file is one of its own.
void appendAnalysisMessages(const ProgramOptions& o, std::string& text) {
  if (o.analysis.has_value() != o.analysisPath.has_value()) {
    text += "Analysis needs both -analysis LIST and -analysisFile FILE\n";
  }
  if (o.analysis) {
    try {
      parseAnalysisTests(*o.analysis);
    } catch (const std::invalid_argument& error) {
      text += "Invalid value for -analysis: " + std::string(error.what()) + "\n";
    }
  }
  // An empty name is the Python module's, which keeps every output in memory.
  if (o.analysisPath && !o.analysisPath->empty() &&
      (o.analysisPath == o.outputPath || o.analysisPath == o.inputPath ||
       o.analysisPath == o.tracePath || o.analysisPath == o.taskStatsPath)) {
    text += "The analysis needs a file of its own (not -o, -i, -trace or -taskStats)\n";
  }
}

// The messages of the options that shape every run: -horizon, -jobs and -engine.
void appendRunOptionMessages(const ProgramOptions& o, std::string& text) {
  if (o.horizon && !(*o.horizon > 0)) text += "Missing horizon (must be positive)\n";
  if (o.jobs > 1) text += "Jobs must be 0 or 1\n";
  if (o.traceLimit && *o.traceLimit == 0) text += "Missing trace limit (must be positive)\n";
  if (o.unknownEngine) text += "Unknown engine (must be exact or streaming)\n";
}

void appendRangeMessages(const ProgramOptions& o, std::string& text) {
  if (o.hMin > o.hMax) text += "Hmin must be leq than Hmax\n";
  if (o.thetaMin.value > o.thetaMax.value) text += "thetaMin must be leq thetaMax\n";
}

// Which configuration -trace records: -traceH and -traceTheta, or the one
// H and Theta of the sweep. Whether the sweep runs it is known only once the
// task set is loaded (traceRefusal).
void appendTraceMessages(const ProgramOptions& o, std::string& text) {
  const bool chosen = o.traceH || o.traceTheta;
  if (chosen && !o.tracePath)
    text += "Missing trace filename (-traceH and -traceTheta need -trace)\n";
  if (chosen && !(o.traceH && o.traceTheta)) text += "Trace needs both -traceH and -traceTheta\n";
  if (o.tracePath && !chosen && (o.hMin != o.hMax || o.thetaMin.value != o.thetaMax.value)) {
    text +=
        "Trace needs one H and one Theta (-traceH and -traceTheta, or Hmin equal to Hmax and "
        "Tmin equal to Tmax)\n";
  }
}

void appendSimulateMessages(const ProgramOptions& o, Files files, std::string& text) {
  if (files == Files::Required && !o.inputPath) text += "Missing input filename\n";
  appendSweepMessages(o, text);
  appendRangeMessages(o, text);
  if (o.cores == 0) text += "Missing number of cores\n";
  appendRunOptionMessages(o, text);
  appendTaskStatsMessages(o, text);
  appendAnalysisMessages(o, text);
  appendTraceMessages(o, text);
  // The traced runs would be left out with the H values kept.
  if (o.resume == 1 && o.tracePath) text += "-resume 1 does not go with -trace\n";
}

// Each pair j of -tminset and -tmaxset is checked as -t checks -tmin and
// -tmax: its Tmin below its Tmax, and -periodGranularity at most its Tmax.
void appendPeriodPairMessages(const ProgramOptions& o, std::string& text) {
  for (std::size_t j = 0; j < o.periodMinSet.size(); ++j) {
    const double tmin = o.periodMinSet[j];
    const double tmax = o.periodMaxSet[j];
    const std::string where = " of period pair " + std::to_string(j) + " (-tminset " +
                              number(tmin) + ", -tmaxset " + number(tmax) + ")";
    if (!(tmin < tmax)) text += "Tmin must be less than Tmax" + where + "\n";
    if (o.periodGranularity && *o.periodGranularity > tmax) {
      text += granularityMessage(*o.periodGranularity, tmax, where);
    }
  }
}

// An empty list passes, because all_of is true for no elements; the caller reports it as missing,
// so it does not draw a second message about small periods.
bool allAtLeastOne(const std::vector<double>& periods) {
  return std::all_of(periods.begin(), periods.end(), [](double period) { return period >= 1; });
}

// The checks of what a batch's task sets are generated from, after those
// of the task count and the sweep. Utilisation bounds and step may be 0;
// only negative (or NaN) values fail.
void appendBatchSetMessages(const ProgramOptions& o, std::string& text) {
  if (o.periodMinSet.empty()) text += "Missing minimum period set\n";
  if (o.periodMaxSet.empty()) text += "Missing maximum period set\n";
  if (o.periodMinSet.size() != o.periodMaxSet.size()) text += "Mismatched period set sizes\n";
  if (!allAtLeastOne(o.periodMinSet) || !allAtLeastOne(o.periodMaxSet)) {
    text += "Period sets must hold periods of at least 1\n";
  } else if (o.periodMinSet.size() == o.periodMaxSet.size()) {
    appendPeriodPairMessages(o, text);
  }
  if (!(o.utilMin.value >= 0)) text += "Missing start utilization\n";
  if (!(o.utilMax.value >= 0)) text += "Missing end utilization\n";
  if (!(o.utilStep.value >= 0)) text += "Missing utilization step\n";
  if (o.utilMin.value > o.utilMax.value) text += "utilMin must be leq than utilMax\n";
  if (o.utilStep.value == 0 && o.utilMin.value != o.utilMax.value)
    text += "Utilization step must be positive\n";
  if (o.coresMin == 0) text += "Missing minimum number of cores\n";
  if (o.coresMax == 0) text += "Missing maximum number of cores\n";
  if (o.coresStep == 0) text += "Missing step size for number of cores\n";
  if (o.coresMin > o.coresMax) text += "Mmin must be leq than Mmax\n";
  if (o.taskSetCount == 0) text += "Missing number of task sets\n";
}

void appendBatchMessages(const ProgramOptions& o, std::string& text) {
  if (o.numTasks == 0) text += "Missing number of tasks\n";
  appendSweepMessages(o, text);
  appendRangeMessages(o, text);
  appendBatchSetMessages(o, text);
  if (o.taskSetDir && o.taskSetDir->empty()) text += "Missing task-set folder (-taskSetDir DIR)\n";
  appendRunOptionMessages(o, text);
  appendTaskStatsMessages(o, text);
  appendAnalysisMessages(o, text);
  // Shards with fresh seeds of their own would each be part of another batch.
  if (o.shard && !o.seed) text += "Missing seed (every shard of a batch needs the same -seed)\n";
  appendGeneratorMessages(o, text);
}

// -t -place: the batch's options say what is generated (its H, Theta, p and
// run options change nothing of it and are not checked); whether the place
// lies in the batch is known once its ranges are walked (placeRefusal).
void appendPlaceMessages(const ProgramOptions& o, std::string& text) {
  std::string own;  // the options of -t alone that were given
  int owned = 0;
  for (const auto& [name, given] :
       {std::pair{"-m", o.cores != 0}, std::pair{"-tmin", o.periodMin != -1.0},
        std::pair{"-tmax", o.periodMax != -1.0}, std::pair{"-u", o.targetUtilization != -1.0}}) {
    if (given) own += std::string(owned++ == 0 ? "" : ", ") + name;
  }
  if (owned > 0) {
    text += own + (owned == 1 ? " does" : " do") +
            " not go with -place: the batch's options and the place say what is generated\n";
  }
  if (o.numTasks == 0) text += "Missing number of tasks\n";
  appendBatchSetMessages(o, text);
  if (!o.seed) text += "Missing seed (-place needs the -seed of the batch)\n";
  appendGeneratorMessages(o, text);
}

// Merging needs no model options, so only the list of shards is tested here; the output path is
// covered by checkOptions, as in the other modes.
void appendMergeMessages(const ProgramOptions& o, std::string& text) {
  if (o.shardFiles.empty()) text += "Missing shard files\n";
}

constexpr std::string_view kUsageText =
    "\t-t\tGenerate Task Set\n"
    "\t\t-o [filename]\tOutput csv filename\n"
    "\t\t-m [coreCount]\tNumber of cores in component\n"
    "\t\t-tmin [minPeriod]\tMinimum period (ms)\n"
    "\t\t-tmax [maxPeriod]\tMaximum period (ms)\n"
    "\t\t-n [numTasks]\tNumber of tasks\n"
    "\t\t-u [targetUtil]\tTarget Normalized Utilization (0,1)\n"
    "\t-s\tRun simulation\n"
    "\t\t-i [filename]\tInput task set csv\n"
    "\t\t-o [filename]\tOutput csv filename of results\n"
    "\t\t-Hmin [Hmin]\tNumber of min SMs given to component\n"
    "\t\t-Hmax [Hmax]\tNumber of max SMs given to component\n"
    "\t\t-Hstep [Hstep]\tHow to modify H every simulation\n"
    "\t\t-Tmin [ThetaMin]\tMin Theta-time slice duration\n"
    "\t\t-Tmax [ThetaMax]\tMax Theta-time slice duration\n"
    "\t\t-Tstep [ThetaStep]\tAmount to change Theta every simulation\n"
    "\t\t-p [prob]\tProbability to select a task to issue a lock req\n"
    "\t\t-m [coreCount]\tNumber of cores in component\n"
    "\t-a\tRun multiple simulations\n"
    "\t\t-o [filename]\tOutput csv filename\n"
    "\t\t-Mmin [coreCount]\tStarting number of cores in component\n"
    "\t\t-Mmax [coreCount]\tStarting number of cores in component\n"
    "\t\t-Mstep [coreCount]\tStarting number of cores in component\n"
    "\t\t-tminset [tmin1, tmin2, ...]\tMinimum periods (ms)\n"
    "\t\t-tmaxset [tmax1, tmax2, ...]\tMaximum period (ms)\n"
    "\t\t-n [numTasks]\tGenerate from U~(2m,numTasks) tasks\n"
    "\t\t-taskSets [numTaskSets]\tThe number of task sets to generate\n"
    "\t\t-utilMin [minUtil]\tTarget Start Normalized Utilization (0,1)\n"
    "\t\t-utilMax [maxUtil]\tTarget End Normalized Utilization (0,1)\n"
    "\t\t-utilStep [utilStep]\tUtilization step\n"
    "\t\t-Hmin [Hmin]\tNumber of min SMs given to component\n"
    "\t\t-Hmax [Hmax]\tNumber of max SMs given to component\n"
    "\t\t-Hstep [Hstep]\tHow to modify H every simulation\n"
    "\t\t-Tmin [ThetaMin]\tMin Theta-time slice duration\n"
    "\t\t-Tmax [ThetaMax]\tMax Theta-time slice duration\n"
    "\t\t-Tstep [ThetaStep]\tAmount to change Theta every simulation\n"
    "\t\t-p [prob]\tProbability to select a task to issue a lock req\n"
    "\t\t-seed [seed]\tSeed for the random engines (default: a fresh random seed)\n"
    "\t\t-threads [count]\tWorker threads for -s and -a (default: the CPUs this process may use)\n"
    "\t\t-horizon [ms]\tSimulate at most this long (ms), for -s and -a\n"
    "\t\t-jobs [0|1]\t1: add the columns jobs, unfinished, umax and usum to every row\n"
    "\t\t-trace [filename]\tTrace Event JSON of both runs of one H and Theta, for -s\n"
    "\t\t-traceH [H]\tThe H of the runs -trace records within the sweep\n"
    "\t\t-traceTheta [Theta]\tTheir Theta (ms), one of the sweep's\n"
    "\t\t-traceLimit [MiB]\tLargest trace -trace may write (default 1024)\n"
    "\t\t-engine [exact|streaming]\tSimulation engine for -s and -a (default: exact)\n"
    "\t\t-shard [K/N]\tRun part K of N of the batch, 0 <= K < N (-a)\n"
    "\t\t-generator [capped|discard|randfixedsum]\tHow utilisations are drawn, for -t and -a "
    "(default: capped)\n"
    "\t\t-periodGranularity [ms]\tRound periods down to a multiple of this, for -t and -a "
    "(default: 1)\n"
    "\t\t-taskStats [filename]\tOne csv row per run and task, for -s and -a\n"
    "\t\t-analysis [gfb,bak,bcl,rta|all]\tGlobal-EDF schedulability tests of every task set's "
    "CPU demand, for -s and -a\n"
    "\t\t-analysisFile [filename]\tTheir csv, one row per task set\n"
    "\t\t-jobOrder [independent|sequential]\tWhether a task's jobs wait for the previous one, "
    "for -s and -a (default: independent)\n"
    "\t\t-taskCount [perGroup|perSet]\tOne task count per utilisation and M, or one per task "
    "set, for -a and -t -place (default: perGroup)\n"
    "\t\t-requestDraw [perH|common]\tLock requests drawn anew at every H, or once and reused "
    "at every H, for -s and -a (default: perH)\n"
    "\t\t-check [0|1]\t1: check the options of the mode, run nothing (status 0 or 2)\n"
    "\t\t-force [0|1]\t1: a -shard run replaces a finished shard at -o\n"
    "\t\t-taskSetDir [folder]\tWrite every task set -a generates there, one file per set named "
    "by its place\n"
    "\t\t-place [u,M,pair,index]\t-t with a batch's options and -seed: write the batch's task "
    "set at that place\n"
    "\t-merge\tMerge the shards of a batch into one results file\n"
    "\t\t-o [filename]\tOutput csv filename\n"
    "\t\t-shardFiles [file1 file2 ...]\tResults files of every shard, in any order\n"
    "\t-h\tPrint this text (also --help, and in place of an option)\n"
    "\t--version\tPrint the program's version\n"
    "\n";

}  // namespace

CommandLine readCommandLine(int argc, const char* const* argv) {
  CommandLine commandLine;
  commandLine.options.arguments.assign(argv, argv + argc);
  if (argc >= 2) commandLine.options.mode = argv[1];
  if (argc >= 2 && asksHelpOrVersion(commandLine, argv[1])) return commandLine;
  int i = 2;
  while (i < argc) {
    if (asksHelpOrVersion(commandLine, argv[i])) return commandLine;
    if (i + 1 == argc) break;  // an option without a value is ignored
    const OptionRow* option = findOptionRow(argv[i]);
    if (option == nullptr) {
      commandLine.unknownParameter = argv[i];
      return commandLine;
    }
    i = readOption(commandLine, *option, i, argc, argv);
  }
  return commandLine;
}

std::string applyOption(ProgramOptions& options, std::string_view name, const char* value) {
  const OptionRow* option = findOptionRow(name);
  if (option == nullptr) return "Unknown parameter: " + std::string(name) + "\n";
  if (!readOneValue(options, *option, value)) return invalidValueMessage(*option, value);
  return {};
}

bool isOption(std::string_view name) { return findOptionRow(name) != nullptr; }

// Levenshtein distance: the least number of single-character insertions, deletions and
// replacements that turn `a` into `b`, so "-tmn" and "-tmin" are 1 apart. One row of the usual
// table is kept and overwritten in place. If either text is empty, the result is the length of the
// other.
std::size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);  // distances from a[0, i) to b[0, j)
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // The entry up and to the left, saved because row[0] is overwritten on the next line; the
    // inner loop hands it on through `above`.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      // At this moment row[j] still belongs to the previous i and row[j - 1] already to this one:
      // the three choices are dropping a[i - 1], inserting b[j - 1], and replacing or matching.
      // For "ab" against "b" the row goes {0, 1}, {1, 1}, {2, 1}, so the distance is 1.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string scanMessage(const CommandLine& commandLine) {
  if (commandLine.unknownParameter) {
    const std::string& unknown = *commandLine.unknownParameter;
    return "Unknown parameter: " + unknown + "\n" +
           hintFor(unknown, modeOf(commandLine.options.mode));
  }
  if (commandLine.invalidValue) {
    return invalidValueMessage(*findOptionRow(commandLine.invalidValue->option),
                               commandLine.invalidValue->value);
  }
  return {};
}

std::optional<Mode> modeOf(std::string_view argument) {
  for (const ModeRow& row : kModes) {
    if (row.name == argument) return row.mode;
  }
  return std::nullopt;
}

std::string modeHint(std::string_view argument) {
  const std::string bare =
      lowered(argument.substr(std::min(argument.find_first_not_of('-'), argument.size())));
  if (bare == "help" || bare == "version") return "Did you mean --" + bare + "?\n";
  return {};
}

std::string checkOptions(const ProgramOptions& options, Mode mode, Files files) {
  std::string text;
  if (files == Files::Required && !options.outputPath) text += "Missing output filename\n";
  if (options.check > 1) text += "Check must be 0 or 1\n";
  if (options.force > 1) text += "Force must be 0 or 1\n";
  if (options.largeOutputs > 1) text += "Large outputs must be 0 or 1\n";
  if (options.resume > 1) text += "Resume must be 0 or 1\n";
  // A fresh seed would draw other task sets and lock requests than those kept.
  if (options.resume == 1 && !options.seed) {
    text += "Missing seed (-resume 1 needs the -seed of the interrupted run)\n";
  }
  if (options.outputPath && *options.outputPath == "-") {
    text += "Output filename - is refused: standard output carries the console; name a file\n";
  }
  switch (mode) {
    case Mode::Generate:
      appendGenerateMessages(options, text);
      break;
    case Mode::Simulate:
      appendSimulateMessages(options, files, text);
      break;
    case Mode::Batch:
      appendBatchMessages(options, text);
      break;
    case Mode::Merge:
      appendMergeMessages(options, text);
      break;
  }
  appendModeBoundMessages(options, mode, text);
  return text;
}

std::string_view usageText() { return kUsageText; }

void printUsage(std::FILE* out, const char* programPath) {
  std::fprintf(out, "%s\nUsage: (first argument must be either -t or -s or -a)\n", programPath);
  // Written by length, since a string_view carries its size and does not promise a terminator, and
  // without a format string, so a percent sign in the text would be printed as it is.
  std::fwrite(kUsageText.data(), 1, kUsageText.size(), out);
}

}  // namespace smsweep
