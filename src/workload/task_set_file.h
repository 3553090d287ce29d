#ifndef SMSWEEP_WORKLOAD_TASK_SET_FILE_H_
#define SMSWEEP_WORKLOAD_TASK_SET_FILE_H_

#include <cstddef>
#include <functional>
#include <istream>
#include <ostream>
#include <string>

#include "workload/task_set.h"

namespace smsweep {

// Task-set CSV: the header "cost,period,deadline", then one task per line as
// "%f,%f,%f" (ms, six decimals, no spaces, no quoting).

// Writes the header and every task in list order.
void writeTaskSet(std::ostream& out, const TaskSet& taskSet);

// Writes the file at `path`, staged (written as "NAME.tmp.XXXXXX" beside
// the file, or beside the file a symbolic link at `path` leads to, and
// renamed onto it when complete, so that the path holds the whole file or
// what it held before); false when it cannot be opened (`opened` is then
// false) or written, with errno holding the reason. Prints nothing:
// messages are the caller's. `staged`, when given, is called with the
// temporary path once it exists and again (with `false`) once it has been
// renamed or removed, so that a caller can have a signal remove it meanwhile.
bool writeTaskSet(const std::string& path, const TaskSet& taskSet, bool& opened,
                  const std::function<void(const std::string&, bool)>& staged = {});
bool writeTaskSet(const std::string& path, const TaskSet& taskSet);

// Longest line, in bytes without its line end, that readTaskSet accepts.
inline constexpr std::size_t kLongestTaskSetLine = std::size_t{1} << 20;  // 1 MiB

// Reads tasks from `in` into the empty `taskSet`. `name` names the input in
// error messages. A UTF-8 byte-order mark at the start is skipped. A line
// ends at a line feed, a carriage return, or a carriage return and line feed.
// Blank and white-space-only lines are skipped wherever they are; the first
// other line is taken as a header, and skipped, only when its first
// comma-separated field does not start with a number; otherwise it is data,
// with every check, so a file without a header keeps its first task. Each
// data line holds at least three fields; fields past the third are ignored.
// A field is read as its longest numeric prefix after leading white space
// ("12abc" reads 12). Throws std::invalid_argument ("invalid stod argument",
// a missing field, an unusable value, a line longer than kLongestTaskSetLine,
// or "<name> holds no tasks" when no task was read) or std::out_of_range
// ("stod argument out of range", as strtod reports ERANGE, including
// underflow), with the name, line and field in the text, e.g. "ts.csv:3:
// period: invalid stod argument"; tasks read before the failing line stay in
// the set. Usable values: finite, cost >= 0, period >= 1 ms, deadline > 0.
// Lines are numbered from 1, blank lines included. Works on any stream, so a
// task set held in memory reads like a file.
void readTaskSet(TaskSet& taskSet, std::istream& in, const std::string& name);

// The task of cost, period and deadline (ms) after the checks of readTaskSet:
// finite, cost >= 0, period >= 1 ms, deadline > 0, checked in that order.
// Throws std::invalid_argument with `prefix` (say "ts.csv:3: ") before the
// reason, e.g. "period must be at least 1 ms (got 0.500000)".
Task checkedTask(double cost, double period, double deadline, const std::string& prefix);

// readTaskSet on the file at `path`, which names the file in error messages;
// false, with the set left as it was and errno holding the reason, when the
// file cannot be opened (a directory cannot).
bool loadTaskSet(TaskSet& taskSet, const std::string& path);

}  // namespace smsweep

#endif  // SMSWEEP_WORKLOAD_TASK_SET_FILE_H_
