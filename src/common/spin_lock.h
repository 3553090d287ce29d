#ifndef SMSWEEP_COMMON_SPIN_LOCK_H_
#define SMSWEEP_COMMON_SPIN_LOCK_H_

#include <atomic>
#include <cstdint>

// A busy-waiting lock over one 32-bit flag: 0 when free, 1 when held.
// It records no owner and is not reentrant. Acquire exchanges 1 into the flag
// (sequentially consistent) until the old value is 0, with no pause, yield or
// back-off; release stores 0 with release ordering. Every critical section it
// guards in this program is one short write, and no code holds two SpinLocks
// at once, so there is no lock order.
struct SpinLock {
  std::atomic<std::uint32_t> flag{0};

  SpinLock() = default;
  SpinLock(const SpinLock&) = delete;
  SpinLock& operator=(const SpinLock&) = delete;
};

inline void acquire(SpinLock& lock) {
  while (lock.flag.exchange(1, std::memory_order_seq_cst) != 0) {
  }
}

inline void release(SpinLock& lock) { lock.flag.store(0, std::memory_order_release); }

// Holds a SpinLock for the lifetime of the guard.
struct SpinLockGuard {
  SpinLock& lock;
  explicit SpinLockGuard(SpinLock& l) : lock(l) { acquire(lock); }
  ~SpinLockGuard() { release(lock); }
  SpinLockGuard(const SpinLockGuard&) = delete;
  SpinLockGuard& operator=(const SpinLockGuard&) = delete;
};

#endif  // SMSWEEP_COMMON_SPIN_LOCK_H_
