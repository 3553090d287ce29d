/*
 * Checks the progress text and the two ways of showing it, as separate lines and as one live
 * console line. The tests follow the order of calls startProgress, addProgress, finishProgress and
 * compare what reached a captured stream. An interval of zero makes the output predictable, apart
 * from the elapsed time, which must still round to 0s.
 */
#include "experiment/progress.h"

#include <gtest/gtest.h>

#include <string>

#include "support/captured_stream.h"

namespace {

TEST(ProgressTest, TextGivesDoneTotalElapsedAndTimeLeft) {
  struct {
    std::uint64_t done;
    std::uint64_t total;
    double elapsed;
    const char* text;
  } const cases[] = {
      {0, 140, 0.2, "0/140 task sets, 0s elapsed, about ? left"},
      {18, 140, 2.0, "18/140 task sets, 2s elapsed, about 14s left"},
      {1, 3, 100.0, "1/3 task sets, 1m40s elapsed, about 3m20s left"},
      {1, 25, 3600.0, "1/25 task sets, 1h00m elapsed, about 1d00h left"},
      {140, 140, 61.6, "140/140 task sets, 1m02s elapsed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(progressText(c.done, c.total, "task sets", c.elapsed), c.text);
  }
}

TEST(ProgressTest, LinesWaitAnIntervalAndCloseOnlyAfterOne) {
  const CapturedStream capture;
  Progress progress;
  progress.style = ProgressStyle::Lines;
  progress.lines = capture.get();
  progress.intervalNs = 3'600'000'000'000;  // an hour: no line while the test runs
  startProgress(progress, "runs", 4);
  addProgress(progress, 3);
  finishProgress(progress);
  EXPECT_EQ(capture.text(), "");

  progress.intervalNs = 0;  // a line at every unit
  // Starting the same object again sets the count back, so the first line reads 1/2 although 3
  // units were added before.
  startProgress(progress, "runs", 2);
  addProgress(progress);
  addProgress(progress);
  finishProgress(progress);
  const std::string text = capture.text();
  EXPECT_EQ(text.rfind("Progress: 1/2 runs, 0s elapsed, about 0s left\n", 0), 0u) << text;
  EXPECT_NE(text.find("\nProgress: 2/2 runs, 0s elapsed\nProgress: 2/2 runs, 0s elapsed\n"),
            std::string::npos)
      << text;
}

TEST(ProgressTest, ALiveLineIsTheConsolesAndClearedAtTheEnd) {
  const CapturedStream capture;
  Console console(capture.get());
  console.live = capture.get();
  Progress progress;
  progress.style = ProgressStyle::Live;
  progress.console = &console;
  progress.intervalNs = 0;
  startProgress(progress, "runs", 2);
  addProgress(progress);
  consolePrint(console, "Start\n");
  finishProgress(progress);
  // Carriage return and ESC [K clear the line. Printing "Start" clears the live text, writes the
  // line and draws the text again below it; finishing clears it although only one of two units is
  // done.
  EXPECT_EQ(capture.text(),
            "\r\033[K1/2 runs, 0s elapsed, about 0s left"
            "\r\033[KStart\n\r\033[K1/2 runs, 0s elapsed, about 0s left"
            "\r\033[K");
  EXPECT_EQ(console.liveText, "");
}

}  // namespace
