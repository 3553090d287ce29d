#ifndef SMSWEEP_TESTS_SUPPORT_PROCESS_LIMITS_H_
#define SMSWEEP_TESTS_SUPPORT_PROCESS_LIMITS_H_

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstddef>

namespace smsweep {

// Limits the size of the files this process (and the processes it starts)
// writes to `bytes`, as a full disk would, while the object lives. Here a
// write past the limit fails with EFBIG instead of raising SIGXFSZ; a
// program started by startProgram gets SIGXFSZ at its default action, as
// under `ulimit -f`, and must set it aside itself.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::size_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct sigaction signalBefore_ = {};
  rlimit limitBefore_ = {};
};

// Limits the address space of the processes this one starts, and of this
// one, to `bytes` while the object lives: start the program, then let it go.
class AddressSpaceLimit {
 public:
  explicit AddressSpaceLimit(std::size_t bytes);
  ~AddressSpaceLimit();
  AddressSpaceLimit(const AddressSpaceLimit&) = delete;
  AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

 private:
  rlimit limitBefore_ = {};
};

// Narrows the calling thread's CPU affinity, which the programs it starts
// inherit, to the first CPU it may use, while the object lives.
class OneCpuAffinity {
 public:
  OneCpuAffinity();
  ~OneCpuAffinity();
  OneCpuAffinity(const OneCpuAffinity&) = delete;
  OneCpuAffinity& operator=(const OneCpuAffinity&) = delete;

  bool active() const { return active_; }

 private:
  cpu_set_t saved_;
  bool active_ = false;
};

}  // namespace smsweep

#endif  // SMSWEEP_TESTS_SUPPORT_PROCESS_LIMITS_H_
