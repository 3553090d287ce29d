/*
 * Checks how result rows become CSV text and how that text reaches a file. Formatting is driven by
 * a table of columns, which yields both the header and the rows, with optional groups switched on
 * by flags in the row; per-task statistics have a header and rows of their own. A ResultsFile is
 * locked, then emptied and given its header, then takes rows into a buffer that a flush or close
 * writes out. The file tests follow that order and break it on purpose: a full device, a second
 * writer, a write after closing, many threads at once.
 */
#include "output/results_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "support/file_text.h"
#include "support/process_limits.h"
#include "support/temp_dir.h"

namespace smsweep {

namespace {

// Spelled out rather than built from kResultColumns, so a changed name or order in the table fails
// the tests that compare with it.
constexpr const char* kHeader = "TS,n,u,Tmin,Tmax,M,H,Theta,SMLP,wpiblock,dlmiss\n";

// The base row that the tests alter field by field. No optional group is switched on, so it prints
// the eleven standard columns, with SmlpPolicy shown as 1.
ResultRow sampleRow() {
  ResultRow row;
  row.taskSet = 1;
  row.taskCount = 3;
  row.utilization = 0.75;
  row.periodMin = -1.0;
  row.periodMax = -1.0;
  row.cores = 2;
  row.sms = 4;
  row.theta = 1.5;
  row.policy = SmPolicy::SmlpPolicy;
  row.worstBlocking = 0.0;
  row.deadlineMisses = 0;
  return row;
}

std::string fixed6(double value) {
  // The largest double has 309 digits before the point; with a sign, the point and six decimals
  // that is 317 characters, so the buffer holds any finite value.
  char buffer[512];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  return std::string(buffer, result.ptr);
}

TEST(FormatResultRowTest, PrintsColumnsInFileOrderWithSixDecimals) {
  EXPECT_EQ(resultsHeader({}), kHeader);
  EXPECT_EQ(formatResultRow(sampleRow()),
            "1,3,0.750000,-1.000000,-1.000000,2,4,1.500000,1,0.000000,0\n");

  // M before H even though the outcome holds H first; large unsigned counts
  // and a negative task-set index keep their conversions.
  ResultRow row = sampleRow();
  row.taskSet = -7;
  row.cores = 16;
  row.sms = 80;
  row.deadlineMisses = 4294967295u;
  row.worstBlocking = 12.3456789;
  row.policy = SmPolicy::WholePoolPolicy;
  // The blocking time 12.3456789 is rounded, not cut, to 12.345679, and WholePoolPolicy prints as
  // 0.
  EXPECT_EQ(formatResultRow(row),
            "-7,3,0.750000,-1.000000,-1.000000,16,80,1.500000,0,12.345679,4294967295\n");
}

TEST(FormatResultRowTest, JobColumnsFollowTheElevenColumnsOnlyWhenAsked) {
  ResultRow row = sampleRow();
  row.releasedJobs = 4294967295u;
  row.unfinishedJobs = 3;
  row.largestUtilization = 0.5;
  row.achievedUtilization = 0.8125;
  EXPECT_EQ(formatResultRow(row), "1,3,0.750000,-1.000000,-1.000000,2,4,1.500000,1,0.000000,0\n");
  // The four job values were already set above and left the line unchanged; it is this flag that
  // makes them appear.
  row.columns.jobs = true;
  EXPECT_EQ(formatResultRow(row),
            "1,3,0.750000,-1.000000,-1.000000,2,4,1.500000,1,0.000000,0,4294967295,3,0.500000,0."
            "812500\n");
  EXPECT_EQ(resultsHeader({.jobs = true}),
            "TS,n,u,Tmin,Tmax,M,H,Theta,SMLP,wpiblock,dlmiss,jobs,unfinished,umax,usum\n");
}

// The header and every row come from one table: a column added to it (here
// after SMLP, in the job group) appears in both at the same place, and a
// column of a group not asked for in neither.
TEST(FormatResultRowTest, HeaderAndRowsFollowTheOneColumnTable) {
  std::vector<ResultColumn> table(kResultColumns.begin(), kResultColumns.end());
  const auto smlp = std::find_if(table.begin(), table.end(), [](const ResultColumn& c) {
    return std::string(c.name) == "SMLP";
  });
  ASSERT_NE(smlp, table.end());
  // The append function ignores the row and writes a fixed 7, so the new column is easy to spot in
  // the line. The last member ties it to the job group, and the field is there only because every
  // column has one.
  const ResultColumn seven = {"seven", &ResultRow::taskCount,
                              [](std::string& text, const ResultRow&) { text += '7'; },
                              &OptionalColumns::jobs};
  // Inserting may move the vector's storage, so smlp must not be used after this.
  table.insert(smlp + 1, seven);

  ResultRow row = sampleRow();
  EXPECT_EQ(resultsHeader({}, table), kHeader);
  EXPECT_EQ(formatResultRow(row, table), formatResultRow(row));
  row.columns.jobs = true;
  EXPECT_EQ(resultsHeader(row.columns, table),
            "TS,n,u,Tmin,Tmax,M,H,Theta,SMLP,seven,wpiblock,dlmiss,jobs,unfinished,umax,usum\n");
  EXPECT_EQ(formatResultRow(row, table),
            "1,3,0.750000,-1.000000,-1.000000,2,4,1.500000,1,7,0.000000,0,0,0,0.000000,0.000000\n");
  // A null group means that the column is always printed. It reuses the field and printing of the
  // second column, n, so it ends the row with 3 although the job columns before it are left out.
  const ResultColumn always = {"n2", table[1].field, table[1].append, nullptr};
  table.push_back(always);
  row.columns.jobs = false;
  EXPECT_EQ(resultsHeader(row.columns, table),
            "TS,n,u,Tmin,Tmax,M,H,Theta,SMLP,wpiblock,dlmiss,n2\n");
  EXPECT_EQ(formatResultRow(row, table),
            "1,3,0.750000,-1.000000,-1.000000,2,4,1.500000,1,0.000000,0,3\n");
}

// Readers fill a row through each column's field (the Python module writes
// results that way): a value stored there is the one its column prints.
TEST(FormatResultRowTest, EveryColumnPrintsItsField) {
  std::size_t index = 0;
  for (const ResultColumn& column : kResultColumns) {
    SCOPED_TRACE(column.name);
    ResultRow row = sampleRow();
    row.columns.jobs = true;
    std::string expected;
    std::visit(
        [&](auto member) {
          using Value = std::remove_reference_t<decltype(row.*member)>;
          if constexpr (std::is_same_v<Value, SmPolicy>) {
            // The sample row holds the other policy, so a column that printed anything but this
            // field would show a different number.
            row.*member = SmPolicy::WholePoolPolicy;
            expected = std::to_string(rowOf(SmPolicy::WholePoolPolicy).column);
          } else if constexpr (std::is_same_v<Value, double>) {
            // 1234.5 is exact in binary, so the six decimals carry no rounding.
            row.*member = 1234.5;
            expected = "1234.500000";
          } else {
            row.*member = 98765;
            expected = "98765";
          }
        },
        column.field);
    const std::string line = formatResultRow(row);
    std::size_t at = 0;
    // Skips one comma per earlier column: for index 2 the search passes two commas and at stands
    // on the first character of the third field. This works because the job group is on, so table
    // positions and printed positions agree.
    for (std::size_t i = 0; i < index; ++i) at = line.find(',', at) + 1;
    // The last field ends at the line feed instead of a comma, so both are searched for.
    EXPECT_EQ(line.substr(at, line.find_first_of(",\n", at) - at), expected);
    ++index;
  }
}

TEST(FormatTaskStatsRowsTest, OneLinePerTaskNumberedFromOne) {
  ResultRow row = sampleRow();
  // Without tallies there are no lines at all, not even an empty one.
  EXPECT_EQ(formatTaskStatsRows(row, false), "");
  // Each entry holds jobs, misses, unfinished jobs, largest response and largest blocking.
  // 4294967296 is one more than 32 bits can hold, so the job count must be kept and printed in 64
  // bits.
  const std::vector<TaskTally> tallies = {{3, 1, 0, 12.5, 0.0}, {4294967296u, 0, 2, 0.0, 7.25}};
  // The row keeps only a pointer, so the tallies must live until the row has been formatted.
  row.tasks = &tallies;
  row.policy = SmPolicy::WholePoolPolicy;
  // Without the simulated tasks (a reader filling rows from counts only),
  // the task's columns are 0.
  EXPECT_EQ(formatTaskStatsRows(row, false),
            "1,4,1.500000,0,1,3,1,0,12.500000,0.000000,0.000000,0.000000,0.000000,0,0.000000,0\n"
            "1,4,1.500000,0,2,4294967296,0,2,0.000000,7.250000,0.000000,0.000000,0.000000,0,"
            "0.000000,0\n");
  EXPECT_STREQ(taskStatsHeader(false),
               "TS,H,Theta,SMLP,task,jobs,misses,unfinished,maxResponse,maxBlocking,cost,period,"
               "deadline,request,s,k\n");
}

// The task's own columns come from the task as simulated at the row's H:
// task 1 with a request of k = 3 and s = 6 on 4 SMs, task 2 without one.
// A batch's file starts with the place of the set.
TEST(FormatTaskStatsRowsTest, TaskColumnsAndTheBatchPlace) {
  ResultRow row = sampleRow();
  row.utilization = 0.5;
  row.periodMin = 10.0;
  row.periodMax = 100.0;
  const std::vector<TaskTally> tallies = {{2, 0, 0, 3.0, 1.0}, {1, 0, 0, 1.0, 0.0}};
  std::vector<Task> tasks(2);
  // The cost, period and deadline come first, then the request. Its lengths differ, so the printed
  // s shows which entry was picked: 6.0 for the row's 4 SMs.
  tasks[0] = Task{2.5, 20.0, 18.0, LockRequest{{0.0, 6.0, 2.0, 2.0, 2.0}, 3}};
  tasks[1] = Task{1.0, 50.0, 50.0, std::nullopt};
  row.tasks = &tallies;
  row.simulatedTasks = &tasks;
  // The four batch columns repeat on every line. The second task has no request, so its last three
  // columns are 0.
  EXPECT_EQ(formatTaskStatsRows(row, true),
            "0.500000,10.000000,100.000000,2,1,4,1.500000,1,1,2,0,0,3.000000,1.000000,2.500000,"
            "20.000000,18.000000,1,6.000000,3\n"
            "0.500000,10.000000,100.000000,2,1,4,1.500000,1,2,1,0,0,1.000000,0.000000,1.000000,"
            "50.000000,50.000000,0,0.000000,0\n");
  EXPECT_STREQ(taskStatsHeader(true),
               "u,Tmin,Tmax,M,TS,H,Theta,SMLP,task,jobs,misses,unfinished,maxResponse,maxBlocking,"
               "cost,period,deadline,request,s,k\n");
}

// The fields of `line` (no line feed), split at its commas.
std::vector<std::string> fieldsOf(const std::string& line) {
  // Starting with one empty field means that each comma opens the next, so empty fields are kept,
  // also at the end of the line.
  std::vector<std::string> fields(1);
  for (const char c : line) {
    if (c == ',') {
      fields.emplace_back();
    } else if (c != '\n') {
      fields.back() += c;
    }
  }
  return fields;
}

// A column's type is what readers load its values as (--kinds tells them):
// a Real column prints six decimals, an Integer one a whole number, for
// every column of both files.
TEST(ColumnTypeTest, EveryColumnPrintsAsItsType) {
  ResultRow row = sampleRow();
  row.columns.jobs = true;
  row.largestUtilization = 0.25;
  // A single tally gives a single line. fieldsOf drops line feeds, so two lines would run together
  // in one field.
  const std::vector<TaskTally> tallies = {{2, 1, 0, 3.0, 1.0}};
  const std::vector<Task> tasks = {Task{2.5, 20.0, 18.0, LockRequest{{0.0, 6.0, 2.0}, 3}}};
  row.tasks = &tallies;
  row.simulatedTasks = &tasks;
  struct Printed {
    std::string column;
    ColumnType type;
    std::string text;
  };
  std::vector<Printed> printed;
  const std::vector<std::string> results = fieldsOf(formatResultRow(row));
  // All columns must be printed before position i in the line can be matched with entry i of the
  // table; a group left switched off would make the line shorter.
  ASSERT_EQ(results.size(), kResultColumns.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    printed.push_back({kResultColumns[i].name, columnType(kResultColumns[i]), results[i]});
  }
  const std::vector<std::string> stats = fieldsOf(formatTaskStatsRows(row, true));
  ASSERT_EQ(stats.size(), kTaskStatsColumns.size());
  for (std::size_t i = 0; i < stats.size(); ++i) {
    printed.push_back({kTaskStatsColumns[i].name, kTaskStatsColumns[i].type, stats[i]});
  }
  for (const Printed& value : printed) {
    SCOPED_TRACE(value.column + " " + value.text);
    const std::size_t point = value.text.find('.');
    if (value.type == ColumnType::Real) {
      // The point and six decimals make 7 characters: in 1.500000 the point is at 1 and the length
      // is 8.
      EXPECT_EQ(value.text.size() - point, 7u);
    } else {
      EXPECT_EQ(point, std::string::npos);
    }
  }
}

// Every group of columns is named, once, by its own row.
TEST(ColumnTypeTest, EveryOptionalColumnHasItsGroupsRow) {
  for (const ResultColumn& column : kResultColumns) {
    SCOPED_TRACE(column.name);
    const OptionalColumnGroup* group = columnGroupOf(column.addedBy);
    // A column whose flag has no row among the groups would give a null group here although its
    // addedBy is set, and fail.
    EXPECT_EQ(group == nullptr, column.addedBy == nullptr);
    if (group != nullptr) {
      EXPECT_EQ(group->flag, column.addedBy);
    }
  }
}

TEST(FormatResultRowTest, HugeValuesAreWrittenInFull) {
  // Each of these prints with over 300 digits, so the line is longer than
  // any small fixed buffer.
  ResultRow row = sampleRow();
  row.utilization = std::ldexp(1.0, 1000);
  row.periodMax = -std::ldexp(1.0, 1020);
  row.worstBlocking = 1e300;
  const std::string line = formatResultRow(row);
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line.back(), '\n');
  const std::vector<std::string> fields = splitFields(line.substr(0, line.size() - 1));
  ASSERT_EQ(fields.size(), 11u);
  EXPECT_EQ(fields[2], fixed6(row.utilization));
  EXPECT_EQ(fields[4], fixed6(row.periodMax));
  EXPECT_EQ(fields[9], fixed6(row.worstBlocking));
  // The short last field shows that nothing after the long numbers was cut off.
  EXPECT_EQ(fields[10], "0");
}

// GoogleTest builds a new fixture object for each test, so each has its own directory and the
// shared name results.csv does not clash.
class ResultsFileTest : public testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(ResultsFileTest, WritesTheHeaderThenOneLinePerRow) {
  const std::string path = dir_.file("results.csv");
  ResultsFile results;
  ASSERT_TRUE(openResultsFile(results, path));
  EXPECT_TRUE(writeResultRow(results, sampleRow()));
  // Ready-made text goes in as it is: three fields are accepted where the header names eleven.
  EXPECT_TRUE(writeResultText(results, "2,1,0.5\n"));
  EXPECT_TRUE(flushResultsFile(results));
  EXPECT_TRUE(closeResultsFile(results));
  EXPECT_FALSE(writeFailed(results));
  EXPECT_FALSE(resultsFileOpen(results));
  EXPECT_EQ(readFile(path), std::string(kHeader) +
                                "1,3,0.750000,-1.000000,-1.000000,2,4,1.500000,1,0.000000,0\n" +
                                "2,1,0.5\n");
}

TEST_F(ResultsFileTest, OpeningTruncatesAnOldFile) {
  const std::string path = dir_.file("results.csv");
  {
    std::FILE* old = std::fopen(path.c_str(), "w");
    ASSERT_NE(old, nullptr);
    std::fputs("old content that must go\nmore\n", old);
    std::fclose(old);
  }
  ResultsFile results;
  ASSERT_TRUE(openResultsFile(results, path));
  ASSERT_TRUE(closeResultsFile(results));
  EXPECT_EQ(readFile(path), kHeader);
}

TEST_F(ResultsFileTest, DestructionClosesAndKeepsTheRows) {
  const std::string path = dir_.file("results.csv");
  {
    // The inner scope destroys the object without a close or flush, so the buffered row can reach
    // the file only through the destructor.
    ResultsFile results;
    ASSERT_TRUE(openResultsFile(results, path));
    ASSERT_TRUE(writeResultRow(results, sampleRow()));
  }
  EXPECT_EQ(readFile(path), std::string(kHeader) + formatResultRow(sampleRow()));
}

TEST_F(ResultsFileTest, PathInAMissingDirectoryCannotBeOpened) {
  ResultsFile results;
  EXPECT_FALSE(openResultsFile(results, dir_.file("missing/results.csv")));
  EXPECT_EQ(openFailureOf(results), OpenFailure::CannotOpen);
  EXPECT_EQ(failureErrno(results), ENOENT);
  EXPECT_FALSE(resultsFileOpen(results));
  EXPECT_FALSE(writeResultRow(results, sampleRow()));
  // A failed open must not have created the missing directory.
  EXPECT_FALSE(std::filesystem::exists(dir_.file("missing")));
}

TEST_F(ResultsFileTest, OpeningAgainKeepsTheOpenFileAndItsSingleHeader) {
  const std::string path = dir_.file("results.csv");
  const std::string other = dir_.file("other.csv");
  ResultsFile results;
  ASSERT_TRUE(openResultsFile(results, path));
  ASSERT_TRUE(writeResultRow(results, sampleRow()));
  // Opening an object that is already open reports success and changes nothing, even for another
  // path: the row goes on to the first file, and the other is not created.
  EXPECT_TRUE(openResultsFile(results, path));
  EXPECT_TRUE(openResultsFile(results, other));
  ASSERT_TRUE(closeResultsFile(results));
  EXPECT_EQ(readFile(path), std::string(kHeader) + formatResultRow(sampleRow()));
  EXPECT_FALSE(std::filesystem::exists(other));
}

TEST_F(ResultsFileTest, WritingAfterCloseFails) {
  ResultsFile results;
  ASSERT_TRUE(openResultsFile(results, dir_.file("results.csv")));
  ASSERT_TRUE(closeResultsFile(results));
  EXPECT_FALSE(writeResultRow(results, sampleRow()));
  EXPECT_FALSE(flushResultsFile(results));
}

// A device that takes no bytes: the header cannot be written, so the file
// is refused before any run, with the error of the full disk.
TEST(ResultsFileFullDiskTest, HeaderThatCannotBeWrittenFailsTheOpen) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no full device here";
  ResultsFile results;
  EXPECT_FALSE(openResultsFile(results, "/dev/full"));
  EXPECT_EQ(openFailureOf(results), OpenFailure::CannotWrite);
  // The failure outlives the refused open: its error and path can still be described, and closing
  // reports false as well.
  EXPECT_TRUE(writeFailed(results));
  EXPECT_EQ(failureErrno(results), ENOSPC);
  EXPECT_FALSE(resultsFileOpen(results));
  EXPECT_EQ(describeWriteFailure(results), "cannot write /dev/full: No space left on device");
  EXPECT_FALSE(writeResultRow(results, sampleRow()));
  EXPECT_FALSE(closeResultsFile(results));
}

// A file-size limit makes a write stop part-way through a row, as a full
// disk does: the file is cut back to its last complete row.
TEST_F(ResultsFileTest, WriteStoppedPartWayLeavesWholeRowsOnly) {
  const std::string path = dir_.file("results.csv");
  const std::string row = formatResultRow(sampleRow());
  // Room for the header and two and a half rows: 48 + 118 + 29 = 195 bytes.
  const std::size_t limit = std::string(kHeader).size() + 2 * row.size() + row.size() / 2;
  ResultsFile results;
  // The outcomes are kept and checked after the block, because the size limit holds for the whole
  // process and a test report written to a file would fall under it too.
  bool opened, first, second, closed;
  int error;
  {
    const FileSizeLimit full(limit);
    opened = openResultsFile(results, path);
    first = writeResultRow(results, sampleRow()) && flushResultsFile(results);
    // These rows wait in the buffer; the limit is met when the flush below writes them.
    for (int i = 0; i < 3; ++i) writeResultRow(results, sampleRow());
    second = flushResultsFile(results);
    error = failureErrno(results);
    closed = closeResultsFile(results);
  }
  ASSERT_TRUE(opened);
  EXPECT_TRUE(first);
  EXPECT_FALSE(second);
  EXPECT_EQ(error, EFBIG);
  EXPECT_FALSE(closed);
  // Only the row of the first flush is left. After it the file had 107 bytes, so 88 of the next
  // 177 would fit, a whole row and a half; the failed flush is taken back entirely, not just its
  // broken row.
  EXPECT_EQ(readFile(path), std::string(kHeader) + row);
}

// Two runs on one file: the second is refused and the first's rows stay.
TEST_F(ResultsFileTest, SecondWriterIsRefusedWhileTheFirstHoldsTheFile) {
  const std::string path = dir_.file("results.csv");
  ResultsFile first;
  ASSERT_TRUE(openResultsFile(first, path));
  ASSERT_TRUE(writeResultRow(first, sampleRow()));
  // The row must be in the file before the second open, or the check below could not tell whether
  // that open had emptied it.
  ASSERT_TRUE(flushResultsFile(first));

  ResultsFile second;
  EXPECT_FALSE(openResultsFile(second, path));
  // Both writers are in one process, so the lock must conflict between two opens of the same
  // process. POSIX record locks from fcntl belong to the process and would let the second one in.
  EXPECT_EQ(openFailureOf(second), OpenFailure::Busy);
  EXPECT_FALSE(resultsFileOpen(second));
  EXPECT_EQ(readFile(path), std::string(kHeader) + formatResultRow(sampleRow()));

  ASSERT_TRUE(closeResultsFile(first));
  EXPECT_TRUE(openResultsFile(second, path));  // free again once closed
  EXPECT_TRUE(closeResultsFile(second));
  // The second open emptied the file, so the first writer's row is gone.
  EXPECT_EQ(readFile(path), kHeader);
}

// Locked first and emptied later, so that a run refused by the second of two
// files leaves the first as it was; a header of its own when given one.
TEST_F(ResultsFileTest, LockingLeavesTheFileUntilItIsStarted) {
  const std::string path = dir_.file("tasks.csv");
  {
    std::FILE* old = std::fopen(path.c_str(), "w");
    ASSERT_NE(old, nullptr);
    std::fputs("old rows\n", old);
    std::fclose(old);
  }
  ResultsFile tasks;
  // The header must be set before the file is started, since starting is what writes it.
  tasks.header = taskStatsHeader(false);
  ASSERT_TRUE(lockResultsFile(tasks, path));
  EXPECT_EQ(readFile(path), "old rows\n");
  ResultsFile other;
  EXPECT_FALSE(lockResultsFile(other, path));
  EXPECT_EQ(openFailureOf(other), OpenFailure::Busy);
  ASSERT_TRUE(startResultsFile(tasks));
  // A second start succeeds but writes no second header, as the comparison after the close shows.
  ASSERT_TRUE(startResultsFile(tasks));  // once only
  ASSERT_TRUE(closeResultsFile(tasks));
  EXPECT_EQ(readFile(path), taskStatsHeader(false));
  // Closed without being started, the file stays as it was.
  ResultsFile unstarted;
  ASSERT_TRUE(lockResultsFile(unstarted, path));
  ASSERT_TRUE(closeResultsFile(unstarted));
  EXPECT_EQ(readFile(path), taskStatsHeader(false));
}

TEST_F(ResultsFileTest, RowsReachTheFileOnlyWhenFlushed) {
  const std::string path = dir_.file("results.csv");
  ResultsFile results;
  ASSERT_TRUE(openResultsFile(results, path));
  // The header is written out during the open itself, which is how an unwritable file is noticed
  // before any row; rows stay in the buffer until a flush.
  EXPECT_EQ(readFile(path), kHeader);
  ASSERT_TRUE(writeResultRow(results, sampleRow()));
  EXPECT_EQ(readFile(path), kHeader);
  ASSERT_TRUE(flushResultsFile(results));
  EXPECT_EQ(readFile(path), std::string(kHeader) + formatResultRow(sampleRow()));
}

TEST_F(ResultsFileTest, RowsFromManyThreadsStayWhole) {
  constexpr int kThreads = 8;
  constexpr int kRowsPerThread = 1000;
  // Every field is worked out from the thread and the index, so the whole row can be rebuilt from
  // two of its printed fields: the thread in the first and the index in the last.
  const auto rowOf = [](int thread, int index) {
    ResultRow row;
    row.taskSet = thread;
    row.taskCount = static_cast<std::uint32_t>(index);
    row.utilization = thread + index / 1000.0;
    row.periodMin = 10.0 * thread;
    row.periodMax = 1000.5 + index;
    row.cores = static_cast<std::uint32_t>(thread + 1);
    row.sms = static_cast<std::uint32_t>(index % 17);
    row.theta = index * 0.25;
    row.policy = kSmPolicies[index % 2].policy;
    row.worstBlocking = index * 1.125;
    row.deadlineMisses = static_cast<std::uint32_t>(index);
    return row;
  };

  const std::string path = dir_.file("results.csv");
  ResultsFile results;
  ASSERT_TRUE(openResultsFile(results, path));
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is copied because the loop changes t while the threads run; the file is
    // shared by reference, which is the point of the test.
    writers.emplace_back([&results, &rowOf, t] {
      for (int i = 0; i < kRowsPerThread; ++i) writeResultRow(results, rowOf(t, i));
    });
  }
  // All writers must have ended before the close, since a row written after it would be refused.
  for (std::thread& writer : writers) writer.join();
  ASSERT_TRUE(closeResultsFile(results));

  const std::vector<std::string> lines = splitLines(readFile(path));
  // The header and 8 * 1000 rows, 8001 lines.
  ASSERT_EQ(lines.size(), 1u + kThreads * kRowsPerThread);
  EXPECT_EQ(lines[0] + "\n", kHeader);
  std::vector<std::vector<int>> seen(kThreads, std::vector<int>(kRowsPerThread, 0));
  // Starting at -1 lets index 0 count as later than nothing.
  std::vector<int> lastIndex(kThreads, -1);
  for (std::size_t n = 1; n < lines.size(); ++n) {
    const std::vector<std::string> fields = splitFields(lines[n]);
    ASSERT_EQ(fields.size(), 11u) << lines[n];
    const int thread = std::stoi(fields[0]);
    const int index = std::stoi(fields[10]);
    // Stops the test on a garbled number before it is used to index seen and lastIndex.
    ASSERT_TRUE(thread >= 0 && thread < kThreads && index >= 0 && index < kRowsPerThread)
        << lines[n];
    // Comparing the whole line finds rows mixed from two threads even when their first and last
    // fields look right.
    EXPECT_EQ(lines[n] + "\n", formatResultRow(rowOf(thread, index)));
    ++seen[thread][index];
    // One thread's rows keep the order it wrote them in.
    EXPECT_GT(index, lastIndex[thread]);
    lastIndex[thread] = index;
  }
  for (int t = 0; t < kThreads; ++t) {
    // A count of 0 is a lost row and 2 a row written twice; the number of lines alone would miss
    // one of each.
    for (int i = 0; i < kRowsPerThread; ++i) EXPECT_EQ(seen[t][i], 1) << t << " " << i;
  }
}

}  // namespace

}  // namespace smsweep
