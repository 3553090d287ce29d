// What SIGINT, SIGTERM and SIGHUP do at each stage of a run: the first asks
// the run to stop, a second ends it at once and removes the staged files,
// and once every file is written any of them ends it at once.

#include "cli/interrupts.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace smsweep {

namespace {

// The first signal only asks the run to stop: finishInterrupts gives it
// back and the program goes on to end with the status it chooses.
TEST(InterruptsDeathTest, AFirstSignalIsHandedBackWhenTheRunFinishes) {
  EXPECT_EXIT(
      {
        catchInterrupts();
        std::raise(SIGHUP);
        const bool asked = interruptRequested().load();
        std::_Exit(asked && finishInterrupts() == SIGHUP ? 7 : 1);
      },
      testing::ExitedWithCode(7), "Stopping after the runs in progress");
}

// A signal once every file is written (while the program frees its runs
// before it ends, say) ends it at once with 128 + N instead of status 0, and
// says so; so does a second signal then; catchInterrupts starts over.
TEST(InterruptsDeathTest, ASignalAfterTheEndEndsTheProcessAtOnce) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signalName(signal));
    EXPECT_EXIT(
        {
          catchInterrupts();
          if (finishInterrupts() != 0) std::_Exit(1);
          std::raise(signal);
          std::_Exit(0);
        },
        testing::ExitedWithCode(128 + signal),
        "^Interrupted by " + signalName(signal) + " after every file was written\n$");
  }
  EXPECT_EXIT(
      {
        catchInterrupts();
        std::raise(SIGTERM);
        finishInterrupts();
        std::raise(SIGINT);
        std::_Exit(0);
      },
      testing::ExitedWithCode(128 + SIGINT),
      "Stopping after the runs in progress.*\nInterrupted by SIGINT after every file was "
      "written\n$");
  EXPECT_EXIT(
      {
        catchInterrupts();
        finishInterrupts();
        catchInterrupts();
        std::raise(SIGTERM);
        std::_Exit(finishInterrupts() == SIGTERM ? 7 : 1);
      },
      testing::ExitedWithCode(7), "");
}

// A second signal ends the process at once with its own number and removes
// the staged files it was given, and only those still given.
TEST(InterruptsDeathTest, ASecondSignalRemovesTheStagedFilesAndEndsAtOnce) {
  const TempDir dir;
  const std::filesystem::path staged = dir.path() / "out.csv.tmp.AAAAAA";
  const std::filesystem::path renamed = dir.path() / "out.csv.meta.tmp.BBBBBB";
  std::ofstream(staged) << "row\n";
  std::ofstream(renamed) << "record\n";
  EXPECT_EXIT(
      {
        catchInterrupts();
        removeOnExit(staged.string());
        removeOnExit(renamed.string());
        forgetOnExit(renamed.string());
        std::raise(SIGTERM);
        std::raise(SIGINT);
        std::_Exit(0);
      },
      testing::ExitedWithCode(128 + SIGINT), "");
  EXPECT_FALSE(std::filesystem::exists(staged));
  EXPECT_TRUE(std::filesystem::exists(renamed));
}

}  // namespace

}  // namespace smsweep
