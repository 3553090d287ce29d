#ifndef SMSWEEP_SIM_BINARY_HEAP_H_
#define SMSWEEP_SIM_BINARY_HEAP_H_

#include <cassert>
#include <cstddef>
#include <memory>
#include <vector>

namespace smsweep {

// A binary max-heap in an array, ordered by `Lower` (Lower(a, b) is true when
// a has strictly lower priority than b). Simulated results depend on the
// order in which elements of equal priority leave the heap, so push and pop
// follow fixed procedures rather than a library heap, whose tie order is not
// promised:
//
//  push: append a hole at the end; while the hole's parent is lower than the
//        new element, move the parent down into the hole; store the element.
//  pop:  take the last element v out and move the top into the last slot;
//        sift the hole from the root down, always to the right child unless
//        the right child is lower than the left (so on equal keys the right
//        child wins); when the hole reaches the last parent of an even-sized
//        remainder, move the single left child up; then place v from the
//        hole upwards as in push; drop the last slot.
//
// With four equal elements pushed a, b, c, d the pops yield a, c, b, d; two
// or three equal elements leave in push order.
//
// `Descent` says only how pop's hole goes down (the positions are the same):
// one level at a time, or two at a time where it can, which suits a heap far
// larger than the first-level cache (HeapDescent).
//
// Not thread-safe; one run owns each heap. Non-copyable.
enum class HeapDescent {
  OneLevel,
  // Both children and the four grandchildren are compared at once, so a
  // step waits for one round of loads instead of two: for the exact
  // engine's event heap of every job of the horizon. The streaming engine's
  // heaps of a few dozen elements ran no faster so.
  TwoLevels,
};

template <typename T, typename Lower, typename Allocator = std::allocator<T>,
          HeapDescent Descent = HeapDescent::OneLevel>
struct BinaryHeap {
  std::vector<T, Allocator> items;  // items[0] is the top

  BinaryHeap() = default;
  BinaryHeap(const BinaryHeap&) = delete;
  BinaryHeap& operator=(const BinaryHeap&) = delete;
  BinaryHeap(BinaryHeap&&) noexcept = default;
  BinaryHeap& operator=(BinaryHeap&&) noexcept = default;

  bool empty() const { return items.empty(); }
  std::size_t size() const { return items.size(); }
  const T& top() const {
    assert(!items.empty());
    return items.front();
  }
  void reserve(std::size_t n) { items.reserve(n); }
  void clear() { items.clear(); }

  void push(const T& value) {
    items.push_back(value);
    siftUp(items.size() - 1, value);
  }

  // Replaces the top with `value` and sifts it down: one pass instead of a
  // pop and a push. Equal elements do not leave in the order that pop and
  // push would give, so it is meant for orders without equal elements.
  void replaceTop(const T& value) {
    assert(!items.empty());
    const Lower lower;
    T* const a = items.data();
    const std::size_t n = items.size();
    // The hole goes down to a leaf through the better children, chosen
    // without a branch, and the value then rises from there: a new element
    // usually belongs near the bottom.
    std::size_t hole = 0;
    while (2 * hole + 2 < n) {
      std::size_t child = 2 * hole + 1;
      child += static_cast<std::size_t>(lower(a[child], a[child + 1]));
      a[hole] = a[child];
      hole = child;
    }
    if (2 * hole + 1 < n) {
      a[hole] = a[2 * hole + 1];
      hole = 2 * hole + 1;
    }
    siftUp(hole, value);
  }

  void pop() {
    assert(!items.empty());
    const std::size_t n = items.size();
    if (n == 1) {
      items.pop_back();
      return;
    }
    const T value = items[n - 1];
    items[n - 1] = items[0];
    const std::size_t remaining = n - 1;
    const std::size_t lastParent = (remaining - 1) / 2;
    std::size_t hole = 0;
    const Lower lower;
    T* const a = items.data();
    if constexpr (Descent == HeapDescent::TwoLevels) descendTwoLevels(a, hole, lastParent);
    while (hole < lastParent) {
      if constexpr (Descent == HeapDescent::OneLevel) {
        // The descendants three levels down are read three steps on;
        // fetching them now hides most of the memory latency of a large
        // heap. With 16-byte elements whose element 3 starts a line
        // (BigTableAllocator) they are four whole lines. Two levels gained
        // 11%, three another 10%; four lost time to the bandwidth spent.
        __builtin_prefetch(a + 16 * hole + 15);
        __builtin_prefetch(a + 16 * hole + 19);
        __builtin_prefetch(a + 16 * hole + 23);
        __builtin_prefetch(a + 16 * hole + 27);
      }
      // Right child unless it is lower than the left; written without a
      // branch, since the choice is unpredictable.
      std::size_t child = 2 * hole + 2;
      child -= static_cast<std::size_t>(lower(a[child], a[child - 1]));
      a[hole] = a[child];
      hole = child;
    }
    if (hole == lastParent && remaining % 2 == 0) {
      items[hole] = items[remaining - 1];
      hole = remaining - 1;
    }
    siftUp(hole, value);
    items.pop_back();
  }

 private:
  // Pop's descent, two levels a step while both children of the hole are
  // parents; the choices, and so every position, are those of one level at
  // a time.
  static void descendTwoLevels(T* const a, std::size_t& hole, std::size_t lastParent) {
    const Lower lower;
    while (2 * hole + 2 < lastParent) {
      // The next step reads the two levels below these, the descendants
      // three and four levels down: fetching them now hides most of the
      // memory latency of a large heap. With 16-byte elements whose element
      // 3 starts a line (BigTableAllocator) they are two and four whole
      // lines. Fetching only the fourth level, or descending three levels a
      // step, measured no faster.
      __builtin_prefetch(a + 8 * hole + 7);
      __builtin_prefetch(a + 8 * hole + 11);
      __builtin_prefetch(a + 16 * hole + 15);
      __builtin_prefetch(a + 16 * hole + 19);
      __builtin_prefetch(a + 16 * hole + 23);
      __builtin_prefetch(a + 16 * hole + 27);
      // Right child unless it is lower than the left, at both levels;
      // written without a branch, since the choice is unpredictable.
      const std::size_t left = 2 * hole + 1;
      const std::size_t grand = 4 * hole + 3;  // the left child's left child
      const bool toLeft = lower(a[left + 1], a[left]);
      const bool leftOfLeft = lower(a[grand + 1], a[grand]);
      const bool leftOfRight = lower(a[grand + 3], a[grand + 2]);
      // Selected with arithmetic: a conditional here compiles to a branch.
      const auto right = static_cast<std::size_t>(!toLeft);
      const auto up = static_cast<std::size_t>((toLeft & leftOfLeft) | (!toLeft & leftOfRight));
      const std::size_t child = left + right;
      const std::size_t grandchild = grand + 2 * right + 1 - up;
      a[hole] = a[child];
      a[child] = a[grandchild];
      hole = grandchild;
    }
  }

  void siftUp(std::size_t hole, const T& value) {
    const Lower lower;
    while (hole > 0) {
      const std::size_t parent = (hole - 1) / 2;
      if (!lower(items[parent], value)) break;
      items[hole] = items[parent];
      hole = parent;
    }
    items[hole] = value;
  }
};

}  // namespace smsweep

#endif  // SMSWEEP_SIM_BINARY_HEAP_H_
