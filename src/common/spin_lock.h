#ifndef SMSWEEP_COMMON_SPIN_LOCK_H_
#define SMSWEEP_COMMON_SPIN_LOCK_H_

#include <atomic>
#include <cstdint>

// Clang's thread-safety attributes, checked by -Wthread-safety (on for the
// libraries of src/ when clang builds them); nothing under other compilers.
// A field marked SMSWEEP_GUARDED_BY(lock) is read and written only while
// `lock` is held; a function marked SMSWEEP_REQUIRES(lock) is called only
// with it held.
#if defined(__clang__)
#define SMSWEEP_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define SMSWEEP_THREAD_ATTRIBUTE(x)
#endif
#define SMSWEEP_CAPABILITY(name) SMSWEEP_THREAD_ATTRIBUTE(capability(name))
#define SMSWEEP_SCOPED_CAPABILITY SMSWEEP_THREAD_ATTRIBUTE(scoped_lockable)
#define SMSWEEP_ACQUIRE(...) SMSWEEP_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define SMSWEEP_RELEASE(...) SMSWEEP_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define SMSWEEP_REQUIRES(...) SMSWEEP_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define SMSWEEP_GUARDED_BY(lock) SMSWEEP_THREAD_ATTRIBUTE(guarded_by(lock))
// On the two operations that are the lock: the analysis cannot see into them.
#define SMSWEEP_NO_THREAD_SAFETY_ANALYSIS SMSWEEP_THREAD_ATTRIBUTE(no_thread_safety_analysis)

namespace smsweep {

// A busy-waiting lock over one 32-bit flag: 0 when free, 1 when held.
// It records no owner and is not reentrant. Acquire exchanges 1 into the flag
// (sequentially consistent) until the old value is 0, with no pause, yield or
// back-off; release stores 0 with release ordering. Every critical section it
// guards in this program is one short write, and no code holds two SpinLocks
// at once, so there is no lock order.
struct SMSWEEP_CAPABILITY("mutex") SpinLock {
  std::atomic<std::uint32_t> flag{0};

  SpinLock() = default;
  SpinLock(const SpinLock&) = delete;
  SpinLock& operator=(const SpinLock&) = delete;
};

inline void acquire(SpinLock& lock) SMSWEEP_ACQUIRE(lock) SMSWEEP_NO_THREAD_SAFETY_ANALYSIS {
  while (lock.flag.exchange(1, std::memory_order_seq_cst) != 0) {
  }
}

inline void release(SpinLock& lock) SMSWEEP_RELEASE(lock) SMSWEEP_NO_THREAD_SAFETY_ANALYSIS {
  lock.flag.store(0, std::memory_order_release);
}

// Holds a SpinLock for the lifetime of the guard.
struct SMSWEEP_SCOPED_CAPABILITY SpinLockGuard {
  SpinLock& lock;
  explicit SpinLockGuard(SpinLock& l) SMSWEEP_ACQUIRE(l) : lock(l) { acquire(lock); }
  ~SpinLockGuard() SMSWEEP_RELEASE() { release(lock); }
  SpinLockGuard(const SpinLockGuard&) = delete;
  SpinLockGuard& operator=(const SpinLockGuard&) = delete;
};

}  // namespace smsweep

#endif  // SMSWEEP_COMMON_SPIN_LOCK_H_
