/*
 * Keeps a byte count that stands for memory and allocates nothing itself. Callers that may wait
 * sleep on one condition variable and test their condition again after each release, while growth
 * is granted or refused at once, so a run asking to grow never blocks while holding bytes.
 */
#include "memory/memory_gate.h"

namespace smsweep {

void acquireMemory(MemoryGate& gate, std::uint64_t bytes) {
  std::unique_lock<std::mutex> lock(gate.mutex);
  gate.released.wait(lock, [&] {
    // The comparison with the budget comes first because a run larger than the budget can leave
    // held above it, and the unsigned subtraction would then wrap. With a budget of 100 and 60
    // held, 40 fits and 41 waits.
    return gate.aloneWaiting == 0 &&
           (gate.held == 0 || (gate.held <= gate.budget && gate.budget - gate.held >= bytes));
  });
  gate.held += bytes;
}

bool growMemory(MemoryGate& gate, std::uint64_t& held, std::uint64_t bytes) {
  if (bytes <= held) return true;
  const std::lock_guard<std::mutex> lock(gate.mutex);
  const std::uint64_t others = gate.held - held;
  if (others > gate.budget || gate.budget - others < bytes) return false;
  gate.held += bytes - held;
  held = bytes;
  return true;
}

void acquireAlone(MemoryGate& gate) {
  std::unique_lock<std::mutex> lock(gate.mutex);
  ++gate.aloneWaiting;
  gate.released.wait(lock, [&] { return gate.held == 0; });
  --gate.aloneWaiting;
  gate.held = gate.budget;
}

void releaseMemory(MemoryGate& gate, std::uint64_t bytes) {
  {
    const std::lock_guard<std::mutex> lock(gate.mutex);
    gate.held -= bytes;
  }
  // Wakes all waiters, since their conditions differ.
  gate.released.notify_all();
}

void setMemoryBudget(MemoryGate& gate, std::uint64_t bytes) { gate.budget = bytes; }

std::uint64_t memoryBudget(const MemoryGate& gate) { return gate.budget; }

std::uint64_t memoryHeld(MemoryGate& gate) {
  const std::lock_guard<std::mutex> lock(gate.mutex);
  return gate.held;
}

unsigned runsWaitingAlone(MemoryGate& gate) {
  const std::lock_guard<std::mutex> lock(gate.mutex);
  return gate.aloneWaiting;
}

}  // namespace smsweep
