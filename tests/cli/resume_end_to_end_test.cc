// Interrupts a batch, a shard and a sweep of the built program at several
// instants, resumes them with -resume 1 (interrupting some resumes again),
// and compares the final files with those of an uninterrupted run.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/file_text.h"
#include "support/program_run.h"

namespace smsweep {

namespace {

// The lines of a .meta record that do not tell when or how it was started,
// which are all a resumed run's record may differ in.
std::string recordWithoutTimes(const fs::path& path) {
  std::string kept;
  for (const std::string& line : splitLines(readFile(path))) {
    if (line.starts_with("command=") || line.starts_with("start=") || line.starts_with("end=")) {
      continue;
    }
    kept += line + "\n";
  }
  return kept;
}

// A kind of run that can be resumed, and how its messages count its units.
struct ResumedMode {
  const char* label;
  std::vector<std::string> extra;    // after the options of the mode
  bool batch;                        // -a, else -s
  const char* unitsKept;             // the pattern of the line that tells what was kept
  std::vector<const char*> records;  // files beside -o compared with the reference's
};

const ResumedMode kModes[] = {
    {"batch",
     {},
     true,
     R"(keeps the rows of (\d+) whole groups and of (\d+) task sets finished after them)",
     {".meta"}},
    {"shard 1/2",
     {"-shard", "1/2"},
     true,
     R"(keeps the rows of (\d+) whole groups and of (\d+) task sets finished after them)",
     {".meta", ".shard", ".tasks.meta", ".tasks.shard"}},
    {"sweep",
     {},
     false,
     R"(keeps the rows of the first (\d+) H values and of (\d+) H values finished after them)",
     {".meta"}},
};

// One interrupted run and what follows: a signal at a share of the
// uninterrupted run's time, and optionally a second signal during the
// first resume at a share of that time.
struct Trial {
  const char* label;
  int signal;
  double at;
  int resumeSignal;  // 0: the first resume runs to its end
  double resumeAt;
};

const Trial kTrials[] = {
    {"SIGINT at 15%", SIGINT, 0.15, 0, 0.0},
    {"SIGTERM at 45%", SIGTERM, 0.45, 0, 0.0},
    {"SIGINT at 75%", SIGINT, 0.75, 0, 0.0},
    {"SIGTERM at 30%, SIGINT at 30% of the resume", SIGTERM, 0.3, SIGINT, 0.3},
    {"SIGINT at 55%, SIGTERM at 20% of the resume", SIGINT, 0.55, SIGTERM, 0.2},
};

class ResumeEndToEndTest : public ProgramTest {
 protected:
  void SetUp() override {
    const ProcessRun made = run({"-t", "-o", taskSet().string(), "-m", "2", "-tmin", "10", "-tmax",
                                 "100", "-n", "8", "-u", "0.6", "-seed", "5"});
    ASSERT_EQ(made.status, 0) << made.err;
  }

  fs::path taskSet() const { return dir_ / "set.txt"; }

  // Ten groups of five task sets, none skipped, about a second on two threads;
  // or a sweep of twelve H values of about the same length.
  std::vector<std::string> args(const ResumedMode& mode, const fs::path& output) const {
    std::vector<std::string> a;
    if (mode.batch) {
      a = {"-a",    "-utilMin", "0.5",   "-utilMax", "0.6",      "-utilStep", "0.1",
           "-Mmin", "2",        "-Mmax", "2",        "-Mstep",   "1",         "-tminset",
           "10",    "-tmaxset", "100",   "-n",       "8",        "-taskSets", "25",
           "-Hmin", "1",        "-Hmax", "2",        "-horizon", "150000"};
    } else {
      a = {"-s",    "-i", taskSet().string(), "-m",    "2", "-Hmin", "1",
           "-Hmax", "12", "-horizon",         "700000"};
    }
    a.insert(a.end(), {"-Hstep",     "1",
                       "-Tmin",      "5",
                       "-Tmax",      "15",
                       "-Tstep",     "5",
                       "-p",         "0.5",
                       "-seed",      "21",
                       "-threads",   "2",
                       "-jobs",      "1",
                       "-o",         output.string(),
                       "-taskStats", output.string() + ".tasks"});
    a.insert(a.end(), mode.extra.begin(), mode.extra.end());
    return a;
  }

  // Runs `a` and signals it `delay` after its start; 0 for no signal.
  ProcessRun runSignalled(std::vector<std::string> a, bool resume, int signal,
                          std::chrono::microseconds delay) {
    if (resume) a.insert(a.end(), {"-resume", "1"});
    const pid_t pid = start(a);
    if (signal != 0) {
      std::this_thread::sleep_for(delay);
      kill(pid, signal);
    }
    return finish(pid);
  }
};

// The units (task sets, H values) an interrupted run's record holds, from
// its closing line; `perWhole` units in each whole group (1 for a sweep).
std::uint64_t unitsKept(const ProcessRun& run, const ResumedMode& mode, std::uint64_t perWhole) {
  std::smatch match;
  if (!std::regex_search(run.err, match, std::regex(mode.unitsKept))) return 0;
  return perWhole * std::stoull(match[1]) + std::stoull(match[2]);
}

std::uint64_t unitsSwept(const ProcessRun& run) {
  std::smatch match;
  if (!std::regex_search(run.err, match, std::regex(R"(Resume: this run swept (\d+) )"))) {
    ADD_FAILURE() << "no count of the runs swept in: " << run.err;
    return 0;
  }
  return std::stoull(match[1]);
}

// Every trial ends with the bytes of the uninterrupted run (results, task
// statistics, the shard's records, the .meta but for its times and command
// line), and no finished unit is swept again: each resume sweeps at most
// what its record lacks, exactly that when it runs to its end, and what a
// second interrupt keeps holds all the first kept.
TEST_F(ResumeEndToEndTest, InterruptedRunsResumeToTheBytesOfAnUninterruptedRun) {
  for (const ResumedMode& mode : kModes) {
    SCOPED_TRACE(mode.label);
    const fs::path reference = dir_ / "reference.csv";
    const auto began = std::chrono::steady_clock::now();
    const ProcessRun whole = run(args(mode, reference));
    const auto length = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - began);
    ASSERT_EQ(whole.status, 0) << whole.err;
    ASSERT_EQ(whole.out.find("Skipping"), std::string::npos);
    // Every group (its "Start:" line) holds five task sets; a sweep has 12 H.
    const std::uint64_t perWhole = mode.batch ? 5 : 1;
    const std::regex startLine("Start:");
    const auto groups = static_cast<std::uint64_t>(
        std::distance(std::sregex_iterator(whole.out.begin(), whole.out.end(), startLine),
                      std::sregex_iterator()));
    const std::uint64_t total = mode.batch ? 5 * groups : 12;
    for (const Trial& trial : kTrials) {
      SCOPED_TRACE(trial.label);
      const fs::path output = dir_ / "resumed.csv";
      const auto at = [&](double share) {
        return std::chrono::microseconds(static_cast<std::int64_t>(share * length.count()));
      };
      const ProcessRun first = runSignalled(args(mode, output), false, trial.signal, at(trial.at));
      ASSERT_EQ(first.status, 128 + trial.signal) << first.err;
      std::uint64_t kept = unitsKept(first, mode, perWhole);
      if (trial.resumeSignal != 0) {
        const ProcessRun again =
            runSignalled(args(mode, output), true, trial.resumeSignal, at(trial.resumeAt));
        ASSERT_TRUE(again.status == 128 + trial.resumeSignal || again.status == 0) << again.err;
        const std::uint64_t swept = unitsSwept(again);
        const std::uint64_t keptAgain =
            again.status == 0 ? total : unitsKept(again, mode, perWhole);
        EXPECT_LE(swept, total - kept);
        EXPECT_GE(keptAgain, kept);
        if (again.status == 0) {
          EXPECT_EQ(swept, total - kept);
        }
        kept = keptAgain;
      }
      if (kept < total) {
        const ProcessRun last = runSignalled(args(mode, output), true, 0, {});
        ASSERT_EQ(last.status, 0) << last.err;
        EXPECT_EQ(unitsSwept(last), total - kept);
      }
      EXPECT_EQ(readFile(output), readFile(reference));
      EXPECT_EQ(readFile(output.string() + ".tasks"), readFile(reference.string() + ".tasks"));
      for (const std::string record : mode.records) {
        if (record.ends_with(".meta")) {
          EXPECT_EQ(recordWithoutTimes(output.string() + record),
                    recordWithoutTimes(reference.string() + record));
        } else {
          EXPECT_EQ(readFile(output.string() + record), readFile(reference.string() + record));
        }
      }
      EXPECT_FALSE(fs::exists(output.string() + ".resume"));
      for (const char* suffix : {"", ".tasks", ".meta", ".shard", ".tasks.shard", ".tasks.meta"}) {
        fs::remove(output.string() + suffix);
      }
    }
    for (const char* suffix : {"", ".tasks", ".meta", ".shard", ".tasks.shard", ".tasks.meta"}) {
      fs::remove(reference.string() + suffix);
    }
  }
}

}  // namespace

}  // namespace smsweep
