#include "sim/binary_heap.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace smsweep {

namespace {

struct Item {
  int key;
  int id;
};

// Larger key = higher priority, as in the run's queues (which compare with >).
struct ItemLower {
  bool operator()(const Item& a, const Item& b) const { return a.key < b.key; }
};

std::vector<int> popAll(BinaryHeap<Item, ItemLower>& heap) {
  std::vector<int> order;
  while (!heap.empty()) {
    order.push_back(heap.top().id);
    heap.pop();
  }
  return order;
}

TEST(BinaryHeapTest, EqualKeysLeaveInTheFixedTieOrder) {
  struct Case {
    const char* name;
    int count;
    std::vector<int> expected;
  };
  // Four equal keys sit in the array as 0, 1, 2, 3. Popping 0 moves the right child 2 up to the
  // root and refills its slot with 3, giving 2, 1, 3, hence the order 0, 2, 1, 3.
  const Case cases[] = {
      {"two", 2, {0, 1}},
      {"three", 3, {0, 1, 2}},
      {"four", 4, {0, 2, 1, 3}},
  };
  for (const Case& c : cases) {
    BinaryHeap<Item, ItemLower> heap;
    for (int id = 0; id < c.count; ++id) heap.push({7, id});
    EXPECT_EQ(popAll(heap), c.expected) << c.name;
  }
}

TEST(BinaryHeapTest, HigherPriorityAlwaysLeavesFirst) {
  BinaryHeap<Item, ItemLower> heap;
  for (int key : {3, 9, 1, 9, 4}) heap.push({key, key * 10 + static_cast<int>(heap.size())});
  std::vector<int> keys;
  while (!heap.empty()) {
    keys.push_back(heap.top().key);
    heap.pop();
  }
  EXPECT_EQ(keys, (std::vector<int>{9, 9, 4, 3, 1}));
}

// A plain, index-by-index rendering of the same push and pop procedures, used
// as the model: it must agree element for element, ties included.
struct ModelHeap {
  std::vector<Item> a;

  static bool lower(const Item& x, const Item& y) { return x.key < y.key; }

  void push(Item v) {
    a.push_back(v);
    std::size_t hole = a.size() - 1;
    while (hole > 0 && lower(a[(hole - 1) / 2], v)) {
      a[hole] = a[(hole - 1) / 2];
      hole = (hole - 1) / 2;
    }
    a[hole] = v;
  }

  Item pop() {
    Item top = a[0];
    // With one element left, b below would be 0 and the unsigned b - 1 would wrap around, so this
    // case returns early.
    if (a.size() == 1) {
      a.clear();
      return top;
    }
    Item v = a.back();
    a.pop_back();  // the heap now has b elements; the hole is at the root
    const std::size_t b = a.size();
    std::size_t h = 0;
    // A node before index last has both children within b; last itself has a lone left child when
    // b is even, which is handled after the loop.
    const std::size_t last = (b - 1) / 2;
    while (h < last) {
      const std::size_t right = 2 * h + 2;
      const std::size_t left = 2 * h + 1;
      const std::size_t pick = lower(a[right], a[left]) ? left : right;
      a[h] = a[pick];
      h = pick;
    }
    if (h == last && b % 2 == 0) {
      a[h] = a[b - 1];
      h = b - 1;
    }
    // v climbs from the leaf past strictly lower parents, so it stays beneath an equal one.
    while (h > 0 && lower(a[(h - 1) / 2], v)) {
      a[h] = a[(h - 1) / 2];
      h = (h - 1) / 2;
    }
    a[h] = v;
    return top;
  }
};

// Both descents of pop give the model's positions.
template <HeapDescent Descent>
void agreeWithModelOnRandomOperations() {
  for (std::uint32_t seed : {1u, 2u, 3u, 42u}) {
    std::mt19937 random(seed);
    BinaryHeap<Item, ItemLower, std::allocator<Item>, Descent> heap;
    ModelHeap model;
    std::multiset<int> keys;
    int nextId = 0;
    for (int step = 0; step < 20000; ++step) {
      // Few distinct keys, so ties are common.
      const bool doPush = heap.empty() || random() % 3 != 0;
      if (doPush) {
        const Item item{static_cast<int>(random() % 8), nextId++};
        heap.push(item);
        model.push(item);
        keys.insert(item.key);
      } else {
        const Item expected = model.pop();
        ASSERT_EQ(heap.top().id, expected.id) << "seed " << seed << " step " << step;
        ASSERT_EQ(heap.top().key, *keys.rbegin());
        keys.erase(std::prev(keys.end()));
        heap.pop();
      }
      ASSERT_EQ(heap.size(), keys.size());
    }
    // Drained, the heap passes through every size and shape down to empty.
    while (!heap.empty()) {
      ASSERT_EQ(heap.top().id, model.pop().id) << "seed " << seed << " size " << heap.size();
      heap.pop();
    }
  }
}

TEST(BinaryHeapTest, AgreesWithModelAndMultisetOnRandomOperations) {
  agreeWithModelOnRandomOperations<HeapDescent::OneLevel>();
}

TEST(BinaryHeapTest, TwoLevelDescentAgreesWithModelAndMultiset) {
  agreeWithModelOnRandomOperations<HeapDescent::TwoLevels>();
}

}  // namespace

}  // namespace smsweep
