/*
 * Tests the path from an argument vector to a refusal, a help text or an accepted run. The tests
 * go up in layers: read() takes arguments through the scan alone, the CheckOptionsTest cases hand
 * filled-in options straight to checkOptions, and runMain() drives realMain with both output
 * streams captured, so that status and text are seen together. Most case tables start from a valid
 * set of options or arguments and change one thing, which makes the expected text the effect of
 * that change. Messages are compared whole, so their wording, their order and the newline that
 * ends each are part of what is tested. The last tests tie the mode help and the option table to
 * each other and check the edit distance.
 */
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

#include "cli/option_help.h"
#include "cli/real_main.h"
#include "common/program_version.h"
#include "support/captured_stream.h"
#include "support/file_text.h"

namespace smsweep {

namespace {

// Comparisons such as x <= 0 or x > max are false for NaN, so a range check written the wrong way
// round lets it through. The cases that store this value make sure each such check still reports
// it.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Scans `args` as if they followed the program path on a command line: index 0 is the path, index
// 1 the mode, and option pairs start at index 2. No option check is made here; the result is what
// the scan alone stored or noted.
CommandLine read(std::vector<std::string> args) {
  // The insertion has to come before the pointers are collected. It shifts or reallocates the
  // strings, and a c_str() taken earlier would then point at moved or freed text.
  args.insert(args.begin(), "smsweep");
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  // By the convention of main, argv[argc] is null. The count passed on is args.size(), which
  // leaves this extra entry out.
  argv.push_back(nullptr);
  return readCommandLine(static_cast<int>(args.size()), argv.data());
}

// What one call of realMain gave. The status starts at -1, a value no case expects, so a run that
// did not set it could not be taken for a success (0) or a usage error (2).
struct MainRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs realMain with `args` as the whole argv (program path included).
MainRun runMain(std::vector<std::string> args) {
  // realMain takes writable char pointers as main does, hence data() on non-const strings instead
  // of c_str(). The strings belong to the by-value parameter and live until this function returns,
  // so the pointers hold for the whole call.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const CapturedStream out;
  const CapturedStream err;
  MainRun run;
  // Nothing is put in front of the arguments here, unlike in read(), so a caller that leaves out
  // the program path would have its mode taken for the path.
  run.status = realMain(static_cast<int>(args.size()), argv.data(), out.get(), err.get());
  run.out = out.text();
  run.err = err.text();
  return run;
}

// The expected usage output. It starts with the program path exactly as it was passed in argv[0],
// so a test has to give the same path here and to runMain.
std::string usage(const std::string& programPath) {
  return programPath + "\nUsage: (first argument must be either -t or -s or -a)\n" +
         std::string(usageText());
}

// The whole output of -t with no option. The bound comparison is made even when both periods are
// missing, so its message stands among the others, before the one for the cores. Other tests cut
// the first line off with substr to get the output for a run that has -o, so the filename message
// must stay first.
const std::string kGenerateAlone =
    "Missing output filename\n"
    "Missing minimum period\n"
    "Missing maximum period\n"
    "Missing number of tasks\n"
    "Missing target utilization\n"
    "Tmin must be less than Tmax\n"
    "Missing number of cores\n";

// The whole output of -s with no option. There is no message about bounds here, because H and
// Theta bounds may be equal and unset ones do not break that rule. The two filename messages must
// stay first and in this order: the in-memory test removes exactly these two to get its expected
// text.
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

// The whole output of -a with no option. -m has no line, as a batch takes its cores from -Mmin,
// -Mmax and -Mstep. Two empty period sets have the same size, so the message about mismatched sets
// does not appear either.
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

// Gives a long list of options in one command line and checks that each value lands in its own
// field. Within each range the lower bound, upper bound and step differ (H is 2, 8, 3 and Theta
// 1.5, 4.5, 0.5), so a value stored in a neighbour's field shows up.
TEST(ReadCommandLineTest, EveryOptionFillsItsOwnField) {
  const CommandLine line =
      read({"-a",    "-o",          "out.csv",  "-m",         "3",       "-tmin",
            "10.5",  "-tmax",       "99.25",    "-n",         "7",       "-u",
            "0.75",  "-i",          "in.csv",   "-Hmin",      "2",       "-Hmax",
            "8",     "-Hstep",      "3",        "-Tmin",      "1.5",     "-Tmax",
            "4.5",   "-Tstep",      "0.5",      "-p",         "0.25",    "-tminset",
            "10",    "20",          "-tmaxset", "100",        "200",     "-utilMin",
            "0.1",   "-utilMax",    "0.9",      "-utilStep",  "0.2",     "-Mmin",
            "4",     "-Mmax",       "16",       "-Mstep",     "5",       "-taskSets",
            "11",    "-seed",       "12345",    "-threads",   "6",       "-horizon",
            "250.5", "-shard",      "1/3",      "-generator", "discard", "-periodGranularity",
            "10",    "-shardFiles", "a.csv",    "-b.csv",     "x"});
  // The dash in -b.csv ends the file list, and the scan then reads it as an option name. It is
  // looked at only because "x" follows as its value; in last position it would be skipped and no
  // unknown parameter noted.
  EXPECT_EQ(line.unknownParameter, "-b.csv");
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
  EXPECT_EQ(o.thetaMin.value, 1.5);
  EXPECT_EQ(o.thetaMax.value, 4.5);
  EXPECT_EQ(o.thetaStep.value, 0.5);
  EXPECT_EQ(o.lockProbability, 0.25);
  EXPECT_EQ(o.periodMinSet, (std::vector<double>{10, 20}));
  EXPECT_EQ(o.periodMaxSet, (std::vector<double>{100, 200}));
  EXPECT_EQ(o.utilMin.value, 0.1);
  EXPECT_EQ(o.utilMax.value, 0.9);
  EXPECT_EQ(o.utilStep.value, 0.2);
  EXPECT_EQ(o.coresMin, 4u);
  EXPECT_EQ(o.coresMax, 16u);
  EXPECT_EQ(o.coresStep, 5u);
  EXPECT_EQ(o.taskSetCount, 11u);
  EXPECT_EQ(o.seed, 12345u);
  EXPECT_EQ(o.threads, 6u);
  EXPECT_EQ(o.horizon, 250.5);
  // The two lines below dereference the optional, so the test has to stop here when it is empty.
  // The text 1/3 gives index 1 of count 3; the index counts from 0.
  ASSERT_TRUE(o.shard);
  EXPECT_EQ(o.shard->index, 1u);
  EXPECT_EQ(o.shard->count, 3u);
  EXPECT_EQ(o.generator, "discard");
  EXPECT_EQ(o.periodGranularity, 10u);
  // A file list, like the period lists, ends at the next argument with a dash.
  EXPECT_EQ(o.shardFiles, (std::vector<std::string>{"a.csv"}));
}

// The range decimals keep their exact decimal and text as typed beside their
// double: the exact decimal of a range comes from it.
TEST(ReadCommandLineTest, RangeDecimalsKeepTheirTextAsTyped) {
  // A pointer to member names the field an option fills, so one loop can check all six range
  // options.
  struct Case {
    const char* option;
    const char* value;
    TypedDecimal ProgramOptions::*field;
    ExactDecimal exact;
  };
  // An exact decimal is a whole number and a count of decimal places: .25 is {25, 2} and 1e-1 is
  // {1, 1}. Trailing zeros are dropped, so 0.90 becomes {9, 1}. The first value rounds to the same
  // double as 0.3, and only the exact form, with 17 places, can tell the two apart.
  const Case cases[] = {
      {"-Tmin", "0.30000000000000001", &ProgramOptions::thetaMin, {30000000000000001, 17}},
      {"-Tmax", "3E0", &ProgramOptions::thetaMax, {3, 0}},
      {"-Tstep", "1e-1", &ProgramOptions::thetaStep, {1, 1}},
      {"-utilMin", ".25", &ProgramOptions::utilMin, {25, 2}},
      {"-utilMax", "0.90", &ProgramOptions::utilMax, {9, 1}},
      {"-utilStep", "-0.5", &ProgramOptions::utilStep, {-5, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    // The member access c.field binds tighter than the .* before it, so this picks the field named
    // by the case. Further down, the extra parentheses are needed before .text for the same
    // reason. The copy outlives the temporary CommandLine that read() returns.
    const TypedDecimal typed = read({"-a", c.option, c.value}).options.*c.field;
    EXPECT_EQ(typed.text, c.value);
    EXPECT_EQ(typed.exact, c.exact);
    EXPECT_EQ(typed.value, std::strtod(c.value, nullptr));
    // The last of two wins, for the text as for the double.
    EXPECT_EQ((read({"-a", c.option, "7", c.option, c.value}).options.*c.field).text, c.value);
    // A value that is not a decimal keeps no text.
    EXPECT_EQ((read({"-a", c.option, "0.5x"}).options.*c.field).text, "");
  }
  // An option that was not given has an empty text too, so an empty text alone does not tell an
  // absent value from one that was refused.
  EXPECT_EQ(read({"-a", "-m", "2"}).options.thetaMin.text, "");
  // The traced Theta is an optional, unlike the range bounds, but it is read the same way: 2.5e0
  // keeps its text and becomes {25, 1}, which is 2.5.
  const std::optional<TypedDecimal> traced =
      read({"-s", "-traceTheta", "2.5e0"}).options.traceTheta;
  ASSERT_TRUE(traced);
  EXPECT_EQ(traced->text, "2.5e0");
  EXPECT_EQ(traced->exact, (ExactDecimal{25, 1}));
}

// Absence is kept in two ways. Required numbers hold a value that the checks report as missing, -1
// for decimals and 0 for counts, so -m 0 and no -m at all give the same message. Options that may
// be left out, such as the seed, the horizon and the shard, are optionals that stay empty.
TEST(ReadCommandLineTest, AbsentOptionsKeepTheirDefaults) {
  const ProgramOptions o = read({"-t", "-m", "2"}).options;
  EXPECT_FALSE(o.outputPath);
  EXPECT_FALSE(o.inputPath);
  EXPECT_EQ(o.periodMin, -1.0);
  EXPECT_EQ(o.utilStep.value, -1.0);
  EXPECT_EQ(o.hMin, 0u);
  EXPECT_FALSE(o.seed);
  EXPECT_EQ(o.threads, 0u);
  EXPECT_FALSE(o.horizon);
  EXPECT_FALSE(o.shard);
  EXPECT_TRUE(o.shardFiles.empty());
}

// -engine is read as the engine it names; a name of no engine is noted for
// the checks, which refuse it, and the last -engine given wins.
TEST(ReadCommandLineTest, EngineIsReadAsTheEngineItNames) {
  // The engine and the flag together tell three states apart: a known engine with the flag off, no
  // -engine at all (empty, flag off), and a name that fits no engine (empty, flag on).
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<Engine> engine;
    bool unknown;
  };
  // The last two cases show that each -engine replaces the outcome of the one before. A bad name
  // clears the engine already read, and a good name clears the flag left by a bad one.
  const Case cases[] = {
      {"streaming", {"-engine", "streaming"}, Engine::Streaming, false},
      {"exact", {"-engine", "exact"}, Engine::Exact, false},
      {"absent", {"-m", "2"}, std::nullopt, false},
      {"case-sensitive", {"-engine", "Streaming"}, std::nullopt, true},
      {"unknown after a known one",
       {"-engine", "streaming", "-engine", "fast"},
       std::nullopt,
       true},
      {"known after an unknown one", {"-engine", "fast", "-engine", "exact"}, Engine::Exact, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"-s"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CommandLine line = read(args);
    // A bad engine name does not stop the scan as a bad number does. It leaves no scan message,
    // and checkOptions is what later prints "Unknown engine".
    EXPECT_EQ(scanMessage(line), "") << c.name;
    EXPECT_EQ(line.options.engine, c.engine) << c.name;
    EXPECT_EQ(line.options.unknownEngine, c.unknown) << c.name;
  }
}

// One command line that the scan must stop at. `option` and `value` are the pair it has to report,
// which need not be the first pair given: in the list case, 100 is read and nan is the value
// reported.
struct InvalidValueCase {
  const char* name;
  std::vector<std::string> args;  // after the mode
  std::string option;
  std::string value;
};

TEST(ReadCommandLineTest, TheFirstValueNotWholeStopsTheScan) {
  // The limits are met closely: 4294967296 is 2^32, one more than a 32-bit count can hold, and
  // 1e999 is beyond the range of a double. A number must take up the whole argument, so 4x and
  // 10ms are refused and not read as 4 and 10.
  const InvalidValueCase cases[] = {
      {"negative count", {"-m", "-4"}, "-m", "-4"},
      {"count above 32 bits", {"-Hmax", "4294967296"}, "-Hmax", "4294967296"},
      {"count with a unit", {"-m", "4x"}, "-m", "4x"},
      {"NaN seed", {"-seed", "nan"}, "-seed", "nan"},
      {"negative thread count", {"-threads", "-1"}, "-threads", "-1"},
      {"infinite decimal", {"-Tmax", "inf"}, "-Tmax", "inf"},
      {"overflowing decimal", {"-u", "1e999"}, "-u", "1e999"},
      {"decimal with a unit", {"-horizon", "10ms"}, "-horizon", "10ms"},
      {"text without a number", {"-Tmin", "abc"}, "-Tmin", "abc"},
      {"two list values in one argument", {"-tminset", "10,20"}, "-tminset", "10,20"},
      {"NaN list value", {"-tmaxset", "100", "nan"}, "-tmaxset", "nan"},
      {"first of two bad values", {"-n", "x", "-m", "y"}, "-n", "x"},
      {"unknown option after a bad value is not reached", {"-n", "x", "-q", "1"}, "-n", "x"},
  };
  for (const InvalidValueCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "-a");
    const CommandLine line = read(args);
    // The scan ends at the first problem, so a command line has either an invalid value or an
    // unknown parameter noted. In the last case -q comes after the bad -n and must leave no trace.
    EXPECT_FALSE(line.unknownParameter);
    ASSERT_TRUE(line.invalidValue);
    EXPECT_EQ(line.invalidValue->option, c.option);
    EXPECT_EQ(line.invalidValue->value, c.value);
  }
}

// The scan fills the options as it goes and undoes nothing when it stops. The bad 20x is inside a
// list, so the 10 before it stays in the set, while -m 2 after it is not read and the cores keep
// their 0.
TEST(ReadCommandLineTest, ValuesBeforeAnInvalidOneAreKept) {
  const CommandLine line = read({"-a", "-n", "3", "-tminset", "10", "20x", "-m", "2"});
  ASSERT_TRUE(line.invalidValue);
  EXPECT_EQ(line.options.numTasks, 3u);
  EXPECT_EQ(line.options.periodMinSet, (std::vector<double>{10}));
  EXPECT_EQ(line.options.cores, 0u);
}

// For a single decimal, NaN gets through the scan and is left to checkOptions, which reports the
// option as missing; infinity is refused at once. The test uses isnan because NaN is not equal to
// itself, so EXPECT_EQ would fail on a correct value.
TEST(ReadCommandLineTest, NanIsReadAsADecimalValue) {
  const ProgramOptions o = read({"-s", "-Tmin", "nan", "-horizon", "nan"}).options;
  EXPECT_TRUE(std::isnan(o.thetaMin.value));
  ASSERT_TRUE(o.horizon);
  EXPECT_TRUE(std::isnan(*o.horizon));
}

// Follows the scan by position. The program path is at 0 and the mode at 1, so reading starts at 2
// and goes on while the argument after the option name exists. The cases reuse one variable, each
// assignment replacing the earlier result.
TEST(ReadCommandLineTest, PairsAreReadFromIndexTwoWhileAValueFollows) {
  // A text value is taken as it is, even when it looks like an option.
  CommandLine line = read({"-t", "-o", "-m", "-n", "5"});
  // -o takes the next argument, "-m", as its value, and the scan goes on at -n. The cores stay 0
  // because -m was used up as text and not read as an option.
  EXPECT_EQ(line.options.outputPath, "-m");
  EXPECT_EQ(line.options.numTasks, 5u);
  EXPECT_EQ(line.options.cores, 0u);

  // The last option has no value and is not looked at, known or not.
  line = read({"-t", "-m", "4", "-n"});
  // Here -n is the fifth and last argument, with nothing after it, so the task count keeps its 0
  // and there is no scan error. A missing value shows up later, as the "Missing number of tasks"
  // of the checks.
  EXPECT_EQ(line.options.numTasks, 0u);
  line = read({"-t", "-m", "4", "-bogus"});
  EXPECT_FALSE(line.unknownParameter);
  EXPECT_EQ(line.options.cores, 4u);

  // The mode argument is never read as an option.
  line = read({"-m", "-n", "5"});
  // With the mode left out, -m takes its place at index 1 and is stored as the mode, whatever it
  // says. Whether it names a mode is not the scan's concern; modeOf decides that.
  EXPECT_EQ(line.options.mode, "-m");
  EXPECT_EQ(line.options.cores, 0u);
  EXPECT_EQ(line.options.numTasks, 5u);

  // A scalar given twice keeps its last value.
  line = read({"-t", "-m", "4", "-m", "8"});
  EXPECT_EQ(line.options.cores, 8u);
}

// Names are compared with case, so -M is not -m. Only the first unknown name is kept, and -q after
// it is not reached.
TEST(ReadCommandLineTest, ScanStopsAtTheFirstUnknownOption) {
  const CommandLine line = read({"-t", "-m", "4", "-M", "1", "-q", "2"});
  EXPECT_EQ(line.unknownParameter, "-M");
}

// One command line with lists and both period sets it should leave. Checking both sets each time
// shows a value that ended up in the wrong one. An empty `unknownParameter` means the scan must
// not have noted any.
struct ListCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<double> minSet;
  std::vector<double> maxSet;
  std::optional<std::string> unknownParameter;
};

TEST(ReadCommandLineTest, ListsRunUpToTheNextDashArgument) {
  // A list takes arguments until one starts with a dash, which then goes back to being an option
  // name. In "-tminset 10 -5 1", -5 is such a name and 1 its value, so -5 is reported as unknown.
  // Without the 1 it is the last argument, and the scan ends without looking at it.
  const ListCase cases[] = {
      {"two and one", {"-tminset", "10", "20", "-tmaxset", "100"}, {10, 20}, {100}, {}},
      {"list to the end", {"-tmaxset", "1", "2.5", "1e2"}, {}, {1, 2.5, 100}, {}},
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
  // The case about pairs after a list compares only the period sets. This line makes sure the
  // option that ended the list also got its own value.
  EXPECT_EQ(read({"-a", "-tminset", "10", "-n", "3"}).options.numTasks, 3u);
}

// The recorded file has to match byte for byte. The end-to-end test reads the same file for its
// expected usage, so a change to the usage text needs the file changed with it.
TEST(UsageTextTest, MatchesTheRecordedText) {
  EXPECT_EQ(usageText(), readFile(std::filesystem::path(SMSWEEP_TEST_DATA) / "usage.txt"));
}

// The fuzzer's dictionary names every option of the table, so that a new
// option is fuzzed as soon as it is read.
TEST(UsageTextTest, EveryOptionIsInTheFuzzDictionary) {
  // An entry is searched for as a quoted name that ends in the four characters \x00, with the
  // closing quote as the last thing on its line. The zero byte ends the name as it ends an
  // argument, and with it the search for -trace cannot be satisfied by the entry for -traceH.
  const std::string dictionary = readFile(std::string(SMSWEEP_FUZZ_DIR) + "/command_line.dict");
  // Without this stop, an empty dictionary would give one failure for each option and hide the
  // simple cause.
  ASSERT_FALSE(dictionary.empty());
  for (const OptionRow& row : optionTable()) {
    EXPECT_NE(dictionary.find("\"" + std::string(row.name) + "\\x00\"\n"), std::string::npos)
        << row.name;
  }
  // The help and version arguments and the modes are not taken from optionTable(), so they are
  // added to the search by hand. A new mode comes in by itself through kModes.
  std::vector<std::string> others = {"-h", "--help", "--version"};
  for (const ModeRow& row : kModes) others.emplace_back(row.name);
  for (const std::string& name : others) {
    EXPECT_NE(dictionary.find("\"" + name + "\\x00\"\n"), std::string::npos) << name;
  }
  // The first loop would pass without checking anything if the table were empty. The lower limit
  // makes sure that it had rows to go through.
  EXPECT_GT(optionTable().size(), 30u);
}

// A mode has to match as a whole and in case: -T, -merg and -merge2 are refused along with the
// empty text. -merge is a mode here beside -t, -s and -a.
TEST(ModeOfTest, OnlyTheThreeExactModesAreModes) {
  EXPECT_EQ(modeOf("-t"), Mode::Generate);
  EXPECT_EQ(modeOf("-s"), Mode::Simulate);
  EXPECT_EQ(modeOf("-a"), Mode::Batch);
  EXPECT_EQ(modeOf("-merge"), Mode::Merge);
  for (const char* text : {"t", "-x", "-tt", "-", "", "-T", "s", "merge", "-merg", "-merge2"}) {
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

// Options for -s that pass the checks. The H bounds differ and the Theta bounds are equal, and the
// trace cases depend on both: a trace is refused as things stand, and setting hMax to hMin is
// enough to allow it.
ProgramOptions validSimulate() {
  ProgramOptions o;
  o.outputPath = "results.csv";
  o.inputPath = "tasks.csv";
  o.cores = 4;
  o.hMin = 2;
  o.hMax = 8;
  o.hStep = 2;
  o.thetaMin = untypedDecimal(1);
  o.thetaMax = untypedDecimal(1);  // equal bounds are allowed
  o.thetaStep = untypedDecimal(0.5);
  o.lockProbability = 0.3;
  return o;
}

// Options for -a that pass the checks. Nothing is set for -m, as a batch does not need it. The two
// period sets are matched by position and give the pairs 10 to 100 and 100 to 1000, so a change to
// one set can break the match in size as well as a single pair.
ProgramOptions validBatch() {
  ProgramOptions o;
  o.outputPath = "results.csv";
  o.numTasks = 10;
  o.hMin = 2;
  o.hMax = 8;
  o.hStep = 2;
  o.thetaMin = untypedDecimal(1);
  o.thetaMax = untypedDecimal(5);
  o.thetaStep = untypedDecimal(1);
  o.lockProbability = 0.3;
  o.periodMinSet = {10, 100};
  o.periodMaxSet = {100, 1000};
  o.utilMin = untypedDecimal(0.1);
  o.utilMax = untypedDecimal(0.5);
  o.utilStep = untypedDecimal(0.1);
  o.coresMin = 2;
  o.coresMax = 8;
  o.coresStep = 2;
  o.taskSetCount = 5;
  return o;
}

// One check on options: `change` is applied to a fresh valid set for the mode, and `expected` is
// everything checkOptions returns, with the empty string meaning that the options pass.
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
    case Mode::Merge: {
      ProgramOptions o;
      o.outputPath = "merged.csv";
      // The shards are named in reverse, and the valid merge case still expects no message, so the
      // option check asks for no particular order of files.
      o.shardFiles = {"shard-1.csv", "shard-0.csv"};
      return o;
    }
  }
  // Each of the four modes returns from inside the switch. This line only gives the function a
  // result for a value outside them. There is no default label, which lets a compiler warn when a
  // new mode has no case.
  return {};
}

constexpr const char* kTraceNeedsOne =
    "Trace needs one H and one Theta (-traceH and -traceTheta, or Hmin equal to Hmax and Tmin "
    "equal to Tmax)\n";

// applyOption sets one option without a command line around it. Each case goes through it and
// through the scan, and both have to agree, so that a value is not accepted one way and refused
// the other.
TEST(ApplyOptionTest, ReadsOneValueAsTheScanReadsIt) {
  struct Case {
    const char* label;
    const char* option;
    const char* value;
    const char* message;
  };
  // An empty message means that the value was taken. 3/3 is refused because the index must be
  // below the count, so 2/3 is the last shard of three. The -o case shows that a text value may
  // start with a dash here as well.
  const Case cases[] = {
      {"a count", "-m", "4", ""},
      {"a negative count", "-m", "-1", "Invalid value for -m: -1\n"},
      {"a count with a point", "-m", "4.0", "Invalid value for -m: 4.0\n"},
      {"an infinite decimal", "-Tmax", "inf", "Invalid value for -Tmax: inf\n"},
      {"a decimal kept as typed", "-Tmin", "0.30", ""},
      {"a shard past the last", "-shard", "3/3", "Invalid value for -shard: 3/3\n"},
      {"an unknown option", "-colour", "red", "Unknown parameter: -colour\n"},
      {"text that starts with a dash", "-o", "-out.csv", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ProgramOptions applied;
    EXPECT_EQ(applyOption(applied, c.option, c.value), c.message);
    // The same value on a command line gives the same field, or the same refusal.
    const CommandLine scanned = read({"-s", c.option, c.value});
    EXPECT_EQ(scanMessage(scanned), c.message);
    // These three fields cover the accepted cases: a count, a decimal with its typed text, and a
    // path. In the refused cases they show that both ways left the same values behind.
    EXPECT_EQ(applied.cores, scanned.options.cores);
    EXPECT_EQ(applied.thetaMin, scanned.options.thetaMin);
    EXPECT_EQ(applied.outputPath, scanned.options.outputPath);
  }
}

// On a command line one -tminset takes several values, but applyOption takes one value a call and
// appends it. A refused element leaves the list as it was, here still 10 and 20 after the nan.
TEST(ApplyOptionTest, ListOptionsTakeOneElementAtATime) {
  ProgramOptions options;
  EXPECT_EQ(applyOption(options, "-tminset", "10"), "");
  EXPECT_EQ(applyOption(options, "-tminset", "20"), "");
  EXPECT_EQ(applyOption(options, "-tminset", "nan"), "Invalid value for -tminset: nan\n");
  EXPECT_EQ(options.periodMinSet, (std::vector<double>{10, 20}));
  EXPECT_TRUE(isOption("-tminset"));
  EXPECT_FALSE(isOption("tminset"));
}

TEST(CheckOptionsTest, RunsHandedTheirDataInMemoryNeedNoFiles) {
  // Cuts the two filename messages off the front of the full text. All other checks must still
  // report, in the same order, when the data does not come from files.
  const std::string simulateInMemory = kSimulateAlone.substr(
      std::string("Missing output filename\nMissing input filename\n").size());
  EXPECT_EQ(checkOptions(ProgramOptions{}, Mode::Simulate, Files::InMemory), simulateInMemory);
  EXPECT_EQ(checkOptions(ProgramOptions{}, Mode::Batch, Files::InMemory),
            kBatchAlone.substr(std::string("Missing output filename\n").size()));
  // With no third argument the files are required, so callers that run from a command line get the
  // filename messages without asking for them.
  EXPECT_EQ(checkOptions(ProgramOptions{}, Mode::Simulate), kSimulateAlone);
}

TEST(CheckOptionsTest, EachCheckReportsItsOwnMessage) {
  // Many cases set two things wrong at once. They fix the order of the messages, which comes from
  // the order of the checks and not from the order in which the fields were set.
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
         // Both bounds are above 0, so neither counts as missing. 0.5 is not below 0.4, and it is
         // also under the smallest allowed period of 1, which gives the two messages in that
         // order.
         o.periodMin = 0.5;
         o.periodMax = 0.4;
       },
       "Tmin must be less than Tmax\nTmin must be at least 1\n"},
      {"generate refuses the horizon", Mode::Generate, [](ProgramOptions& o) { o.horizon = -1; },
       "-horizon applies to -s and -a only\n"},
      {"simulate valid with equal Theta bounds", Mode::Simulate, [](ProgramOptions&) {}, ""},
      {"simulate Hmin as minus one", Mode::Simulate,
       [](ProgramOptions& o) { o.hMin = 4294967295u; }, "Hmin must be leq than Hmax\n"},
      {"simulate Theta bounds reversed", Mode::Simulate,
       [](ProgramOptions& o) { o.thetaMin = untypedDecimal(2); },
       "thetaMin must be leq thetaMax\n"},
      {"simulate NaN Theta step", Mode::Simulate,
       [](ProgramOptions& o) { o.thetaStep = untypedDecimal(kNan); },
       "Missing step size for Theta-time slice duration\n"},
      {"simulate NaN minimum Theta passes the bound comparison", Mode::Simulate,
       [](ProgramOptions& o) { o.thetaMin = untypedDecimal(kNan); },
       "Missing minimum Theta-time slice duration\n"},
      {"simulate zero probability", Mode::Simulate,
       [](ProgramOptions& o) { o.lockProbability = 0; },
       "Missing probability to select a task to issue a lock req\n"},
      {"simulate positive horizon", Mode::Simulate, [](ProgramOptions& o) { o.horizon = 0.001; },
       ""},
      {"simulate zero horizon comes last", Mode::Simulate,
       [](ProgramOptions& o) {
         // A horizon is optional, but one that is given must be above 0. Its message follows those
         // for the required options, here the one for the cores.
         o.horizon = 0;
         o.cores = 0;
       },
       "Missing number of cores\nMissing horizon (must be positive)\n"},
      {"simulate NaN horizon", Mode::Simulate, [](ProgramOptions& o) { o.horizon = kNan; },
       "Missing horizon (must be positive)\n"},
      {"simulate job columns on", Mode::Simulate, [](ProgramOptions& o) { o.jobs = 1; }, ""},
      {"simulate job columns neither 0 nor 1", Mode::Simulate,
       [](ProgramOptions& o) { o.jobs = 2; }, "Jobs must be 0 or 1\n"},
      {"simulate trace of one H and one Theta", Mode::Simulate,
       [](ProgramOptions& o) {
         // The valid set already has equal Theta bounds, so making the H bounds equal as well
         // leaves one configuration, and a trace needs no -traceH or -traceTheta.
         o.tracePath = "t.json";
         o.hMax = o.hMin;
       },
       ""},
      {"simulate trace over several H", Mode::Simulate,
       [](ProgramOptions& o) { o.tracePath = "t.json"; }, kTraceNeedsOne},
      {"simulate trace over two Theta", Mode::Simulate,
       [](ProgramOptions& o) {
         // The reverse of the case before: H is down to one value, but Theta now runs from 1 to 2.
         // One range that still has several values is enough to refuse the trace.
         o.tracePath = "t.json";
         o.hMax = o.hMin;
         o.thetaMax = untypedDecimal(o.thetaMin.value + 1);
       },
       kTraceNeedsOne},
      {"simulate trace of one configuration of the ranges", Mode::Simulate,
       [](ProgramOptions& o) {
         // Naming both H and Theta settles which configuration to trace, so the trace is accepted
         // although Hmin is 2 and Hmax is 8.
         o.tracePath = "t.json";
         o.traceH = 3;
         o.traceTheta = untypedDecimal(1.5);
       },
       ""},
      {"simulate trace H without its Theta", Mode::Simulate,
       [](ProgramOptions& o) {
         // With one of the pair given, the message about the pair takes the place of the one about
         // needing a single H and Theta, so the user reads one complaint and not two.
         o.tracePath = "t.json";
         o.traceH = 3;
       },
       "Trace needs both -traceH and -traceTheta\n"},
      {"simulate trace Theta without its H", Mode::Simulate,
       [](ProgramOptions& o) {
         // H has one value here and so has Theta, so the trace would pass without -traceTheta.
         // Half of the pair is refused even then.
         o.tracePath = "t.json";
         o.hMax = o.hMin;
         o.traceTheta = untypedDecimal(1.5);
       },
       "Trace needs both -traceH and -traceTheta\n"},
      {"simulate trace configuration without a trace", Mode::Simulate,
       [](ProgramOptions& o) {
         // The configuration is complete, but there is no -trace file to write it to. The pair is
         // refused and not silently ignored.
         o.traceH = 3;
         o.traceTheta = untypedDecimal(1.5);
       },
       "Missing trace filename (-traceH and -traceTheta need -trace)\n"},
      {"simulate streaming engine", Mode::Simulate,
       [](ProgramOptions& o) { applyOption(o, "-engine", "streaming"); }, ""},
      {"simulate exact engine", Mode::Simulate,
       [](ProgramOptions& o) { applyOption(o, "-engine", "exact"); }, ""},
      {"simulate engine name is case-sensitive", Mode::Simulate,
       [](ProgramOptions& o) { applyOption(o, "-engine", "Streaming"); },
       "Unknown engine (must be exact or streaming)\n"},
      {"batch unknown engine comes after the horizon", Mode::Batch,
       [](ProgramOptions& o) {
         // The engine is set before the horizon, yet the horizon is reported first. A horizon of
         // -1 fails for the same reason as 0: it is not positive.
         applyOption(o, "-engine", "fast");
         o.horizon = -1;
       },
       "Missing horizon (must be positive)\nUnknown engine (must be exact or streaming)\n"},
      {"generate refuses the engine, known or not", Mode::Generate,
       [](ProgramOptions& o) { applyOption(o, "-engine", "x"); },
       "-engine applies to -s and -a only\n"},
      {"generate and batch take every generator", Mode::Generate,
       [](ProgramOptions& o) { o.generator = "randfixedsum"; }, ""},
      {"batch discard generator", Mode::Batch, [](ProgramOptions& o) { o.generator = "discard"; },
       ""},
      {"generator name is case-sensitive", Mode::Batch,
       [](ProgramOptions& o) { o.generator = "Capped"; },
       "Unknown generator (must be capped, discard or randfixedsum)\n"},
      {"generate without the cap needs m * u of at most n", Mode::Generate,
       [](ProgramOptions& o) {
         // A task can use at most one core's worth, so n tasks reach a total of at most n. The
         // total of 2 cannot be spread over one task, and this generator has no cap to cut it
         // down.
         o.generator = "discard";
         o.numTasks = 1;  // 4 cores x 0.5 is 2
       },
       "Generator discard needs m * u of at most n\n"},
      {"generate with the cap takes any total", Mode::Generate,
       [](ProgramOptions& o) {
         // The same total of 2 for one task, but this generator may cap a task at utilisation 1
         // and fall short of the target, so the check has nothing to refuse.
         o.generator = "capped";
         o.numTasks = 1;
       },
       ""},
      {"granularity of 0", Mode::Generate, [](ProgramOptions& o) { o.periodGranularity = 0; },
       "Period granularity must be at least 1\n"},
      {"batch granularity", Mode::Batch, [](ProgramOptions& o) { o.periodGranularity = 10; }, ""},
      {"simulate refuses the generator options", Mode::Simulate,
       [](ProgramOptions& o) {
         // Both values are valid in themselves. Giving the options at all is what -s refuses, with
         // one message for each.
         o.generator = "capped";
         o.periodGranularity = 1;
       },
       "-generator applies to -t and -a only\n-periodGranularity applies to -t and -a only\n"},
      {"simulate task statistics", Mode::Simulate,
       [](ProgramOptions& o) { o.taskStatsPath = "stats.csv"; }, ""},
      {"task statistics over the results", Mode::Batch,
       [](ProgramOptions& o) { o.taskStatsPath = o.outputPath; },
       "Task statistics need a file of their own (not -o, -i or -trace)\n"},
      {"task statistics over the task set", Mode::Simulate,
       [](ProgramOptions& o) { o.taskStatsPath = o.inputPath; },
       "Task statistics need a file of their own (not -o, -i or -trace)\n"},
      {"batch sequential job order", Mode::Batch,
       [](ProgramOptions& o) { o.jobOrder = "sequential"; }, ""},
      {"unknown job order", Mode::Simulate, [](ProgramOptions& o) { o.jobOrder = "fifo"; },
       "Unknown job order (must be independent or sequential)\n"},
      {"generate refuses the job order", Mode::Generate,
       [](ProgramOptions& o) { o.jobOrder = "independent"; },
       "-jobOrder applies to -s and -a only\n"},
      {"generate refuses task statistics", Mode::Generate,
       [](ProgramOptions& o) { o.taskStatsPath = "tasks.csv"; },
       "-taskStats applies to -s and -a only\n"},
      {"batch analysis", Mode::Batch,
       [](ProgramOptions& o) {
         o.analysis = "rta,gfb";
         o.analysisPath = "analysis.csv";
       },
       ""},
      {"simulate analysis of every test", Mode::Simulate,
       [](ProgramOptions& o) {
         o.analysis = "all";
         o.analysisPath = "analysis.csv";
       },
       ""},
      {"analysis without its file", Mode::Simulate, [](ProgramOptions& o) { o.analysis = "gfb"; },
       "Analysis needs both -analysis LIST and -analysisFile FILE\n"},
      {"an analysis file without tests", Mode::Batch,
       [](ProgramOptions& o) { o.analysisPath = "analysis.csv"; },
       "Analysis needs both -analysis LIST and -analysisFile FILE\n"},
      {"an unknown analysis", Mode::Batch,
       [](ProgramOptions& o) {
         // The list is split at its commas and each name is looked up. gfb is known, so the
         // message names only edf, followed by the names that may be used.
         o.analysis = "gfb,edf";
         o.analysisPath = "analysis.csv";
       },
       "Invalid value for -analysis: unknown analysis 'edf' (gfb, bak, bcl, rta or all)\n"},
      {"analysis over the task statistics", Mode::Simulate,
       [](ProgramOptions& o) {
         // The statistics file is fine by itself and gives no message. The clash is reported once,
         // for the analysis, whose path is compared with the -taskStats file as well as with -o,
         // -i and -trace.
         o.analysis = "all";
         o.taskStatsPath = "stats.csv";
         o.analysisPath = "stats.csv";
       },
       "The analysis needs a file of its own (not -o, -i, -trace or -taskStats)\n"},
      {"analysis over the results", Mode::Batch,
       [](ProgramOptions& o) {
         o.analysis = "all";
         o.analysisPath = o.outputPath;
       },
       "The analysis needs a file of its own (not -o, -i, -trace or -taskStats)\n"},
      {"generate refuses the analysis", Mode::Generate,
       [](ProgramOptions& o) {
         o.analysis = "all";
         o.analysisPath = "analysis.csv";
       },
       "-analysis applies to -s and -a only\n-analysisFile applies to -s and -a only\n"},
      {"merge refuses the generator", Mode::Merge,
       [](ProgramOptions& o) { o.generator = "randfixedsum"; },
       "-generator applies to -t and -a only\n"},
      {"batch valid", Mode::Batch, [](ProgramOptions&) {}, ""},
      {"batch checks H and Theta bounds but not -m", Mode::Batch,
       [](ProgramOptions& o) {
         // Hmin 9 is above Hmax 8, and Theta starts at 6 with an end of 5. Setting the cores to 0
         // adds nothing to the expected text, which shows that -a does not look at that field.
         o.hMin = 9;
         o.thetaMin = untypedDecimal(6);
         o.cores = 0;
       },
       "Hmin must be leq than Hmax\nthetaMin must be leq thetaMax\n"},
      {"batch single utilization with zero step", Mode::Batch,
       [](ProgramOptions& o) {
         // A start utilization of 0 counts as given, since only negative values and NaN are
         // missing. With equal bounds there is one point and the step is not needed, so 0 is
         // accepted. The next case has the range 0.1 to 0.5, where a step of 0 would get nowhere.
         o.utilMin = untypedDecimal(0);
         o.utilMax = untypedDecimal(0);
         o.utilStep = untypedDecimal(0);
       },
       ""},
      {"batch zero step over a range", Mode::Batch,
       [](ProgramOptions& o) { o.utilStep = untypedDecimal(0); },
       "Utilization step must be positive\n"},
      {"batch NaN step", Mode::Batch, [](ProgramOptions& o) { o.utilStep = untypedDecimal(kNan); },
       "Missing utilization step\n"},
      {"batch NaN start utilization", Mode::Batch,
       [](ProgramOptions& o) { o.utilMin = untypedDecimal(kNan); }, "Missing start utilization\n"},
      {"batch mismatched sets", Mode::Batch, [](ProgramOptions& o) { o.periodMaxSet = {100}; },
       "Mismatched period set sizes\n"},
      {"batch empty minimum set", Mode::Batch, [](ProgramOptions& o) { o.periodMinSet.clear(); },
       "Missing minimum period set\nMismatched period set sizes\n"},
      {"batch minimum period below 1", Mode::Batch,
       [](ProgramOptions& o) {
         o.periodMinSet = {0.5, 100};
       },
       "Period sets must hold periods of at least 1\n"},
      {"batch maximum period of 0", Mode::Batch,
       [](ProgramOptions& o) {
         // The second pair, 100 to 0, is also the wrong way round, yet the only message is the one
         // about the smallest period.
         o.periodMaxSet = {100, 0};
       },
       "Period sets must hold periods of at least 1\n"},
      {"batch NaN period", Mode::Batch,
       [](ProgramOptions& o) {
         // The scan and applyOption both refuse nan in a list, so this value can come only from
         // code that fills the set itself. The check has to catch it there, although NaN is not
         // less than 1 in a comparison.
         o.periodMinSet = {kNan, 100};
       },
       "Period sets must hold periods of at least 1\n"},
      {"batch periods of 1", Mode::Batch,
       [](ProgramOptions& o) {
         // Exactly 1 is allowed as a minimum. The same minimum may be in several pairs as long as
         // each pair has a larger maximum.
         o.periodMinSet = {1, 1};
         o.periodMaxSet = {2, 3};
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
      {"batch job columns neither 0 nor 1", Mode::Batch, [](ProgramOptions& o) { o.jobs = 7; },
       "Jobs must be 0 or 1\n"},
      {"batch writes no trace", Mode::Batch, [](ProgramOptions& o) { o.tracePath = "t.json"; },
       "-trace applies to -s only\n"},
      {"batch traces no configuration", Mode::Batch, [](ProgramOptions& o) { o.traceH = 1; },
       "-traceH applies to -s only\n"},
      {"batch shard with a seed", Mode::Batch,
       [](ProgramOptions& o) {
         // Index 2 of 3 is the last shard, as indexes start at 0. The seed has to be given because
         // the shards are separate runs that must all work on the same batch.
         o.shard = BatchShard{2, 3};
         o.seed = 7;
       },
       ""},
      {"batch shard without a seed comes last", Mode::Batch,
       [](ProgramOptions& o) {
         // Even a batch of one shard needs the seed. Its message comes after the batch's own
         // checks, here the one for the task sets.
         o.shard = BatchShard{0, 1};
         o.taskSetCount = 0;
       },
       "Missing number of task sets\n"
       "Missing seed (every shard of a batch needs the same -seed)\n"},
      {"merge valid", Mode::Merge, [](ProgramOptions&) {}, ""},
      {"merge without output or files", Mode::Merge,
       [](ProgramOptions& o) {
         o.outputPath.reset();
         o.shardFiles.clear();
       },
       "Missing output filename\nMissing shard files\n"},
  };
  // The options are built anew for each case, so a change made by one case cannot reach the next.
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramOptions options = validFor(c.mode);
    c.change(options);
    EXPECT_EQ(checkOptions(options, c.mode), c.expected);
  }
}

// Valid command lines of each mode (after the program path); none of them is
// run by the tests below, which change one value each.
const std::vector<std::string> kValidGenerate = {"-t",    "-o",  "f.csv", "-m", "2",  "-tmin", "10",
                                                 "-tmax", "100", "-n",    "5",  "-u", "0.5"};
// There is no -seed, which these options do not need. The bounds are close enough that one
// replaced value breaks a rule: a -Tmin of 3 is already above the -Tmax of 2.
const std::vector<std::string> kValidSimulate = {
    "-s",     "-o", "r.csv", "-i", "t.csv", "-m", "2",      "-Hmin", "1",  "-Hmax", "4",
    "-Hstep", "1",  "-Tmin", "1",  "-Tmax", "2",  "-Tstep", "1",     "-p", "0.5"};
// Each range can be reversed by one new lower bound: Hmin 5 is above 4, Tmin 3 above 2, utilMin
// 0.6 above 0.4 and Mmin 6 above 4. There is no -seed, so adding -shard 0/2 alone is enough to get
// the message about the missing seed.
const std::vector<std::string> kValidBatch = {
    "-a",  "-o",       "b.csv", "-n",        "6",   "-Hmin",    "1",   "-Hmax",
    "4",   "-Hstep",   "1",     "-Tmin",     "1",   "-Tmax",    "2",   "-Tstep",
    "1",   "-p",       "0.5",   "-tminset",  "10",  "-tmaxset", "100", "-utilMin",
    "0.2", "-utilMax", "0.4",   "-utilStep", "0.2", "-Mmin",    "2",   "-Mmax",
    "4",   "-Mstep",   "2",     "-taskSets", "5"};

// `args` with the value after `option` replaced by `value`, or with the two
// appended when `option` is not there.
std::vector<std::string> with(std::vector<std::string> args, const std::string& option,
                              const std::string& value) {
  // Starts behind the mode at index 0 and moves one argument at a time, not two, because a list
  // may hold any number of values and shift the pairs after it. The bound keeps args[i + 1] inside
  // the vector. For a list option only its first value is replaced.
  for (std::size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == option) {
      args[i + 1] = value;
      return args;
    }
  }
  // Appending is what the cases with misspelt or foreign options use: with(kValidSimulate,
  // "-Tsetp", "1") gives a valid command line with one unknown pair at its end.
  args.push_back(option);
  args.push_back(value);
  return args;
}

// One run of realMain. `out` is the whole of standard output, which also carries the refusals.
// There is no field for standard error because the loops expect it to be empty in each case.
struct MainCase {
  const char* name;
  std::vector<std::string> args;  // after the program path
  std::string out;
  int status;
};

// Fixes which complaint wins when several apply. A problem found by the scan, an unknown option or
// a bad value, is reported alone. An invalid mode then gives the usage, and only with a valid mode
// do the option checks print their messages.
TEST(RealMainTest, RefusesEveryCommandLineItCannotRunWithStatusTwo) {
  const std::string program = "bin/smsweep";
  const MainCase cases[] = {
      {"no argument asks for the usage", {}, usage(program), 0},
      {"mode alone", {"-t"}, kGenerateAlone, 2},
      {"one argument after the mode is not read", {"-t", "-o"}, kGenerateAlone, 2},
      {"unknown argument after the mode alone is not read", {"-t", "-q"}, kGenerateAlone, 2},
      {"mode without dash", {"t"}, usage(program), 2},
      {"unknown mode", {"-x", "-o", "out.csv"}, usage(program), 2},
      {"mode too long", {"-tt"}, usage(program), 2},
      {"unknown option beats an invalid mode", {"x", "-q", "1"}, "Unknown parameter: -q\n", 2},
      {"unknown option beats failed checks",
       {"-t", "-m", "4", "-q", "1"},
       "Unknown parameter: -q\n",
       2},
      {"misspelt option", with(kValidSimulate, "-Tsetp", "1"),
       "Unknown parameter: -Tsetp\nDid you mean -Tstep?\n", 2},
      {"unknown option in last position is ignored",
       {"-t", "-o", "f.csv", "-q"},
       kGenerateAlone.substr(std::string("Missing output filename\n").size()),
       2},
      {"option in last position without value is ignored",
       {"-t", "-o", "f.csv", "-tmin", "10", "-tmax", "100", "-n", "5", "-u", "0.5", "-m"},
       "Missing number of cores\n",
       2},
      {"NaN utilization", with(kValidGenerate, "-u", "nan"), "Missing target utilization\n", 2},
      {"simulate with NaN horizon",
       {"-s", "-horizon", "nan"},
       kSimulateAlone + "Missing horizon (must be positive)\n",
       2},
      {"batch alone prints every message", {"-a"}, kBatchAlone, 2},
      {"negative list value is an unknown option",
       {"-a", "-tminset", "10", "-5", "1"},
       "Unknown parameter: -5\n",
       2},
      // Counts take whole unsigned decimals that fit in 32 bits.
      {"negative core count", with(kValidGenerate, "-m", "-4"), "Invalid value for -m: -4\n", 2},
      {"core count of 2^32", with(kValidGenerate, "-m", "4294967296"),
       "Invalid value for -m: 4294967296\n", 2},
      {"core count with a letter", with(kValidGenerate, "-m", "4x"), "Invalid value for -m: 4x\n",
       2},
      {"zero cores is a missing value", with(kValidGenerate, "-m", "0"),
       "Missing number of cores\n", 2},
      {"negative task count", with(kValidGenerate, "-n", "-2000000000"),
       "Invalid value for -n: -2000000000\n", 2},
      {"Hmin of minus one", with(kValidSimulate, "-Hmin", "-1"), "Invalid value for -Hmin: -1\n",
       2},
      {"Hmax of minus one", with(kValidSimulate, "-Hmax", "-1"), "Invalid value for -Hmax: -1\n",
       2},
      {"decimal H step", with(kValidSimulate, "-Hstep", "1.5"), "Invalid value for -Hstep: 1.5\n",
       2},
      {"negative task set count", with(kValidBatch, "-taskSets", "-1"),
       "Invalid value for -taskSets: -1\n", 2},
      {"NaN seed", with(kValidBatch, "-seed", "nan"), "Invalid value for -seed: nan\n", 2},
      {"seed above 32 bits", with(kValidBatch, "-seed", "4294967296"),
       "Invalid value for -seed: 4294967296\n", 2},
      {"negative thread count", with(kValidSimulate, "-threads", "-1"),
       "Invalid value for -threads: -1\n", 2},
      {"empty Mstep", with(kValidBatch, "-Mstep", ""), "Invalid value for -Mstep: \n", 2},
      // Decimals take whole finite numbers; NaN fails the option's check.
      {"Theta with no number", with(kValidSimulate, "-Tmin", "abc"),
       "Invalid value for -Tmin: abc\n", 2},
      {"infinite Theta bounds", with(with(kValidSimulate, "-Tmin", "inf"), "-Tmax", "inf"),
       "Invalid value for -Tmin: inf\n", 2},
      {"overflowing Theta", with(kValidSimulate, "-Tmax", "1e309"),
       "Invalid value for -Tmax: 1e309\n", 2},
      {"infinite maximum period", with(kValidGenerate, "-tmax", "inf"),
       "Invalid value for -tmax: inf\n", 2},
      {"infinite utilization", with(kValidGenerate, "-u", "inf"), "Invalid value for -u: inf\n", 2},
      {"probability with a percent sign", with(kValidSimulate, "-p", "50%"),
       "Invalid value for -p: 50%\n", 2},
      {"infinite horizon", with(kValidSimulate, "-horizon", "inf"),
       "Invalid value for -horizon: inf\n", 2},
      {"negative utilization is a missing value", with(kValidBatch, "-utilMin", "-0.5"),
       "Missing start utilization\n", 2},
      // List values are finite decimals, one per argument.
      {"two periods in one argument", with(kValidBatch, "-tminset", "10,20"),
       "Invalid value for -tminset: 10,20\n", 2},
      {"infinite list value", with(kValidBatch, "-tmaxset", "inf"),
       "Invalid value for -tmaxset: inf\n", 2},
      {"NaN list value", with(kValidBatch, "-tminset", "nan"), "Invalid value for -tminset: nan\n",
       2},
      // A shard is K/N with 0 <= K < N, in plain digits.
      {"shard index past the count", with(kValidBatch, "-shard", "3/2"),
       "Invalid value for -shard: 3/2\n", 2},
      {"shard index equal to the count", with(kValidBatch, "-shard", "2/2"),
       "Invalid value for -shard: 2/2\n", 2},
      {"no shards", with(kValidBatch, "-shard", "1/0"), "Invalid value for -shard: 1/0\n", 2},
      {"shard in letters", with(kValidBatch, "-shard", "a/b"), "Invalid value for -shard: a/b\n",
       2},
      {"shard without a count", with(kValidBatch, "-shard", "1"), "Invalid value for -shard: 1\n",
       2},
      {"shard with a sign", with(kValidBatch, "-shard", "-1/2"), "Invalid value for -shard: -1/2\n",
       2},
      {"shard with three parts", with(kValidBatch, "-shard", "1/2/3"),
       "Invalid value for -shard: 1/2/3\n", 2},
      {"shard without a seed", with(kValidBatch, "-shard", "0/2"),
       "Missing seed (every shard of a batch needs the same -seed)\n", 2},
      {"merge alone", {"-merge"}, "Missing output filename\nMissing shard files\n", 2},
      // Batch checks its ranges as simulate does.
      {"batch Hmin above Hmax", with(kValidBatch, "-Hmin", "5"), "Hmin must be leq than Hmax\n", 2},
      {"batch Theta bounds reversed", with(kValidBatch, "-Tmin", "3"),
       "thetaMin must be leq thetaMax\n", 2},
      {"batch utilization bounds reversed", with(kValidBatch, "-utilMin", "0.6"),
       "utilMin must be leq than utilMax\n", 2},
      {"batch equal H and Theta bounds pass, reversed cores fail",
       with(with(with(kValidBatch, "-Hmin", "4"), "-Tmin", "2"), "-Mmin", "6"),
       "Mmin must be leq than Mmax\n", 2},
      {"simulate Theta bounds reversed", with(kValidSimulate, "-Tmin", "3"),
       "thetaMin must be leq thetaMax\n", 2},
  };
  for (const MainCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    // The path goes into a copy of the case's arguments. It has to be the same text that
    // usage(program) was built from, as the usage starts with it.
    args.insert(args.begin(), program);
    const MainRun run = runMain(args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
  }
  // Keeps the case of -a alone a test of long output: its messages have to stay above 512 bytes,
  // so that text cut off at such a length would show as a difference.
  EXPECT_GT(kBatchAlone.size(), 512u);
}

// What people expect of a command line: help and version on standard output
// with status 0, a hint for a misspelt option, no results on standard output.
TEST(RealMainTest, KeepsTheUsualConventions) {
  const std::string program = "bin/smsweep";
  // Built from programVersion(), so a new version number needs no change here.
  const std::string version = std::string("smsweep ") + programVersion() + "\n";
  // Help counts wherever the scan expects an option name, and in last place too, where other names
  // are skipped. It comes before an unknown option that follows it. After -o it is only the
  // filename, so "-t -o -h" goes on to the checks and loses just the first message. Where a mode
  // belongs, -help and -version get a hint instead of the usage.
  const MainCase cases[] = {
      {"-h alone lists the modes", {"-h"}, modeList(), 0},
      {"--help alone lists the modes", {"--help"}, modeList(), 0},
      {"help after no mode lists the modes", {"-x", "-h"}, modeList(), 0},
      {"help after the mode", {"-s", "--help"}, modeHelp(Mode::Simulate), 0},
      {"help in place of an option", with(kValidSimulate, "-h", "1"), modeHelp(Mode::Simulate), 0},
      {"help in last place", {"-a", "-o", "b.csv", "-h"}, modeHelp(Mode::Batch), 0},
      {"help before an unknown option", {"-a", "-h", "-q", "1"}, modeHelp(Mode::Batch), 0},
      {"help of -t", {"-t", "-h"}, modeHelp(Mode::Generate), 0},
      {"help of -merge", {"-merge", "-h"}, modeHelp(Mode::Merge), 0},
      {"version after the mode", {"-s", "--version"}, version, 0},
      {"-version is no mode", {"-version"}, "Unknown mode: -version\nDid you mean --version?\n", 2},
      {"-help is no mode", {"-help", "-o", "x"}, "Unknown mode: -help\nDid you mean --help?\n", 2},
      {"help as a value is the value",
       {"-t", "-o", "-h"},
       kGenerateAlone.substr(std::string("Missing output filename\n").size()),
       2},
      {"version", {"--version"}, version, 0},
      {"--kinds takes nothing more", {"--kinds", "-o"}, "Usage: --kinds\n", 2},
      {"one letter short", with(kValidBatch, "-thread", "4"),
       "Unknown parameter: -thread\nDid you mean -threads?\n", 2},
      {"two letters off", with(kValidBatch, "-utilmx", "0.4"),
       "Unknown parameter: -utilmx\nDid you mean -utilMax?\n", 2},
      {"the nearest of several", with(kValidBatch, "-Tmi", "1"),
       "Unknown parameter: -Tmi\nDid you mean -Tmin?\n", 2},
      {"three letters off", with(kValidBatch, "-threadsxyz", "4"),
       "Unknown parameter: -threadsxyz\n", 2},
      {"a short unknown suggests nothing", with(kValidBatch, "-x", "4"), "Unknown parameter: -x\n",
       2},
      {"results to standard output", with(kValidSimulate, "-o", "-"),
       "Output filename - is refused: standard output carries the console; name a file\n", 2},
      {"task set to standard output", with(kValidGenerate, "-o", "-"),
       "Output filename - is refused: standard output carries the console; name a file\n", 2},
  };
  for (const MainCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), program);
    const MainRun run = runMain(args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
  }
}

// Appends without looking, unlike with(), which replaces a value that is already there. Cases need
// this to give an option a second time or a list more than one value.
std::vector<std::string> plus(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Values a mode would run with but that make no sense, and options given to
// a mode that does nothing with them, are usage errors.
TEST(RealMainTest, RefusesValuesOutOfRangeAndOptionsOfOtherModes) {
  const std::string program = "bin/smsweep";
  const std::vector<std::string> placed =
      plus(with(kValidBatch, "-seed", "3"), {"-place", "0.4,2,0,0"});
  // The same command line as the batch with only the mode changed. With -place, -t accepts options
  // that otherwise belong to -a, such as the period sets and the task set count.
  std::vector<std::string> place = placed;
  place[0] = "-t";
  // Period pairs are numbered from 0, so the granularity of 50 fails for pair 1 (5 to 40) while
  // pair 0 (10 to 100) is fine. A granularity equal to Tmax still passes. Options of other modes
  // are not reported in the order typed: -n is appended before -tmin, but the message for -tmin
  // comes first.
  const MainCase cases[] = {
      // -p is a probability.
      {"-s with p above 1", with(kValidSimulate, "-p", "1.5"),
       "Probability to select a task to issue a lock req must be at most 1 (got 1.5)\n", 2},
      {"-a with p above 1", with(kValidBatch, "-p", "1.0001"),
       "Probability to select a task to issue a lock req must be at most 1 (got 1.0001)\n", 2},
      {"-a with p of 1", with(kValidBatch, "-p", "1"), "", 0},
      // Each period pair of -a as -t checks -tmin and -tmax.
      {"-t with Tmin above Tmax", with(with(kValidGenerate, "-tmin", "100"), "-tmax", "10"),
       "Tmin must be less than Tmax\n", 2},
      {"-a pair with Tmin above Tmax", with(with(kValidBatch, "-tminset", "100"), "-tmaxset", "10"),
       "Tmin must be less than Tmax of period pair 0 (-tminset 100, -tmaxset 10)\n", 2},
      {"-a pair with equal periods", with(with(kValidBatch, "-tminset", "50"), "-tmaxset", "50"),
       "Tmin must be less than Tmax of period pair 0 (-tminset 50, -tmaxset 50)\n", 2},
      {"-a second pair reversed",
       plus(with(with(kValidBatch, "-tminset", "10"), "-tmaxset", "100"),
            {"-tminset", "20", "-tmaxset", "5"}),
       "Tmin must be less than Tmax of period pair 1 (-tminset 20, -tmaxset 5)\n", 2},
      {"-t -place pair reversed", with(with(place, "-tminset", "100"), "-tmaxset", "10"),
       "Tmin must be less than Tmax of period pair 0 (-tminset 100, -tmaxset 10)\n", 2},
      // A granularity above the periods makes every period the granularity.
      {"-t granularity above Tmax", with(kValidGenerate, "-periodGranularity", "101"),
       "Period granularity 101 ms is above Tmax 100 ms: every period would be 101 ms\n", 2},
      {"-t granularity of Tmax", with(kValidGenerate, "-periodGranularity", "100"), "", 0},
      {"-a granularity above a pair's Tmax",
       plus(with(kValidBatch, "-periodGranularity", "50"), {"-tminset", "5", "-tmaxset", "40"}),
       "Period granularity 50 ms is above Tmax 40 ms of period pair 1 (-tminset 5, -tmaxset 40): "
       "every period would be 50 ms\n",
       2},
      // Options of another mode.
      {"-force outside a shard", with(kValidBatch, "-force", "1"),
       "-force applies to -a with -shard only\n", 2},
      {"-force in a shard",
       with(with(with(kValidBatch, "-force", "1"), "-shard", "0/2"), "-seed", "1"), "", 0},
      {"-force in -s", with(kValidSimulate, "-force", "1"),
       "-force applies to -a with -shard only\n", 2},
      {"-shardFiles outside -merge", plus(kValidBatch, {"-shardFiles", "a.csv", "b.csv"}),
       "-shardFiles applies to -merge only\n", 2},
      {"-shard in -s", with(kValidSimulate, "-shard", "0/2"), "-shard applies to -a only\n", 2},
      {"batch ranges in -merge",
       {"-merge", "-o", "m.csv", "-shardFiles", "a.csv", "-Hmin", "1", "-threads", "2"},
       "-Hmin applies to -s and -a only\n-threads applies to -s and -a only\n",
       2},
      {"-t options in -s", with(with(kValidSimulate, "-n", "5"), "-tmin", "10"),
       "-tmin applies to -t only (did you mean -Tmin?)\n-n applies to -t and -a only\n", 2},
      {"-s options in -t", with(with(kValidGenerate, "-Hmin", "1"), "-threads", "2"),
       "-Hmin applies to -s and -a only\n-threads applies to -s and -a only\n", 2},
      {"-m in -a", with(kValidBatch, "-m", "4"), "-m applies to -t and -s only\n", 2},
      {"-Tmin in -t, by case", with(kValidGenerate, "-Tmin", "10"),
       "-Tmin applies to -s and -a only (did you mean -tmin?)\n", 2},
      {"-tmin in -a, by case", with(kValidBatch, "-tmin", "10"),
       "-tmin applies to -t only (did you mean -Tmin?)\n", 2},
      {"-t -place takes the batch's command line", place, "", 0},
      {"-t -place takes no output of the batch", plus(place, {"-taskStats", "s.csv"}),
       "-taskStats applies to -s and -a only\n", 2},
  };
  for (const MainCase& c : cases) {
    SCOPED_TRACE(c.name);
    // With -check 1 a command line that passes stops after the checks. The cases with status 0
    // would otherwise go on to run and write their output files.
    std::vector<std::string> args = with(c.args, "-check", "1");
    args.insert(args.begin(), program);
    const MainRun run = runMain(args);
    EXPECT_EQ(run.status, c.status);
    // c.args has no program path, unlike the copy passed to runMain, so its front is the mode. A
    // passing -a prints a plan, of which only the start is compared here; a passing -t prints
    // nothing and is compared with the empty text below.
    if (c.status == 0 && c.args.front() == "-a") {
      // A batch that passes tells its plan (run_plan_end_to_end_test.cc).
      EXPECT_TRUE(run.out.starts_with("Plan: about ")) << run.out;
    } else {
      EXPECT_EQ(run.out, c.out);
    }
    EXPECT_EQ(run.err, "");
  }
}

// An unknown parameter is compared with the options of its mode only, without
// case and with the words researchers use for them.
TEST(RealMainTest, HintsAtTheOptionsOfTheModeOnly) {
  // One unknown name under one mode. The same typo can have different hints: -hmax leads to -Hmax
  // in -s and -a, but to -tmax in -t, which has no H options.
  struct {
    const char* mode;
    const char* typo;
    const char* hint;  // the line after "Unknown parameter: TYPO", or nothing
  } const cases[] = {
      {"-s", "-hmax", "Did you mean -Hmax?"},  // not -tmax, an option of -t
      {"-a", "-hmax", "Did you mean -Hmax?"},
      {"-t", "-hmax", "Did you mean -tmax?"},
      {"-s", "-theta", "Did you mean -Tmin or -Tmax?"},
      {"-a", "-Theta", "Did you mean -Tmin or -Tmax?"},
      {"-s", "-thetaStep", "Did you mean -Tstep?"},
      {"-s", "-tMin", "Did you mean -Tmin?"},
      {"-t", "-TMin", "Did you mean -tmin?"},
      {"-s", "-TMIN", "Did you mean -Tmin?"},
      {"-x", "-TMIN", "Did you mean -tmin or -Tmin?"},  // no mode: every option
      {"-x", "-Tmi", "Did you mean -Tmin?"},
      {"-t", "-Hmx", ""},  // -Hmax is no option of -t
      {"-s", "-prob", "Did you mean -p?"},
      {"-s", "-cores", "Did you mean -m?"},
      {"-a", "-utilmx", "Did you mean -utilMax?"},
      {"-a", "-thread", "Did you mean -threads?"},
      {"-merge", "-shardfiles", "Did you mean -shardFiles?"},
      {"-merge", "-shardFile", "Did you mean -shardFiles?"},
      {"-merge", "-hmin", ""},
      {"-s", "-version", "Did you mean --version?"},
      {"-a", "-help", "Did you mean --help?"},
      {"-t", "-Help", "Did you mean --help?"},
      {"-s", "---version", "Did you mean --version?"},
      {"-a", "-x", ""},
      {"-a", "-threadsxyz", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.typo);
    // The "1" at the end is needed: a name in last position is not looked at, and the typo would
    // go unnoticed. The required options are all missing, but the unknown name is reported before
    // any check of them.
    const MainRun run = runMain({"bin/smsweep", c.mode, c.typo, "1"});
    EXPECT_EQ(run.status, 2);
    // No hint means that the second line is absent altogether, not that it is empty.
    const std::string hint = *c.hint == '\0' ? "" : std::string(c.hint) + "\n";
    EXPECT_EQ(run.out, "Unknown parameter: " + std::string(c.typo) + "\n" + hint);
  }
}

// What the help of each mode lists: its options and no other, each with its
// unit where it has one, and whether it is required or what it defaults to.
TEST(ModeHelpTest, ListsEveryOptionOfTheModeWithItsUnitAndDefault) {
  // What the help line of one option must show. An option is either required or has a default, and
  // the end of the line tells which.
  struct Listed {
    const char* option;
    const char* unit;  // empty for none
    bool required;
  };
  // The full list of options for each mode. A new option has to be added here for every mode that
  // takes it, or the count compared below no longer fits.
  struct {
    Mode mode;
    std::vector<Listed> options;
  } const cases[] = {
      {Mode::Generate,
       {{"-o", "", true},
        {"-m", "cores", true},
        {"-tmin", "ms", true},
        {"-tmax", "ms", true},
        {"-n", "tasks", true},
        {"-u", "", true},
        {"-generator", "", false},
        {"-periodGranularity", "ms", false},
        {"-place", "", false},
        {"-seed", "", false},
        {"-check", "", false}}},
      {Mode::Simulate,
       {{"-o", "", true},
        {"-i", "", true},
        {"-m", "cores", true},
        {"-Hmin", "SMs", true},
        {"-Hmax", "SMs", true},
        {"-Hstep", "SMs", true},
        {"-Tmin", "ms", true},
        {"-Tmax", "ms", true},
        {"-Tstep", "ms", true},
        {"-p", "", true},
        {"-seed", "", false},
        {"-threads", "threads", false},
        {"-horizon", "ms", false},
        {"-jobs", "", false},
        {"-trace", "", false},
        {"-traceH", "SMs", false},
        {"-traceTheta", "ms", false},
        {"-traceLimit", "MiB", false},
        {"-largeOutputs", "", false},
        {"-check", "", false},
        {"-resume", "", false},
        {"-engine", "", false},
        {"-taskStats", "", false},
        {"-jobOrder", "", false},
        {"-requestDraw", "", false},
        {"-analysis", "", false},
        {"-analysisFile", "", false}}},
      {Mode::Batch,
       {{"-o", "", true},
        {"-n", "tasks", true},
        {"-Hmin", "SMs", true},
        {"-Hmax", "SMs", true},
        {"-Hstep", "SMs", true},
        {"-Tmin", "ms", true},
        {"-Tmax", "ms", true},
        {"-Tstep", "ms", true},
        {"-p", "", true},
        {"-tminset", "ms", true},
        {"-tmaxset", "ms", true},
        {"-utilMin", "", true},
        {"-utilMax", "", true},
        {"-utilStep", "", true},
        {"-Mmin", "cores", true},
        {"-Mmax", "cores", true},
        {"-Mstep", "cores", true},
        {"-taskSets", "task sets", true},
        {"-seed", "", false},
        {"-threads", "threads", false},
        {"-horizon", "ms", false},
        {"-jobs", "", false},
        {"-largeOutputs", "", false},
        {"-check", "", false},
        {"-force", "", false},
        {"-resume", "", false},
        {"-engine", "", false},
        {"-shard", "", false},
        {"-generator", "", false},
        {"-periodGranularity", "ms", false},
        {"-taskStats", "", false},
        {"-jobOrder", "", false},
        {"-taskCount", "", false},
        {"-requestDraw", "", false},
        {"-taskSetDir", "", false},
        {"-analysis", "", false},
        {"-analysisFile", "", false}}},
      {Mode::Merge, {{"-o", "", true}, {"-shardFiles", "", true}, {"-check", "", false}}},
  };
  for (const auto& c : cases) {
    const std::string help = modeHelp(c.mode);
    SCOPED_TRACE(help);
    std::vector<std::string> lines;  // the option lines, "  -name VALUE ..."
    std::size_t groups = 0;          // where the last group heading was found
    // Goes through the help line by line, from one newline to the next. The text has to end with a
    // newline: without one, find returns npos, npos + 1 wraps round to 0, and the loop would start
    // again from the top.
    for (std::size_t at = 0, end = 0; at < help.size(); at = end + 1) {
      end = help.find('\n', at);
      const std::string line = help.substr(at, end - at);
      if (line.rfind("  -", 0) == 0) lines.push_back(line);
      // The search starts behind the last heading found, so a heading counts only if it comes
      // later in kGroupNames than those before it. Groups may be left out: finding headings 0 and
      // 2 moves `groups` to 1 and then to 3.
      for (std::size_t g = groups; g < std::size(kGroupNames); ++g) {
        if (line == kGroupNames[g]) groups = g + 1;
      }
    }
    EXPECT_GT(groups, 1u);
    // Together with the search for each listed option below, the equal count shows that the help
    // has no option this test does not list.
    EXPECT_EQ(lines.size(), c.options.size());
    for (const Listed& listed : c.options) {
      SCOPED_TRACE(listed.option);
      // The space after the name is part of the search, so -trace does not match the line of
      // -traceH, -traceTheta or -traceLimit.
      const auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.rfind("  " + std::string(listed.option) + " ", 0) == 0;
      });
      // The checks that follow dereference the iterator, so the test must stop here when no line
      // was found.
      ASSERT_NE(line, lines.end());
      if (*listed.unit != '\0') {
        EXPECT_NE(line->find("  " + std::string(listed.unit) + " "), std::string::npos);
      }
      // A line that is not required ends with the bracket that closes its default. The bracket
      // alone proves little, which is why "(default: " is looked for as well.
      const std::string tail = listed.required ? " (required)" : ")";
      EXPECT_EQ(line->substr(line->size() - tail.size()), tail);
      if (!listed.required) {
        EXPECT_NE(line->find(" (default: "), std::string::npos);
      }
    }
  }
  const std::string modes = modeList();
  // The newline, the two spaces and the space after the name tie each mode to the start of its own
  // line, so a mode mentioned inside a sentence does not count.
  for (const char* mode : {"\n  -t ", "\n  -s ", "\n  -a ", "\n  -merge "}) {
    EXPECT_NE(modes.find(mode), std::string::npos) << mode;
  }
}

// A new option gets its help with its row: a meaning in at least one mode,
// the form of its value and its default.
TEST(OptionTableTest, EveryOptionHasHelpInSomeMode) {
  for (const OptionRow& row : optionTable()) {
    SCOPED_TRACE(std::string(row.name));
    // Compares addresses and not names. If two rows had the same name, the lookup would return the
    // same one for both, and the check would fail for the other.
    EXPECT_EQ(findOptionRow(row.name), &row);  // no name twice
    bool someMode = false;
    for (const ModeRow& mode : kModes) someMode = someMode || isOptionOf(row, mode.mode);
    EXPECT_TRUE(someMode);
    EXPECT_FALSE(row.value.empty());
    EXPECT_FALSE(row.fallback.empty());
    // `within` is empty or names another option. That name has to be in the table, or the row
    // would refer to an option that does not exist.
    if (!row.within.empty()) {
      EXPECT_NE(findOptionRow(row.within), nullptr);
    }
  }
}

TEST(EditDistanceTest, CountsInsertionsDeletionsAndSubstitutions) {
  // Two swapped letters count as two changes, as in -Tsetp and -Tstep, since a swap is no single
  // step here. From kitten to sitting it takes three: k to s, e to i, and a g added at the end.
  struct {
    const char* a;
    const char* b;
    std::size_t distance;
  } const cases[] = {
      {"", "", 0},
      {"-threads", "-threads", 0},
      {"-thread", "-threads", 1},
      {"-Tsetp", "-Tstep", 2},
      {"", "-o", 2},
      {"kitten", "sitting", 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(editDistance(c.a, c.b), c.distance) << c.a << " " << c.b;
    // The distance has to be the same in both directions, as an insertion one way is a deletion
    // the other. This also runs each pair of unequal length with the longer text first and with it
    // second.
    EXPECT_EQ(editDistance(c.b, c.a), c.distance) << c.b << " " << c.a;
  }
}

}  // namespace

}  // namespace smsweep
