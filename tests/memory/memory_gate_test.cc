#include "memory/memory_gate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace smsweep {

namespace {

// A run whose bytes do not fit beside those held waits until they are given
// back; one larger than the whole budget goes once nothing is held.
TEST(MemoryGateTest, WaitsUntilTheBytesFitOrNothingIsHeld) {
  struct Case {
    const char* name;
    std::uint64_t held;
    std::uint64_t wanted;
  };
  const Case cases[] = {
      {"fits beside", 40, 60},
      {"does not fit beside", 60, 41},
      {"larger than the budget", 1, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryGate gate;
    setMemoryBudget(gate, 100);
    acquireMemory(gate, c.held);
    std::atomic<bool> acquired{false};
    std::thread waiter([&] {
      acquireMemory(gate, c.wanted);
      acquired = true;
    });
    if (c.held + c.wanted <= memoryBudget(gate)) {
      waiter.join();
      EXPECT_TRUE(acquired.load());
    } else {
      // Still waiting a while later (a wait that ended early fails here).
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_FALSE(acquired.load());
    }
    releaseMemory(gate, c.held);
    if (waiter.joinable()) waiter.join();
    EXPECT_TRUE(acquired.load());
    EXPECT_EQ(memoryHeld(gate), c.wanted);
    releaseMemory(gate, c.wanted);
    EXPECT_EQ(memoryHeld(gate), 0u);
  }
}

// A run grows only within the budget beside what the others hold, and never
// waits for it; refused, it holds what it held.
TEST(MemoryGateTest, GrowsWithinTheBudgetBesideTheOthers) {
  struct Case {
    const char* name;
    std::uint64_t others;
    std::uint64_t own;
    std::uint64_t wanted;
    bool grows;
  };
  const Case cases[] = {
      {"fits beside", 40, 10, 60, true},
      {"does not fit beside", 40, 10, 61, false},
      {"alone, up to the budget", 0, 10, 100, true},
      {"alone, past the budget", 0, 10, 101, false},
      {"less than held", 90, 10, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryGate gate;
    setMemoryBudget(gate, 100);
    if (c.others > 0) acquireMemory(gate, c.others);
    acquireMemory(gate, c.own);
    std::uint64_t held = c.own;
    EXPECT_EQ(growMemory(gate, held, c.wanted), c.grows);
    EXPECT_EQ(held, c.grows ? std::max(c.own, c.wanted) : c.own);
    EXPECT_EQ(memoryHeld(gate), c.others + held);
  }
}

// A run going alone waits until nothing is held; runs that come after it
// wait behind it even where their bytes would fit, and go once it is done.
TEST(MemoryGateTest, ARunGoingAloneGoesAheadOfTheOthersOnceNothingIsHeld) {
  MemoryGate gate;
  setMemoryBudget(gate, 100);
  acquireMemory(gate, 10);
  std::atomic<int> stage{0};
  std::thread alone([&] {
    const AloneHold hold(gate);
    stage = 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stage = 2;
  });
  // Until the 10 bytes are given back, the alone run waits and so does a
  // run of 10 more, which would fit.
  while (runsWaitingAlone(gate) == 0) std::this_thread::yield();
  std::atomic<bool> later{false};
  std::thread after([&] {
    const MemoryHold hold(gate, 10);
    EXPECT_EQ(stage.load(), 2) << "went beside the alone run";
    later = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(stage.load(), 0);
  EXPECT_FALSE(later.load());
  releaseMemory(gate, 10);
  alone.join();
  after.join();
  EXPECT_TRUE(later.load());
  EXPECT_EQ(memoryHeld(gate), 0u);
}

}  // namespace

}  // namespace smsweep
