/*
 * Drives a console whose output goes to a captured stream and checks the exact text that arrives
 * there. Ordinary text goes through consolePrint, while showLiveLine and clearLiveLine manage one
 * line that is redrawn in place and appears only if the console's live stream is set. The
 * concurrent test shares one console among several threads and reads the capture after joining
 * them.
 */
#include "common/console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/captured_stream.h"

namespace smsweep {

namespace {

TEST(ConsoleTest, PrintsATextOfAnyLengthWhole) {
  const CapturedStream capture;
  Console console(capture.get());
  // Long enough that a formatting buffer of a few kilobytes would cut it; the number printed after
  // it shows that the tail arrives too.
  const std::string longText(100000, 'x');
  consolePrint(console, "%s|%d\n", longText.c_str(), 42);
  EXPECT_EQ(capture.text(), longText + "|42\n");
}

TEST(ConsoleTest, ConcurrentPrintsNeverMixWithinALine) {
  const CapturedStream capture;
  Console console(capture.get());
  constexpr int kThreads = 8;
  constexpr int kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&console, t] {
      for (int i = 0; i < kLines; ++i) {
        // The letter depends on the thread, so a line pieced together from two threads shows up as
        // a wrong 64-character tail.
        consolePrint(console, "thread %d line %d %s\n", t, i,
                     std::string(64, static_cast<char>('a' + t)).c_str());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::string text = capture.text();
  std::set<std::string> seen;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = text.substr(start, end - start);
    int t = -1;
    int i = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d", &t, &i), 2) << line;
    EXPECT_EQ(line.substr(line.size() - 64), std::string(64, static_cast<char>('a' + t))) << line;
    seen.insert(line);
    start = end + 1;
  }
  // The thread and line numbers make every line distinct, so 8 * 500 = 4000 entries in the set
  // mean that none was lost.
  EXPECT_EQ(seen.size(), std::size_t{kThreads} * kLines);
}

// The live line and the console's lines share a terminal: the line is erased
// before each text and drawn again after it, so no text lands on it.
TEST(ConsoleTest, LiveLineIsErasedBeforeEveryTextAndDrawnAgainAfterIt) {
  const CapturedStream capture;
  Console console(capture.get());
  // Both streams are the same capture, so the escape codes and the text are recorded in the order
  // they were written.
  console.live = capture.get();
  consolePrint(console, "Seed: 1\n");
  showLiveLine(console, "1/4 runs");
  consolePrint(console, "Start: %d\n", 5);
  showLiveLine(console, "2/4 runs");
  clearLiveLine(console);
  consolePrint(console, "Done\n");
  // "\r\033[K" returns to the first column and erases to the end of the line. "Seed: 1" has no
  // such prefix because no live line was shown yet, and "Done" has none because clearLiveLine had
  // already removed it, which also keeps it from being drawn again.
  EXPECT_EQ(capture.text(),
            "Seed: 1\n"
            "\r\033[K1/4 runs"
            "\r\033[KStart: 5\n\r\033[K1/4 runs"
            "\r\033[K2/4 runs"
            "\r\033[K"
            "Done\n");
}

TEST(ConsoleTest, WithoutALiveStreamNoLineIsDrawn) {
  const CapturedStream capture;
  Console console(capture.get());
  showLiveLine(console, "1/4 runs");
  consolePrint(console, "Start\n");
  clearLiveLine(console);
  EXPECT_EQ(capture.text(), "Start\n");
}

}  // namespace

}  // namespace smsweep
