#include "memory/memory_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
    gate.budget = 100;
    acquireMemory(gate, c.held);
    std::atomic<bool> acquired{false};
    std::thread waiter([&] {
      acquireMemory(gate, c.wanted);
      acquired = true;
    });
    if (c.held + c.wanted <= gate.budget) {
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
    EXPECT_EQ(gate.held, c.wanted);
    releaseMemory(gate, c.wanted);
    EXPECT_EQ(gate.held, 0u);
  }
}

}  // namespace

}  // namespace smsweep
