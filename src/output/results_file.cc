/*
 * Turns run results and per-task tallies into CSV text and writes that text to a locked file in
 * whole lines. Constant column tables drive both the headers and the rows, so names and values
 * keep the same order. Rows gather in `pending` under the file's spin lock until a flush writes
 * them and moves `committed` forward, the length a failed write falls back to. Opening goes
 * through lockResultsFile and then startResultsFile, and the first failure sticks until a new file
 * is opened. Helpers whose names end in Locked, like markFailed and failOpen, expect the caller to
 * hold the lock.
 */
#include "output/results_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <type_traits>
#include <utility>

namespace smsweep {

namespace {

// Appends `format` printed with `args` to `text`.
template <class... Args>
void appendFormatted(std::string& text, const char* format, Args... args) {
  char buffer[512];
  const int length = std::snprintf(buffer, sizeof buffer, format, args...);
  if (length < 0) return;
  // snprintf's length leaves out the terminator, so 511 characters still fit the buffer and 512
  // take the longer path.
  if (static_cast<std::size_t>(length) < sizeof buffer) {
    text.append(buffer, static_cast<std::size_t>(length));
    return;
  }
  // Only huge magnitudes printed with "%f" need more room.
  const std::size_t start = text.size();
  // The extra byte is room for snprintf's terminator; the last resize cuts it off again.
  text.resize(start + static_cast<std::size_t>(length) + 1);
  std::snprintf(text.data() + start, static_cast<std::size_t>(length) + 1, format, args...);
  text.resize(start + static_cast<std::size_t>(length));
}

// Appends the field's value: an integer in decimal, a double with "%f", the
// policy as its column value.
template <auto kField>
void appendField(std::string& text, const ResultRow& row) {
  // Being const, `value` has the type `const SmPolicy` for the policy field, which is why the test
  // below names the const type. The policy must be tested first: an enum is neither floating-point
  // nor signed to these traits and would end in the unsigned branch.
  const auto value = row.*kField;
  if constexpr (std::is_same_v<decltype(value), const SmPolicy>) {
    appendFormatted(text, "%d", rowOf(value).column);
  } else if constexpr (std::is_floating_point_v<decltype(value)>) {
    appendFormatted(text, "%f", value);
  } else if constexpr (std::is_signed_v<decltype(value)>) {
    appendFormatted(text, "%lld", static_cast<long long>(value));
  } else {
    appendFormatted(text, "%llu", static_cast<unsigned long long>(value));
  }
}

// The column `name` of the row's field kField, printed by its type.
template <auto kField>
constexpr ResultColumn fieldColumn(const char* name, bool OptionalColumns::*addedBy = nullptr) {
  // appendField<kField> is a separate function for each field, so a column needs just a plain
  // function pointer and the whole table can be a constant.
  return {name, kField, appendField<kField>, addedBy};
}

constexpr bool OptionalColumns::*kJobs = &OptionalColumns::jobs;

constexpr ResultColumn kColumns[] = {
    fieldColumn<&ResultRow::taskSet>("TS"),
    fieldColumn<&ResultRow::taskCount>("n"),
    fieldColumn<&ResultRow::utilization>("u"),
    fieldColumn<&ResultRow::periodMin>("Tmin"),
    fieldColumn<&ResultRow::periodMax>("Tmax"),
    fieldColumn<&ResultRow::cores>("M"),
    fieldColumn<&ResultRow::sms>("H"),
    fieldColumn<&ResultRow::theta>("Theta"),
    fieldColumn<&ResultRow::policy>("SMLP"),
    fieldColumn<&ResultRow::worstBlocking>("wpiblock"),
    fieldColumn<&ResultRow::deadlineMisses>("dlmiss"),
    fieldColumn<&ResultRow::releasedJobs>("jobs", kJobs),
    fieldColumn<&ResultRow::unfinishedJobs>("unfinished", kJobs),
    fieldColumn<&ResultRow::largestUtilization>("umax", kJobs),
    fieldColumn<&ResultRow::achievedUtilization>("usum", kJobs),
};

bool written(const ResultColumn& column, const OptionalColumns& columns) {
  // The null test has to come first, since a null member pointer must not be applied to `columns`.
  return column.addedBy == nullptr || columns.*column.addedBy;
}

}  // namespace

const std::span<const ResultColumn> kResultColumns = kColumns;

const OptionalColumnGroup* columnGroupOf(bool OptionalColumns::*flag) {
  for (const OptionalColumnGroup& group : kOptionalColumnGroups) {
    if (group.flag == flag) return &group;
  }
  return nullptr;
}

ColumnType columnType(const ResultColumn& column) {
  return std::holds_alternative<double ResultRow::*>(column.field) ? ColumnType::Real
                                                                   : ColumnType::Integer;
}

// The header takes its groups from `columns`, while formatResultRow takes them from the row. The
// two must agree, or lines and header differ in their number of columns.
std::string resultsHeader(const OptionalColumns& columns, std::span<const ResultColumn> table) {
  std::string text;
  for (const ResultColumn& column : table) {
    if (!written(column, columns)) continue;
    if (!text.empty()) text += ',';
    text += column.name;
  }
  text += '\n';
  return text;
}

std::string formatResultRow(const ResultRow& row, std::span<const ResultColumn> table) {
  std::string text;
  // A flag, not text.empty(), tells the first column, so the separators stay right even if a
  // column appends nothing.
  bool first = true;
  for (const ResultColumn& column : table) {
    if (!written(column, row.columns)) continue;
    if (!first) text += ',';
    first = false;
    column.append(text, row);
  }
  text += '\n';
  return text;
}

namespace {

// Unchecked: `tasks` must be set and `task` in range, which formatTaskStatsRows sees to before it
// calls any column.
const TaskTally& tallyOf(const ResultRow& row, std::size_t task) { return (*row.tasks)[task]; }

// The task's lock request at the run's H; null without one (or without
// the tasks).
const LockRequest* requestOf(const ResultRow& row, std::size_t task) {
  if (row.simulatedTasks == nullptr || task >= row.simulatedTasks->size()) return nullptr;
  const std::optional<LockRequest>& request = (*row.simulatedTasks)[task].lockRequest;
  return request ? &*request : nullptr;
}

// Gives 0 when the run's tasks are not at hand, so that the line keeps all its columns.
double taskValue(const ResultRow& row, std::size_t task, double Task::*field) {
  if (row.simulatedTasks == nullptr || task >= row.simulatedTasks->size()) return 0.0;
  return (*row.simulatedTasks)[task].*field;
}

template <class T>
void appendNumber(std::string& text, T value) {
  if constexpr (std::is_floating_point_v<T>) {
    appendFormatted(text, "%f", value);
  } else if constexpr (std::is_signed_v<T>) {
    appendFormatted(text, "%lld", static_cast<long long>(value));
  } else {
    appendFormatted(text, "%llu", static_cast<unsigned long long>(value));
  }
}

using R = const ResultRow&;
using N = std::size_t;

// The column `name` of the value `Value{}(row, task)`, typed and printed by
// the value's type. Value is a lambda without captures.
template <class Value>
constexpr TaskStatsColumn statsColumn(const char* name, Value, bool placed = false) {
  using Printed = decltype(Value{}(std::declval<R>(), N{}));
  // Just the type of the lambda passed in is used: a captureless lambda can be
  // default-constructed, so `Value{}` makes a new one inside the append function. That function
  // captures nothing either and converts to the pointer the column stores.
  return {name, std::is_floating_point_v<Printed> ? ColumnType::Real : ColumnType::Integer,
          [](std::string& text, R row, N task) { appendNumber(text, Value{}(row, task)); }, placed};
}

// A column of the batch's place, written by -a only.
template <class Value>
constexpr TaskStatsColumn placeColumn(const char* name, Value value) {
  return statsColumn(name, value, true);
}

double singleSmLength(R r, N i) {
  const LockRequest* request = requestOf(r, i);
  // Entry 1 is the length on one SM; a request with fewer than two entries prints 0, like a task
  // without a request.
  return request && request->durations.size() > 1 ? request->durations[1] : 0.0;
}

// The order here is the order in the file. For the second task of a set, index 1, `task` prints 2;
// if it has no lock request, `request`, `s` and `k` print 0, 0.000000 and 0.
constexpr TaskStatsColumn kTaskColumns[] = {
    placeColumn("u", [](R r, N) { return r.utilization; }),
    placeColumn("Tmin", [](R r, N) { return r.periodMin; }),
    placeColumn("Tmax", [](R r, N) { return r.periodMax; }),
    placeColumn("M", [](R r, N) { return r.cores; }),
    statsColumn("TS", [](R r, N) { return r.taskSet; }),
    statsColumn("H", [](R r, N) { return r.sms; }),
    statsColumn("Theta", [](R r, N) { return r.theta; }),
    statsColumn("SMLP", [](R r, N) { return rowOf(r.policy).column; }),
    statsColumn("task", [](R, N i) { return i + 1; }),
    statsColumn("jobs", [](R r, N i) { return tallyOf(r, i).jobs; }),
    statsColumn("misses", [](R r, N i) { return tallyOf(r, i).misses; }),
    statsColumn("unfinished", [](R r, N i) { return tallyOf(r, i).unfinished; }),
    statsColumn("maxResponse", [](R r, N i) { return tallyOf(r, i).maxResponse; }),
    statsColumn("maxBlocking", [](R r, N i) { return tallyOf(r, i).maxBlocking; }),
    statsColumn("cost", [](R r, N i) { return taskValue(r, i, &Task::cost); }),
    statsColumn("period", [](R r, N i) { return taskValue(r, i, &Task::period); }),
    statsColumn("deadline", [](R r, N i) { return taskValue(r, i, &Task::deadline); }),
    statsColumn("request", [](R r, N i) { return requestOf(r, i) ? 1 : 0; }),
    statsColumn("s", [](R r, N i) { return singleSmLength(r, i); }),
    statsColumn("k", [](R r, N i) { return requestOf(r, i) ? requestOf(r, i)->blocks : 0u; }),
};

}  // namespace

const std::span<const TaskStatsColumn> kTaskStatsColumns = kTaskColumns;

namespace {

std::string taskStatsHeaderText(bool placed) {
  std::string text;
  for (const TaskStatsColumn& column : kTaskStatsColumns) {
    if (column.placed && !placed) continue;
    if (!text.empty()) text += ',';
    text += column.name;
  }
  return text + '\n';
}

}  // namespace

const char* taskStatsHeader(bool placed) {
  // Both texts are static because callers keep the bare pointer, as ResultsFile::header does; the
  // language makes their first construction happen once even with several threads calling.
  static const std::string kPlaced = taskStatsHeaderText(true);
  static const std::string kSwept = taskStatsHeaderText(false);
  return placed ? kPlaced.c_str() : kSwept.c_str();
}

std::string formatTaskStatsRows(const ResultRow& row, bool placed) {
  std::string text;
  if (row.tasks == nullptr) return text;
  for (std::size_t i = 0; i < row.tasks->size(); ++i) {
    bool first = true;
    for (const TaskStatsColumn& column : kTaskStatsColumns) {
      if (column.placed && !placed) continue;
      if (!first) text += ',';
      first = false;
      column.append(text, row, i);
    }
    text += '\n';
  }
  return text;
}

namespace {

bool isRegularFile(int fd) {
  struct stat status;
  // A failed fstat counts as not regular, so the callers then leave the length of the file alone.
  return fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

void markFailed(ResultsFile& results, int error) {
  // Later errors do not replace the first, which is the one that messages report.
  if (!results.failed) results.error = error;
  results.failed = true;
}

// Writes all of `pending` with as many write calls as it takes. When one
// fails, a regular file is cut back to its committed length, so that no
// part of a row stays in it.
bool flushLocked(ResultsFile& results) SMSWEEP_REQUIRES(results.lock) {
  if (results.fd < 0 || results.failed) return false;
  std::size_t done = 0;
  while (done < results.pending.size()) {
    // write may take fewer bytes than asked. With 100 pending, a return of 60 sets `done` to 60
    // and the next call offers the other 40.
    const ssize_t written =
        ::write(results.fd, results.pending.data() + done, results.pending.size() - done);
    // Interrupted by a signal before any byte was written, so the same bytes are offered again.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A return of 0 sets no errno, so EIO stands in for the reason.
      markFailed(results, written < 0 ? errno : EIO);
      // With 200 bytes committed and 60 of 100 written before the disk fills, the file is cut back
      // to 200. Pipes and devices have no length to restore.
      if (isRegularFile(results.fd)) {
        // Nothing more can be done when this fails too; the error stands.
        [[maybe_unused]] const int ignored =
            ::ftruncate(results.fd, static_cast<off_t>(results.committed));
      }
      results.pending.clear();
      return false;
    }
    done += static_cast<std::size_t>(written);
  }
  // Moved forward only after the whole buffer is out, so that it marks the end of a complete line.
  results.committed += done;
  results.pending.clear();
  return true;
}

bool closeLocked(ResultsFile& results) SMSWEEP_REQUIRES(results.lock) {
  // With no file open the answer still tells of an earlier failure, so closing twice gives the
  // same result.
  if (results.fd < 0) return !results.failed;
  // The result can be ignored because a failed flush sets `failed`, which the return value reads.
  flushLocked(results);
  if (::close(results.fd) != 0) markFailed(results, errno);
  // Given up even when close failed, since the descriptor must not be closed a second time: its
  // number may by then belong to another file.
  results.fd = -1;
  return !results.failed;
}

// `error` is passed in by value, so the close below cannot change the reason recorded. Closing
// also gives up the file lock.
bool failOpen(ResultsFile& results, OpenFailure failure, int error) SMSWEEP_REQUIRES(results.lock) {
  results.openFailure = failure;
  results.error = error;
  results.failed = true;
  if (results.fd >= 0) ::close(results.fd);
  results.fd = -1;
  return false;
}

// The outcome of this last flush is lost here; a caller that must know of it calls
// closeResultsFile first. The lock is not taken, so no other thread may still be using the object.
ResultsFile::~ResultsFile() { closeLocked(*this); }

bool openResultsFile(ResultsFile& results, const std::string& path) {
  {
    // Held for this test alone, because both steps below take the lock themselves.
    SpinLockGuard guard(results.lock);
    if (results.fd >= 0) return true;
  }
  return lockResultsFile(results, path) && startResultsFile(results);
}

bool lockResultsFile(ResultsFile& results, const std::string& path) {
  SpinLockGuard guard(results.lock);
  if (results.fd >= 0) return true;
  // State left from an earlier file is reset, so one object can be opened again after closing or
  // failing.
  results.path = path;
  results.pending.clear();
  results.committed = 0;
  results.failed = false;
  results.error = 0;
  results.openFailure = OpenFailure::None;
  // Not truncated on opening: the file is emptied only once the lock is held.
  results.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (results.fd < 0) return failOpen(results, OpenFailure::CannotOpen, errno);
  // LOCK_NB makes a lock held elsewhere fail at once instead of waiting for the other run to end.
  if (::flock(results.fd, LOCK_EX | LOCK_NB) != 0) {
    // A file system without locks is written unlocked.
    if (errno == EWOULDBLOCK) return failOpen(results, OpenFailure::Busy, errno);
  }
  return true;
}

bool startResultsFile(ResultsFile& results) {
  SpinLockGuard guard(results.lock);
  // Committed bytes mean the header is already written, so a second call returns true and leaves
  // the rows alone.
  if (results.fd < 0 || results.committed > 0) return results.fd >= 0;
  if (isRegularFile(results.fd) && ::ftruncate(results.fd, 0) != 0) {
    return failOpen(results, OpenFailure::CannotWrite, errno);
  }
  // `header` and `columns` are read here, so they must be set before this call.
  results.pending = results.header != nullptr ? results.header : resultsHeader(results.columns);
  if (!flushLocked(results)) return failOpen(results, OpenFailure::CannotWrite, results.error);
  return true;
}

bool writeResultRow(ResultsFile& results, const ResultRow& row) {
  // Formatted before the lock is taken, so other threads wait just for the append.
  const std::string line = formatResultRow(row);
  return writeResultText(results, line);
}

bool writeResultText(ResultsFile& results, std::string_view text) {
  SpinLockGuard guard(results.lock);
  if (results.fd < 0 || results.failed) return false;
  // Nothing reaches the file yet: the text stays in memory until a flush or close, and success
  // here does not mean that it was written.
  results.pending.append(text);
  return true;
}

bool flushResultsFile(ResultsFile& results) {
  SpinLockGuard guard(results.lock);
  return flushLocked(results);
}

bool closeResultsFile(ResultsFile& results) {
  SpinLockGuard guard(results.lock);
  return closeLocked(results);
}

std::string describeWriteFailure(const ResultsFile& results) {
  std::string message = "cannot write " + results.path;
  // An error of 0 means no reason is known, and the message then ends with the path.
  if (results.error != 0) message += std::string(": ") + std::strerror(results.error);
  return message;
}

bool writeFailed(const ResultsFile& results) { return results.failed; }

int failureErrno(const ResultsFile& results) { return results.error; }

OpenFailure openFailureOf(const ResultsFile& results) { return results.openFailure; }

bool resultsFileOpen(ResultsFile& results) {
  SpinLockGuard guard(results.lock);
  return results.fd >= 0;
}

// Changes just the name in messages, not the open file. Call it after opening, because
// lockResultsFile sets the path anew.
void nameResultsFile(ResultsFile& results, const std::string& shown) { results.path = shown; }

}  // namespace smsweep
