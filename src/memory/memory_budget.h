#ifndef SMSWEEP_MEMORY_MEMORY_BUDGET_H_
#define SMSWEEP_MEMORY_MEMORY_BUDGET_H_

// How much memory this process may use, and the refusal of work planned
// beyond it.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace smsweep {

// Bytes of memory this process may use, whatever else runs on the machine:
// the smallest of the machine's memory (MemTotal of /proc/meminfo), the
// memory limits of the process's cgroup and of every cgroup above it
// (memory.max under cgroup v2, memory.limit_in_bytes under v1), RLIMIT_AS
// and RLIMIT_DATA. It depends on how the process was started, never on the
// memory free at the moment, so checks made against it give the same
// answer every time. `root` is put before every /proc and /sys path read
// (empty: the system's own); the resource limits are always this process's.
// UINT64_MAX when nothing can be read.
std::uint64_t memoryLimitBytes(const std::string& root = "");

// Share of the memory limit that work may plan to hold; the rest is left to
// the process and the system.
inline constexpr double kUsableMemoryShare = 0.8;

// Bytes work may plan to hold within a memory limit of `limit` bytes.
inline double usableMemory(double limit) { return limit * kUsableMemoryShare; }

// What is thrown when work is refused because it would not fit in memory,
// so that callers can tell a refusal for memory from other failures.
struct MemoryRefusal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throws MemoryRefusal "<what> would need about N MiB, more than the U
// MiB of memory available within the memory limit of L MiB" when `bytes`
// exceed U, kUsableMemoryShare of `limit` (memoryLimitBytes() unless given).
// Called before anything is allocated, so that work too large for the
// process is refused, not killed.
void requireMemory(double bytes, const std::string& what);
void requireMemory(double bytes, const std::string& what, double limit);

// "U MiB of memory available within the memory limit of L MiB", as every
// refusal for memory ends.
std::string describeMemoryLimit(double limit);

}  // namespace smsweep

#endif  // SMSWEEP_MEMORY_MEMORY_BUDGET_H_
