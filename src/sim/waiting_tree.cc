#include "sim/waiting_tree.h"

#include <cassert>

namespace {

constexpr std::uint32_t kNil = WaitingTree::kNil;

// A fixed mix of the insertion counter (the finaliser of MurmurHash3), so
// that priorities look random but every run draws the same ones.
std::uint32_t mix(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x85EBCA6Bu;
  x ^= x >> 13;
  x *= 0xC2B2AE35u;
  x ^= x >> 16;
  return x;
}

void addBlocking(WaitingTree& tree, std::uint32_t index, double elapsed) {
  if (index == kNil) return;
  WaitingTree::Node& node = tree.nodes[index];
  node.blocking += elapsed;
  node.pending += elapsed;
}

// Joins two trees, every key of `a` below every key of `b`.
std::uint32_t merge(WaitingTree& tree, std::uint32_t a, std::uint32_t b) {
  if (a == kNil) return b;
  if (b == kNil) return a;
  if (tree.nodes[a].priority > tree.nodes[b].priority) {
    pushDown(tree, a);
    tree.nodes[a].right = merge(tree, tree.nodes[a].right, b);
    return a;
  }
  pushDown(tree, b);
  tree.nodes[b].left = merge(tree, a, tree.nodes[b].left);
  return b;
}

// Splits `index` into the entries `goesLeft` accepts and the rest; `goesLeft`
// must accept a prefix of the key order.
template <typename GoesLeft>
void split(WaitingTree& tree, std::uint32_t index, GoesLeft goesLeft, std::uint32_t& left,
           std::uint32_t& right) {
  if (index == kNil) {
    left = right = kNil;
    return;
  }
  pushDown(tree, index);
  WaitingTree::Node& node = tree.nodes[index];
  if (goesLeft(node)) {
    split(tree, node.right, goesLeft, tree.nodes[index].right, right);
    left = index;
  } else {
    split(tree, node.left, goesLeft, left, tree.nodes[index].left);
    right = index;
  }
}

}  // namespace

void pushDown(WaitingTree& tree, std::uint32_t index) {
  WaitingTree::Node& node = tree.nodes[index];
  if (node.pending == 0) return;
  addBlocking(tree, node.left, node.pending);
  addBlocking(tree, node.right, node.pending);
  tree.nodes[index].pending = 0.0;
}

void clear(WaitingTree& tree, const std::vector<Task>& tasks) {
  tree.periods.clear();
  tree.deadlines.clear();
  for (const Task& task : tasks) {
    tree.periods.push_back(task.period);
    tree.deadlines.push_back(task.deadline);
  }
  tree.nodes.clear();
  tree.freeNodes.clear();
  tree.root = kNil;
  tree.inserted = 0;
}

void insert(WaitingTree& tree, std::uint64_t rank, std::uint32_t task, std::uint64_t releaseIndex) {
  const double deadline = deadlineOf(tree, task, releaseIndex);
  std::uint32_t index;
  if (tree.freeNodes.empty()) {
    index = static_cast<std::uint32_t>(tree.nodes.size());
    tree.nodes.emplace_back();
  } else {
    index = tree.freeNodes.back();
    tree.freeNodes.pop_back();
  }
  WaitingTree::Node& node = tree.nodes[index];
  node = WaitingTree::Node{};
  node.rank = rank;
  node.task = task;
  node.releaseIndex = releaseIndex;
  node.priority = mix(tree.inserted++);
  std::uint32_t left;
  std::uint32_t right;
  split(
      tree, tree.root,
      [&tree, deadline, rank](const WaitingTree::Node& n) {
        const double other = deadlineOf(tree, n.task, n.releaseIndex);
        return other < deadline || (other == deadline && n.rank < rank);
      },
      left, right);
  tree.root = merge(tree, merge(tree, left, index), right);
}

WaitingEntry popFirst(WaitingTree& tree) {
  assert(tree.root != kNil);
  // Walk down the left spine, settling pending blocking on the way.
  std::uint32_t parent = kNil;
  std::uint32_t index = tree.root;
  for (;;) {
    pushDown(tree, index);
    const std::uint32_t next = tree.nodes[index].left;
    if (next == kNil) break;
    parent = index;
    index = next;
  }
  const WaitingTree::Node& first = tree.nodes[index];
  if (parent == kNil) {
    tree.root = first.right;
  } else {
    tree.nodes[parent].left = first.right;
  }
  tree.freeNodes.push_back(index);
  return entryOf(tree, first);
}

void accrueAfter(WaitingTree& tree, double threshold, double elapsed) {
  std::uint32_t left;
  std::uint32_t right;
  split(
      tree, tree.root,
      [&tree, threshold](const WaitingTree::Node& n) {
        return !(deadlineOf(tree, n.task, n.releaseIndex) > threshold);
      },
      left, right);
  addBlocking(tree, right, elapsed);
  tree.root = merge(tree, left, right);
}

void accrueAll(WaitingTree& tree, double elapsed) { addBlocking(tree, tree.root, elapsed); }
