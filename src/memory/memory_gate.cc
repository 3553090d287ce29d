#include "memory/memory_gate.h"

namespace smsweep {

void acquireMemory(MemoryGate& gate, std::uint64_t bytes) {
  std::unique_lock<std::mutex> lock(gate.mutex);
  gate.released.wait(lock, [&] {
    return gate.held == 0 || (gate.held <= gate.budget && gate.budget - gate.held >= bytes);
  });
  gate.held += bytes;
}

void releaseMemory(MemoryGate& gate, std::uint64_t bytes) {
  {
    const std::lock_guard<std::mutex> lock(gate.mutex);
    gate.held -= bytes;
  }
  gate.released.notify_all();
}

}  // namespace smsweep
