#include "sim/engine.h"

#include <gtest/gtest.h>

#include <string>

namespace smsweep {

namespace {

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

}  // namespace

}  // namespace smsweep
