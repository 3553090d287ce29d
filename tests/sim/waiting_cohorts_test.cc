#include "sim/waiting_cohorts.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace smsweep {

namespace {

// The plain accrual the cohorts stand for: every waiting request on its
// own, each addition made to it in turn.
struct PlainRequest {
  double deadline = 0.0;
  std::uint32_t cohort = 0;
  double blocking = 0.0;
  bool waiting = true;
};

struct Model {
  WaitingCohorts cohorts;
  std::vector<PlainRequest> requests;

  void join(double deadline) { requests.push_back({deadline, smsweep::join(cohorts, deadline)}); }
  void accrue(bool all, double threshold, double elapsed) {
    for (PlainRequest& r : requests) {
      if (r.waiting && (all || r.deadline > threshold)) r.blocking += elapsed;
    }
    if (all) {
      accrueAll(cohorts, elapsed);
    } else {
      accrueAfter(cohorts, threshold, elapsed);
    }
  }
  // The request of `cohort` with the earliest deadline (the first of equal
  // ones) leaves; returns its index.
  std::size_t leaveFrom(std::uint32_t cohort) {
    std::size_t first = requests.size();
    for (std::size_t i = 0; i < requests.size(); ++i) {
      const PlainRequest& r = requests[i];
      if (r.waiting && r.cohort == cohort &&
          (first == requests.size() || r.deadline < requests[first].deadline)) {
        first = i;
      }
    }
    requests[first].waiting = false;
    left = smsweep::leave(cohorts, cohort);
    return first;
  }
  std::size_t waitingCount() const {
    std::size_t n = 0;
    for (const PlainRequest& r : requests) n += r.waiting;
    return n;
  }
  double left = 0.0;
};

std::uint64_t bitsOf(double x) { return std::bit_cast<std::uint64_t>(x); }

// Every waiting request's blocking is the plain sum, bit for bit, and no
// segment is without a waiting request.
void expectSameAsPlain(const Model& m, const char* when) {
  for (std::size_t i = 0; i < m.requests.size(); ++i) {
    const PlainRequest& r = m.requests[i];
    if (!r.waiting) continue;
    ASSERT_EQ(bitsOf(blockingOf(m.cohorts, r.cohort, r.deadline)), bitsOf(r.blocking))
        << when << ": request " << i << " (deadline " << r.deadline << ")";
  }
  const std::uint64_t live = m.cohorts.segments.blocking.size() - m.cohorts.deadSegments;
  ASSERT_LE(live, m.waitingCount()) << when;
}

// Random joins, accruals (to all, or after a threshold among the deadlines
// or between them) and departures over a few deadlines, so that equal
// deadlines and thresholds equal to a deadline are common; elapsed times of
// mixed magnitudes, so that the sums round.
TEST(WaitingCohortsTest, EverySumIsThePlainOneBitForBit) {
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    std::mt19937_64 random(seed);
    Model m;
    const int deadlineCount = 1 + static_cast<int>(seed % 7) * 3;
    auto deadline = [&] {
      return 10.0 + static_cast<double>(random() % static_cast<std::uint64_t>(deadlineCount));
    };
    std::uniform_real_distribution<double> fraction(0.0, 1.0);
    for (int step = 0; step < 3000; ++step) {
      const std::uint64_t op = random() % 10;
      if (op < 4) {
        const int joins = 1 + static_cast<int>(random() % 4);
        for (int j = 0; j < joins; ++j) m.join(deadline());
      } else if (op < 7) {
        const double elapsed =
            fraction(random) * std::ldexp(1.0, static_cast<int>(random() % 40) - 20);
        const bool all = random() % 4 == 0;
        const double threshold = random() % 2 == 0 ? deadline() : deadline() + 0.5;
        m.accrue(all, threshold, elapsed);
      } else if (m.waitingCount() > 0) {
        std::size_t pick = random() % m.requests.size();
        while (!m.requests[pick].waiting) pick = (pick + 1) % m.requests.size();
        const std::size_t gone = m.leaveFrom(m.requests[pick].cohort);
        ASSERT_EQ(bitsOf(m.left), bitsOf(m.requests[gone].blocking))
            << "seed " << seed << ", step " << step << ": the request that left";
      }
      if (step % 50 == 0) {
        expectSameAsPlain(m, "random sequence");
        if (testing::Test::HasFatalFailure()) return;
      }
    }
    expectSameAsPlain(m, "random sequence, at the end");
  }
}

TEST(WaitingCohortsTest, KnownSums) {
  // One instant's requests, deadlines 5, 8, 8, 12: a threshold of 8 adds to
  // 12 only, never separating the equal deadlines; later arrivals form a
  // cohort of their own.
  Model m;
  for (const double d : {8.0, 12.0, 5.0, 8.0}) m.join(d);
  m.accrue(true, 0.0, 1.0);
  m.accrue(false, 8.0, 2.0);
  m.accrue(false, 4.0, 0.25);
  m.join(9.0);
  m.accrue(false, 5.0, 4.0);
  const double expected[] = {5.25, 7.25, 1.25, 5.25, 4.0};  // deadlines 8, 12, 5, 8, 9
  for (std::size_t i = 0; i < m.requests.size(); ++i) {
    EXPECT_EQ(m.requests[i].blocking, expected[i]) << "plain sum of request " << i;
  }
  expectSameAsPlain(m, "known sums");
  EXPECT_EQ(m.requests[0].cohort, m.requests[3].cohort);
  EXPECT_NE(m.requests[4].cohort, m.requests[0].cohort) << "joined after an accrual";

  // Sums that round: 1 + 2^-53 + 2^-53 one addition at a time is 1, not the
  // 1 + 2^-52 of adding the two first.
  Model r;
  r.join(3.0);
  r.accrue(true, 0.0, 1.0);
  r.accrue(true, 0.0, std::ldexp(1.0, -53));
  r.accrue(false, 1.0, std::ldexp(1.0, -53));
  EXPECT_EQ(r.requests[0].blocking, 1.0);
  expectSameAsPlain(r, "rounding");

  // Leaving the open cohort (before any accrual) gives 0 and keeps the rest.
  Model o;
  o.join(7.0);
  o.join(3.0);
  o.leaveFrom(o.requests[0].cohort);
  EXPECT_EQ(o.left, 0.0);
  EXPECT_FALSE(o.requests[1].waiting) << "the earliest deadline leaves first";
  o.accrue(false, 6.0, 1.5);
  expectSameAsPlain(o, "after leaving an open cohort");
}

TEST(WaitingCohortsTest, EmptiedCohortsAreReusedAndStorageStaysBounded) {
  Model m;
  for (int round = 0; round < 2000; ++round) {
    for (int j = 0; j < 3; ++j) m.join(100.0 + round + j);
    m.accrue(false, 100.0 + round + 1.0, 0.125);
    for (std::size_t j = 0; j < 3; ++j) m.leaveFrom(m.requests[m.requests.size() - 3 + j].cohort);
  }
  EXPECT_EQ(m.cohorts.waiting, 0u);
  EXPECT_LE(m.cohorts.cohorts.size(), 1u) << "a cohort emptied is freed and reused";
  EXPECT_LE(heldBytes(m.cohorts), 4096u);
}

}  // namespace

}  // namespace smsweep
