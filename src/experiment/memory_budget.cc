/*
 * Estimates how much memory can still be had and turns a plan that needs more than a fixed share
 * of it into an exception. The two-argument check feeds the system's estimate into the
 * three-argument one, which compares.
 */
#include "experiment/memory_budget.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

std::uint64_t availableMemoryBytes() {
  std::ifstream meminfo("/proc/meminfo");
  std::string line;
  while (std::getline(meminfo, line)) {
    if (line.rfind("MemAvailable:", 0) == 0) {
      // 13 is the length of "MemAvailable:"; the extraction skips the padding after it.
      std::istringstream fields(line.substr(13));
      std::uint64_t kib = 0;
      if (fields >> kib) return kib * 1024;
    }
  }
  const long pages = sysconf(_SC_AVPHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages > 0 && pageSize > 0) {
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
  }
  // Without an estimate the limit is so high that requireMemory refuses practically nothing.
  return UINT64_MAX;
}

void requireMemory(double bytes, const std::string& what, double available) {
  if (bytes <= available * kUsableMemoryShare) return;
  char figures[128];
  std::snprintf(figures, sizeof figures,
                " would need about %.0f MiB, more than the %.0f MiB of memory available",
                bytes / 1048576.0, available / 1048576.0);
  throw MemoryRefusal(what + figures);
}

void requireMemory(double bytes, const std::string& what) {
  requireMemory(bytes, what, static_cast<double>(availableMemoryBytes()));
}
