/*
 * Formats result rows as comma-separated lines and writes them to a file that threads share.
 * Opening, writing, flushing and closing each hold the results' lock, which the Locked helpers
 * rely on. A failure sticks: later writes report false until a file is opened anew.
 */
#include "experiment/results_file.h"

#include <cerrno>

namespace {

// Appends `format` printed with `args` to `text`.
template <class... Args>
void appendFormatted(std::string& text, const char* format, Args... args) {
  char buffer[512];
  const int length = std::snprintf(buffer, sizeof buffer, format, args...);
  if (length < 0) return;
  // snprintf returns the full length without the terminator, so 511 characters fit and 512 are
  // already cut.
  if (static_cast<std::size_t>(length) < sizeof buffer) {
    text.append(buffer, static_cast<std::size_t>(length));
    return;
  }
  // Only huge magnitudes printed with "%f" need more room.
  const std::size_t start = text.size();
  // The extra byte takes the terminator that snprintf writes; the second resize drops it again.
  text.resize(start + static_cast<std::size_t>(length) + 1);
  std::snprintf(text.data() + start, static_cast<std::size_t>(length) + 1, format, args...);
  text.resize(start + static_cast<std::size_t>(length));
}

}  // namespace

std::string formatResultRow(const ResultRow& row) {
  std::string text;
  appendFormatted(text, "%d,%u,%f,%f,%f,%u,%u,%f,%d,%f,%u", row.taskSet, row.taskCount,
                  row.utilization, row.periodMin, row.periodMax, row.cores, row.sms, row.theta,
                  row.smlp, row.worstBlocking, row.deadlineMisses);
  if (row.jobColumns) {
    appendFormatted(text, ",%u,%u,%f", row.releasedJobs, row.unfinishedJobs,
                    row.largestUtilization);
  }
  text += '\n';
  return text;
}

namespace {

// Keeps the errno of the first failure, since later ones may only follow from it.
void markFailed(ResultsFile& results) {
  if (!results.failed) results.error = errno;
  results.failed = true;
}

bool writeLocked(ResultsFile& results, std::string_view text) {
  if (results.file == nullptr) return false;
  if (std::fwrite(text.data(), 1, text.size(), results.file) != text.size()) markFailed(results);
  return !results.failed;
}

bool closeLocked(ResultsFile& results) {
  // Closing again is no error and repeats the earlier verdict.
  if (results.file == nullptr) return !results.failed;
  if (std::fflush(results.file) != 0 || std::ferror(results.file)) markFailed(results);
  if (std::fclose(results.file) != 0) markFailed(results);
  results.file = nullptr;
  return !results.failed;
}

}  // namespace

// Takes no lock, as no other thread may still use an object being destroyed. The result is lost
// here, so a caller that must know of a failed close calls closeResultsFile first.
ResultsFile::~ResultsFile() { closeLocked(*this); }

bool openResultsFile(ResultsFile& results, const std::string& path) {
  SpinLockGuard guard(results.lock);
  // A file already open is kept, and `path` is not looked at.
  if (results.file != nullptr) return true;
  results.file = std::fopen(path.c_str(), "w");
  if (results.file == nullptr) return false;
  results.failed = false;
  results.error = 0;
  return writeLocked(results, results.jobColumns ? kResultsHeaderWithJobs : kResultsHeader);
}

bool writeResultRow(ResultsFile& results, const ResultRow& row) {
  // Formatted before the lock is taken, so that threads wait only for the write itself.
  const std::string line = formatResultRow(row);
  SpinLockGuard guard(results.lock);
  return writeLocked(results, line);
}

bool writeResultText(ResultsFile& results, std::string_view text) {
  SpinLockGuard guard(results.lock);
  return writeLocked(results, text);
}

bool flushResultsFile(ResultsFile& results) {
  SpinLockGuard guard(results.lock);
  if (results.file == nullptr) return false;
  if (std::fflush(results.file) != 0) markFailed(results);
  return !results.failed;
}

bool closeResultsFile(ResultsFile& results) {
  SpinLockGuard guard(results.lock);
  return closeLocked(results);
}
