// What -trace leaves on disk whatever happens: a whole trace at its path or
// what was there before, never a file of the results or the task set
// overwritten, and nothing under a temporary name.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/file_text.h"
#include "support/process_limits.h"
#include "support/program_run.h"

namespace smsweep {

namespace {

// Periods 997, 991, 983 and 10 ms: a hyperperiod of about 10^9 ms, so
// -horizon sets the trace's size (some 27 MB over 10^5 ms).
constexpr const char* kLongTaskSet = "1,997,997\n1,991,991\n1,983,983\n1,10,10\n";

class TraceEndToEndTest : public ProgramTest {
 protected:
  void SetUp() override {
    input_ = dir_ / "tasks.csv";
    writeFile(input_, kLongTaskSet);
  }

  std::vector<std::string> traced(const fs::path& output, const std::string& trace,
                                  const std::string& horizon = "150",
                                  const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"-s",
                                     "-i",
                                     input_.string(),
                                     "-o",
                                     output.string(),
                                     "-m",
                                     "4",
                                     "-Hmin",
                                     "4",
                                     "-Hmax",
                                     "4",
                                     "-Hstep",
                                     "1",
                                     "-Tmin",
                                     "25",
                                     "-Tmax",
                                     "25",
                                     "-Tstep",
                                     "1",
                                     "-p",
                                     "1",
                                     "-seed",
                                     "4",
                                     "-horizon",
                                     horizon,
                                     "-trace",
                                     trace};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  // The names in the folder besides the program's own output files.
  std::vector<std::string> folder() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name != "stdout.txt" && name != "stderr.txt") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  static bool wholeTrace(const std::string& text) {
    return text.starts_with("{\"displayTimeUnit\":\"ms\",") && text.ends_with("\n]}\n");
  }

  fs::path input_;
};

// -trace naming -o or -i is refused before anything is written, whether the
// file exists yet or not, whatever the spelling or the links.
TEST_F(TraceEndToEndTest, TraceNamingTheResultsOrTheTaskSetIsRefused) {
  fs::create_directory(dir_ / "sub");
  fs::create_symlink(dir_ / "out.csv", dir_ / "dangling.json");
  fs::create_directory_symlink(dir_, dir_ / "here");
  struct Case {
    const char* name;
    std::string trace;
    std::string what;  // the file the message names
  };
  const Case cases[] = {
      {"-o, not made yet", (dir_ / "out.csv").string(), "results file"},
      {"-o through a link to it, not made yet", (dir_ / "dangling.json").string(), "results file"},
      {"-o by another spelling", (dir_ / "sub" / ".." / "out.csv").string(), "results file"},
      {"-o through a linked folder", (dir_ / "here" / "out.csv").string(), "results file"},
      {"-i", (dir_ / "here" / "tasks.csv").string(), "task-set file"},
  };
  const std::vector<std::string> before = folder();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessRun result = run(traced(dir_ / "out.csv", c.trace));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("Error: the trace file " + c.trace + " is the " + c.what, 0), 0u)
        << result.err;
    EXPECT_EQ(folder(), before);
    EXPECT_EQ(readFile(input_), kLongTaskSet);
  }
}

// A trace never puts a file in place of a device or a pipe at its path
// (a pipe here stands for /dev/full, which once became a regular file so).
TEST_F(TraceEndToEndTest, ATraceAtAPipeIsRefusedAndThePipeStays) {
  const fs::path pipe = dir_ / "pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const ProcessRun result = run(traced(dir_ / "rows.csv", pipe.string()));
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(result.err.find(pipe.string()), std::string::npos) << result.err;
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(pipe)));
}

// A run that fails before its trace is complete leaves the old trace as it
// was and nothing under a temporary name: results locked by another run, a
// full disk, a trace expected to exceed -traceLimit.
TEST_F(TraceEndToEndTest, FailuresLeaveTheOldTraceAsItWas) {
  const fs::path output = dir_ / "out.csv";
  const fs::path trace = dir_ / "prev.json";
  const std::string old = "{\"old\":\"trace\"}\n";
  struct Case {
    const char* name;
    std::string horizon;
    std::vector<std::string> more;
    bool lockResults;
    std::size_t fileSizeLimit;  // 0: none
    std::string errStart;
  };
  const Case cases[] = {
      {"results locked",
       "150",
       {},
       true,
       0,
       "Error: " + output.string() + " is being written by another run"},
      {"disk full",
       "100000",
       {},
       false,
       1 << 20,
       "Error: cannot write the trace file " + trace.string() + ": File too large"},
      {"above -traceLimit",
       "100000",
       {"-traceLimit", "10"},
       false,
       0,
       "Error: the trace of both runs over 100000 ms would take about 31 MiB, more than the 10 "
       "MiB of -traceLimit; bound the simulated time with -horizon or raise -traceLimit"},
      {"above the default limit",
       "1e7",
       {},
       false,
       0,
       "Error: the trace of both runs over 10000000 ms would take about "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(trace, old);
    fs::remove(output);
    int lock = -1;
    if (c.lockResults) {
      writeFile(output, "");
      lock = open(output.c_str(), O_RDONLY);
      ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
    }
    pid_t pid = -1;
    {
      std::unique_ptr<FileSizeLimit> full;
      if (c.fileSizeLimit > 0) full = std::make_unique<FileSizeLimit>(c.fileSizeLimit);
      pid = start(traced(output, trace.string(), c.horizon, c.more));
    }
    const ProcessRun result = finish(pid);
    if (lock >= 0) close(lock);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err.rfind(c.errStart, 0), 0u) << result.err;
    EXPECT_EQ(readFile(trace), old);
    for (const std::string& name : folder()) {
      EXPECT_EQ(name.find(".tmp."), std::string::npos) << name;
    }
  }
}

// A signal at any moment, during the runs or while the trace is written,
// ends with 128 + N and leaves no trace but a whole one (written before the
// signal came, which the message then says) and nothing under a temporary
// name; so do two signals 50 ms apart. (The runs and the trace of some 27
// MB they record take some 300 ms, its writing at the end some 30 ms.)
TEST_F(TraceEndToEndTest, SignalsLeaveAWholeTraceOrNone) {
  const fs::path output = dir_ / "out.csv";
  const fs::path trace = dir_ / "run.json";
  for (const int delay : {0, 2, 20, 100, 200, 260, 300, 330, 360, 400, 500}) {
    for (const bool twice : {false, true}) {
      SCOPED_TRACE(testing::Message() << delay << " ms" << (twice ? ", twice" : ""));
      fs::remove(trace);
      const pid_t pid = start(traced(output, trace.string(), "100000"));
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      kill(pid, SIGTERM);
      if (twice) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        kill(pid, SIGINT);
      }
      const ProcessRun result = finish(pid);
      // -1: ended by the signal's own action, before the program had set its
      // handlers (and before it had staged anything).
      if (result.status == -1) {
        EXPECT_FALSE(fs::exists(trace));
      }
      if (result.status == 0) {
        EXPECT_TRUE(wholeTrace(readFile(trace)));  // finished before the signal
        // A signal the program saw never ends in status 0.
        EXPECT_EQ(result.err.find("Stopping after"), std::string::npos) << result.err;
      } else if (result.status != -1) {
        EXPECT_TRUE(result.status == 128 + SIGTERM || result.status == 128 + SIGINT)
            << result.status << ": " << result.err;
        if (fs::exists(trace)) {
          EXPECT_TRUE(wholeTrace(readFile(trace)));
          EXPECT_TRUE(result.err.find("; the trace was written whole") != std::string::npos ||
                      result.err.find("after every file was written") != std::string::npos)
              << result.err;
        }
      }
      for (const std::string& name : folder()) {
        EXPECT_EQ(name.find(".tmp."), std::string::npos) << name;
      }
    }
  }
}

}  // namespace

}  // namespace smsweep
