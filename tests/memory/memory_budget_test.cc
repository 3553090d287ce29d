/*
 * Checks how the process's memory limit is found and how work that would not fit within it is
 * refused. The limit is read from a made-up /proc and /sys, written under a temporary directory
 * for each case, so no real cgroup is needed. Refusals arrive as a MemoryRefusal: its whole text
 * is compared where the test passes the limit itself, and only its start where the figures are
 * left open. In the refusal tables an empty expected text means that the request must be accepted.
 */
#include "memory/memory_budget.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/builders.h"
#include "support/temp_dir.h"
#include "sweep/configuration_sweep.h"

namespace smsweep {

namespace {

constexpr double kMiB = 1048576.0;
// The shift is made in 64 bits because the tables use multiples such as 8 * kGiB, which 32 bits
// cannot hold.
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// A /proc and /sys of the machine given by `files` (path under the root, text).
std::uint64_t limitOf(const std::vector<std::pair<std::string, std::string>>& files) {
  const TempDir root;
  for (const auto& [path, text] : files) {
    const std::filesystem::path file = root.path() / path;
    // An output stream creates a file but no directories, and the cgroup files lie several levels
    // deep.
    std::filesystem::create_directories(file.parent_path());
    // The unnamed stream closes at the end of the statement, so the text is in the file before
    // memoryLimitBytes reads it.
    std::ofstream(file) << text;
  }
  return memoryLimitBytes(root.path().string());
}

// The limit is the smallest one the process is under, never the memory free:
// the machine's whole memory, the cgroup's or that of any cgroup above it,
// under either cgroup version; "max" and missing files are no limit. (The
// resource limits of the test process are not set: nothing smaller comes
// from them.)
TEST(MemoryLimitBytesTest, IsTheSmallestLimitOfTheMachineAndTheCgroups) {
  // 8388608 kB times 1024 is 8 GiB. The free and available figures are only 1 and 2 MiB, so a
  // limit taken from either of them fails every case.
  const std::string meminfo =
      "MemTotal:       8388608 kB\nMemFree:         1024 kB\n"
      "MemAvailable:    2048 kB\n";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::uint64_t limit;
  };
  // The files hold bytes: 536870912 is half a GiB and 805306368 is 768 MiB. In the v1 case the
  // huge limit of the parent group loses to the job's own, and the "0::/" line adds no limit
  // because no memory.max exists for it. The last case has 16 GiB for the cgroup and no line feed,
  // and the machine's 8 GiB wins.
  const Case cases[] = {
      {"machine only, not what is free", {{"proc/meminfo", meminfo}}, 8 * kGiB},
      {"v2 cgroup of its own",
       {{"proc/meminfo", meminfo},
        {"proc/self/cgroup", "0::/job/step\n"},
        {"sys/fs/cgroup/job/step/memory.max", "536870912\n"}},
       kGiB / 2},
      {"v2 limit above the process's cgroup",
       {{"proc/meminfo", meminfo},
        {"proc/self/cgroup", "0::/job/step\n"},
        {"sys/fs/cgroup/job/step/memory.max", "max\n"},
        {"sys/fs/cgroup/job/memory.max", "1073741824\n"}},
       kGiB},
      {"v2 under the unified mount of a hybrid system",
       {{"proc/meminfo", meminfo},
        {"proc/self/cgroup", "0::/slurm\n"},
        {"sys/fs/cgroup/unified/slurm/memory.max", "2147483648\n"}},
       2 * kGiB},
      {"v1 memory controller",
       {{"proc/meminfo", meminfo},
        {"proc/self/cgroup", "5:cpu,cpuacct:/\n4:memory:/slurm/uid_0/job_7\n0::/\n"},
        {"sys/fs/cgroup/memory/slurm/uid_0/job_7/memory.limit_in_bytes", "805306368\n"},
        {"sys/fs/cgroup/memory/slurm/memory.limit_in_bytes", "9223372036854771712\n"}},
       768 * (kGiB / 1024)},
      {"cgroup larger than the machine",
       {{"proc/meminfo", meminfo},
        {"proc/self/cgroup", "0::/big\n"},
        {"sys/fs/cgroup/big/memory.max", "17179869184"}},
       8 * kGiB},
  };
  rlimit as{};
  rlimit data{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &as), 0);
  ASSERT_EQ(getrlimit(RLIMIT_DATA, &data), 0);
  // A soft limit inherited from the shell or a job system could be smaller than a table's figure
  // and become the answer, so the test is skipped rather than failed.
  if (as.rlim_cur != RLIM_INFINITY || data.rlim_cur != RLIM_INFINITY) {
    GTEST_SKIP() << "the test process runs under a resource limit";
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(limitOf(c.files), c.limit);
  }
}

TEST(RequireMemoryTest, RefusesMoreThanTheUsableShareNamingTheFigures) {
  struct Case {
    const char* name;
    double bytes;
    double limit;
    std::string message;  // empty: accepted
  };
  // The usable share is four fifths of the limit: 80 of 100 MiB, and 819.2 of 1024 MiB, printed as
  // 819. A request equal to the share is accepted, and so is 0 bytes under a limit of 0.
  const Case cases[] = {
      {"nothing", 0, 0, ""},
      {"well within", 10 * kMiB, 100 * kMiB, ""},
      {"exactly the usable share", 80 * kMiB, 100 * kMiB, ""},
      {"just above the usable share", 81 * kMiB, 100 * kMiB,
       "the list would need about 81 MiB, more than the 80 MiB of memory available within the "
       "memory limit of 100 MiB"},
      {"more than all of it", 3 * 1024 * kMiB, 1024 * kMiB,
       "the list would need about 3072 MiB, more than the 819 MiB of memory available within "
       "the memory limit of 1024 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.message.empty()) {
      EXPECT_NO_THROW(requireMemory(c.bytes, "the list", c.limit));
      continue;
    }
    try {
      requireMemory(c.bytes, "the list", c.limit);
      // Reached only when nothing was thrown. An exception of another type is not caught here and
      // fails the test as well.
      ADD_FAILURE() << "accepted";
    } catch (const MemoryRefusal& error) {
      EXPECT_EQ(error.what(), c.message);
    }
  }
}

// The figures below are far beyond the memory of any machine that runs the
// tests, so each is refused before anything is allocated.
TEST(CheckSweepFitsTest, RefusesStorageNoMachineHasNamingWhatNeedsIt) {
  const SweepParameters small = makeSweepParameters(1, 8, 1, 1, 40, 1, 0.5, 4);
  struct Case {
    const char* name;
    SweepParameters parameters;
    std::size_t tasks;
    unsigned runsAtOnce;
    std::size_t sweepsAtOnce;
    std::string start;  // of the message; empty: accepted
  };
  SweepParameters manySms = small;
  // The greatest 32-bit value: a size worked out from it in 32 bits could wrap round to a small
  // one and be accepted.
  manySms.hMax = 4294967295u;
  SweepParameters manyThetas = small;
  // Theta runs from 1 to 1000000 in steps of 0.1, which gives 999999 / 0.1 + 1 = 9999991 values,
  // the count in the expected message.
  manyThetas.theta.max = untypedDecimal(1e6);
  manyThetas.theta.step = untypedDecimal(0.1);
  SweepParameters manyCores = small;
  manyCores.cores = 4294967295u;
  const Case cases[] = {
      {"a small sweep", small, 12, 15, 1, ""},
      {"many sweeps of it at once", small, 12, 15, 155, ""},
      {"2^32 SMs for 1000 tasks", manySms, 1000, 1, 1,
       "lock requests of 1000 tasks for up to 4294967295 SMs would need about"},
      {"2^32 cores", manyCores, 12, 1000, 1,
       "the runs on 4294967295 cores with 12 tasks (1000 at a time) would need about"},
      {"ten million Theta values in a million sweeps", manyThetas, 12, 1, 1000000,
       "the runs of one H over 9999991 Theta values would need about"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.start.empty()) {
      EXPECT_NO_THROW(checkSweepFits(c.parameters, c.tasks, c.runsAtOnce, c.sweepsAtOnce));
      continue;
    }
    try {
      checkSweepFits(c.parameters, c.tasks, c.runsAtOnce, c.sweepsAtOnce);
      ADD_FAILURE() << "accepted";
    } catch (const MemoryRefusal& error) {
      // Searching backwards from position 0 can match only at the very start, so this is a prefix
      // test; the byte figures that follow are not compared.
      EXPECT_EQ(std::string(error.what()).rfind(c.start, 0), 0u) << error.what();
    }
  }
}

}  // namespace

}  // namespace smsweep
