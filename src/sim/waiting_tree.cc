#include "sim/waiting_tree.h"

#include <sys/mman.h>

#include <cassert>
#include <new>
#include <utility>

namespace smsweep {

namespace {

constexpr std::uint32_t kNil = WaitingTree::kNil;

// A fixed mix of the insertion counter (the finaliser of MurmurHash3), so
// that priorities look random but every run draws the same ones.
std::uint32_t mix(std::uint32_t x) {
  // Each step is invertible modulo 2^32, so different counter values give different priorities
  // until the counter wraps.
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
    // Settled before `b` is hung below: a tag left here would later charge b's entries for time
    // they did not wait.
    pushDown(tree, a);
    tree.nodes[a].right = merge(tree, tree.nodes[a].right, b);
    return a;
  }
  pushDown(tree, b);
  tree.nodes[b].left = merge(tree, a, tree.nodes[b].left);
  return b;
}

// Splits `index` into the entries `goesLeft` accepts and the rest; `goesLeft`
// must accept a prefix of the key order. Walks one path down, pushing each
// node down before it takes it apart, and hangs each node on the part it
// belongs to: a node that goes left continues the left part by its right
// child, one that goes right the right part by its left child.
template <typename GoesLeft>
void split(WaitingTree& tree, std::uint32_t index, GoesLeft goesLeft, std::uint32_t& left,
           std::uint32_t& right) {
  std::uint32_t* leftEnd = &left;
  std::uint32_t* rightEnd = &right;
  while (index != kNil) {
    pushDown(tree, index);
    WaitingTree::Node& node = tree.nodes[index];
    if (goesLeft(node)) {
      *leftEnd = index;
      leftEnd = &node.right;
      index = node.right;
    } else {
      *rightEnd = index;
      rightEnd = &node.left;
      index = node.left;
    }
  }
  *leftEnd = kNil;
  *rightEnd = kNil;
}

// Gives `node` its request's key and identity: in the node when they fit
// its fields, in `wide` otherwise.
void setKey(WaitingTree& tree, WaitingTree::Node& node, std::uint64_t rank, std::uint32_t task,
            std::uint64_t releaseIndex) {
  if (fitsNode(rank, task, releaseIndex)) {
    node.rankTask = rank | std::uint64_t{task} << WaitingTree::kRankBits;
    node.releaseIndex = static_cast<std::uint32_t>(releaseIndex);
    return;
  }
  std::uint32_t place;
  if (tree.freeWide.empty()) {
    place = static_cast<std::uint32_t>(tree.wide.size());
    tree.wide.emplace_back();
    tree.freeWide.reserve(tree.wide.capacity());
  } else {
    place = tree.freeWide.back();
    tree.freeWide.pop_back();
  }
  tree.wide[place] = {rank, releaseIndex, task};
  node.rankTask = place | std::uint64_t{WaitingTree::kWideTask} << WaitingTree::kRankBits;
  node.releaseIndex = 0;
}

}  // namespace

std::uint64_t heldBytes(const WaitingTree& tree) {
  return tree.nodes.capacity() * sizeof(WaitingTree::Node) +
         (tree.freeNodes.capacity() + tree.freeWide.capacity() + tree.walk.capacity() +
          tree.path.capacity()) *
             sizeof(std::uint32_t) +
         tree.wide.capacity() * sizeof(WaitingTree::WideKey) +
         (tree.periods.capacity() + tree.deadlines.capacity()) * sizeof(double);
}

WaitingTree::NodeTable::NodeTable(NodeTable&& other) noexcept
    : used(std::exchange(other.used, 0)),
      base_(std::exchange(other.base_, nullptr)),
      mapped_(std::exchange(other.mapped_, 0)),
      touched_(std::exchange(other.touched_, 0)) {}

WaitingTree::NodeTable& WaitingTree::NodeTable::operator=(NodeTable&& other) noexcept {
  if (this != &other) {
    std::swap(used, other.used);
    std::swap(base_, other.base_);
    std::swap(mapped_, other.mapped_);
    std::swap(touched_, other.touched_);
  }
  return *this;
}

WaitingTree::NodeTable::~NodeTable() {
  if (base_ != nullptr) munmap(base_, mapped_ * sizeof(Node));
}

void WaitingTree::NodeTable::grow() {
  // kBlock nodes are whole pages, and so is every doubling of them.
  const std::size_t room = mapped_ == 0 ? kBlock : 2 * mapped_;  // nodes
  void* const mapping =
      base_ == nullptr ? mmap(nullptr, room * sizeof(Node), PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                       : mremap(base_, mapped_ * sizeof(Node), room * sizeof(Node), MREMAP_MAYMOVE);
  if (mapping == MAP_FAILED) throw std::bad_alloc();
  base_ = static_cast<Node*>(mapping);
  mapped_ = room;
}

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
  tree.wide.clear();
  tree.freeWide.clear();
  tree.root = kNil;
  tree.inserted = 0;
  tree.prioritiesRepeat = false;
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
  setKey(tree, node, rank, task, releaseIndex);
  node.priority = mix(tree.inserted++);
  if (tree.inserted == 0) tree.prioritiesRepeat = true;
  const auto goesLeft = [&tree, deadline, rank](const WaitingTree::Node& n) {
    const double other = deadlineOf(tree, n);
    return other < deadline || (other == deadline && rankOf(tree, n) < rank);
  };
  if (tree.prioritiesRepeat) {
    std::uint32_t left;
    std::uint32_t right;
    split(tree, tree.root, goesLeft, left, right);
    tree.root = merge(tree, merge(tree, left, index), right);
    return;
  }
  // With distinct priorities, splitting at the key and merging the parts
  // around the node gives the one treap with the node in it: the node
  // takes the place of the first node on its key's path whose priority is
  // lower, and that node's subtree, split, becomes its children. The path
  // is pushed down as the split would push it, node for node, so every
  // blocking sum is the same; the merges would push nothing more, since
  // they walk only nodes of that path.
  std::uint32_t* link = &tree.root;
  while (*link != kNil) {
    WaitingTree::Node& at = tree.nodes[*link];
    if (!(at.priority > node.priority)) break;
    pushDown(tree, *link);
    link = goesLeft(at) ? &at.right : &at.left;
  }
  split(tree, *link, goesLeft, node.left, node.right);
  *link = index;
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
  const WaitingEntry entry = entryOf(tree, first);
  if (isWide(first)) tree.freeWide.push_back(static_cast<std::uint32_t>(first.rankTask));
  return entry;
}

namespace {

// accrueAfter by a split at the threshold, a tag on the later part and a
// merge; for trees whose priorities may repeat.
void accrueAfterBySplit(WaitingTree& tree, double threshold, double elapsed) {
  std::uint32_t left;
  std::uint32_t right;
  split(
      tree, tree.root,
      [&tree, threshold](const WaitingTree::Node& n) { return !(deadlineOf(tree, n) > threshold); },
      left, right);
  addBlocking(tree, right, elapsed);
  tree.root = merge(tree, left, right);
}

}  // namespace

void accrueAfter(WaitingTree& tree, double threshold, double elapsed) {
  if (tree.prioritiesRepeat) {
    accrueAfterBySplit(tree, threshold, elapsed);
    return;
  }
  // What the split, the tag and the merge do, without moving a node: with
  // distinct priorities the merge rebuilds the tree as it was. The split
  // pushes down every node on the threshold's path; of that path, the
  // later part (deadline after the threshold) forms a chain down its left
  // side, tagged at the top; the merge walks the path from the top and
  // pushes down each later node that lies above the path's last earlier
  // node, handing the tag to its chain successor and its right child; the
  // first later node below that keeps the tag for its own subtree.
  std::vector<std::uint32_t>& later = tree.path;
  later.clear();
  std::size_t pushed = 0;  // later nodes above the last earlier one
  std::uint32_t index = tree.root;
  while (index != kNil) {
    pushDown(tree, index);
    const WaitingTree::Node& node = tree.nodes[index];
    if (deadlineOf(tree, node) > threshold) {
      later.push_back(index);
      index = node.left;
    } else {
      pushed = later.size();
      index = node.right;
    }
  }
  for (std::size_t i = 0; i < pushed; ++i) {
    WaitingTree::Node& node = tree.nodes[later[i]];
    node.blocking += elapsed;
    addBlocking(tree, node.right, elapsed);
  }
  if (pushed < later.size()) addBlocking(tree, later[pushed], elapsed);
}

void accrueAll(WaitingTree& tree, double elapsed) { addBlocking(tree, tree.root, elapsed); }

}  // namespace smsweep
