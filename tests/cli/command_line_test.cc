#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "cli/real_main.h"

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

CommandLine read(std::vector<std::string> args) {
  args.insert(args.begin(), "smsweep");
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  return readCommandLine(static_cast<int>(args.size()), argv.data());
}

struct MainRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs realMain with `args` as the whole argv (program path included).
MainRun runMain(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  char* outText = nullptr;
  std::size_t outSize = 0;
  char* errText = nullptr;
  std::size_t errSize = 0;
  std::FILE* out = open_memstream(&outText, &outSize);
  std::FILE* err = open_memstream(&errText, &errSize);
  MainRun run;
  run.status = realMain(static_cast<int>(args.size()), argv.data(), out, err);
  std::fclose(out);
  std::fclose(err);
  run.out.assign(outText, outSize);
  run.err.assign(errText, errSize);
  std::free(outText);
  std::free(errText);
  return run;
}

std::string usage(const std::string& programPath) {
  return programPath + "\nUsage: (first argument must be either -t or -s or -a)\n" +
         std::string(usageText());
}

const std::string kGenerateAlone =
    "Missing output filename\n"
    "Missing minimum period\n"
    "Missing maximum period\n"
    "Missing number of tasks\n"
    "Missing target utilization\n"
    "Tmin must be less than Tmax\n"
    "Missing number of cores\n";

const std::string kSimulateAlone =
    "Missing output filename\n"
    "Missing input filename\n"
    "Missing minimum number of SMs\n"
    "Missing maximum number of SMs\n"
    "Missing step size for number of SMs\n"
    "Missing minimum Theta-time slice duration\n"
    "Missing maximum Theta-time slice duration\n"
    "Missing step size for Theta-time slice duration\n"
    "Missing probability to select a task to issue a lock req\n"
    "Missing number of cores\n";

const std::string kBatchAlone =
    "Missing output filename\n"
    "Missing number of tasks\n"
    "Missing minimum number of SMs\n"
    "Missing maximum number of SMs\n"
    "Missing step size for number of SMs\n"
    "Missing minimum Theta-time slice duration\n"
    "Missing maximum Theta-time slice duration\n"
    "Missing step size for Theta-time slice duration\n"
    "Missing probability to select a task to issue a lock req\n"
    "Missing minimum period set\n"
    "Missing maximum period set\n"
    "Missing start utilization\n"
    "Missing end utilization\n"
    "Missing utilization step\n"
    "Missing minimum number of cores\n"
    "Missing maximum number of cores\n"
    "Missing step size for number of cores\n"
    "Missing number of task sets\n";

TEST(ReadCommandLineTest, EveryOptionFillsItsOwnField) {
  const CommandLine line =
      read({"-a",       "-o",     "out.csv", "-m",       "3",    "-tmin",    "10.5",   "-tmax",
            "99.25",    "-n",     "7",       "-u",       "0.75", "-i",       "in.csv", "-Hmin",
            "2",        "-Hmax",  "8",       "-Hstep",   "3",    "-Tmin",    "1.5",    "-Tmax",
            "4.5",      "-Tstep", "0.5",     "-p",       "0.25", "-tminset", "10",     "20",
            "-tmaxset", "100",    "200",     "-utilMin", "0.1",  "-utilMax", "0.9",    "-utilStep",
            "0.2",      "-Mmin",  "4",       "-Mmax",    "16",   "-Mstep",   "5",      "-taskSets",
            "11",       "-seed",  "12345",   "-threads", "6",    "-horizon", "250.5"});
  ASSERT_FALSE(line.unknownParameter);
  const ProgramOptions& o = line.options;
  EXPECT_EQ(o.mode, "-a");
  EXPECT_EQ(o.outputPath, "out.csv");
  EXPECT_EQ(o.cores, 3u);
  EXPECT_EQ(o.periodMin, 10.5);
  EXPECT_EQ(o.periodMax, 99.25);
  EXPECT_EQ(o.numTasks, 7u);
  EXPECT_EQ(o.targetUtilization, 0.75);
  EXPECT_EQ(o.inputPath, "in.csv");
  EXPECT_EQ(o.hMin, 2u);
  EXPECT_EQ(o.hMax, 8u);
  EXPECT_EQ(o.hStep, 3u);
  EXPECT_EQ(o.thetaMin, 1.5);
  EXPECT_EQ(o.thetaMax, 4.5);
  EXPECT_EQ(o.thetaStep, 0.5);
  EXPECT_EQ(o.lockProbability, 0.25);
  EXPECT_EQ(o.periodMinSet, (std::vector<double>{10, 20}));
  EXPECT_EQ(o.periodMaxSet, (std::vector<double>{100, 200}));
  EXPECT_EQ(o.utilMin, 0.1);
  EXPECT_EQ(o.utilMax, 0.9);
  EXPECT_EQ(o.utilStep, 0.2);
  EXPECT_EQ(o.coresMin, 4u);
  EXPECT_EQ(o.coresMax, 16u);
  EXPECT_EQ(o.coresStep, 5u);
  EXPECT_EQ(o.taskSetCount, 11u);
  EXPECT_EQ(o.seed, 12345u);
  EXPECT_EQ(o.threads, 6u);
  EXPECT_EQ(o.horizon, 250.5);
}

TEST(ReadCommandLineTest, AbsentOptionsKeepTheirDefaults) {
  const ProgramOptions o = read({"-t", "-m", "2"}).options;
  EXPECT_FALSE(o.outputPath);
  EXPECT_FALSE(o.inputPath);
  EXPECT_EQ(o.periodMin, -1.0);
  EXPECT_EQ(o.utilStep, -1.0);
  EXPECT_EQ(o.hMin, 0u);
  EXPECT_FALSE(o.seed);
  EXPECT_EQ(o.threads, 0u);
  EXPECT_FALSE(o.horizon);
}

struct IntegerCase {
  const char* name;
  const char* text;
  std::uint32_t expected;
};

TEST(ReadCommandLineTest, IntegersFollowAtolAndWrapTo32Bits) {
  const IntegerCase cases[] = {
      {"trailing letters end the number", "4x", 4},
      {"leading white space and plus sign", "  +12", 12},
      {"no digits", "abc", 0},
      {"minus one wraps", "-1", 4294967295u},
      {"decimal point ends the number", "3.9", 3},
      {"above 32 bits keeps the low word", "4294967298", 2},
  };
  for (const IntegerCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramOptions o = read({"-s", "-Hmin", c.text, "-seed", c.text}).options;
    EXPECT_EQ(o.hMin, c.expected);
    EXPECT_EQ(o.seed, c.expected);
  }
}

struct DecimalCase {
  const char* name;
  const char* text;
  double expected;
};

TEST(ReadCommandLineTest, DecimalsFollowAtof) {
  const DecimalCase cases[] = {
      {"no number", "abc", 0.0},    {"trailing letters", "2.5ms", 2.5}, {"exponent", "1e2", 100.0},
      {"negative", "-3.25", -3.25}, {"not a number", "nan", kNan},
  };
  for (const DecimalCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramOptions o = read({"-s", "-Tmin", c.text, "-horizon", c.text}).options;
    ASSERT_TRUE(o.horizon);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(o.thetaMin));
      EXPECT_TRUE(std::isnan(*o.horizon));
    } else {
      EXPECT_EQ(o.thetaMin, c.expected);
      EXPECT_EQ(*o.horizon, c.expected);
    }
  }
}

TEST(ReadCommandLineTest, PairsAreReadFromIndexTwoWhileAValueFollows) {
  // A text value is taken as it is, even when it looks like an option.
  CommandLine line = read({"-t", "-o", "-m", "-n", "5"});
  EXPECT_EQ(line.options.outputPath, "-m");
  EXPECT_EQ(line.options.numTasks, 5u);
  EXPECT_EQ(line.options.cores, 0u);

  // The last option has no value and is not looked at, known or not.
  line = read({"-t", "-m", "4", "-n"});
  EXPECT_EQ(line.options.numTasks, 0u);
  line = read({"-t", "-m", "4", "-bogus"});
  EXPECT_FALSE(line.unknownParameter);
  EXPECT_EQ(line.options.cores, 4u);

  // The mode argument is never read as an option.
  line = read({"-m", "-n", "5"});
  EXPECT_EQ(line.options.mode, "-m");
  EXPECT_EQ(line.options.cores, 0u);
  EXPECT_EQ(line.options.numTasks, 5u);

  // A scalar given twice keeps its last value.
  line = read({"-t", "-m", "4", "-m", "8"});
  EXPECT_EQ(line.options.cores, 8u);
}

TEST(ReadCommandLineTest, ScanStopsAtTheFirstUnknownOption) {
  const CommandLine line = read({"-t", "-m", "4", "-M", "1", "-q", "2"});
  EXPECT_EQ(line.unknownParameter, "-M");
}

struct ListCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<double> minSet;
  std::vector<double> maxSet;
  std::optional<std::string> unknownParameter;
};

TEST(ReadCommandLineTest, ListsRunUpToTheNextDashArgument) {
  const ListCase cases[] = {
      {"two and one", {"-tminset", "10", "20", "-tmaxset", "100"}, {10, 20}, {100}, {}},
      {"list to the end", {"-tmaxset", "1", "2.5", "abc"}, {}, {1, 2.5, 0}, {}},
      {"list directly followed by a dash argument adds nothing",
       {"-tminset", "-tmaxset", "100", "200"},
       {},
       {100, 200},
       {}},
      {"repeated option appends",
       {"-tminset", "10", "-n", "3", "-tminset", "20"},
       {10, 20},
       {},
       {}},
      {"negative number ends the list and is read as an option",
       {"-tminset", "10", "-5", "1"},
       {10},
       {},
       "-5"},
      {"dash argument in last position after a list is not looked at",
       {"-tminset", "10", "-5"},
       {10},
       {},
       {}},
      {"pairs go on after a list", {"-tminset", "10", "-n", "3", "-tmaxset", "4"}, {10}, {4}, {}},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "-a");
    const CommandLine line = read(args);
    EXPECT_EQ(line.unknownParameter, c.unknownParameter);
    EXPECT_EQ(line.options.periodMinSet, c.minSet);
    EXPECT_EQ(line.options.periodMaxSet, c.maxSet);
  }
  EXPECT_EQ(read({"-a", "-tminset", "10", "-n", "3"}).options.numTasks, 3u);
}

TEST(ModeOfTest, OnlyTheThreeExactModesAreModes) {
  EXPECT_EQ(modeOf("-t"), Mode::Generate);
  EXPECT_EQ(modeOf("-s"), Mode::Simulate);
  EXPECT_EQ(modeOf("-a"), Mode::Batch);
  for (const char* text : {"t", "-x", "-tt", "-", "", "-T", "s"}) {
    EXPECT_FALSE(modeOf(text)) << text;
  }
}

ProgramOptions validGenerate() {
  ProgramOptions o;
  o.outputPath = "out.csv";
  o.cores = 4;
  o.periodMin = 10;
  o.periodMax = 100;
  o.numTasks = 10;
  o.targetUtilization = 0.5;
  return o;
}

ProgramOptions validSimulate() {
  ProgramOptions o;
  o.outputPath = "results.csv";
  o.inputPath = "tasks.csv";
  o.cores = 4;
  o.hMin = 2;
  o.hMax = 8;
  o.hStep = 2;
  o.thetaMin = 1;
  o.thetaMax = 1;  // equal bounds are allowed
  o.thetaStep = 0.5;
  o.lockProbability = 0.3;
  return o;
}

ProgramOptions validBatch() {
  ProgramOptions o;
  o.outputPath = "results.csv";
  o.numTasks = 10;
  o.hMin = 2;
  o.hMax = 8;
  o.hStep = 2;
  o.thetaMin = 1;
  o.thetaMax = 5;
  o.thetaStep = 1;
  o.lockProbability = 0.3;
  o.periodMinSet = {10, 100};
  o.periodMaxSet = {100, 1000};
  o.utilMin = 0.1;
  o.utilMax = 0.5;
  o.utilStep = 0.1;
  o.coresMin = 2;
  o.coresMax = 8;
  o.coresStep = 2;
  o.taskSetCount = 5;
  return o;
}

struct CheckCase {
  const char* name;
  Mode mode;
  std::function<void(ProgramOptions&)> change;
  std::string expected;
};

ProgramOptions validFor(Mode mode) {
  switch (mode) {
    case Mode::Generate:
      return validGenerate();
    case Mode::Simulate:
      return validSimulate();
    case Mode::Batch:
      return validBatch();
  }
  return {};
}

TEST(CheckOptionsTest, EachCheckReportsItsOwnMessage) {
  const CheckCase cases[] = {
      {"generate valid", Mode::Generate, [](ProgramOptions&) {}, ""},
      {"generate without output", Mode::Generate, [](ProgramOptions& o) { o.outputPath.reset(); },
       "Missing output filename\n"},
      {"generate NaN minimum period", Mode::Generate, [](ProgramOptions& o) { o.periodMin = kNan; },
       "Missing minimum period\n"},
      {"generate zero maximum period", Mode::Generate, [](ProgramOptions& o) { o.periodMax = 0; },
       "Missing maximum period\nTmin must be less than Tmax\n"},
      {"generate NaN utilization", Mode::Generate,
       [](ProgramOptions& o) { o.targetUtilization = kNan; }, "Missing target utilization\n"},
      {"generate equal period bounds", Mode::Generate,
       [](ProgramOptions& o) { o.periodMax = o.periodMin; }, "Tmin must be less than Tmax\n"},
      {"generate minimum period below 1", Mode::Generate,
       [](ProgramOptions& o) { o.periodMin = 0.2; }, "Tmin must be at least 1\n"},
      {"generate minimum period of 1", Mode::Generate, [](ProgramOptions& o) { o.periodMin = 1; },
       ""},
      {"generate period bounds below 1 and reversed", Mode::Generate,
       [](ProgramOptions& o) {
         o.periodMin = 0.5;
         o.periodMax = 0.4;
       },
       "Tmin must be less than Tmax\nTmin must be at least 1\n"},
      {"generate ignores the horizon", Mode::Generate, [](ProgramOptions& o) { o.horizon = -1; },
       ""},
      {"simulate valid with equal Theta bounds", Mode::Simulate, [](ProgramOptions&) {}, ""},
      {"simulate Hmin as minus one", Mode::Simulate,
       [](ProgramOptions& o) { o.hMin = 4294967295u; }, "Hmin must be leq than Hmax\n"},
      {"simulate Theta bounds reversed", Mode::Simulate, [](ProgramOptions& o) { o.thetaMin = 2; },
       "thetaMin must be leq thetaMax\n"},
      {"simulate NaN Theta step", Mode::Simulate, [](ProgramOptions& o) { o.thetaStep = kNan; },
       "Missing step size for Theta-time slice duration\n"},
      {"simulate NaN minimum Theta passes the bound comparison", Mode::Simulate,
       [](ProgramOptions& o) { o.thetaMin = kNan; }, "Missing minimum Theta-time slice duration\n"},
      {"simulate zero probability", Mode::Simulate,
       [](ProgramOptions& o) { o.lockProbability = 0; },
       "Missing probability to select a task to issue a lock req\n"},
      {"simulate positive horizon", Mode::Simulate, [](ProgramOptions& o) { o.horizon = 0.001; },
       ""},
      {"simulate zero horizon comes last", Mode::Simulate,
       [](ProgramOptions& o) {
         o.horizon = 0;
         o.cores = 0;
       },
       "Missing number of cores\nMissing horizon (must be positive)\n"},
      {"simulate NaN horizon", Mode::Simulate, [](ProgramOptions& o) { o.horizon = kNan; },
       "Missing horizon (must be positive)\n"},
      {"batch valid", Mode::Batch, [](ProgramOptions&) {}, ""},
      {"batch makes no bound checks on H, Theta or cores", Mode::Batch,
       [](ProgramOptions& o) {
         o.hMin = 9;
         o.thetaMin = 6;
         o.cores = 0;
       },
       ""},
      {"batch single utilization with zero step", Mode::Batch,
       [](ProgramOptions& o) {
         o.utilMin = 0;
         o.utilMax = 0;
         o.utilStep = 0;
       },
       ""},
      {"batch zero step over a range", Mode::Batch, [](ProgramOptions& o) { o.utilStep = 0; },
       "Utilization step must be positive\n"},
      {"batch NaN step", Mode::Batch, [](ProgramOptions& o) { o.utilStep = kNan; },
       "Missing utilization step\n"},
      {"batch NaN start utilization", Mode::Batch, [](ProgramOptions& o) { o.utilMin = kNan; },
       "Missing start utilization\n"},
      {"batch mismatched sets", Mode::Batch, [](ProgramOptions& o) { o.periodMaxSet = {100}; },
       "Mismatched period set sizes\n"},
      {"batch empty minimum set", Mode::Batch, [](ProgramOptions& o) { o.periodMinSet.clear(); },
       "Missing minimum period set\nMismatched period set sizes\n"},
      {"batch minimum period below 1", Mode::Batch,
       [](ProgramOptions& o) {
         o.periodMinSet = {0.5, 100};
       },
       "Period sets must hold periods of at least 1\n"},
      {"batch maximum period read from text that is not a number", Mode::Batch,
       [](ProgramOptions& o) {
         o.periodMaxSet = {100, 0};
       },
       "Period sets must hold periods of at least 1\n"},
      {"batch NaN period", Mode::Batch,
       [](ProgramOptions& o) {
         o.periodMinSet = {kNan, 100};
       },
       "Period sets must hold periods of at least 1\n"},
      {"batch periods of 1", Mode::Batch,
       [](ProgramOptions& o) {
         o.periodMinSet = {1, 1};
         o.periodMaxSet = {1, 3};
       },
       ""},
      {"batch mismatched sets below 1", Mode::Batch,
       [](ProgramOptions& o) { o.periodMaxSet = {0.5}; },
       "Mismatched period set sizes\nPeriod sets must hold periods of at least 1\n"},
      {"batch core bounds reversed", Mode::Batch, [](ProgramOptions& o) { o.coresMin = 9; },
       "Mmin must be leq than Mmax\n"},
      {"batch horizon after the task set count", Mode::Batch,
       [](ProgramOptions& o) {
         o.taskSetCount = 0;
         o.horizon = -5;
       },
       "Missing number of task sets\nMissing horizon (must be positive)\n"},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramOptions options = validFor(c.mode);
    c.change(options);
    EXPECT_EQ(checkOptions(options, c.mode), c.expected);
  }
}

struct MainCase {
  const char* name;
  std::vector<std::string> args;  // after the program path
  std::string expected;
};

TEST(RealMainTest, PrintsUsageUnknownParameterOrAllMessagesWithStatusZero) {
  const std::string program = "bin/smsweep";
  const MainCase cases[] = {
      {"no argument", {}, usage(program)},
      {"mode alone", {"-t"}, kGenerateAlone},
      {"one argument after the mode is not read", {"-t", "-o"}, kGenerateAlone},
      {"unknown argument after the mode alone is not read", {"-t", "-q"}, kGenerateAlone},
      {"mode without dash", {"t"}, usage(program)},
      {"unknown mode", {"-x", "-o", "out.csv"}, usage(program)},
      {"mode too long", {"-tt"}, usage(program)},
      {"unknown option beats an invalid mode", {"x", "-q", "1"}, "Unknown parameter: -q\n"},
      {"unknown option beats failed checks",
       {"-t", "-m", "4", "-q", "1"},
       "Unknown parameter: -q\n"},
      {"unknown option in last position is ignored",
       {"-t", "-o", "f.csv", "-q"},
       kGenerateAlone.substr(std::string("Missing output filename\n").size())},
      {"option in last position without value is ignored",
       {"-t", "-o", "f.csv", "-tmin", "10", "-tmax", "100", "-n", "5", "-u", "0.5", "-m"},
       "Missing number of cores\n"},
      {"NaN utilization",
       {"-t", "-o", "f.csv", "-tmin", "1", "-tmax", "9", "-n", "5", "-m", "1", "-u", "nan"},
       "Missing target utilization\n"},
      {"Theta with no number",
       {"-s",     "-o", "r.csv", "-i",  "t.csv", "-m", "2",      "-Hmin", "1",  "-Hmax", "4",
        "-Hstep", "1",  "-Tmin", "abc", "-Tmax", "2",  "-Tstep", "1",     "-p", "0.5"},
       "Missing minimum Theta-time slice duration\n"},
      {"simulate with NaN horizon",
       {"-s", "-horizon", "nan"},
       kSimulateAlone + "Missing horizon (must be positive)\n"},
      {"Hmin of minus one",
       {"-s",     "-o", "r.csv", "-i", "t.csv", "-m", "2",      "-Hmin", "-1", "-Hmax", "4",
        "-Hstep", "1",  "-Tmin", "1",  "-Tmax", "2",  "-Tstep", "1",     "-p", "0.5"},
       "Hmin must be leq than Hmax\n"},
      {"batch alone prints every message", {"-a"}, kBatchAlone},
      {"negative list value is an unknown option",
       {"-a", "-tminset", "10", "-5", "1"},
       "Unknown parameter: -5\n"},
  };
  for (const MainCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), program);
    const MainRun run = runMain(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.expected);
    EXPECT_EQ(run.err, "");
  }
  EXPECT_GT(kBatchAlone.size(), 512u);
}

}  // namespace
