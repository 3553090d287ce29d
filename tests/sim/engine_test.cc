#include "sim/engine.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sim/exact_engine.h"
#include "sim/streaming_engine.h"

namespace smsweep {

namespace engine_contract {

// What the compiler checks of an engine's record: both engines' records
// supply the whole contract (their headers assert it too), and a record
// missing one operation, or giving one the wrong type, is refused.
struct NoReadyStore {
  Simulation model;
};
struct WrongAdmission {
  Simulation model;
};
// Declared only (outside the unnamed namespace, so not unused): the concept
// looks at the calls, never makes them.
void queueReady(WrongAdmission&, Simulation&, std::uint32_t);
std::uint32_t takeReady(WrongAdmission&, Simulation&);
void queueWaiting(WrongAdmission&, Simulation&, std::uint32_t);
bool noneWaiting(const WrongAdmission&);
bool admitWaiting(WrongAdmission&, Simulation&);  // not a request index
void accrueWaiting(WrongAdmission&, Simulation&, bool, double, double);
template <typename Visit>
void forEachWaiting(WrongAdmission&, Simulation&, Visit);
void queueSectionEnd(WrongAdmission&, Simulation&, double, std::uint32_t);
template <typename Visit>
void forEachHeldJob(const WrongAdmission&, Visit);
const SlotOrigin& originOf(const WrongAdmission&, std::uint32_t);
static_assert(EngineState<ExactState>);
static_assert(EngineState<StreamingState>);
static_assert(!EngineState<NoReadyStore>);
static_assert(!EngineState<WrongAdmission>);

}  // namespace engine_contract

namespace {

TaskSet withPeriods(const std::vector<double>& periods) {
  TaskSet set;
  for (double period : periods) addTask(set, Task{1.0, period, period, std::nullopt});
  return set;
}

// -engine takes these names, and batch digests carry these codes: both are
// fixed, whatever the order of the enumeration.
TEST(EngineTableTest, NamesAndDigestCodesAreFixed) {
  struct Case {
    Engine engine;
    const char* name;
    std::uint32_t digestCode;
  };
  const Case cases[] = {{Engine::Exact, "exact", 0}, {Engine::Streaming, "streaming", 1}};
  ASSERT_EQ(std::size(kEngineRows), std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rowOf(c.engine).engine, c.engine);
    EXPECT_EQ(std::string(rowOf(c.engine).name), c.name);
    EXPECT_EQ(rowOf(c.engine).digestCode, c.digestCode);
    ASSERT_NE(findEngine(c.name), nullptr);
    EXPECT_EQ(findEngine(c.name)->engine, c.engine);
  }
  for (const char* unknown : {"", "Exact", "stream", "exact "}) {
    EXPECT_EQ(findEngine(unknown), nullptr) << '"' << unknown << '"';
  }
}

// Each engine's horizon rule, from its row: the exact engine's (runHorizon)
// and the streaming engine's, which takes a longer hyperperiod whole while it
// holds fewer than 2^40 jobs.
TEST(EngineTableTest, EachEngineHasItsHorizonRule) {
  const std::vector<double> small = {4.0, 6.0};                       // 12
  const std::vector<double> longestWhole = {2147483647.0};            // 2^31 - 1
  const std::vector<double> tooLong = {2147483648.0};                 // 2^31
  const std::vector<double> overflows = {4294967291.0, 4294967279.0,  // three primes
                                         4294967231.0};
  // 2^40 jobs of the 1 ms task, and one more of the other.
  const std::vector<double> atTheJobBound = {1.0, 1099511627776.0};
  const std::vector<double> belowTheJobBound = {2.0, 1099511627776.0};  // 2^39 + 1 jobs
  const std::nullopt_t none = std::nullopt;
  struct Case {
    const char* name;
    std::vector<double> periods;
    std::optional<double> bound;
    std::optional<double> expected;
    std::optional<double> streaming;
  };
  const Case cases[] = {
      {"SmallWhole", small, none, 12.0, 12.0},
      {"LongestWholeHyperperiod", longestWhole, none, 2147483647.0, 2147483647.0},
      {"OneMsTooLong", tooLong, none, none, 2147483648.0},
      {"OverflowsSixtyFourBits", overflows, none, none, none},
      {"BoundBelowHyperperiod", small, 5.0, 5.0, 5.0},
      {"BoundAboveHyperperiod", small, 100.0, 12.0, 12.0},
      {"TooLongButBounded", tooLong, 1000.0, 1000.0, 1000.0},
      {"OverflowingButBounded", overflows, 1000.0, 1000.0, 1000.0},
      {"BelowTheJobBound", belowTheJobBound, none, none, 1099511627776.0},
      {"AtTheJobBound", atTheJobBound, none, none, none},
      {"AtTheJobBoundButBounded", atTheJobBound, 50.0, 50.0, 50.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rowOf(Engine::Exact).horizon(withPeriods(c.periods), c.bound), c.expected);
    EXPECT_EQ(rowOf(Engine::Streaming).horizon(withPeriods(c.periods), c.bound), c.streaming);
  }
}

}  // namespace

}  // namespace smsweep
