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
//
// A run that grows while it goes takes more with growMemory, which never
// waits: beside other runs, it is refused what does not fit, and the run is
// then played again alone (acquireAlone), where it depends on no other.
// Its state is its operations' alone (below).
class MemoryGate {
 public:
  MemoryGate() = default;
  MemoryGate(const MemoryGate&) = delete;
  MemoryGate& operator=(const MemoryGate&) = delete;

 private:
  friend void setMemoryBudget(MemoryGate& gate, std::uint64_t bytes);
  friend std::uint64_t memoryBudget(const MemoryGate& gate);
  friend std::uint64_t memoryHeld(MemoryGate& gate);
  friend unsigned runsWaitingAlone(MemoryGate& gate);
  friend void acquireMemory(MemoryGate& gate, std::uint64_t bytes);
  friend bool growMemory(MemoryGate& gate, std::uint64_t& held, std::uint64_t bytes);
  friend void acquireAlone(MemoryGate& gate);
  friend void releaseMemory(MemoryGate& gate, std::uint64_t bytes);

  std::uint64_t budget = UINT64_MAX;  // set before the first acquireMemory
  std::uint64_t held = 0;             // guarded by `mutex`
  unsigned aloneWaiting = 0;          // acquireAlone callers waiting; guarded by `mutex`
  std::mutex mutex;
  std::condition_variable released;
};

// Sets the budget, bytes; before the first acquireMemory, while no run
// holds any.
void setMemoryBudget(MemoryGate& gate, std::uint64_t bytes);

// The budget, bytes (UINT64_MAX until set).
std::uint64_t memoryBudget(const MemoryGate& gate);

// Bytes held now by the runs that go.
std::uint64_t memoryHeld(MemoryGate& gate);

// acquireAlone callers waiting now.
unsigned runsWaitingAlone(MemoryGate& gate);

// Waits until `bytes` fit beside what is held (or nothing is held) and no
// run waits to go alone, then holds them.
void acquireMemory(MemoryGate& gate, std::uint64_t bytes);

// Raises what a run holds, `held` bytes (taken by acquireMemory), to
// `bytes` if that fits in the budget beside what the others hold, without
// waiting: true when it did (`held` is then `bytes`), false when not.
bool growMemory(MemoryGate& gate, std::uint64_t& held, std::uint64_t bytes);

// Waits until nothing is held, ahead of acquireMemory callers, then holds
// the whole budget, so that no other run starts until it is given back.
void acquireAlone(MemoryGate& gate);

// Gives back `bytes` taken by acquireMemory and wakes the runs waiting.
void releaseMemory(MemoryGate& gate, std::uint64_t bytes);

// Holds `bytes` of the gate while it lives.
struct MemoryHold {
  MemoryHold(MemoryGate& g, std::uint64_t b) : gate(g), bytes(b) { acquireMemory(gate, bytes); }
  ~MemoryHold() { releaseMemory(gate, bytes); }
  MemoryHold(const MemoryHold&) = delete;
  MemoryHold& operator=(const MemoryHold&) = delete;
  MemoryGate& gate;
  std::uint64_t bytes;  // raised by growMemory
};

// The whole gate (acquireAlone) while it lives.
struct AloneHold {
  explicit AloneHold(MemoryGate& g) : gate(g) { acquireAlone(gate); }
  ~AloneHold() { releaseMemory(gate, memoryBudget(gate)); }
  AloneHold(const AloneHold&) = delete;
  AloneHold& operator=(const AloneHold&) = delete;
  MemoryGate& gate;
};

}  // namespace smsweep

#endif  // SMSWEEP_MEMORY_MEMORY_GATE_H_
