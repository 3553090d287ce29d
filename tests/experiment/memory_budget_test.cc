/*
 * Checks the refusals that come before large allocations. requireMemory compares one estimate with
 * an amount of available memory, while checkSweepFits works out what a sweep's parameters need and
 * names the part that is too big. Both return quietly on acceptance and throw std::runtime_error
 * on refusal, and the wording of the message is tested as well. requireMemory gets its available
 * memory from the table, so its cases do not depend on the machine.
 */
#include "experiment/memory_budget.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "experiment/configuration_sweep.h"
#include "support/builders.h"

namespace {

constexpr double kMiB = 1048576.0;

TEST(RequireMemoryTest, RefusesMoreThanTheUsableShareNamingTheFigures) {
  struct Case {
    const char* name;
    double bytes;
    double available;
    std::string message;  // empty: accepted
  };
  // Of 100 MiB available, 80 MiB is accepted and 81 MiB refused, so the limit itself is still
  // allowed. The same holds at zero, where needing 0 of 0 bytes passes.
  const Case cases[] = {
      {"nothing", 0, 0, ""},
      {"well within", 10 * kMiB, 100 * kMiB, ""},
      {"exactly the usable share", 80 * kMiB, 100 * kMiB, ""},
      {"just above the usable share", 81 * kMiB, 100 * kMiB,
       "the list would need about 81 MiB, more than the 100 MiB of memory available"},
      {"more than all of it", 3 * 1024 * kMiB, 1024 * kMiB,
       "the list would need about 3072 MiB, more than the 1024 MiB of memory available"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.message.empty()) {
      EXPECT_NO_THROW(requireMemory(c.bytes, "the list", c.available));
      continue;
    }
    try {
      requireMemory(c.bytes, "the list", c.available);
      // Reached only if the call did not throw; without it a missing refusal would pass unnoticed.
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), c.message);
    }
  }
}

// The figures below are far beyond the memory of any machine that runs the
// tests, so each is refused before anything is allocated.
TEST(CheckSweepFitsTest, RefusesStorageNoMachineHasNamingWhatNeedsIt) {
  // Each variant below copies these accepted parameters and enlarges one dimension, so the message
  // has to name that dimension as the cause.
  const SweepParameters small = makeSweepParameters(1, 8, 1, 1, 40, 1, 0.5, 4);
  struct Case {
    const char* name;
    SweepParameters parameters;
    std::size_t tasks;
    unsigned runsAtOnce;
    std::size_t sweepsAtOnce;
    // Only the beginning is compared, which leaves the amounts later in the message open.
    std::string start;  // of the message; empty: accepted
  };
  SweepParameters manySms = small;
  manySms.hMax = 4294967295u;
  SweepParameters manyThetas = small;
  // From a minimum of 1 in steps of 0.1 this gives (1000000 - 1) / 0.1 + 1 = 9999991 values, the
  // count expected in the message.
  manyThetas.thetaMax = 1e6;
  manyThetas.thetaStep = 0.1;
  SweepParameters manyCores = small;
  manyCores.cores = 4294967295u;
  const Case cases[] = {
      {"the design's sweep", small, 12, 15, 1, ""},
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
    } catch (const std::runtime_error& error) {
      // rfind with position 0 can match only at the very start, so this is a prefix test.
      EXPECT_EQ(std::string(error.what()).rfind(c.start, 0), 0u) << error.what();
    }
  }
}

}  // namespace
