#include "cli/standard_streams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

namespace smsweep {

namespace {

TEST(CheckedOutputTest, RemembersWhyTheFirstWriteFailed) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no full device here";
  CheckedOutput output;
  output.fd = open("/dev/full", O_WRONLY);
  ASSERT_GE(output.fd, 0);
  ASSERT_TRUE(openCheckedOutput(output));
  std::fputs("Seed: 1\n", output.stream);
  std::fflush(output.stream);
  // Written after the failure, so the close must still report the earlier error.
  std::fputs("more\n", output.stream);
  EXPECT_EQ(closeCheckedOutput(output), ENOSPC);
  close(output.fd);
}

TEST(CheckedOutputTest, WritesEveryByteThrough) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  CheckedOutput output;
  output.fd = pipeFds[1];
  ASSERT_TRUE(openCheckedOutput(output));
  std::fputs("Seed: 1\nDone\n", output.stream);
  EXPECT_EQ(closeCheckedOutput(output), 0);
  close(pipeFds[1]);
  // Zero-filled because read() adds no terminator and EXPECT_STREQ needs one.
  char text[64] = {};
  EXPECT_EQ(read(pipeFds[0], text, sizeof text), 13);
  EXPECT_STREQ(text, "Seed: 1\nDone\n");
  close(pipeFds[0]);
}

// Each line leaves at its line end, whatever the descriptor (a pipe here), so
// that a log follows the run.
TEST(CheckedOutputTest, EachLineGoesOutAtItsEnd) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  // An empty pipe now gives -1 at once; a blocking read would wait forever, as the write end stays
  // open.
  fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
  CheckedOutput output;
  output.fd = pipeFds[1];
  ASSERT_TRUE(openCheckedOutput(output));
  char text[64] = {};
  std::fputs("Start: 0/5", output.stream);
  EXPECT_EQ(read(pipeFds[0], text, sizeof text), -1) << "half a line left early";
  std::fputs(" 0.5\nStart: 5", output.stream);
  // Only the finished line arrives, 15 bytes with its newline; "Start: 5" is held back.
  EXPECT_EQ(read(pipeFds[0], text, sizeof text), 15);
  EXPECT_STREQ(text, "Start: 0/5 0.5\n");
  closeCheckedOutput(output);
  close(pipeFds[1]);
  close(pipeFds[0]);
}

// A worker pool that cannot start a thread throws on one of its own
// threads, where nothing can catch it.
TEST(ReportUncaughtErrorsDeathTest, AnErrorEscapingAThreadIsOneErrorLineAndStatusOne) {
  EXPECT_EXIT(
      {
        reportUncaughtErrors();
        std::thread([] {
          throw std::runtime_error("pthread_create has failed: Resource temporarily unavailable");
        }).join();
      },
      testing::ExitedWithCode(1),
      "^Error: pthread_create has failed: Resource temporarily unavailable\n$");
}

// Threads that fail at once give one line: the first to report ends the
// process while the others wait.
TEST(ReportUncaughtErrorsDeathTest, ThreadsFailingAtOnceGiveOneLine) {
  EXPECT_EXIT(
      {
        reportUncaughtErrors();
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
          threads.emplace_back([&go] {
            while (!go.load()) {
            }
            throw std::runtime_error("pthread_create has failed");
          });
        }
        go.store(true);
        for (std::thread& thread : threads) thread.join();
      },
      testing::ExitedWithCode(1), "^Error: pthread_create has failed\n$");
}

}  // namespace

}  // namespace smsweep
