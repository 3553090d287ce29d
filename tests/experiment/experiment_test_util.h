#ifndef SMSWEEP_TESTS_EXPERIMENT_EXPERIMENT_TEST_UTIL_H_
#define SMSWEEP_TESTS_EXPERIMENT_EXPERIMENT_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "experiment/batch_driver.h"
#include "workload/task.h"
#include "workload/task_set.h"

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes away.
class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "smsweep-experiment-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "cannot create a temporary directory";
      return;
    }
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A temporary stream that captures what a Console prints.
class CapturedStream {
 public:
  CapturedStream() : file_(std::tmpfile(), &std::fclose) {}

  std::FILE* get() const { return file_.get(); }

  std::string text() const {
    std::fflush(file_.get());
    std::rewind(file_.get());
    std::string result;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file_.get())) > 0) result.append(buffer, n);
    return result;
  }

 private:
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_;
};

inline std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return lines;
}

inline std::vector<std::string> splitFields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = line.find(',', begin);
    fields.push_back(
        line.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
    if (end == std::string::npos) return fields;
    begin = end + 1;
  }
}

// Limits the size of the files this process (and the processes it starts)
// writes to `bytes`, as a full disk would, while the object lives. A write
// past the limit fails with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::size_t bytes) {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    EXPECT_EQ(sigaction(SIGXFSZ, &ignore, &signalBefore_), 0);
    EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &limitBefore_), 0);
    rlimit limit = limitBefore_;
    limit.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &limitBefore_);
    sigaction(SIGXFSZ, &signalBefore_, nullptr);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct sigaction signalBefore_ = {};
  rlimit limitBefore_ = {};
};

// A task with deadline equal to its period and no lock request.
inline Task periodicTask(double cost, double period) {
  Task task;
  task.cost = cost;
  task.period = period;
  task.deadline = period;
  return task;
}

inline TaskSet taskSetOf(const std::vector<Task>& tasks) {
  TaskSet set;
  for (const Task& task : tasks) addTask(set, task);
  return set;
}

// One utilisation, one core count, one period pair and one group of five
// task sets, each swept over 2 H x 2 Theta within a 2000 ms horizon.
inline BatchSettings smallBatchSettings() {
  BatchSettings s;
  s.periodMinSet = {10.0};
  s.periodMaxSet = {100.0};
  s.utilMin = 0.5;
  s.utilMax = 0.5;
  s.utilStep = 0.1;
  s.coresMin = 2;
  s.coresMax = 2;
  s.coresStep = 1;
  s.sweep.hMin = 1;
  s.sweep.hMax = 2;
  s.sweep.hStep = 1;
  s.sweep.thetaMin = 5.0;
  s.sweep.thetaMax = 10.0;
  s.sweep.thetaStep = 5.0;
  s.sweep.lockProbability = 0.5;
  s.numTasks = 6;
  s.taskSetCount = 5;
  s.baseSeed = 42;
  s.horizon = 2000.0;
  return s;
}

#endif  // SMSWEEP_TESTS_EXPERIMENT_EXPERIMENT_TEST_UTIL_H_
