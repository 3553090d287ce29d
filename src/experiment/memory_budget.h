#ifndef SMSWEEP_EXPERIMENT_MEMORY_BUDGET_H_
#define SMSWEEP_EXPERIMENT_MEMORY_BUDGET_H_

#include <cstdint>
#include <stdexcept>
#include <string>

// Bytes of memory the system can still give this process without swapping:
// MemAvailable of /proc/meminfo, else the free physical pages.
std::uint64_t availableMemoryBytes();

// Share of the available memory that work may plan to hold; the rest is left
// to the process and the system.
inline constexpr double kUsableMemoryShare = 0.8;

// What is thrown when work is refused because it would not fit in memory,
// so that callers can tell a refusal for memory from other failures.
struct MemoryRefusal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throws MemoryRefusal "<what> would need about N MiB, more than the M MiB of
// memory available" when `bytes` exceed kUsableMemoryShare of `available`
// (availableMemoryBytes() unless given). Called before anything is
// allocated, so that work too large for the machine is refused, not killed.
void requireMemory(double bytes, const std::string& what);
void requireMemory(double bytes, const std::string& what, double available);

#endif  // SMSWEEP_EXPERIMENT_MEMORY_BUDGET_H_
