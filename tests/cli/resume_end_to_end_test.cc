// Interrupts a batch, a shard and a sweep of the built program at several
// instants, resumes them with -resume 1 (interrupting some resumes again),
// and compares the final files with those of an uninterrupted run.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "support/file_text.h"
#include "support/program_run.h"
#include "support/sanitized_build.h"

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
    // Two trials in a sanitizer build, where each takes ten times as long.
    for (const Trial& trial : std::span(kTrials).first(kSanitizedBuild ? 2 : std::size(kTrials))) {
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

// Replaces the value after `option` in `a`, adds the option when it is not
// there; an empty `value` removes it.
std::vector<std::string> changed(std::vector<std::string> a, const std::string& option,
                                 const std::string& value) {
  const auto at = std::find(a.begin(), a.end(), option);
  if (at == a.end()) {
    a.insert(a.end(), {option, value});
  } else if (value.empty()) {
    a.erase(at, at + 2);
  } else {
    *(at + 1) = value;
  }
  return a;
}

// A resume whose options differ from the interrupted run's, or whose record
// is damaged, is refused with status 1 and leaves the record and -o as they
// were; options that cannot resume are usage errors; a finished run
// removes the record, and a resume without one runs everything.
TEST_F(ResumeEndToEndTest, ResumesOfAnotherRunOrFromADamagedRecordAreRefused) {
  const ResumedMode& mode = kModes[0];
  const fs::path output = dir_ / "out.csv";
  const std::string record = output.string() + ".resume";
  const std::vector<std::string> base = args(mode, output);
  const auto began = std::chrono::steady_clock::now();
  ASSERT_EQ(run(base).status, 0);
  const auto length = std::chrono::steady_clock::now() - began;
  const std::string whole = readFile(output);
  const ProcessRun stopped = runSignalled(
      base, false, SIGINT, std::chrono::duration_cast<std::chrono::microseconds>(length / 2));
  ASSERT_EQ(stopped.status, 128 + SIGINT) << stopped.err;
  const std::string kept = readFile(record);
  const std::string rows = readFile(output);
  ASSERT_FALSE(kept.empty());

  const std::string refusal = "Error: cannot resume from " + record + ": ";
  const std::string advice = " (give the options of the interrupted run, or run without -resume)\n";
  const struct {
    const char* label;
    std::vector<std::string> args;
    std::string why;
  } mismatches[] = {
      {"-p changed", changed(base, "-p", "0.6"), "it is of a run with other options"},
      {"-seed changed", changed(base, "-seed", "22"), "it is of a run with other options"},
      {"a shard of the batch", changed(base, "-shard", "0/2"),
       "it is of the whole batch, not of shard 0/2"},
      // Task statistics are rows of the batch's: its digest tells them.
      {"no -taskStats", changed(base, "-taskStats", ""), "it is of a run with other options"},
      {"-analysis added",
       changed(changed(base, "-analysis", "gfb"), "-analysisFile", (dir_ / "gfb.csv").string()),
       "it is of a run with -analysis '', not 'gfb'"},
  };
  for (const auto& c : mismatches) {
    SCOPED_TRACE(c.label);
    const ProcessRun refused = runSignalled(c.args, true, 0, {});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, refusal + c.why + advice);
    EXPECT_EQ(readFile(record), kept);
    EXPECT_EQ(readFile(output), rows);
  }

  const struct {
    const char* label;
    std::string text;
    std::string why;
  } damaged[] = {
      {"cut short", kept.substr(0, kept.size() / 2), "it is not whole"},
      {"a byte changed", kept.substr(0, 40) + static_cast<char>(kept[40] ^ 1) + kept.substr(41),
       "its digest does not match its content"},
      {"another file", "cost,period,deadline\n", "it is not whole"},
  };
  for (const auto& c : damaged) {
    SCOPED_TRACE(c.label);
    writeFile(record, c.text);
    const ProcessRun refused = runSignalled(base, true, 0, {});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, refusal + c.why + "\n");
    EXPECT_EQ(readFile(output), rows);
  }

  const struct {
    const char* label;
    std::vector<std::string> args;
    std::string message;
  } usage[] = {
      {"no -seed", changed(changed(base, "-seed", ""), "-resume", "1"),
       "Missing seed (-resume 1 needs the -seed of the interrupted run)\n"},
      {"-resume 2", changed(base, "-resume", "2"), "Resume must be 0 or 1\n"},
      {"-s with -trace",
       changed(changed(changed(changed(args(kModes[2], output), "-resume", "1"), "-trace",
                               (dir_ / "t.json").string()),
                       "-traceH", "1"),
               "-traceTheta", "5"),
       "-resume 1 does not go with -trace\n"},
  };
  for (const auto& c : usage) {
    SCOPED_TRACE(c.label);
    const ProcessRun refused = run(c.args);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, c.message);
  }

  // A run that finishes leaves no record; a resume then runs everything.
  writeFile(record, kept);
  ASSERT_EQ(run(base).status, 0);
  EXPECT_FALSE(fs::exists(record));
  const ProcessRun fresh = runSignalled(base, true, 0, {});
  EXPECT_EQ(fresh.status, 0);
  EXPECT_EQ(fresh.err, "Resume: no " + record +
                           ", so nothing was kept; the whole run is made\nResume: this run swept "
                           "50 task sets\n");
  EXPECT_EQ(readFile(output), whole);
}

}  // namespace

}  // namespace smsweep
