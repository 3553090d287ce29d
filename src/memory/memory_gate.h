#ifndef SMSWEEP_MEMORY_MEMORY_GATE_H_
#define SMSWEEP_MEMORY_MEMORY_GATE_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace smsweep {

// Bytes that runs hold at once, kept within a budget: a run takes its bytes
// before it starts and gives them back when it ends, and waits while they
// would not fit. So when memory is short, fewer runs go at once; none is
// refused or skipped for it, and what a run computes never depends on how
// many ran beside it. A run larger than the whole budget goes when nothing
// else is held (whether a run may be that large at all is decided before,
// from the memory limit alone). Thread-safe; non-copyable.
struct MemoryGate {
  std::uint64_t budget = UINT64_MAX;  // set before the first acquireMemory
  std::uint64_t held = 0;             // guarded by `mutex`
  std::mutex mutex;
  std::condition_variable released;
};

// Waits until `bytes` fit beside what is held (or nothing is held), then
// holds them.
void acquireMemory(MemoryGate& gate, std::uint64_t bytes);

// Gives back `bytes` taken by acquireMemory and wakes the runs waiting.
void releaseMemory(MemoryGate& gate, std::uint64_t bytes);

// Holds `bytes` of the gate while it lives.
struct MemoryHold {
  MemoryHold(MemoryGate& g, std::uint64_t b) : gate(g), bytes(b) { acquireMemory(gate, bytes); }
  ~MemoryHold() { releaseMemory(gate, bytes); }
  MemoryHold(const MemoryHold&) = delete;
  MemoryHold& operator=(const MemoryHold&) = delete;
  MemoryGate& gate;
  std::uint64_t bytes;
};

}  // namespace smsweep

#endif  // SMSWEEP_MEMORY_MEMORY_GATE_H_
