#include "cli/command_line.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "cli/option_values.h"

namespace {

// One reader per kind of field: false when `text` is not a whole value of
// that kind (option_values.h), and the field is then left as it was. A new
// kind of option adds a field type to Field and a readValue for it.
bool readValue(std::string& field, const char* text) {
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

bool readValue(BatchShard& field, const char* text) {
  const std::optional<BatchShard> value = parseBatchShard(text);
  if (value) field = *value;
  return value.has_value();
}

template <class T>
bool readValue(std::optional<T>& field, const char* text) {
  T value{};
  if (!readValue(value, text)) return false;
  field = std::move(value);
  return true;
}

// List values: a number for the period lists, any text for file lists.
bool readListValue(double& value, const char* text) {
  const std::optional<double> number = readListDecimal(text);
  if (number) value = *number;
  return number.has_value();
}

bool readListValue(std::string& value, const char* text) {
  value = text;
  return true;
}

template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<std::vector<T>> : std::true_type {};

using Field = std::variant<
    std::optional<std::string> ProgramOptions::*, std::uint32_t ProgramOptions::*,
    double ProgramOptions::*, std::vector<double> ProgramOptions::*,
    std::optional<std::uint32_t> ProgramOptions::*, std::optional<double> ProgramOptions::*,
    std::optional<BatchShard> ProgramOptions::*, std::vector<std::string> ProgramOptions::*>;

struct OptionName {
  std::string_view name;
  Field field;
  std::string ProgramOptions::*text = nullptr;  // where its value is kept as typed, if anywhere
};

// In the order an argument is compared against them.
constexpr OptionName kOptionNames[] = {
    {"-o", &ProgramOptions::outputPath},
    {"-m", &ProgramOptions::cores},
    {"-tmin", &ProgramOptions::periodMin},
    {"-tmax", &ProgramOptions::periodMax},
    {"-n", &ProgramOptions::numTasks},
    {"-u", &ProgramOptions::targetUtilization},
    {"-i", &ProgramOptions::inputPath},
    {"-Hmin", &ProgramOptions::hMin},
    {"-Hmax", &ProgramOptions::hMax},
    {"-Hstep", &ProgramOptions::hStep},
    {"-Tmin", &ProgramOptions::thetaMin, &ProgramOptions::thetaMinText},
    {"-Tmax", &ProgramOptions::thetaMax, &ProgramOptions::thetaMaxText},
    {"-Tstep", &ProgramOptions::thetaStep, &ProgramOptions::thetaStepText},
    {"-p", &ProgramOptions::lockProbability},
    {"-tminset", &ProgramOptions::periodMinSet},
    {"-tmaxset", &ProgramOptions::periodMaxSet},
    {"-utilMin", &ProgramOptions::utilMin, &ProgramOptions::utilMinText},
    {"-utilMax", &ProgramOptions::utilMax, &ProgramOptions::utilMaxText},
    {"-utilStep", &ProgramOptions::utilStep, &ProgramOptions::utilStepText},
    {"-Mmin", &ProgramOptions::coresMin},
    {"-Mmax", &ProgramOptions::coresMax},
    {"-Mstep", &ProgramOptions::coresStep},
    {"-taskSets", &ProgramOptions::taskSetCount},
    {"-seed", &ProgramOptions::seed},
    {"-threads", &ProgramOptions::threads},
    {"-horizon", &ProgramOptions::horizon},
    {"-jobs", &ProgramOptions::jobs},
    {"-trace", &ProgramOptions::tracePath},
    {"-traceLimit", &ProgramOptions::traceLimit},
    {"-check", &ProgramOptions::check},
    {"-engine", &ProgramOptions::engine},
    {"-shard", &ProgramOptions::shard},
    {"-shardFiles", &ProgramOptions::shardFiles},
};

const OptionName* findOption(std::string_view argument) {
  for (const OptionName& option : kOptionNames) {
    if (option.name == argument) return &option;
  }
  return nullptr;
}

// Reads the value(s) of the option at argv[i], which has at least one
// argument after it, and returns the index of the next option; records the
// first invalid value in `commandLine` and returns argc.
int readOption(CommandLine& commandLine, const OptionName& option, int i, int argc,
               const char* const* argv) {
  ProgramOptions& options = commandLine.options;
  const auto invalid = [&](const char* value) {
    commandLine.invalidValue = InvalidValue{std::string(option.name), value};
    return argc;
  };
  return std::visit(
      [&](auto member) {
        auto& field = options.*member;
        using FieldType = std::decay_t<decltype(field)>;
        if constexpr (IsList<FieldType>::value) {
          int next = i + 1;
          for (; next < argc && argv[next][0] != '-'; ++next) {
            typename FieldType::value_type value{};
            if (!readListValue(value, argv[next])) return invalid(argv[next]);
            field.push_back(std::move(value));
          }
          return next;
        } else {
          if (!readValue(field, argv[i + 1])) return invalid(argv[i + 1]);
          if (option.text != nullptr) options.*option.text = argv[i + 1];
          return i + 2;
        }
      },
      option.field);
}

void appendGenerateMessages(const ProgramOptions& o, std::string& text) {
  if (!(o.periodMin > 0)) text += "Missing minimum period\n";
  if (!(o.periodMax > 0)) text += "Missing maximum period\n";
  if (o.numTasks == 0) text += "Missing number of tasks\n";
  if (!(o.targetUtilization > 0)) text += "Missing target utilization\n";
  if (o.periodMin >= o.periodMax) text += "Tmin must be less than Tmax\n";
  // A period below 1 ms can be drawn as 0, which no run can simulate.
  if (o.periodMin > 0 && o.periodMin < 1) text += "Tmin must be at least 1\n";
  if (o.cores == 0) text += "Missing number of cores\n";
}

// The checks that -s and -a share, between the task checks and the
// period/core checks.
void appendSweepMessages(const ProgramOptions& o, std::string& text) {
  if (o.hMin == 0) text += "Missing minimum number of SMs\n";
  if (o.hMax == 0) text += "Missing maximum number of SMs\n";
  if (o.hStep == 0) text += "Missing step size for number of SMs\n";
  if (!(o.thetaMin > 0)) text += "Missing minimum Theta-time slice duration\n";
  if (!(o.thetaMax > 0)) text += "Missing maximum Theta-time slice duration\n";
  if (!(o.thetaStep > 0)) text += "Missing step size for Theta-time slice duration\n";
  if (!(o.lockProbability > 0)) {
    text += "Missing probability to select a task to issue a lock req\n";
  }
}

void appendHorizonMessage(const ProgramOptions& o, std::string& text) {
  if (o.horizon && !(*o.horizon > 0)) text += "Missing horizon (must be positive)\n";
  if (o.jobs > 1) text += "Jobs must be 0 or 1\n";
  if (o.traceLimit && *o.traceLimit == 0) text += "Missing trace limit (must be positive)\n";
  if (o.engine && *o.engine != "exact" && *o.engine != "streaming") {
    text += "Unknown engine (must be exact or streaming)\n";
  }
}

void appendRangeMessages(const ProgramOptions& o, std::string& text) {
  if (o.hMin > o.hMax) text += "Hmin must be leq than Hmax\n";
  if (o.thetaMin > o.thetaMax) text += "thetaMin must be leq thetaMax\n";
}

void appendSimulateMessages(const ProgramOptions& o, std::string& text) {
  if (!o.inputPath) text += "Missing input filename\n";
  appendSweepMessages(o, text);
  appendRangeMessages(o, text);
  if (o.cores == 0) text += "Missing number of cores\n";
  appendHorizonMessage(o, text);
  if (o.tracePath && (o.hMin != o.hMax || o.thetaMin != o.thetaMax)) {
    text += "Trace needs one H and one Theta (Hmin equal to Hmax, Tmin equal to Tmax)\n";
  }
}

bool allAtLeastOne(const std::vector<double>& periods) {
  return std::all_of(periods.begin(), periods.end(), [](double period) { return period >= 1; });
}

// Utilisation bounds and step may be 0; only negative (or NaN) values fail.
void appendBatchMessages(const ProgramOptions& o, std::string& text) {
  if (o.numTasks == 0) text += "Missing number of tasks\n";
  appendSweepMessages(o, text);
  appendRangeMessages(o, text);
  if (o.periodMinSet.empty()) text += "Missing minimum period set\n";
  if (o.periodMaxSet.empty()) text += "Missing maximum period set\n";
  if (o.periodMinSet.size() != o.periodMaxSet.size()) text += "Mismatched period set sizes\n";
  if (!allAtLeastOne(o.periodMinSet) || !allAtLeastOne(o.periodMaxSet)) {
    text += "Period sets must hold periods of at least 1\n";
  }
  if (!(o.utilMin >= 0)) text += "Missing start utilization\n";
  if (!(o.utilMax >= 0)) text += "Missing end utilization\n";
  if (!(o.utilStep >= 0)) text += "Missing utilization step\n";
  if (o.utilMin > o.utilMax) text += "utilMin must be leq than utilMax\n";
  if (o.utilStep == 0 && o.utilMin != o.utilMax) text += "Utilization step must be positive\n";
  if (o.coresMin == 0) text += "Missing minimum number of cores\n";
  if (o.coresMax == 0) text += "Missing maximum number of cores\n";
  if (o.coresStep == 0) text += "Missing step size for number of cores\n";
  if (o.coresMin > o.coresMax) text += "Mmin must be leq than Mmax\n";
  if (o.taskSetCount == 0) text += "Missing number of task sets\n";
  appendHorizonMessage(o, text);
  if (o.tracePath) text += "Trace is written by -s only\n";
  // Shards with fresh seeds of their own would each be part of another batch.
  if (o.shard && !o.seed) text += "Missing seed (every shard of a batch needs the same -seed)\n";
}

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
    "\t\t-trace [filename]\tTrace Event JSON of both runs, for -s with one H and one Theta\n"
    "\t\t-traceLimit [MiB]\tLargest trace -trace may write (default 1024)\n"
    "\t\t-engine [exact|streaming]\tSimulation engine for -s and -a (default: exact)\n"
    "\t\t-shard [K/N]\tRun part K of N of the batch, 0 <= K < N (-a)\n"
    "\t\t-check [0|1]\t1: check the options of the mode, run nothing (status 0 or 2)\n"
    "\t-merge\tMerge the shards of a batch into one results file\n"
    "\t\t-o [filename]\tOutput csv filename\n"
    "\t\t-shardFiles [file1 file2 ...]\tResults files of every shard, in any order\n"
    "\n";

}  // namespace

CommandLine readCommandLine(int argc, const char* const* argv) {
  CommandLine commandLine;
  if (argc >= 2) commandLine.options.mode = argv[1];
  int i = 2;
  while (i + 1 < argc) {
    const OptionName* option = findOption(argv[i]);
    if (option == nullptr) {
      commandLine.unknownParameter = argv[i];
      return commandLine;
    }
    i = readOption(commandLine, *option, i, argc, argv);
  }
  return commandLine;
}

std::string scanMessage(const CommandLine& commandLine) {
  if (commandLine.unknownParameter)
    return "Unknown parameter: " + *commandLine.unknownParameter + "\n";
  if (commandLine.invalidValue) {
    return "Invalid value for " + commandLine.invalidValue->option + ": " +
           commandLine.invalidValue->value + "\n";
  }
  return {};
}

std::optional<Mode> modeOf(std::string_view argument) {
  if (argument == "-t") return Mode::Generate;
  if (argument == "-s") return Mode::Simulate;
  if (argument == "-a") return Mode::Batch;
  if (argument == "-merge") return Mode::Merge;
  return std::nullopt;
}

std::string checkOptions(const ProgramOptions& options, Mode mode) {
  std::string text;
  if (!options.outputPath) text += "Missing output filename\n";
  if (options.check > 1) text += "Check must be 0 or 1\n";
  switch (mode) {
    case Mode::Generate:
      appendGenerateMessages(options, text);
      break;
    case Mode::Simulate:
      appendSimulateMessages(options, text);
      break;
    case Mode::Batch:
      appendBatchMessages(options, text);
      break;
    case Mode::Merge:
      appendMergeMessages(options, text);
      break;
  }
  return text;
}

std::string_view usageText() { return kUsageText; }

void printUsage(std::FILE* out, const char* programPath) {
  std::fprintf(out, "%s\nUsage: (first argument must be either -t or -s or -a)\n", programPath);
  std::fwrite(kUsageText.data(), 1, kUsageText.size(), out);
}
