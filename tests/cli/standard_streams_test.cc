#include "cli/standard_streams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace {

TEST(CheckedOutputTest, RemembersWhyTheFirstWriteFailed) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no full device here";
  CheckedOutput output;
  output.fd = open("/dev/full", O_WRONLY);
  ASSERT_GE(output.fd, 0);
  ASSERT_TRUE(openCheckedOutput(output));
  std::fputs("Seed: 1\n", output.stream);
  std::fflush(output.stream);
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
  char text[64] = {};
  EXPECT_EQ(read(pipeFds[0], text, sizeof text), 13);
  EXPECT_STREQ(text, "Seed: 1\nDone\n");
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

}  // namespace
