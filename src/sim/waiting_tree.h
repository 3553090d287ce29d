#ifndef SMSWEEP_SIM_WAITING_TREE_H_
#define SMSWEEP_SIM_WAITING_TREE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "sim/time_grid.h"
#include "workload/task.h"

namespace smsweep {

// The waiting lock requests of the streaming engine: an ordered set keyed by
// (deadline, rank), where rank is the job's place in release order, so keys
// are distinct and the order does not depend on the structure's shape. Every
// entry carries the blocking it has accrued; adding time to every entry whose
// deadline lies after a threshold tags the subtrees along one path (what a
// split, one tag and a merge would do, without moving a node), so accrual
// costs O(log w) for w entries instead of a walk over all of them.
//
// A treap over index-linked nodes: a node's priority is a fixed hash of a
// counter, so runs with equal inputs build equal trees. `pending` on a node
// is blocking that its children have yet to receive (its own `blocking` is
// already up to date). Node storage is reused once removed. One run owns it.
//
// An entry names its request by its job's task and release index, so that
// a waiting request needs no job slot: 40 bytes a request in all (and no
// spare half of a doubling table, see NodeTable). Requests
// of one task are not held together, since they do not share a blocking:
// they start waiting at distinct instants, and one that waits while a later
// one starts has accrued the time between them whenever it was blocked then.
// In the lock-heavy overload of bench/engine_compare.sh, the 227,113
// requests of 64 tasks waiting at 300 s hold 227,113 distinct values.
struct WaitingTree {
  static constexpr std::uint32_t kNil = 0xFFFFFFFFu;

  // A request's deadline is not stored: it is its job's release (instant
  // releaseIndex of its task's grid, time_grid.h) plus its task's relative
  // deadline, as the engine forms it (deadlineOf).
  //
  // Every field is state the rows depend on: the blocking sums are rounded
  // as the tags meet on the way down, so the shape (links, priority) and
  // every tag must be the ones this treap would have. The request's key and
  // identity take 12 bytes while its rank fits in 40 bits, its task in 24
  // (below kWideTask) and its release index in 32; a request beyond them
  // (a run of 2^32 releases of one task, or of 2^40 in all) keeps them in
  // `wide`, and its node names its place there.
  struct Node {
    double blocking = 0.0;
    double pending = 0.0;
    // rank in the low kRankBits, the job's task above them; a task of
    // kWideTask: the low bits are the request's place in `wide`.
    std::uint64_t rankTask = 0;
    std::uint32_t left = kNil;
    std::uint32_t right = kNil;
    std::uint32_t priority = 0;
    std::uint32_t releaseIndex = 0;  // of the request's job, among its task's releases
  };
  static constexpr unsigned kRankBits = 40;
  static constexpr std::uint64_t kRankMask = (std::uint64_t{1} << kRankBits) - 1;
  static constexpr std::uint32_t kWideTask = (1u << (64 - kRankBits)) - 1;

  // The key and identity of a request whose fields do not fit in its node.
  struct WideKey {
    std::uint64_t rank = 0;
    std::uint64_t releaseIndex = 0;
    std::uint32_t task = 0;
  };

  // Node storage in one mapping of the address space, so that a node is an
  // offset from one base (no table of blocks to read on the way). When the
  // nodes fill it, the mapping doubles in place or moves without copying (the
  // kernel moves its pages); only the pages of nodes in use take memory, so a
  // run holds the nodes it has used at most at once and no spare half of a
  // doubling table. Removed nodes are reused.
  class NodeTable {
   public:
    // Nodes counted as held at a time: 48 KiB, whole pages.
    static constexpr std::uint32_t kBlock = 1024;

    NodeTable() = default;
    NodeTable(NodeTable&& other) noexcept;
    NodeTable& operator=(NodeTable&& other) noexcept;
    NodeTable(const NodeTable&) = delete;
    NodeTable& operator=(const NodeTable&) = delete;
    ~NodeTable();

    Node& operator[](std::uint32_t i) { return base_[i]; }
    const Node& operator[](std::uint32_t i) const { return base_[i]; }
    std::uint32_t size() const { return used; }
    // Hands out node `used`; its contents are the caller's to set.
    void emplace_back() {
      if (used == mapped_) grow();
      if (used == touched_) touched_ += kBlock;
      ++used;
    }
    void clear() { used = 0; }  // pages are kept
    // Nodes whose pages the table may hold: those used at most at once,
    // in whole blocks of kBlock.
    std::size_t capacity() const { return touched_; }

    std::uint32_t used = 0;  // nodes[0, used) have been handed out

   private:
    void grow();

    Node* base_ = nullptr;
    std::size_t mapped_ = 0;   // nodes the mapping has room for
    std::size_t touched_ = 0;  // used at most at once, rounded up to kBlock
  };

  NodeTable nodes;
  std::vector<std::uint32_t> freeNodes;
  std::vector<WideKey> wide;  // empty unless a run passes the node's fields
  // Places of `wide` to reuse; room for all of them is reserved whenever
  // `wide` grows, so that removing a request takes no storage.
  std::vector<std::uint32_t> freeWide;
  std::vector<double> periods;    // per task, ms
  std::vector<double> deadlines;  // per task, relative, ms
  std::uint32_t root = kNil;
  std::uint32_t inserted = 0;  // drives the priorities
  // The counter has wrapped since the tree was cleared (after 2^32
  // insertions), so that two entries may share a priority; until then no
  // two do, and the tree's shape is the one treap of its keys and
  // priorities, however it was built.
  bool prioritiesRepeat = false;
  std::vector<std::uint32_t> walk;  // forEachEntry's stack
  std::vector<std::uint32_t> path;  // accrueAfter's
};

// What leaves the tree: a request (its key and its job's task and release
// index) and the blocking it accrued while waiting.
struct WaitingEntry {
  double deadline = 0.0;
  std::uint64_t rank = 0;
  double blocking = 0.0;
  std::uint64_t releaseIndex = 0;
  std::uint32_t task = 0;
};

inline bool empty(const WaitingTree& tree) { return tree.root == WaitingTree::kNil; }

// Removes every entry and takes the periods and relative deadlines of
// `tasks`, whose requests the tree is to hold; storage is kept.
void clear(WaitingTree& tree, const std::vector<Task>& tasks);

// The absolute deadline of release `releaseIndex` of `task`.
inline double deadlineOf(const WaitingTree& tree, std::uint32_t task, std::uint64_t releaseIndex) {
  return gridTime(doubleGrid(tree.periods[task]), releaseIndex) + tree.deadlines[task];
}

// Adds the request of release `releaseIndex` of `task`, `rank` in release
// order, with no blocking yet. Keys must be distinct.
void insert(WaitingTree& tree, std::uint64_t rank, std::uint32_t task, std::uint64_t releaseIndex);

// Removes the entry with the smallest key (earliest deadline, then lowest
// rank) and returns it; the tree must not be empty.
WaitingEntry popFirst(WaitingTree& tree);

// Adds `elapsed` to the blocking of every entry whose deadline is strictly
// later than `threshold`.
void accrueAfter(WaitingTree& tree, double threshold, double elapsed);

// Adds `elapsed` to the blocking of every entry.
void accrueAll(WaitingTree& tree, double elapsed);

// Hands the blocking still pending on `index` to its children.
void pushDown(WaitingTree& tree, std::uint32_t index);

inline bool isWide(const WaitingTree::Node& node) {
  return (node.rankTask >> WaitingTree::kRankBits) == WaitingTree::kWideTask;
}

inline std::uint32_t taskOf(const WaitingTree& tree, const WaitingTree::Node& node) {
  if (isWide(node)) return tree.wide[node.rankTask & WaitingTree::kRankMask].task;
  return static_cast<std::uint32_t>(node.rankTask >> WaitingTree::kRankBits);
}

inline std::uint64_t rankOf(const WaitingTree& tree, const WaitingTree::Node& node) {
  if (isWide(node)) return tree.wide[node.rankTask & WaitingTree::kRankMask].rank;
  return node.rankTask & WaitingTree::kRankMask;
}

inline std::uint64_t releaseIndexOf(const WaitingTree& tree, const WaitingTree::Node& node) {
  if (isWide(node)) return tree.wide[node.rankTask & WaitingTree::kRankMask].releaseIndex;
  return node.releaseIndex;
}

inline double deadlineOf(const WaitingTree& tree, const WaitingTree::Node& node) {
  if (isWide(node)) {
    const WaitingTree::WideKey& key = tree.wide[node.rankTask & WaitingTree::kRankMask];
    return deadlineOf(tree, key.task, key.releaseIndex);
  }
  return deadlineOf(tree, static_cast<std::uint32_t>(node.rankTask >> WaitingTree::kRankBits),
                    node.releaseIndex);
}

inline WaitingEntry entryOf(const WaitingTree& tree, const WaitingTree::Node& node) {
  return {deadlineOf(tree, node), rankOf(tree, node), node.blocking, releaseIndexOf(tree, node),
          taskOf(tree, node)};
}

// The bytes the tree holds: its nodes and its tables.
std::uint64_t heldBytes(const WaitingTree& tree);

// Whether a request's key and identity fit in its node.
inline bool fitsNode(std::uint64_t rank, std::uint32_t task, std::uint64_t releaseIndex) {
  return rank <= WaitingTree::kRankMask && task < WaitingTree::kWideTask &&
         releaseIndex <= 0xFFFFFFFFu;
}

// The bytes an insert takes beyond what the tree holds: a block of nodes
// when no node is free and the used ones fill their blocks (nodeGrowth),
// and, for a request that does not fit its node, the table of wide keys
// (with its list of free places) doubling when no place is left
// (wideGrowth). Zero for most inserts.
inline std::uint64_t nodeGrowth(const WaitingTree& tree) {
  if (!tree.freeNodes.empty() || tree.nodes.used != tree.nodes.capacity()) return 0;
  return std::uint64_t{WaitingTree::NodeTable::kBlock} * sizeof(WaitingTree::Node);
}

inline std::uint64_t wideGrowth(const WaitingTree& tree) {
  if (!tree.freeWide.empty() || tree.wide.size() != tree.wide.capacity()) return 0;
  return std::max<std::uint64_t>(1, 2 * tree.wide.capacity()) *
         (sizeof(WaitingTree::WideKey) + sizeof(std::uint32_t));
}

// Calls visit(entry) for every entry, parents before children; settles
// pending blocking on the way.
template <typename Visit>
void forEachEntry(WaitingTree& tree, Visit visit) {
  std::vector<std::uint32_t>& stack = tree.walk;
  stack.clear();
  if (tree.root != WaitingTree::kNil) stack.push_back(tree.root);
  while (!stack.empty()) {
    const std::uint32_t index = stack.back();
    stack.pop_back();
    pushDown(tree, index);
    const WaitingTree::Node& node = tree.nodes[index];
    visit(entryOf(tree, node));
    if (node.left != WaitingTree::kNil) stack.push_back(node.left);
    if (node.right != WaitingTree::kNil) stack.push_back(node.right);
  }
}

}  // namespace smsweep

#endif  // SMSWEEP_SIM_WAITING_TREE_H_
