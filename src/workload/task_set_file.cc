#include "workload/task_set_file.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

constexpr std::string_view kWhiteSpace = " \t\n\r\v\f";

// "%f,%f,%f\n" of one task; the buffer grows for very large values.
std::string formatTask(const Task& task) {
  constexpr const char* kFormat = "%f,%f,%f\n";
  char small[128];
  const int length =
      std::snprintf(small, sizeof small, kFormat, task.cost, task.period, task.deadline);
  if (length < 0) return {};
  if (static_cast<std::size_t>(length) < sizeof small) return std::string(small, length);
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(text.data(), text.size(), kFormat, task.cost, task.period, task.deadline);
  text.resize(static_cast<std::size_t>(length));
  return text;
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

bool isDataLine(const std::vector<std::string>& fields) {
  if (fields.size() < 3) return false;
  for (std::size_t i = 0; i < 3; ++i) {
    double value;
    bool outOfRange;
    if (!numericPrefix(fields[i], value, outOfRange)) return false;
  }
  return true;
}

std::string where(const std::string& name, std::size_t lineNumber) {
  return name + ":" + std::to_string(lineNumber) + ": ";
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

double readField(const std::string& text, const std::string& prefix, const char* field) {
  double value;
  bool outOfRange;
  if (!numericPrefix(text, value, outOfRange)) {
    throw std::invalid_argument(prefix + field + ": invalid stod argument");
  }
  if (outOfRange) throw std::out_of_range(prefix + field + ": stod argument out of range");
  if (!std::isfinite(value)) {
    throw std::invalid_argument(prefix + field + " must be finite (got " + formatValue(value) +
                                ")");
  }
  return value;
}

}  // namespace

void writeTaskSet(std::ostream& out, const TaskSet& taskSet) {
  out << "cost,period,deadline\n";
  for (const Task& task : taskSet.tasks) out << formatTask(task);
}

bool writeTaskSet(const std::string& path, const TaskSet& taskSet) {
  std::ofstream out(path, std::ios::out | std::ios::trunc);
  if (!out) return false;
  writeTaskSet(out, taskSet);
  out.close();
  return !out.fail();
}

void readTaskSet(TaskSet& taskSet, std::istream& in, const std::string& name) {
  std::string line;
  std::size_t lineNumber = 0;
  bool seenNonBlank = false;
  while (std::getline(in, line)) {
    ++lineNumber;
    if (isBlank(line)) continue;
    const std::vector<std::string> fields = splitFields(line);
    if (!seenNonBlank) {
      seenNonBlank = true;
      if (!isDataLine(fields)) continue;  // the header
    }
    const std::string prefix = where(name, lineNumber);
    if (fields.size() < 3) {
      throw std::invalid_argument(prefix + "expected cost,period,deadline but found " +
                                  std::to_string(fields.size()) + " field" +
                                  (fields.size() == 1 ? "" : "s"));
    }
    // Fields past the third are ignored.
    const double cost = readField(fields[0], prefix, "cost");
    if (cost < 0.0) {
      throw std::invalid_argument(prefix + "cost must not be negative (got " + formatValue(cost) +
                                  ")");
    }
    const double period = readField(fields[1], prefix, "period");
    if (period < 1.0) {
      throw std::invalid_argument(prefix + "period must be at least 1 ms (got " +
                                  formatValue(period) + ")");
    }
    const double deadline = readField(fields[2], prefix, "deadline");
    if (deadline <= 0.0) {
      throw std::invalid_argument(prefix + "deadline must be positive (got " +
                                  formatValue(deadline) + ")");
    }
    addTask(taskSet, Task{cost, period, deadline, std::nullopt});
  }
  if (in.bad()) throw std::runtime_error(name + ": read error");
}

bool loadTaskSet(TaskSet& taskSet, const std::string& path) {
  std::error_code error;
  // A directory opens as a stream on some systems but cannot be read.
  if (std::filesystem::is_directory(path, error)) return false;
  std::ifstream in(path);
  if (!in) return false;
  readTaskSet(taskSet, in, path);
  return true;
}
