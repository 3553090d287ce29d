#ifndef SMSWEEP_SIM_BIG_TABLE_ALLOCATOR_H_
#define SMSWEEP_SIM_BIG_TABLE_ALLOCATOR_H_

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace smsweep {

// Storage for the exact engine's tables of every job and event, which runs
// walk at random and which are far larger than the caches:
//  - a table of 128 KiB or more is a mapping of its own that starts on a
//    2 MiB boundary and fills whole 2 MiB blocks of the address space, so
//    that no other table, of this thread or another, shares a block with
//    it. Packed side by side (as the C library maps blocks of that size),
//    the exact engine's runs on eight threads took 1.16 times the CPU time
//    of the same runs on one thread on the README example sweep and 1.26
//    on a batch with lock requests, against 1.10 and 1.06 in blocks of
//    their own (bench/sweep_speedup.sh, medians of five); most likely the
//    threads' page walks read page-table lines that the others' runs write.
//    Untouched pages of a block take no memory;
//  - a table of 2 MiB or more is also advised to the kernel as huge pages,
//    so that a walk misses the TLB far less often;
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
    if (n > (static_cast<std::size_t>(-1) - kOffset - 2 * kHugePage) / sizeof(T)) {
      throw std::bad_array_new_length();
    }
    const std::size_t bytes = n * sizeof(T) + kOffset;
    void* base =
        bytes >= kOwnMapping ? mapBlocks(bytes) : std::aligned_alloc(kLine, roundUp(bytes, kLine));
    if (base == nullptr) throw std::bad_alloc();
    return reinterpret_cast<T*>(static_cast<char*>(base) + kOffset);
  }

  void deallocate(T* p, std::size_t n) noexcept {
    char* const base = reinterpret_cast<char*>(p) - kOffset;
    const std::size_t bytes = n * sizeof(T) + kOffset;
    if (bytes >= kOwnMapping) {
      munmap(base, roundUp(bytes, kHugePage));
    } else {
      std::free(base);
    }
  }

  friend bool operator==(const BigTableAllocator&, const BigTableAllocator&) { return true; }

 private:
  // Tables from this size on are mappings of their own.
  static constexpr std::size_t kOwnMapping = std::size_t{128} << 10;

  static std::size_t roundUp(std::size_t bytes, std::size_t unit) {
    return (bytes + unit - 1) / unit * unit;
  }

  // Whole 2 MiB blocks for `bytes`, starting on a block boundary: a mapping
  // one block longer, its ends cut off. Null when the system has none.
  static void* mapBlocks(std::size_t bytes) {
    const std::size_t rounded = roundUp(bytes, kHugePage);
    void* mapped = mmap(nullptr, rounded + kHugePage, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    char* const start = static_cast<char*>(mapped);
    const auto address = reinterpret_cast<std::uintptr_t>(start);
    char* const base = start + (roundUp(address, kHugePage) - address);
    if (base > start) munmap(start, static_cast<std::size_t>(base - start));
    char* const end = start + rounded + kHugePage;
    if (end > base + rounded)
      munmap(base + rounded, static_cast<std::size_t>(end - (base + rounded)));
    // Only advice: where huge pages are off or scarce, small ones serve.
    if (bytes >= kHugePage) madvise(base, rounded, MADV_HUGEPAGE);
    return base;
  }
};

}  // namespace smsweep

#endif  // SMSWEEP_SIM_BIG_TABLE_ALLOCATOR_H_
