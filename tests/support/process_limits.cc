/*
 * Each guard saves a process or thread setting, narrows it in its constructor and puts it back in
 * its destructor.
 */
#include "support/process_limits.h"

#include <gtest/gtest.h>

namespace smsweep {

FileSizeLimit::FileSizeLimit(std::size_t bytes) {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  // The signal is ignored before the limit drops, and the destructor undoes the two in reverse, so
  // no write meets the limit with the signal's earlier action in force.
  EXPECT_EQ(sigaction(SIGXFSZ, &ignore, &signalBefore_), 0);
  EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &limitBefore_), 0);
  rlimit limit = limitBefore_;
  // Only the soft limit changes; an unprivileged process could not raise a lowered hard limit
  // again.
  limit.rlim_cur = bytes;
  EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
}

FileSizeLimit::~FileSizeLimit() {
  setrlimit(RLIMIT_FSIZE, &limitBefore_);
  sigaction(SIGXFSZ, &signalBefore_, nullptr);
}

AddressSpaceLimit::AddressSpaceLimit(std::size_t bytes) {
  EXPECT_EQ(getrlimit(RLIMIT_AS, &limitBefore_), 0);
  rlimit limit = limitBefore_;
  limit.rlim_cur = bytes;
  EXPECT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
}

AddressSpaceLimit::~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &limitBefore_); }

OneCpuAffinity::OneCpuAffinity() {
  CPU_ZERO(&saved_);
  if (sched_getaffinity(0, sizeof saved_, &saved_) != 0) return;
  for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &saved_)) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    // Stays false if either affinity call fails, and the destructor then restores nothing.
    active_ = sched_setaffinity(0, sizeof one, &one) == 0;
    return;
  }
}

OneCpuAffinity::~OneCpuAffinity() {
  if (active_) sched_setaffinity(0, sizeof saved_, &saved_);
}

}  // namespace smsweep
