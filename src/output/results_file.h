#ifndef SMSWEEP_OUTPUT_RESULTS_FILE_H_
#define SMSWEEP_OUTPUT_RESULTS_FILE_H_

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/spin_lock.h"
#include "sim/sm_policy.h"
#include "sim/task_tally.h"
#include "workload/task.h"

namespace smsweep {

// The column groups a results file adds to its base columns; every row of a
// file carries the same. A new group is one flag here and its columns'
// `addedBy` in kResultColumns.
struct OptionalColumns {
  bool jobs = false;  // -jobs 1: jobs, unfinished, umax, usum
};

// One row per flag of OptionalColumns: the group's name (as readers such as
// --kinds give it) and the option that sets it.
struct OptionalColumnGroup {
  const char* name;
  const char* option;
  bool OptionalColumns::*flag;
};

inline constexpr OptionalColumnGroup kOptionalColumnGroups[] = {
    {"jobs", "-jobs", &OptionalColumns::jobs},
};

// The group whose flag is `flag`; null for none (a column every file has).
const OptionalColumnGroup* columnGroupOf(bool OptionalColumns::*flag);

// What a column holds, as its values print: an integer in decimal or a real
// number with "%f".
enum class ColumnType { Integer, Real };

// One run's row. The file's columns, their order and how each prints are
// kResultColumns; a new column is one field here and one row there.
struct ResultRow {
  std::int32_t taskSet = 0;                // TS
  std::uint32_t taskCount = 0;             // n
  double utilization = 0.0;                // u
  double periodMin = 0.0;                  // Tmin, ms
  double periodMax = 0.0;                  // Tmax, ms
  std::uint32_t cores = 0;                 // M
  std::uint32_t sms = 0;                   // H
  double theta = 0.0;                      // ms
  SmPolicy policy = SmPolicy::SmlpPolicy;  // SMLP: its row's column value
  double worstBlocking = 0.0;              // wpiblock, ms
  std::uint64_t deadlineMisses = 0;        // dlmiss
  OptionalColumns columns;                 // the groups written after the base columns
  std::uint64_t releasedJobs = 0;          // jobs: released in the run
  std::uint64_t unfinishedJobs = 0;        // unfinished: not completed when the run ends
  double largestUtilization = 0.0;         // umax: the largest cost / period of a task
  // usum: the sum of cost / period over the tasks as simulated, divided by M
  // where u is the normalised target (-a), as it is in -s
  double achievedUtilization = 0.0;
  // The run's tallies per task, in task order, when the sweep keeps them
  // (-taskStats); null otherwise. Not owned.
  const std::vector<TaskTally>* tasks = nullptr;
  // The tasks the run simulated, with their lock requests at its H, in the
  // order of `tasks`; set with it. Not owned.
  const std::vector<Task>* simulatedTasks = nullptr;
};

// The field of a row a column holds: a count, a real number or the policy.
// Readers that fill rows from values (the Python module) store them there.
using ResultField =
    std::variant<std::int32_t ResultRow::*, std::uint32_t ResultRow::*, std::uint64_t ResultRow::*,
                 double ResultRow::*, SmPolicy ResultRow::*>;

struct ResultColumn {
  const char* name;  // in the header
  ResultField field;
  // Appends the row's value, without separator: integers in decimal, other
  // values with "%f" (six decimals), the policy as its SMLP column value.
  void (*append)(std::string& text, const ResultRow& row);
  bool OptionalColumns::*addedBy;  // the group that adds it; null: always written
};

// The results CSV, one entry per column in file order: the header
// "TS,n,u,Tmin,Tmax,M,H,Theta,SMLP,wpiblock,dlmiss" and every row
// "%d,%u,%f,%f,%f,%u,%u,%f,%d,%f,%u" (no spaces, no quoting; M, the cores,
// before H, the SMs); with -jobs 1 the header ends in
// ",jobs,unfinished,umax,usum" and every row in ",%u,%u,%f,%f".
extern const std::span<const ResultColumn> kResultColumns;

// Real for a column of a double field, Integer for the others (counts and
// the policy's column value).
ColumnType columnType(const ResultColumn& column);

// The header line of a file with `columns`, line feed included: the names of
// `table`'s columns that are written, comma-separated.
std::string resultsHeader(const OptionalColumns& columns,
                          std::span<const ResultColumn> table = kResultColumns);

// One line of the file, line feed included: the row's value of each column
// of `table` that its groups write.
std::string formatResultRow(const ResultRow& row,
                            std::span<const ResultColumn> table = kResultColumns);

// The task statistics CSV of -taskStats: one line per run and task, in the
// order of the results rows and, within a run, of the tasks (`task` counts
// from 1 in task-set order). The columns are kTaskStatsColumns; those
// marked `placed` are written by a batch only, where they and TS identify
// the task set: (u, Tmin, Tmax, M, TS, H, Theta, SMLP, task) is unique in a
// batch's file, (TS, H, Theta, SMLP, task) in a sweep's. `request` is 1
// when the task issued a lock request at that H, and `s` and `k` are then
// its single-SM length (ms) and block count, both 0 without one.
struct TaskStatsColumn {
  const char* name;
  ColumnType type;  // of the value `append` prints
  // Appends the value of task `task` (from 0) of `row`, without separator.
  void (*append)(std::string& text, const ResultRow& row, std::size_t task);
  bool placed;  // written by -a only
};

extern const std::span<const TaskStatsColumn> kTaskStatsColumns;

// The header line of the task statistics, line feed included; `placed`
// adds the columns of a batch. Made once, then shared by every thread.
const char* taskStatsHeader(bool placed);

// The lines of `row`'s tasks (none when row.tasks is null); `placed` as in
// taskStatsHeader.
std::string formatTaskStatsRows(const ResultRow& row, bool placed);

// Why openResultsFile failed.
enum class OpenFailure {
  None,
  CannotOpen,   // the path cannot be opened or created for writing
  Busy,         // another process holds the file's lock: another run writes it
  CannotWrite,  // the file opened, but emptying it or writing the header failed
};

// The open results file. Rows are collected in `pending` and reach the file
// only through flushResultsFile, in one piece, so that the file holds whole
// rows only: when a write fails part-way, a regular file is cut back to its
// last complete row. While open, the file is held under an exclusive
// advisory lock (flock), released when it is closed. Every operation takes
// `lock` for its whole length, so sweeps on several threads may add rows at
// once. `failed` records that a write, flush or close has failed, so that a
// full disk is never taken for success. Its state is its operations' alone
// (below); non-copyable; closes on destruction.
class ResultsFile {
 public:
  // Set before opening: the groups of its header, and the header written
  // instead of the results header (taskStatsHeader for the task
  // statistics), when not null.
  OptionalColumns columns;
  const char* header = nullptr;

  ResultsFile() = default;
  ResultsFile(const ResultsFile&) = delete;
  ResultsFile& operator=(const ResultsFile&) = delete;
  ~ResultsFile();

 private:
  friend bool openResultsFile(ResultsFile& results, const std::string& path);
  friend bool lockResultsFile(ResultsFile& results, const std::string& path);
  friend bool startResultsFile(ResultsFile& results);
  friend bool writeResultText(ResultsFile& results, std::string_view text);
  friend bool flushResultsFile(ResultsFile& results);
  friend bool closeResultsFile(ResultsFile& results);
  friend std::string describeWriteFailure(const ResultsFile& results);
  friend bool writeFailed(const ResultsFile& results);
  friend int failureErrno(const ResultsFile& results);
  friend OpenFailure openFailureOf(const ResultsFile& results);
  friend void nameResultsFile(ResultsFile& results, const std::string& shown);
  friend bool resultsFileOpen(ResultsFile& results);
  // The steps the operations share (results_file.cc).
  friend void markFailed(ResultsFile& results, int error) SMSWEEP_REQUIRES(results.lock);
  friend bool flushLocked(ResultsFile& results) SMSWEEP_REQUIRES(results.lock);
  friend bool closeLocked(ResultsFile& results) SMSWEEP_REQUIRES(results.lock);
  friend bool failOpen(ResultsFile& results, OpenFailure failure, int error)
      SMSWEEP_REQUIRES(results.lock);

  SpinLock lock;
  int fd SMSWEEP_GUARDED_BY(lock) = -1;  // owned; -1 when no file is open
  std::string path;
  std::string pending SMSWEEP_GUARDED_BY(lock);  // complete rows not yet written
  // Bytes in the file, all of them complete lines.
  std::uint64_t committed SMSWEEP_GUARDED_BY(lock) = 0;
  // Set under `lock`; read by the file's owner once no other thread writes.
  bool failed = false;
  int error = 0;  // errno of the first failure, 0 when unknown
  OpenFailure openFailure = OpenFailure::None;
};

// Opens or creates `path`, takes its lock, and only then empties it and
// writes the header, so that a file another run is writing is left as it
// is. False, with openFailure and error telling why, when any step fails;
// nothing changes when a file is already open.
bool openResultsFile(ResultsFile& results, const std::string& path);

// openResultsFile in two steps, so that two files can be opened and locked
// before either is emptied: lockResultsFile opens or creates `path` and
// takes its lock, leaving the file as it is; startResultsFile empties it and
// writes the header. Each fails as openResultsFile does.
bool lockResultsFile(ResultsFile& results, const std::string& path);
bool startResultsFile(ResultsFile& results);

// Adds one row to what the next flush writes. False when no file is open or
// an earlier write failed.
bool writeResultRow(ResultsFile& results, const ResultRow& row);

// Adds already formatted, complete lines. False as for writeResultRow.
bool writeResultText(ResultsFile& results, std::string_view text);

// Writes every pending row. False when the write fails (or failed before).
bool flushResultsFile(ResultsFile& results);

// Flushes and closes; false when anything written since opening was lost.
bool closeResultsFile(ResultsFile& results);

// "cannot write <path>: <reason>", for a file whose write failed.
std::string describeWriteFailure(const ResultsFile& results);

// Whether a write, flush or close (or the opening) failed; read by the
// file's owner once no other thread writes.
bool writeFailed(const ResultsFile& results);

// errno of the first failure, 0 when none or unknown.
int failureErrno(const ResultsFile& results);

// Why the last opening failed (OpenFailure::None when it did not).
OpenFailure openFailureOf(const ResultsFile& results);

// Whether a file is open (and held under its lock).
bool resultsFileOpen(ResultsFile& results);

// Makes its messages name `shown`, such as the final name of a file written
// under a temporary one.
void nameResultsFile(ResultsFile& results, const std::string& shown);

}  // namespace smsweep

#endif  // SMSWEEP_OUTPUT_RESULTS_FILE_H_
