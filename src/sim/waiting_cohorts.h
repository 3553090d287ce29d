#ifndef SMSWEEP_SIM_WAITING_COHORTS_H_
#define SMSWEEP_SIM_WAITING_COHORTS_H_

#include <cstdint>
#include <vector>

namespace smsweep {

// The blocking of the exact engine's waiting lock requests, held by groups
// rather than request by request, with every sum formed as a walk over the
// requests would form it: each request's blocking is 0.0 plus the elapsed
// times it waited through, added one at a time in event order.
//
// A cohort is the requests that started waiting between the same two
// accruals (at one instant). Time added to waiting requests goes to those
// whose deadline is later than a threshold, so a cohort's requests, in
// deadline order, fall into segments: runs of requests that have had the
// same additions since they started, and so hold the same blocking, bit
// for bit. One accumulator serves a segment. An accrual adds to every
// segment above the threshold and splits the one segment of each cohort
// that the threshold cuts (never between equal deadlines, and never leaving
// a segment without requests), so it costs one pass over the segments
// instead of one over the requests; a segment changes with every addition
// that reaches it, so fewer accumulators cannot hold the same sums.
//
// A request leaves its cohort's earliest deadline first (any of equal
// deadlines). One run owns it.
struct WaitingCohorts {
  static constexpr std::uint32_t kNoCohort = 0xFFFFFFFFu;

  // The segments, cohort by cohort in creation order, each cohort's in
  // deadline order; one entry per segment in each table.
  struct Segments {
    std::vector<double> blocking;
    // The smallest and largest deadline of the segment's requests still
    // waiting; lowest is +infinity once none is, and the segment is dead.
    std::vector<double> lowest;
    std::vector<double> highest;
    std::vector<std::uint32_t> cohort;
    // One past the segment's last request, an index into its cohort's
    // deadlines; the segment's first is the previous segment's end, or the
    // cohort's front for its first live segment.
    std::vector<std::uint32_t> end;
  };

  struct Cohort {
    // Its requests' deadlines: a min-heap while the cohort is open, sorted
    // ascending once it has closed.
    std::vector<double> deadlines;
    std::uint32_t front = 0;  // once closed: the requests before it have left
    std::uint32_t head = 0;   // its first live segment
    std::uint32_t tail = 0;   // one past its last segment
  };

  Segments segments;
  Segments spare;               // the next tables while a pass rebuilds them
  std::vector<Cohort> cohorts;  // by id; those in freeCohorts are unused
  std::vector<std::uint32_t> freeCohorts;
  // The cohort that requests starting to wait join; none since the last
  // accrual until a request starts. It has one segment.
  std::uint32_t open = kNoCohort;
  std::uint64_t waiting = 0;       // requests in every cohort
  std::uint64_t deadSegments = 0;  // dead segments still in the tables
};

// Removes every request; storage is kept.
void clear(WaitingCohorts& cohorts);

// A request with `deadline` starts waiting, with no blocking; returns its
// cohort.
std::uint32_t join(WaitingCohorts& cohorts, double deadline);

// The request of `cohort` with the earliest deadline leaves; returns its
// blocking.
double leave(WaitingCohorts& cohorts, std::uint32_t cohort);

// The blocking of a waiting request of `cohort` with `deadline`.
double blockingOf(const WaitingCohorts& cohorts, std::uint32_t cohort, double deadline);

// Adds `elapsed` to the blocking of every waiting request.
void accrueAll(WaitingCohorts& cohorts, double elapsed);

// Adds `elapsed` to the blocking of every waiting request whose deadline is
// strictly later than `threshold`.
void accrueAfter(WaitingCohorts& cohorts, double threshold, double elapsed);

// Bytes of storage held (reserved, whether used or not).
std::uint64_t heldBytes(const WaitingCohorts& cohorts);

// Bytes the cohorts may hold per waiting request at most: a cohort and a
// segment each (in both tables) and its deadline, storage growing by
// doubling.
double bytesPerWaitingRequest();

}  // namespace smsweep

#endif  // SMSWEEP_SIM_WAITING_COHORTS_H_
