// Outputs that cannot be made, that collide with another run's, or that
// fail while a run writes them: whatever happens, the files a run found at
// its paths, and their records, are there afterwards byte for byte, and
// nothing it staged is left.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/file_text.h"
#include "support/process_limits.h"
#include "support/program_run.h"

namespace smsweep {

namespace {

const std::string kOldRows = "TS,n,u,Tmin,Tmax,M,H,Theta,SMLP,wpiblock,dlmiss\n1,old\n";
const std::string kOldRecord = "command=old\nrows=14\n";

// sweepArgs and batchArgs each give a complete command line that writes old.csv, so a case only
// has to name what makes it differ.
class OutputCollisionEndToEndTest : public ProgramTest {
 protected:
  std::vector<std::string> sweepArgs(const std::vector<std::string>& extra) {
    std::vector<std::string> a = {"-s",
                                  "-i",
                                  std::string(SMSWEEP_EXAMPLES) + "/taskset.csv",
                                  "-o",
                                  (dir_ / "old.csv").string(),
                                  "-m",
                                  "4",
                                  "-Hmin",
                                  "1",
                                  "-Hmax",
                                  "4",
                                  "-Hstep",
                                  "1",
                                  "-Tmin",
                                  "25",
                                  "-Tmax",
                                  "30",
                                  "-Tstep",
                                  "5",
                                  "-p",
                                  "0.5",
                                  "-seed",
                                  "4",
                                  "-horizon",
                                  "2000"};
    // The extra options go last because cases repeat options already given: a second -o is
    // expected to take the place of the one for old.csv.
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  std::vector<std::string> batchArgs(const std::vector<std::string>& extra) {
    // The order of the first entries matters: the shard test below overwrites element 2, the value
    // of -o, to name another output.
    std::vector<std::string> a = {"-a",        "-o",        (dir_ / "old.csv").string(),
                                  "-utilMin",  "0.5",       "-utilMax",
                                  "0.5",       "-utilStep", "0.1",
                                  "-Mmin",     "2",         "-Mmax",
                                  "2",         "-Mstep",    "1",
                                  "-tminset",  "10",        "-tmaxset",
                                  "100",       "-n",        "6",
                                  "-taskSets", "5",         "-Hmin",
                                  "1",         "-Hmax",     "2",
                                  "-Hstep",    "1",         "-Tmin",
                                  "5",         "-Tmax",     "10",
                                  "-Tstep",    "5",         "-p",
                                  "0.5",       "-horizon",  "2000",
                                  "-seed",     "3"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  // Looks for the ".tmp." part of a staged file's name in dir_ and its subfolders; anything staged
  // outside dir_ would not be seen.
  void expectNothingStaged() {
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
    }
  }
};

// Holds the lock a run of the program takes on a file it writes, as a run
// that writes it does.
class HeldLock {
 public:
  // There is no O_CREAT, so the file must exist before the lock is taken. LOCK_NB makes a lock
  // held elsewhere fail the expectation at once instead of hanging the test. O_CLOEXEC keeps the
  // descriptor out of the spawned program, so the lock belongs to the test process alone.
  explicit HeldLock(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0) << path;
    EXPECT_EQ(flock(fd_, LOCK_EX | LOCK_NB), 0) << path;
  }
  // An flock lock lasts as long as its open file, so closing the only descriptor releases it.
  ~HeldLock() { close(fd_); }
  // A copy would close the same descriptor a second time.
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  int fd_;
};

TEST_F(OutputCollisionEndToEndTest, FailedOutputsLeaveTheOldFilesAndRecords) {
  // Not every platform has this device; the cases that need it are skipped where it is missing.
  const bool full = fs::exists("/dev/full");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool lockOld;          // another run writes old.csv
    std::size_t fileSize;  // RLIMIT_FSIZE when not 0: a disk that fills
    bool needsFull;        // /dev/full
  };
  // A folder takes the name where the record of taken.csv would go, so the last case can't put its
  // record in place and must not leave taken.csv behind either.
  fs::create_directories(dir_ / "taken.csv.meta");
  // RLIMIT_FSIZE applies to each file separately, stderr.txt included. A limit here therefore has
  // to be smaller than an output of the run, or the run would succeed, yet large enough for the
  // one error line that is checked below.
  const Case cases[] = {
      {"sweep, trace in a missing folder",
       sweepArgs({"-trace", path("missing/t.json"), "-traceH", "4", "-traceTheta", "25"}), false, 0,
       false},
      {"sweep, trace on a full device",
       sweepArgs({"-trace", "/dev/full", "-traceH", "4", "-traceTheta", "25"}), false, 0, true},
      {"sweep, statistics on a full device", sweepArgs({"-taskStats", "/dev/full"}), false, 0,
       true},
      {"batch, statistics on a full device", batchArgs({"-taskStats", "/dev/full"}), false, 0,
       true},
      {"batch, statistics in a missing folder", batchArgs({"-taskStats", path("missing/s.csv")}),
       false, 0, false},
      {"sweep, a disk that fills", sweepArgs({}), false, 300, false},
      {"batch, a disk that fills", batchArgs({"-taskStats", path("stats.csv")}), false, 2000,
       false},
      {"sweep, results held by another run", sweepArgs({}), true, 0, false},
      {"batch, results held by another run", batchArgs({}), true, 0, false},
      {"generate onto results held by another run",
       {"-t", "-o", path("old.csv"), "-m", "2", "-n", "4", "-u", "0.5", "-tmin", "10", "-tmax",
        "100", "-seed", "1"},
       true,
       0,
       false},
      {"a trace onto results held by another run",
       sweepArgs(
           {"-o", path("new.csv"), "-trace", path("old.csv"), "-traceH", "4", "-traceTheta", "25"}),
       true, 0, false},
      {"batch, statistics whose record place is a folder",
       batchArgs({"-taskStats", path("stats.csv"), "-o", path("taken.csv")}), false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsFull && !full) continue;
    // Written afresh for each case, so that one case's damage can't carry over into the next. This
    // also has to come before HeldLock, which opens old.csv without creating it.
    writeFile(dir_ / "old.csv", kOldRows);
    writeFile(dir_ / "old.csv.meta", kOldRecord);
    writeFile(dir_ / "stats.csv", kOldRows);
    ProcessRun result;
    {
      // The lock and the limit exist only where the case asks for them. run() returns after the
      // program has ended, so both cover its whole life, and the end of this block lifts them
      // before the checks and before the next case writes its files.
      std::optional<HeldLock> held;
      if (c.lockOld) held.emplace(path("old.csv"));
      std::optional<FileSizeLimit> limit;
      if (c.fileSize != 0) limit.emplace(c.fileSize);
      result = run(c.args);
    }
    // The status stays -1 when a signal ends the program. Writing past RLIMIT_FSIZE raises
    // SIGXFSZ, which kills a process by default, so this also requires the program to survive that
    // and report the error itself.
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    // rfind with position 0 can only match at the start, which makes this a prefix test; together
    // with the newline count below it requires exactly one error line.
    EXPECT_EQ(result.err.rfind("Error: ", 0), 0u) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(readFile(dir_ / "old.csv"), kOldRows);
    EXPECT_EQ(readFile(dir_ / "old.csv.meta"), kOldRecord);
    EXPECT_EQ(readFile(dir_ / "stats.csv"), kOldRows);
    // No case creates this file beforehand, so finding it would mean the results were put in place
    // although their record could not be.
    EXPECT_FALSE(fs::exists(dir_ / "taken.csv"));
    expectNothingStaged();
  }
}

// A run that ends well puts the results and the statistics in place
// together, replacing the old ones.
TEST_F(OutputCollisionEndToEndTest, AFinishedRunReplacesBothFiles) {
  // No old.csv.meta is written here, so the record checked at the end can only come from the run
  // itself.
  writeFile(dir_ / "old.csv", kOldRows);
  writeFile(dir_ / "stats.csv", kOldRows);
  const ProcessRun result = run(batchArgs({"-taskStats", path("stats.csv")}));
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(readFile(dir_ / "old.csv").starts_with("TS,n,u,Tmin,Tmax,M,H,Theta,SMLP,"));
  // The old text starts with "TS,", so statistics that were not replaced would fail here.
  EXPECT_TRUE(readFile(dir_ / "stats.csv").starts_with("u,Tmin,Tmax,M,TS,"));
  // readFile gives an empty string for a file that is not there, so a missing record fails as
  // well.
  EXPECT_NE(readFile(dir_ / "old.csv.meta").find("rows="), std::string::npos);
  expectNothingStaged();
}

// Records and finished shards are never written over by a run that does
// not own them: results or statistics named like a record, a merge onto a
// finished shard that is not among its inputs.
TEST_F(OutputCollisionEndToEndTest, RecordsAndFinishedShardsAreRefusedAsOutputs) {
  // "-shard" and its value are appended last, so the final element is the shard number and element
  // 2 the output; the lines below change just these two between runs.
  std::vector<std::string> shard = batchArgs({"-shard", "0/2"});
  shard[2] = path("kept.csv");
  ASSERT_EQ(run(shard).status, 0);
  shard[2] = path("s1.csv");
  shard[shard.size() - 1] = "1/2";
  ASSERT_EQ(run(shard).status, 0);
  // s0.csv holds the same shard 0/2 as kept.csv. With s1.csv it makes a full set of two, so the
  // merge case below has all its inputs without kept.csv and is refused only for its output.
  shard[2] = path("s0.csv");
  shard[shard.size() - 1] = "0/2";
  ASSERT_EQ(run(shard).status, 0);
  std::map<std::string, std::string> before;
  // The finished shard and the two records beside it are saved as text, to be compared after each
  // refused run.
  for (const char* name : {"kept.csv", "kept.csv.shard", "kept.csv.meta"}) {
    before[name] = readFile(dir_ / name);
  }
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"results onto a shard record", batchArgs({"-o", path("kept.csv.shard")}),
       "Error: " + path("kept.csv.shard") + " is the record of " + path("kept.csv") +
           "; it is left as it is (name another file)\n"},
      {"statistics onto a run record",
       sweepArgs({"-o", path("new.csv"), "-taskStats", path("kept.csv.meta")}),
       "Error: " + path("kept.csv.meta") + " is the record of " + path("kept.csv") +
           "; it is left as it is (name another file)\n"},
      {"results onto a finished shard", sweepArgs({"-o", path("kept.csv")}),
       "Error: " + path("kept.csv") +
           " holds shard 0/2 of a batch, finished; it is left as it is (name another file)\n"},
      {"a merge onto a finished shard it does not merge",
       {"-merge", "-o", path("kept.csv"), "-shardFiles", path("s0.csv"), path("s1.csv")},
       "Error: " + path("kept.csv") +
           " holds shard 0/2 of a batch, finished; it is left as it is (name another file)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessRun result = run(c.args);
    EXPECT_EQ(result.status, 1);
    // The whole message is compared, so a run that fails for some other reason does not pass as a
    // refusal.
    EXPECT_EQ(result.err, c.err);
    // Checked inside the loop, so a changed file is reported under the case that changed it.
    for (const auto& [name, text] : before) EXPECT_EQ(readFile(dir_ / name), text) << name;
    expectNothingStaged();
  }
}

}  // namespace

}  // namespace smsweep
