#ifndef SMSWEEP_WORKLOAD_TASK_SET_FILE_H_
#define SMSWEEP_WORKLOAD_TASK_SET_FILE_H_

#include <istream>
#include <ostream>
#include <string>

#include "workload/task_set.h"

// Task-set CSV: the header "cost,period,deadline", then one task per line as
// "%f,%f,%f" (ms, six decimals, no spaces, no quoting).

// Writes the header and every task in list order.
void writeTaskSet(std::ostream& out, const TaskSet& taskSet);

// Writes the file at `path`; false when it cannot be opened or written.
// Prints nothing: messages are the caller's.
bool writeTaskSet(const std::string& path, const TaskSet& taskSet);

// Reads tasks from `in` into the empty `taskSet`. `name` names the input in
// error messages. Blank and white-space-only lines are skipped wherever they
// are; the first other line is taken as a header, and skipped, only when it
// is not a data line (one whose first three comma-separated fields each start
// with a number), so a file without a header keeps its first task. Each data line
// holds at least three fields; fields past the third are ignored. A field is
// read as its longest numeric prefix after leading white space ("12abc" reads
// 12; a carriage return before the line feed is harmless). Throws
// std::invalid_argument ("invalid stod argument", a missing field, an
// unusable value) or std::out_of_range ("stod argument out of range", as
// strtod reports ERANGE, including underflow), with the name, line and field
// in the text, e.g. "ts.csv:3: period: invalid stod argument"; tasks read
// before the failing line stay in the set. Usable values: finite, cost >= 0,
// period >= 1 ms, deadline > 0. A stream that fails to read throws
// std::runtime_error. Lines are numbered from 1, blank lines included.
void readTaskSet(TaskSet& taskSet, std::istream& in, const std::string& name);

// readTaskSet on the file at `path`, which names the file in error messages;
// false, with the set left as it was, when the file cannot be opened (a
// directory cannot).
bool loadTaskSet(TaskSet& taskSet, const std::string& path);

#endif  // SMSWEEP_WORKLOAD_TASK_SET_FILE_H_
