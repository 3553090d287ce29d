#ifndef SMSWEEP_SIM_BIG_TABLE_ALLOCATOR_H_
#define SMSWEEP_SIM_BIG_TABLE_ALLOCATOR_H_

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <new>

// Storage for the exact engine's tables of every job and event, which runs
// walk at random and which are far larger than the caches:
//  - a table of 2 MiB or more is aligned to 2 MiB and advised to the kernel
//    as huge pages, so that a walk misses the TLB far less often;
//  - element `Lead` starts a 64-byte line. A binary heap whose element at 3
//    starts a line (with 16-byte elements) keeps the four grandchildren of
//    every position, 4h + 3 to 4h + 6, in one line, so a level of a pop
//    fetches one line instead of two.
// Contents and results are those of any other storage. Stateless: any two
// allocators of one type are equal.
template <typename T, std::size_t Lead = 0>
struct BigTableAllocator {
  using value_type = T;

  static constexpr std::size_t kLine = 64;
  static constexpr std::size_t kHugePage = std::size_t{2} << 20;
  // Bytes between the start of the storage and the first element.
  static constexpr std::size_t kOffset = (kLine - (Lead * sizeof(T)) % kLine) % kLine;
  static_assert(kOffset % alignof(T) == 0, "the lead would misalign the elements");

  BigTableAllocator() = default;
  template <typename U>
  explicit BigTableAllocator(const BigTableAllocator<U, Lead>&) {}

  template <typename U>
  struct rebind {
    using other = BigTableAllocator<U, Lead>;
  };

  T* allocate(std::size_t n) {
    if (n > (static_cast<std::size_t>(-1) - kOffset - kHugePage) / sizeof(T)) {
      throw std::bad_array_new_length();
    }
    const std::size_t bytes = n * sizeof(T) + kOffset;
    const bool huge = bytes >= kHugePage;
    const std::size_t alignment = huge ? kHugePage : kLine;
    const std::size_t rounded = (bytes + alignment - 1) / alignment * alignment;
    void* base = std::aligned_alloc(alignment, rounded);
    if (base == nullptr) throw std::bad_alloc();
    // Only advice: where huge pages are off or scarce, small ones serve.
    if (huge) madvise(base, rounded, MADV_HUGEPAGE);
    return reinterpret_cast<T*>(static_cast<char*>(base) + kOffset);
  }

  void deallocate(T* p, std::size_t) noexcept { std::free(reinterpret_cast<char*>(p) - kOffset); }

  friend bool operator==(const BigTableAllocator&, const BigTableAllocator&) { return true; }
};

#endif  // SMSWEEP_SIM_BIG_TABLE_ALLOCATOR_H_
