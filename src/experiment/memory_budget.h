#ifndef SMSWEEP_EXPERIMENT_MEMORY_BUDGET_H_
#define SMSWEEP_EXPERIMENT_MEMORY_BUDGET_H_

#include <cstdint>

// Bytes of memory the system can still give this process without swapping:
// MemAvailable of /proc/meminfo, else the free physical pages.
std::uint64_t availableMemoryBytes();

#endif  // SMSWEEP_EXPERIMENT_MEMORY_BUDGET_H_
