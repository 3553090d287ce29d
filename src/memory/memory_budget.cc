// The memory this process may use, read from /proc/meminfo, the cgroup files
// above the process and its resource limits, and the checks of planned work
// against it.
#include "memory/memory_budget.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace smsweep {

namespace {

// The first number of the file at `path`; UINT64_MAX when it cannot be read
// or says "max" (no limit).
std::uint64_t readLimit(const std::string& path) {
  std::ifstream file(path);
  std::uint64_t value = 0;
  if (!(file >> value)) return UINT64_MAX;
  return value;
}

std::uint64_t machineMemory(const std::string& root) {
  std::ifstream meminfo(root + "/proc/meminfo");
  std::string line;
  while (std::getline(meminfo, line)) {
    if (line.rfind("MemTotal:", 0) != 0) continue;
    std::istringstream fields(line.substr(9));
    std::uint64_t kib = 0;
    if (fields >> kib) return kib * 1024;
  }
  return UINT64_MAX;
}

// The smallest limit in `file` of the cgroup folder `path` (starting with
// "/") under `mount` and of every folder above it up to the mount itself.
std::uint64_t cgroupLimit(const std::string& mount, std::string path, const char* file) {
  std::uint64_t limit = UINT64_MAX;
  while (true) {
    limit = std::min(limit, readLimit(mount + path + "/" + file));
    if (path.empty() || path == "/") return limit;
    path.erase(path.find_last_of('/'));
  }
}

// The cgroup limits of this process, read through /proc/self/cgroup: lines
// "0::/path" (v2) and "N:controllers:/path" (v1, the one listing "memory").
std::uint64_t cgroupMemory(const std::string& root) {
  std::ifstream cgroups(root + "/proc/self/cgroup");
  const std::string sys = root + "/sys/fs/cgroup";
  std::uint64_t limit = UINT64_MAX;
  std::string line;
  while (std::getline(cgroups, line)) {
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (line.compare(0, first, "0") == 0 && controllers.empty()) {
      limit = std::min(limit, cgroupLimit(sys, path, "memory.max"));
      limit = std::min(limit, cgroupLimit(sys + "/unified", path, "memory.max"));
      continue;
    }
    std::istringstream names(controllers);
    std::string name;
    while (std::getline(names, name, ',')) {
      if (name == "memory") {
        limit = std::min(limit, cgroupLimit(sys + "/memory", path, "memory.limit_in_bytes"));
      }
    }
  }
  return limit;
}

std::uint64_t resourceLimit(int resource) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return limit.rlim_cur;
}

}  // namespace

std::uint64_t memoryLimitBytes(const std::string& root) {
  return std::min({machineMemory(root), cgroupMemory(root), resourceLimit(RLIMIT_AS),
                   resourceLimit(RLIMIT_DATA)});
}

std::string describeMemoryLimit(double limit) {
  char text[128];
  std::snprintf(text, sizeof text,
                "%.0f MiB of memory available within the memory limit of %.0f MiB",
                usableMemory(limit) / 1048576.0, limit / 1048576.0);
  return text;
}

void requireMemory(double bytes, const std::string& what, double limit) {
  if (bytes <= usableMemory(limit)) return;
  char figures[64];
  std::snprintf(figures, sizeof figures, " would need about %.0f MiB, more than the ",
                bytes / 1048576.0);
  throw MemoryRefusal(what + figures + describeMemoryLimit(limit));
}

void requireMemory(double bytes, const std::string& what) {
  requireMemory(bytes, what, static_cast<double>(memoryLimitBytes()));
}

}  // namespace smsweep
