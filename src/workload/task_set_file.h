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
bool writeTaskSet(const std::string& path, const TaskSet& taskSet);

// Reads tasks from `in` into the empty `taskSet`. `name` names the input in
// error messages. Blank lines are skipped; the first non-blank line is taken
// as a header, and skipped, only when it is not a data line. Each data line
// holds at least three fields; fields past the third are ignored. A field is
// read as its longest numeric prefix after leading white space ("12abc" reads
// 12). Throws std::invalid_argument ("invalid stod argument", a missing field,
// an unusable value) or std::out_of_range ("stod argument out of range"),
// with the name, line and field in the text; tasks read before the failing
// line stay in the set. Usable values: finite, cost >= 0, period >= 1 ms,
// deadline > 0.
void readTaskSet(TaskSet& taskSet, std::istream& in, const std::string& name);

// readTaskSet on the file at `path`; false, with the set left empty, when the
// file cannot be opened.
bool loadTaskSet(TaskSet& taskSet, const std::string& path);

#endif  // SMSWEEP_WORKLOAD_TASK_SET_FILE_H_
