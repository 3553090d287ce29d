/*
 * Checks how jobs are placed on cores, using small states built by hand instead of a whole run.
 * The model holds the jobs and the per-core tables, while the ready queue belongs to the engine
 * state around it. Dispatching and completing a job both work from the cached lowest core, which
 * is the one that the next job should take or preempt. The tests therefore check that this cache
 * is right after each change, along with the core tables and the queue.
 */
#include "sim/core_dispatch.h"

#include <gtest/gtest.h>

#include <vector>

#include "sim/exact_engine.h"

namespace smsweep {

namespace {

// A run state with the given jobs (by absolute deadline) and M idle cores.
struct DispatchFixture {
  ExactState e;  // the ready jobs are the exact engine's
  // Bound to the model inside e, so e has to be declared first. A copied fixture would still refer
  // to the original's model.
  Simulation& s = e.model;

  DispatchFixture(std::uint32_t cores, const std::vector<double>& deadlines) {
    // The three per-core tables are indexed by core and must have the same length. kNone marks a
    // core as idle.
    s.cores = cores;
    s.coreJobs.assign(cores, kNone);
    s.coreRemaining.assign(cores, 0.0);
    s.coreDeadline.assign(cores, 0.0);
    // A job's index is its position in the deadline list, and the tests name jobs by that index.
    for (double d : deadlines) {
      Job job;
      job.remaining = 1.0;
      job.absoluteDeadline = d;
      s.jobs.push_back(job);
    }
    s.lowestCore = lowestCoreScan(s.coreJobs, s.coreDeadline);
  }

  // Puts a job on a core without going through dispatchJob or the queue. It must set both
  // directions of the link, core to job and job to core, and then rescan, because the code under
  // test relies on lowestCore being current.
  void place(std::uint32_t core, std::uint32_t job) {
    s.coreJobs[core] = job;
    s.coreRemaining[core] = s.jobs[job].remaining;
    s.coreDeadline[core] = s.jobs[job].absoluteDeadline;
    s.jobs[job].core = static_cast<std::int32_t>(core);
    s.lowestCore = lowestCoreScan(s.coreJobs, s.coreDeadline);
  }

  // Reads the order by emptying the queue, so a second call on the same fixture returns nothing.
  std::vector<std::uint32_t> readyOrder() {
    std::vector<std::uint32_t> order;
    while (!e.readyQueue.empty()) {
      order.push_back(e.readyQueue.top().index);
      e.readyQueue.pop();
    }
    return order;
  }
};

TEST(LowestCoreScanTest, PicksFirstIdleElseLatestDeadlineLowestIndex) {
  struct Case {
    const char* name;
    std::vector<double> runningDeadlines;  // per core; < 0 means idle
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"all idle", {-1, -1, -1}, 0},
      {"cores 0 and 2 idle", {-1, 40, -1}, 0},
      {"only core 2 idle", {10, 40, -1}, 2},
      {"busy, latest deadline shared by 1 and 2", {30, 50, 50}, 1},
      {"busy, latest deadline on core 0", {60, 50, 50}, 0},
      {"busy, all equal", {5, 5, 5}, 0},
      // Four cores and more are scanned by pairs.
      {"four, only core 3 idle", {10, 40, 20, -1}, 3},
      {"five, only the odd last core idle", {10, 40, 20, 30, -1}, 4},
      {"seven, cores 5 and 6 idle", {10, 40, 20, 30, 70, -1, -1}, 5},
      {"eight, busy, latest shared by 3 and 6", {10, 40, 20, 90, 70, 80, 90, 50}, 3},
      {"five, busy, latest on the odd last core", {10, 40, 20, 30, 41}, 4},
      {"six, busy, latest on core 0", {99, 40, 20, 30, 41, 98}, 0},
      {"nine, busy, all equal", {7, 7, 7, 7, 7, 7, 7, 7, 7}, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::uint32_t> coreJobs;
    std::vector<double> coreDeadline;
    for (double d : c.runningDeadlines) {
      // An idle core's deadline entry is stale and must not be read.
      coreJobs.push_back(d < 0 ? kNone : static_cast<std::uint32_t>(coreJobs.size()));
      coreDeadline.push_back(d < 0 ? 1e9 : d);
    }
    EXPECT_EQ(lowestCoreScan(coreJobs, coreDeadline), c.expected) << c.name;
  }
  // With no cores the result is still 0, which is not a usable index.
  EXPECT_EQ(lowestCoreScan({}, {}), 0u) << "empty table";
  // The largest tables, busy but for one idle core, then busy with the
  // latest deadline on the last two cores.
  for (const std::uint32_t cores : {63u, 64u, 65u}) {
    std::vector<std::uint32_t> coreJobs(cores);
    std::vector<double> coreDeadline(cores, 10.0);
    for (std::uint32_t c = 0; c < cores; ++c) coreJobs[c] = c;
    // The idle core has the same deadline entry as the others, so only its kNone can single it
    // out.
    coreJobs[cores - 2] = kNone;
    EXPECT_EQ(lowestCoreScan(coreJobs, coreDeadline), cores - 2) << cores << " cores, one idle";
    coreJobs[cores - 2] = cores - 2;
    // The last two cores tie at 20 and the lower index must win, for example core 62 of 64.
    coreDeadline[cores - 2] = coreDeadline[cores - 1] = 20.0;
    EXPECT_EQ(lowestCoreScan(coreJobs, coreDeadline), cores - 2) << cores << " cores, busy";
  }
}

TEST(DispatchJobTest, IdleCoresFillLowestIndexFirst) {
  DispatchFixture f(2, {10});
  dispatchJob(f.s, f.e, 0);
  EXPECT_EQ(f.s.coreJobs[0], 0u);
  EXPECT_EQ(f.s.jobs[0].core, 0);
  // Job 0 took core 0, so the cache must move on to core 1, the one still idle.
  EXPECT_EQ(f.s.lowestCore, 1u);
  EXPECT_TRUE(f.e.readyQueue.empty());
}

TEST(DispatchJobTest, PreemptsOnlyForAStrictlyEarlierDeadline) {
  struct Case {
    const char* name;
    double newDeadline;
    bool preempts;
  };
  const Case cases[] = {
      {"earlier than the latest running", 15, true},
      {"equal to the latest running", 20, false},
      {"later than every running", 25, false},
  };
  for (const Case& c : cases) {
    // Cores run deadlines 10 (core 0) and 20 (core 1); job 2 becomes ready.
    DispatchFixture f(2, {10, 20, c.newDeadline});
    f.place(0, 0);
    f.place(1, 1);
    // The new job is compared with the job on this core, so the expectations below hold only if
    // the cache starts out right.
    ASSERT_EQ(f.s.lowestCore, 1u);
    dispatchJob(f.s, f.e, 2);
    if (c.preempts) {
      EXPECT_EQ(f.s.coreJobs[1], 2u) << c.name;
      // The preempted job loses its core and goes back to the queue with its work intact, since no
      // time has passed.
      EXPECT_EQ(f.s.jobs[1].core, -1) << c.name;
      EXPECT_EQ(f.s.jobs[1].remaining, 1.0) << c.name;
      EXPECT_EQ(f.readyOrder(), std::vector<std::uint32_t>{1}) << c.name;
      // The cores now run deadlines 10 and 15, so core 1 still has the latest.
      EXPECT_EQ(f.s.lowestCore, 1u) << c.name;
    } else {
      EXPECT_EQ(f.s.coreJobs[1], 1u) << c.name;
      EXPECT_EQ(f.s.jobs[2].core, -1) << c.name;
      EXPECT_EQ(f.readyOrder(), std::vector<std::uint32_t>{2}) << c.name;
      EXPECT_EQ(f.s.lowestCore, 1u) << c.name;
    }
  }
}

// Cores 1 and 2 tie at 50 and job 3 with deadline 40 takes core 1. The cores then run 30, 40 and
// 50, which moves lowestCore to 2.
TEST(DispatchJobTest, EqualLatestDeadlinesPreemptTheLowestCore) {
  DispatchFixture f(3, {30, 50, 50, 40});
  f.place(0, 0);
  f.place(1, 1);
  f.place(2, 2);
  dispatchJob(f.s, f.e, 3);
  EXPECT_EQ(f.s.coreJobs[1], 3u);
  EXPECT_EQ(f.s.coreJobs[2], 2u);
  EXPECT_EQ(f.readyOrder(), std::vector<std::uint32_t>{1});
  EXPECT_EQ(f.s.lowestCore, 2u);
}

TEST(CompleteJobTest, CoreGoesIdleOrTakesEarliestQueuedJob) {
  {
    DispatchFixture f(2, {10, 20});
    f.place(0, 0);
    f.place(1, 1);
    completeJob(f.s, f.e, 0);
    EXPECT_EQ(f.s.coreJobs[0], kNone);
    EXPECT_EQ(f.s.jobs[0].core, -1);
    EXPECT_EQ(f.s.lowestCore, 0u) << "the idle core takes the next ready job";
  }
  {
    DispatchFixture f(2, {10, 20, 22, 18});
    f.place(0, 0);
    f.place(1, 1);
    // Entries are pushed by hand as deadline and job index, and the deadline must match the job's
    // own. Job 3 at 18 goes before job 2 at 22 although it was queued later.
    f.e.readyQueue.push({22, 2});
    f.e.readyQueue.push({18, 3});
    completeJob(f.s, f.e, 1);
    EXPECT_EQ(f.s.coreJobs[1], 3u);
    EXPECT_EQ(f.s.jobs[3].core, 1);
    EXPECT_EQ(f.s.jobs[1].core, -1);
    EXPECT_EQ(f.readyOrder(), std::vector<std::uint32_t>{2});
    // The freed core took job 3 at once, so deadlines 10 and 18 are running and core 1 is again
    // the latest.
    EXPECT_EQ(f.s.lowestCore, 1u);
  }
}

TEST(CompleteJobTest, EqualQueuedDeadlinesLeaveInHeapTieOrder) {
  // Four ready jobs of equal deadline queued 1, 2, 3, 4 reach the core in the
  // heap's order 1, 3, 2, 4.
  DispatchFixture f(1, {10, 30, 30, 30, 30});
  // The running deadline of 10 is earlier than 30, so none of the four jobs preempts and all of
  // them queue.
  f.place(0, 0);
  for (std::uint32_t j = 1; j <= 4; ++j) dispatchJob(f.s, f.e, j);
  std::vector<std::uint32_t> served;
  std::uint32_t running = 0;
  // On a tie, a pop moves up the right child: the heap 1, 2, 3, 4 becomes 3, 2, 4 and then 2, 4.
  for (int i = 0; i < 4; ++i) {
    completeJob(f.s, f.e, running);
    running = f.s.coreJobs[0];
    served.push_back(running);
  }
  EXPECT_EQ(served, (std::vector<std::uint32_t>{1, 3, 2, 4}));
}

}  // namespace

}  // namespace smsweep
