/*
 * Checks how task sets are written to and read from CSV text, through streams and through paths.
 * Reading skips a header, adds tasks line by line and throws an error naming source, line and
 * field; the tasks before the bad line stay in the set. Writing to a path goes through a temporary
 * file that is renamed into place, so the old file survives a failed write. A path that cannot be
 * opened gives false instead of an exception.
 */
#include "workload/task_set_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/file_text.h"
#include "support/process_limits.h"
#include "support/temp_dir.h"
#include "workload/random_engine.h"
#include "workload/task_set_generator.h"

namespace smsweep {

namespace {

// The fields stand in the column order of the file, and the brace lists and the structured binding
// below rely on that order.
struct Row {
  double cost;
  double period;
  double deadline;
};

// An exception passes through and the partly filled set is lost, so tests that look at the kept
// tasks call readTaskSet themselves.
TaskSet read(const std::string& text) {
  TaskSet set;
  std::istringstream in(text);
  readTaskSet(set, in, "ts.csv");
  return set;
}

// Gives the stream overload's text, which the path tests use as the expected content of the file.
std::string written(const TaskSet& set) {
  std::ostringstream out;
  writeTaskSet(out, set);
  return out.str();
}

// A file in a temporary directory of the test's own.
class TaskSetFileTest : public testing::Test {
 protected:
  void writeText(const std::string& text) { writeFile(path_, text); }

  // Must be declared before path_, whose initialiser calls it; members are initialised in order of
  // declaration.
  TempDir temp_;
  const std::string path_ = temp_.file("ts.csv");
};

// Costs are rounded, not cut: 12.3456789 becomes 12.345679, and 0.0000004 becomes zero.
TEST(WriteTaskSetTest, WritesTheHeaderAndSixDecimals) {
  TaskSet set;
  addTask(set, Task{12.3456789, 57.0, 57.0, std::nullopt});
  addTask(set, Task{20.0, 20.0, 19.5, std::nullopt});
  addTask(set, Task{0.0000004, 1e6, 1e6, std::nullopt});
  EXPECT_EQ(written(set),
            "cost,period,deadline\n"
            "12.345679,57.000000,57.000000\n"
            "20.000000,20.000000,19.500000\n"
            "0.000000,1000000.000000,1000000.000000\n");
  // An empty set still gets its header, although the reader refuses such a file for holding no
  // tasks.
  EXPECT_EQ(written(TaskSet{}), "cost,period,deadline\n");
}

TEST(WriteTaskSetTest, WritesValuesWiderThanAnyFixedBuffer) {
  TaskSet set;
  addTask(set, Task{1e300, 1e300, 1e300, std::nullopt});
  // 1e300 in fixed notation takes 301 digits, a point and 6 decimals, 308 characters, so 400 leave
  // room for the terminator.
  char expected[400];
  std::snprintf(expected, sizeof expected, "%f", 1e300);
  const std::string field = expected;
  EXPECT_EQ(written(set), "cost,period,deadline\n" + field + "," + field + "," + field + "\n");
}

TEST(ReadTaskSetTest, AcceptedLayouts) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<Row> expected;
  };
  const std::string header = "cost,period,deadline\n";
  // The first line that is not blank counts as a header when its first field is not a number,
  // whatever the rest says. In the case without a header the byte-order mark is a literal of its
  // own, because the hexadecimal escape would otherwise swallow the digit 1 after it. The 1 MiB
  // case subtracts 7 for the characters of "1,10,10"; the line feed does not count towards the
  // limit.
  const Case cases[] = {
      {"no header keeps the first task", "1,10,10\n2,20,20\n", {{1, 10, 10}, {2, 20, 20}}},
      {"byte-order mark before the header", "\xEF\xBB\xBF" + header + "1,10,10\n", {{1, 10, 10}}},
      {"byte-order mark, no header, keeps the first task",
       "\xEF\xBB\xBF"
       "1,10,10\n2,20,20\n",
       {{1, 10, 10}, {2, 20, 20}}},
      {"CR line ends", "cost,period,deadline\r1,10,10\r\r2,20,20\r", {{1, 10, 10}, {2, 20, 20}}},
      {"CR, LF and CRLF mixed",
       header + "1,10,10\r2,20,20\r\n3,30,30",
       {{1, 10, 10}, {2, 20, 20}, {3, 30, 30}}},
      {"header of another text in its first field only", "cost,10,10\n1,10,10\n", {{1, 10, 10}}},
      {"line of exactly 1 MiB",
       header + "1,10,10" + std::string(kLongestTaskSetLine - 7, ' ') + "\n",
       {{1, 10, 10}}},
      {"last line without line feed", header + "1,10,10\n2,20,20", {{1, 10, 10}, {2, 20, 20}}},
      {"blank lines between and at the end",
       header + "1,10,10\n\n  \t\n2,20,20\n\n\n",
       {{1, 10, 10}, {2, 20, 20}}},
      {"blank lines before the header", "\n \ncost,period,deadline\n1,10,10\n", {{1, 10, 10}}},
      {"CRLF line ends",
       "cost,period,deadline\r\n1,10,10\r\n\r\n2,20,20\r\n",
       {{1, 10, 10}, {2, 20, 20}}},
      {"extra fields ignored", header + "1,10,10,5\n2,20,20,x,y\n", {{1, 10, 10}, {2, 20, 20}}},
      {"text after a number ignored", header + "12abc,100ms,90 ms\n", {{12, 100, 90}}},
      {"spaces around numbers", header + " 1.5 ,\t10 , 8\n", {{1.5, 10, 8}}},
      {"exponent and hexadecimal", header + "2.5e-1,0x10,1E2\n", {{0.25, 16, 100}}},
      {"zero cost, period of 1 ms", header + "0,1,0.5\n", {{0, 1, 0.5}}},
      {"other header text", "c;p;d\n1,10,10\n", {{1, 10, 10}}},
  };
  for (const Case& c : cases) {
    TaskSet set;
    // Fatal, so a layout that is wrongly refused is reported by name and the checks below do not
    // run on an empty set.
    ASSERT_NO_THROW(set = read(c.text)) << c.name;
    ASSERT_EQ(set.tasks.size(), c.expected.size()) << c.name;
    double utilization = 0.0;
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(set.tasks[i].cost, c.expected[i].cost) << c.name << " task " << i;
      EXPECT_EQ(set.tasks[i].period, c.expected[i].period) << c.name << " task " << i;
      EXPECT_EQ(set.tasks[i].deadline, c.expected[i].deadline) << c.name << " task " << i;
      EXPECT_FALSE(set.tasks[i].lockRequest.has_value()) << c.name << " task " << i;
      // Added in file order, as floating-point sums depend on it and the total is compared
      // exactly.
      utilization += c.expected[i].cost / c.expected[i].period;
    }
    EXPECT_EQ(set.totalUtilization, utilization) << c.name;
  }
}

TEST(ReadTaskSetTest, RejectedLines) {
  // Tells text that is no valid value from a number a double cannot hold, such as 1e999 or 1e-999;
  // the reader throws a different standard exception for each.
  enum class Kind { InvalidArgument, OutOfRange };
  struct Case {
    const char* name;
    std::string text;
    Kind kind;
    std::string message;  // contained in the error's text
    // The number of tasks read before the bad line, which stay in the caller's set.
    std::size_t tasksKept;
  };
  const std::string header = "cost,period,deadline\n";
  const Case cases[] = {
      {"two fields", header + "1,10,10\n2,20\n3,30,30\n", Kind::InvalidArgument,
       "ts.csv:3: expected cost,period,deadline but found 2 fields", 1},
      {"one field", header + "7\n", Kind::InvalidArgument,
       "ts.csv:2: expected cost,period,deadline but found 1 field", 0},
      {"empty third field", header + "1,10,\n", Kind::InvalidArgument,
       "ts.csv:2: deadline: invalid stod argument", 0},
      {"no number", header + "1,10,10\nabc,20,20\n", Kind::InvalidArgument,
       "ts.csv:3: cost: invalid stod argument", 1},
      {"no number in the period", header + "1,abc,10\n", Kind::InvalidArgument,
       "ts.csv:2: period: invalid stod argument", 0},
      {"blank lines are counted", header + "\n1,10,10\n\n2,x,20\n", Kind::InvalidArgument,
       "ts.csv:5: period: invalid stod argument", 1},
      {"second header", "1,10,10\ncost,period,deadline\n", Kind::InvalidArgument,
       "ts.csv:2: cost: invalid stod argument", 1},
      {"too large", header + "1e999,10,10\n", Kind::OutOfRange,
       "ts.csv:2: cost: stod argument out of range", 0},
      {"too small", header + "1,10,1e-999\n", Kind::OutOfRange,
       "ts.csv:2: deadline: stod argument out of range", 0},
      {"period below 1 ms", header + "1,10,10\n2,20,20\n1,0.5,10\n", Kind::InvalidArgument,
       "ts.csv:4: period must be at least 1 ms (got 0.500000)", 2},
      {"negative cost", header + "-1,10,10\n", Kind::InvalidArgument, "ts.csv:2: cost", 0},
      {"zero deadline", header + "1,10,0\n", Kind::InvalidArgument, "ts.csv:2: deadline", 0},
      {"NaN cost", header + "nan,10,10\n", Kind::InvalidArgument, "ts.csv:2: cost", 0},
      {"infinite period", header + "1,inf,10\n", Kind::InvalidArgument, "ts.csv:2: period", 0},
      {"negative infinite deadline", header + "1,10,-infinity\n", Kind::InvalidArgument,
       "ts.csv:2: deadline", 0},
      {"first line of two numbers is data, not a header", "1,10\n2,20,20\n", Kind::InvalidArgument,
       "ts.csv:1: expected cost,period,deadline but found 2 fields", 0},
      {"first line with a number first is checked", "5,period,deadline\n1,10,10\n",
       Kind::InvalidArgument, "ts.csv:1: period: invalid stod argument", 0},
      {"CR line ends count lines", "1,10,10\r\r2,x,20\r", Kind::InvalidArgument,
       "ts.csv:3: period: invalid stod argument", 1},
      {"CRLF counts as one line end", "1,10,10\r\n2,x,20\r\n", Kind::InvalidArgument,
       "ts.csv:2: period: invalid stod argument", 1},
      {"line longer than 1 MiB", header + "1,10,10\n" + std::string(kLongestTaskSetLine + 1, '7'),
       Kind::InvalidArgument, "ts.csv:3: line longer than 1 MiB", 1},
      {"endless line of NUL bytes", std::string(3 * kLongestTaskSetLine, '\0'),
       Kind::InvalidArgument, "ts.csv:1: line longer than 1 MiB", 0},
      {"empty file", "", Kind::InvalidArgument, "ts.csv holds no tasks", 0},
      {"header only", header, Kind::InvalidArgument, "ts.csv holds no tasks", 0},
      {"header without line feed", "cost,period,deadline", Kind::InvalidArgument,
       "ts.csv holds no tasks", 0},
      {"only blank lines", "\n  \n\t\n", Kind::InvalidArgument, "ts.csv holds no tasks", 0},
      {"CR-only header, no tasks", "cost,period,deadline\r\r", Kind::InvalidArgument,
       "ts.csv holds no tasks", 0},
      {"byte-order mark only", "\xEF\xBB\xBF", Kind::InvalidArgument, "ts.csv holds no tasks", 0},
  };
  for (const Case& c : cases) {
    TaskSet set;
    // Read without the helper, so that `set` can be examined after the exception.
    std::istringstream in(c.text);
    try {
      readTaskSet(set, in, "ts.csv");
      ADD_FAILURE() << c.name << ": no error";
    } catch (const std::out_of_range& e) {
      EXPECT_EQ(c.kind, Kind::OutOfRange) << c.name << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.name << ": " << e.what();
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(c.kind, Kind::InvalidArgument) << c.name << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.name << ": " << e.what();
    }
    EXPECT_EQ(set.tasks.size(), c.tasksKept) << c.name;
    // The total must match the kept tasks alone: a refused line may add neither a task nor its
    // share of the utilisation.
    double utilization = 0.0;
    for (const Task& task : set.tasks) utilization += task.cost / task.period;
    EXPECT_EQ(set.totalUtilization, utilization) << c.name;
  }
}

TEST(CheckedTaskTest, RefusesWhatTheReaderRefusesWithItsMessage) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Row row;
    const char* message;  // the whole text after the prefix; empty: accepted
  };
  // The limits are a cost of at least 0, a period of at least 1 and a deadline above 0, all
  // finite. The first row shows that cost 0 and period 1 are themselves allowed.
  const Case cases[] = {
      {{0, 1, 0.5}, ""},
      {{-1, 10, 10}, "cost must not be negative (got -1.000000)"},
      {{std::nan(""), 10, 10}, "cost must be finite (got nan)"},
      {{1, 0.5, 10}, "period must be at least 1 ms (got 0.500000)"},
      {{1, inf, 10}, "period must be finite (got inf)"},
      {{1, 10, 0}, "deadline must be positive (got 0.000000)"},
      // The first field at fault is the one named.
      {{-1, 0.5, 0}, "cost must not be negative (got -1.000000)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Unpacks by position, so reordering the fields of Row would mix up the arguments.
    const auto [cost, period, deadline] = c.row;
    if (*c.message == '\0') {
      const Task task = checkedTask(cost, period, deadline, "row 0: ");
      EXPECT_EQ(task.cost, cost);
      EXPECT_EQ(task.period, period);
      EXPECT_EQ(task.deadline, deadline);
      EXPECT_FALSE(task.lockRequest);
      continue;
    }
    try {
      checkedTask(cost, period, deadline, "row 0: ");
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& error) {
      // Compares the whole text, where RejectedLines looks for a part of it. The caller's prefix
      // comes first, unchanged.
      EXPECT_EQ(std::string(error.what()), std::string("row 0: ") + c.message);
    }
  }
}

TEST_F(TaskSetFileTest, RoundTripKeepsPeriodsAndRoundsCosts) {
  RandomEngine engine;
  // The engine keeps its default seed, so the same task set is generated on every run.
  const TaskSet original = generateTaskSet(TaskSetGenerator{4, 10.0, 1000.0, 25, 0.7}, engine);
  ASSERT_TRUE(writeTaskSet(path_, original));
  // Both overloads of writeTaskSet must produce the same bytes.
  EXPECT_EQ(readFile(path_), written(original));

  TaskSet loaded;
  ASSERT_TRUE(loadTaskSet(loaded, path_));
  ASSERT_EQ(loaded.tasks.size(), original.tasks.size());
  double utilization = 0.0;
  for (std::size_t i = 0; i < original.tasks.size(); ++i) {
    const Task& before = original.tasks[i];
    const Task& after = loaded.tasks[i];
    char rounded[64];
    std::snprintf(rounded, sizeof rounded, "%f", before.cost);
    // The loaded cost is not the original but the double nearest to its six-decimal text, so the
    // expected value takes the same way through text.
    EXPECT_EQ(after.cost, std::strtod(rounded, nullptr)) << i;
    // Rounding to six decimals moves a value by at most half of the last one, 0.0000005.
    EXPECT_NEAR(after.cost, before.cost, 5e-7) << i;
    // Compared exactly, so the generated periods must survive six decimals without loss.
    EXPECT_EQ(after.period, before.period) << i;
    EXPECT_EQ(after.deadline, before.deadline) << i;
    utilization += after.cost / after.period;
  }
  // The total is summed again from the rounded costs, so it may differ slightly from that of the
  // original set.
  EXPECT_EQ(loaded.totalUtilization, utilization);
}

TEST_F(TaskSetFileTest, WriteReplacesAnOlderFile) {
  writeText("cost,period,deadline\n1,2,3\n4,5,6\n7,8,9\n");
  TaskSet set;
  addTask(set, Task{1.0, 10.0, 10.0, std::nullopt});
  ASSERT_TRUE(writeTaskSet(path_, set));
  // Comparing the whole content shows that no row of the older file is left before or after the
  // new one.
  EXPECT_EQ(readFile(path_), "cost,period,deadline\n1.000000,10.000000,10.000000\n");
}

// The file is staged: a write that fails part way (a full disk) leaves the
// old file whole and nothing under a temporary name, and a symbolic link at
// the path stays a link to the file written.
TEST_F(TaskSetFileTest, WriteIsWholeOrLeavesTheOldFile) {
  const std::string old = "cost,period,deadline\n1,2,3\n";
  writeText(old);
  TaskSet many;
  for (int i = 0; i < 2000; ++i) addTask(many, Task{1.0, 10.0 + i, 10.0 + i, std::nullopt});
  {
    const FileSizeLimit full(4096);  // the file takes some 60 KB
    bool opened = false;
    EXPECT_FALSE(writeTaskSet(path_, many, opened));
    // With a false result, `opened` tells a write that failed later from a path that could not be
    // opened at all.
    EXPECT_TRUE(opened);
  }
  EXPECT_EQ(readFile(path_), old);
  // The directory belongs to this test, so any other name in it would be a temporary file left
  // behind.
  for (const auto& entry : std::filesystem::directory_iterator(temp_.path())) {
    EXPECT_EQ(entry.path().filename().string(), "ts.csv");
  }

  const std::string link = temp_.file("link.csv");
  std::filesystem::create_symlink(path_, link);
  TaskSet one;
  addTask(one, Task{1.0, 10.0, 10.0, std::nullopt});
  // A plain rename onto the link would replace the link itself, so the writer has to put the new
  // file at the link's target.
  ASSERT_TRUE(writeTaskSet(link, one));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(readFile(path_), written(one));
}

// The caller is told of the temporary file while it exists (so that a
// signal can remove it) and again once it is gone, whether the write was
// renamed into place or failed part way.
TEST_F(TaskSetFileTest, WriteTellsOfItsTemporaryFileWhileItExists) {
  TaskSet many;
  for (int i = 0; i < 2000; ++i) addTask(many, Task{1.0, 10.0 + i, 10.0 + i, std::nullopt});
  // The order matters: the successful write comes first and puts the whole file in place, which
  // the failed write must then leave as it is.
  for (const bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "renamed" : "failed part way");
    std::vector<std::pair<std::string, bool>> calls;
    std::vector<bool> existed;
    // Looks at the disk during the call, as the file is gone by the time writeTaskSet returns.
    const auto staged = [&](const std::string& temporary, bool live) {
      calls.emplace_back(temporary, live);
      existed.push_back(std::filesystem::exists(temporary));
    };
    bool opened = false;
    if (whole) {
      EXPECT_TRUE(writeTaskSet(path_, many, opened, staged));
    } else {
      const FileSizeLimit full(4096);  // the file takes some 60 KB
      EXPECT_FALSE(writeTaskSet(path_, many, opened, staged));
    }
    ASSERT_EQ(calls.size(), 2u);
    // The temporary name extends the target's own path, so both lie in the same directory, where a
    // rename can replace the file in one step.
    EXPECT_TRUE(calls[0].first.starts_with(path_ + ".tmp.")) << calls[0].first;
    EXPECT_EQ(calls[1].first, calls[0].first);
    EXPECT_TRUE(calls[0].second);
    EXPECT_FALSE(calls[1].second);
    // The file is there at the first call and gone at the second, so a caller that drops the name
    // then never holds one without a file for long.
    EXPECT_EQ(existed, (std::vector<bool>{true, false}));
    EXPECT_EQ(readFile(path_), written(many));  // the failed write left the whole one
  }
}

TEST_F(TaskSetFileTest, LoadErrorsNameThePath) {
  writeText("cost,period,deadline\n1,10,10\n1,zz,10\n");
  TaskSet set;
  try {
    loadTaskSet(set, path_);
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), path_ + ":3: period: invalid stod argument");
  }
  EXPECT_EQ(set.tasks.size(), 1u);
}

TEST_F(TaskSetFileTest, UnopenablePathsFail) {
  const std::string missingDir = testing::TempDir() + "no_such_directory_for_tasks/ts.csv";
  TaskSet set;
  EXPECT_FALSE(loadTaskSet(set, missingDir));
  // On Linux a directory can be opened for reading and fails only when read, so a successful open
  // is not enough to go by.
  EXPECT_FALSE(loadTaskSet(set, testing::TempDir()));  // a directory
  // A failed load leaves the empty set and its total untouched.
  EXPECT_TRUE(set.tasks.empty());
  EXPECT_EQ(set.totalUtilization, 0.0);

  addTask(set, Task{1.0, 10.0, 10.0, std::nullopt});
  // A missing directory has no place for the temporary file either, so the write reports false
  // without throwing.
  EXPECT_FALSE(writeTaskSet(missingDir, set));
  EXPECT_FALSE(writeTaskSet(testing::TempDir(), set));
}

}  // namespace

}  // namespace smsweep
