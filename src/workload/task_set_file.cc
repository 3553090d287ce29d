#include "workload/task_set_file.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/file_identity.h"
#include "common/staged_file.h"

namespace smsweep {

namespace {

constexpr std::string_view kWhiteSpace = " \t\n\r\v\f";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";  // UTF-8

// "%f,%f,%f\n" of one task; the buffer grows for very large values.
std::string formatTask(const Task& task) {
  constexpr const char* kFormat = "%f,%f,%f\n";
  char small[128];
  const int length =
      std::snprintf(small, sizeof small, kFormat, task.cost, task.period, task.deadline);
  if (length < 0) return {};
  if (static_cast<std::size_t>(length) < sizeof small)
    return std::string(small, static_cast<std::size_t>(length));
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(text.data(), text.size(), kFormat, task.cost, task.period, task.deadline);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

std::string where(const std::string& name, std::size_t lineNumber) {
  return name + ":" + std::to_string(lineNumber) + ": ";
}

bool isBlank(std::string_view line) { return line.find_first_not_of(kWhiteSpace) == line.npos; }

// Comma-separated fields of a line, without the commas.
std::vector<std::string> splitFields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = line.find(',', start);
    if (comma == line.npos) break;
    fields.push_back(line.substr(start, comma - start));
    start = comma + 1;
  }
  fields.push_back(line.substr(start));
  return fields;
}

// Longest numeric prefix of `text` after leading white space, in strtod
// syntax (C locale assumed). Sets `outOfRange` when strtod reports ERANGE
// (overflow, or underflow to a subnormal or zero).
bool numericPrefix(const std::string& text, double& value, bool& outOfRange) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  value = std::strtod(begin, &end);
  outOfRange = errno == ERANGE;
  return end != begin;
}

// A header is a first line whose first field holds no number; any other
// first line is data and is checked like every later line.
bool isHeader(const std::vector<std::string>& fields) {
  double value;
  bool outOfRange;
  return !numericPrefix(fields[0], value, outOfRange);
}

// Reads the next line of `in` into `line`, without its end. A line ends at a
// line feed, a carriage return or both in that order (CRLF), or at the end of
// the input. False when the input has ended before any character. Throws
// when the line is longer than kLongestTaskSetLine.
bool nextLine(std::streambuf& in, std::string& line, std::size_t lineNumber,
              const std::string& name) {
  using Traits = std::char_traits<char>;
  line.clear();
  int c = in.sbumpc();
  if (Traits::eq_int_type(c, Traits::eof())) return false;
  for (; !Traits::eq_int_type(c, Traits::eof()); c = in.sbumpc()) {
    if (c == '\n') return true;
    if (c == '\r') {
      if (in.sgetc() == '\n') in.sbumpc();
      return true;
    }
    if (line.size() == kLongestTaskSetLine) {
      throw std::invalid_argument(where(name, lineNumber) + "line longer than 1 MiB");
    }
    line.push_back(Traits::to_char_type(c));
  }
  return true;
}

std::string formatValue(double value) {
  char text[64];
  const int length = std::snprintf(text, sizeof text, "%f", value);
  if (length < 0) return {};
  // Values too large for the buffer are shown in exponent notation.
  if (static_cast<std::size_t>(length) >= sizeof text)
    std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// The value of `field` read from its text: a number (its longest numeric
// prefix), not out of range. Whether it is finite is checked with the task.
double readField(const std::string& text, const std::string& prefix, const char* field) {
  double value;
  bool outOfRange;
  if (!numericPrefix(text, value, outOfRange)) {
    throw std::invalid_argument(prefix + field + ": invalid stod argument");
  }
  if (outOfRange) throw std::out_of_range(prefix + field + ": stod argument out of range");
  return value;
}

void requireFinite(double value, const std::string& prefix, const char* field) {
  if (!std::isfinite(value)) {
    throw std::invalid_argument(prefix + field + " must be finite (got " + formatValue(value) +
                                ")");
  }
}

void checkCost(double cost, const std::string& prefix) {
  requireFinite(cost, prefix, "cost");
  if (cost < 0.0) {
    throw std::invalid_argument(prefix + "cost must not be negative (got " + formatValue(cost) +
                                ")");
  }
}

void checkPeriod(double period, const std::string& prefix) {
  requireFinite(period, prefix, "period");
  if (period < 1.0) {
    throw std::invalid_argument(prefix + "period must be at least 1 ms (got " +
                                formatValue(period) + ")");
  }
}

void checkDeadline(double deadline, const std::string& prefix) {
  requireFinite(deadline, prefix, "deadline");
  if (deadline <= 0.0) {
    throw std::invalid_argument(prefix + "deadline must be positive (got " + formatValue(deadline) +
                                ")");
  }
}

// The task of one data line; `prefix` names the file and line.
Task readTask(const std::vector<std::string>& fields, const std::string& prefix) {
  if (fields.size() < 3) {
    throw std::invalid_argument(prefix + "expected cost,period,deadline but found " +
                                std::to_string(fields.size()) + " field" +
                                (fields.size() == 1 ? "" : "s"));
  }
  // Fields past the third are ignored. Each field is read and checked in
  // turn, so that the first unusable one is the one reported.
  const double cost = readField(fields[0], prefix, "cost");
  checkCost(cost, prefix);
  const double period = readField(fields[1], prefix, "period");
  checkPeriod(period, prefix);
  const double deadline = readField(fields[2], prefix, "deadline");
  checkDeadline(deadline, prefix);
  return Task{cost, period, deadline, std::nullopt};
}

}  // namespace

Task checkedTask(double cost, double period, double deadline, const std::string& prefix) {
  checkCost(cost, prefix);
  checkPeriod(period, prefix);
  checkDeadline(deadline, prefix);
  return Task{cost, period, deadline, std::nullopt};
}

void writeTaskSet(std::ostream& out, const TaskSet& taskSet) {
  out << "cost,period,deadline\n";
  for (const Task& task : taskSet.tasks) out << formatTask(task);
}

namespace {

// Writes `bytes` to the file at `path`; false with errno set when it cannot
// be opened (`opened` is then false) or written whole.
bool writeWhole(const std::string& path, const std::string& bytes, bool& opened) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  opened = file != nullptr;
  if (file == nullptr) return false;
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  written = std::fflush(file) == 0 && written;
  const int error = errno;
  written = std::fclose(file) == 0 && written;
  if (!written && errno == 0) errno = error != 0 ? error : EIO;
  return written;
}

}  // namespace

bool writeTaskSet(const std::string& path, const TaskSet& taskSet, bool& opened,
                  const std::function<void(const std::string&, bool)>& onStaged) {
  std::ostringstream text;
  writeTaskSet(text, taskSet);
  const std::string bytes = text.str();
  // Staged beside the file a link leads to, so that the link stays.
  const std::string target = resolvedPath(path);
  std::error_code isFolder;
  StagedFile staged;
  if (std::filesystem::is_directory(target, isFolder)) {
    opened = false;
    errno = EISDIR;
    return false;
  }
  // Only a regular file (or none yet) is replaced: a device such as
  // /dev/null or a pipe is written as it is.
  std::error_code noStatus;
  const auto status = std::filesystem::status(target, noStatus);
  const bool stage = !std::filesystem::exists(status) || std::filesystem::is_regular_file(status);
  if (stage && !stageFile(staged, target)) {
    opened = false;
    return false;
  }
  const bool tracked = stage && onStaged;
  if (tracked) onStaged(staged.temporaryPath, true);
  // Renamed only when whole: a full disk leaves the old file, or none.
  const bool done = writeWhole(stage ? staged.temporaryPath : path, bytes, opened) &&
                    (!stage || commitStagedFile(staged));
  if (tracked) {
    const int error = errno;
    const std::string temporary = staged.temporaryPath;
    if (!done) std::remove(temporary.c_str());  // before it is forgotten
    staged.temporaryPath.clear();
    onStaged(temporary, false);
    errno = error;
  }
  return done;
}

bool writeTaskSet(const std::string& path, const TaskSet& taskSet) {
  bool opened = false;
  return writeTaskSet(path, taskSet, opened);
}

void readTaskSet(TaskSet& taskSet, std::istream& in, const std::string& name) {
  std::streambuf* buffer = in.rdbuf();
  if (buffer == nullptr || !in.good()) throw std::runtime_error(name + ": read error");
  std::string line;
  std::size_t lineNumber = 1;
  bool seenNonBlank = false;
  for (; nextLine(*buffer, line, lineNumber, name); ++lineNumber) {
    if (lineNumber == 1 && line.rfind(kByteOrderMark, 0) == 0) line.erase(0, kByteOrderMark.size());
    if (isBlank(line)) continue;
    const std::vector<std::string> fields = splitFields(line);
    if (!seenNonBlank) {
      seenNonBlank = true;
      if (isHeader(fields)) continue;
    }
    addTask(taskSet, readTask(fields, where(name, lineNumber)));
  }
  if (taskSet.tasks.empty()) throw std::invalid_argument(name + " holds no tasks");
}

bool loadTaskSet(TaskSet& taskSet, const std::string& path) {
  std::error_code error;
  // A directory opens as a stream on some systems but cannot be read.
  if (std::filesystem::is_directory(path, error)) {
    errno = EISDIR;
    return false;
  }
  errno = 0;
  std::ifstream in(path);
  if (!in) {
    if (errno == 0) errno = EIO;  // the stream gave no reason
    return false;
  }
  readTaskSet(taskSet, in, path);
  return true;
}

}  // namespace smsweep
