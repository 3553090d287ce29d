/*
 * Checks the two digests behind a shard's record and the record's text form. The batch digest
 * names the settings that shards must share, the content digest covers bytes, and the record
 * carries both through formatting and parsing. Most digest tests start from one baseline batch,
 * change a setting and compare with the baseline's digest or with a recorded figure. The record
 * tests format, read back and compare, then try texts that the parser must refuse. A separate
 * table decides when two shards' memory figures show that they treated a task set differently.
 */
#include "shards/shard_record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>

#include "support/builders.h"

namespace smsweep {

namespace {

// The baseline of the digest tests. The recorded figures below depend on these exact values, so
// editing one here breaks those figures even if batchDigest is unchanged. The changes in the case
// table must also differ from the values set here.
BatchSettings someBatch() {
  BatchSettings s;
  // The two lists pair up by position: 10 with 100 and 20 with 200.
  s.periodMinSet = {10.0, 20.0};
  s.periodMaxSet = {100.0, 200.0};
  s.utilization.min = untypedDecimal(0.1);
  s.utilization.max = untypedDecimal(0.9);
  s.utilization.step = untypedDecimal(0.1);
  s.coresMin = 2;
  s.coresMax = 8;
  s.coresStep = 2;
  s.sweep.hMin = 1;
  s.sweep.hMax = 16;
  s.sweep.hStep = 1;
  s.sweep.theta.min = untypedDecimal(1.0);
  s.sweep.theta.max = untypedDecimal(100.0);
  s.sweep.theta.step = untypedDecimal(1.0);
  s.sweep.lockProbability = 0.5;
  s.numTasks = 20;
  s.taskSetCount = 100;
  s.baseSeed = 7;
  return s;
}

TEST(BatchDigestTest, EverySettingButTheShardNamesAnotherBatch) {
  // Each case is compared with this digest of the untouched baseline, so a setting that
  // batchDigest left out would give an equal value and fail under its name.
  const std::uint64_t reference = batchDigest(someBatch());
  struct Case {
    const char* name;
    std::function<void(BatchSettings&)> change;
  };
  // The cases with long texts need the typed form to count. For example, 1.0000000000000001 is
  // nearer to 1.0 than to the next double, which is about 2.2e-16 higher, so it reads as exactly
  // 1.0. A digest over the doubles alone could not tell it from the baseline.
  const Case cases[] = {
      {"period pair order", [](BatchSettings& s) { std::swap(s.periodMinSet, s.periodMaxSet); }},
      {"one more pair",
       [](BatchSettings& s) {
         // Both lists grow together so that they stay the same length, giving a third pair of 30
         // with 300.
         s.periodMinSet.push_back(30);
         s.periodMaxSet.push_back(300);
       }},
      {"utilMin", [](BatchSettings& s) { s.utilization.min = untypedDecimal(0.2); }},
      {"utilMax in the last bit",
       [](BatchSettings& s) { s.utilization.max = untypedDecimal(std::nextafter(0.9, 1.0)); }},
      {"utilStep", [](BatchSettings& s) { s.utilization.step = untypedDecimal(0.05); }},
      {"Mmin", [](BatchSettings& s) { s.coresMin = 4; }},
      {"Mmax", [](BatchSettings& s) { s.coresMax = 10; }},
      {"Mstep", [](BatchSettings& s) { s.coresStep = 3; }},
      {"Hmin", [](BatchSettings& s) { s.sweep.hMin = 2; }},
      {"Hmax", [](BatchSettings& s) { s.sweep.hMax = 8; }},
      {"Hstep", [](BatchSettings& s) { s.sweep.hStep = 2; }},
      {"Tmin", [](BatchSettings& s) { s.sweep.theta.min = untypedDecimal(2); }},
      {"Tmax", [](BatchSettings& s) { s.sweep.theta.max = untypedDecimal(50); }},
      {"Tstep", [](BatchSettings& s) { s.sweep.theta.step = untypedDecimal(2); }},
      // Texts that read as the same doubles but walk other ranges.
      {"Tmin typed with seventeen digits",
       [](BatchSettings& s) { s.sweep.theta.min = typedAs("1.0000000000000001"); }},
      {"Tstep typed with seventeen digits",
       [](BatchSettings& s) { s.sweep.theta.step = typedAs("1.0000000000000001"); }},
      {"utilMin typed with seventeen digits",
       [](BatchSettings& s) { s.utilization.min = typedAs("0.10000000000000001"); }},
      {"utilMax typed with too many digits for an exact range",
       [](BatchSettings& s) { s.utilization.max = typedAs("0.9000000000000000000001"); }},
      {"p", [](BatchSettings& s) { s.sweep.lockProbability = 0.25; }},
      {"n", [](BatchSettings& s) { s.numTasks = 21; }},
      {"taskSets", [](BatchSettings& s) { s.taskSetCount = 99; }},
      {"seed", [](BatchSettings& s) { s.baseSeed = 8; }},
      {"horizon", [](BatchSettings& s) { s.horizon = 1000.0; }},
      {"job columns", [](BatchSettings& s) { s.sweep.columns.jobs = true; }},
      {"engine", [](BatchSettings& s) { s.sweep.engine = Engine::Streaming; }},
      {"generator discard", [](BatchSettings& s) { s.generator = GeneratorKind::Discard; }},
      {"generator randfixedsum",
       [](BatchSettings& s) { s.generator = GeneratorKind::RandFixedSum; }},
      {"period granularity", [](BatchSettings& s) { s.periodGranularity = 10; }},
      {"task statistics", [](BatchSettings& s) { s.sweep.taskStats = true; }},
      {"job order", [](BatchSettings& s) { s.sweep.jobOrder = JobOrder::Sequential; }},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps changes from adding up. Otherwise one setting that does
    // count would hide a later one that does not.
    BatchSettings settings = someBatch();
    c.change(settings);
    EXPECT_NE(batchDigest(settings), reference) << c.name;
  }
  BatchSettings shard = someBatch();
  // All shards of a batch must carry the same batch digest, so the shard's own index and count
  // have to stay out of it.
  shard.shard = BatchShard{3, 5};
  EXPECT_EQ(batchDigest(shard), reference);
  // The same decimals typed in other forms walk the same ranges: the digest
  // of a batch does not change with how its values were typed.
  BatchSettings typed = someBatch();
  // Spelling must not matter when the decimal value is equal: 1e-1 and .1 are both 0.1, 0.90 is
  // 0.9, and 1E2 is 100.
  typed.utilization.min = typedAs("1e-1");
  typed.utilization.max = typedAs("0.90");
  typed.utilization.step = typedAs(".1");
  typed.sweep.theta.min = typedAs("1");
  typed.sweep.theta.max = typedAs("1E2");
  typed.sweep.theta.step = typedAs("1.0");
  EXPECT_EQ(batchDigest(typed), reference);
  BatchSettings horizons = someBatch();
  // The table above compares a horizon only with the baseline, which sets none. Two different
  // horizons show that the value itself enters the digest and not just the fact that one was
  // given.
  horizons.horizon = 1000.0;
  BatchSettings otherHorizon = someBatch();
  otherHorizon.horizon = 1001.0;
  EXPECT_NE(batchDigest(horizons), batchDigest(otherHorizon));
}

// Options added later enter the digest only away from their defaults, so
// that a batch of the earlier options keeps the digest it had, and shards
// written before and after still merge. The figure is the batch= line that a
// build before these options wrote for this batch.
TEST(BatchDigestTest, DefaultsOfLaterOptionsKeepTheEarlierDigest) {
  // An exact figure catches what the comparisons above cannot, such as a new order of fields that
  // still keeps all the cases distinct.
  EXPECT_EQ(batchDigest(someBatch()), 0xd0a7bc77a23126d7ull);
  BatchSettings discard = someBatch();
  // The table compares each generator only with the default. A digest that merely noted a
  // non-default generator would pass there but give these two batches the same value.
  discard.generator = GeneratorKind::Discard;
  BatchSettings randFixedSum = someBatch();
  randFixedSum.generator = GeneratorKind::RandFixedSum;
  EXPECT_NE(batchDigest(discard), batchDigest(randFixedSum));
  BatchSettings five = someBatch();
  // The same check for granularity: 5 and 10 are both away from the default and must still differ
  // from each other.
  five.periodGranularity = 5;
  BatchSettings ten = someBatch();
  ten.periodGranularity = 10;
  EXPECT_NE(batchDigest(five), batchDigest(ten));
}

// The digests that builds before the option table wrote (their batch= lines)
// for batches that set every option: the order and names of what enters the
// digest, and the engine's code in it, stay as they were.
TEST(BatchDigestTest, RecordedDigestsOfEveryOption) {
  BatchSettings every = someBatch();
  // This text reads as the same double as 0.1, so the recorded figure also fixes how the typed
  // digits enter the digest.
  every.utilization.min = typedAs("0.10000000000000001");
  every.sweep.theta.step = typedAs("1.0000000000000001");
  every.horizon = 1000.0;
  every.sweep.columns.jobs = true;
  every.sweep.engine = Engine::Streaming;
  every.generator = GeneratorKind::RandFixedSum;
  every.periodGranularity = 10;
  EXPECT_EQ(batchDigest(every), 0xa296b80b04febe45ull);
  // Everything but the engine and the generator is kept, so the second figure fixes what another
  // value of each puts into the digest.
  BatchSettings exact = every;
  exact.sweep.engine = Engine::Exact;
  exact.generator = GeneratorKind::Discard;
  EXPECT_EQ(batchDigest(exact), 0x4a4299ac2eb10f66ull);
}

TEST(ContentDigestTest, IsFnv1aOverTheBytesInPieces) {
  // Known FNV-1a 64 values.
  EXPECT_EQ(contentDigest(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(contentDigest("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(contentDigest("foobar"), 0x85944171f73967e8ull);
  // The digest is also the running state, with no closing step. Continuing from the digest of foo
  // with bar therefore gives the digest of foobar, which lets content be hashed piece by piece.
  EXPECT_EQ(continueContentDigest(contentDigest("foo"), "bar"), contentDigest("foobar"));
}

TEST(ShardRecordTest, FormatsAndReadsBack) {
  ShardRecord record;
  record.shard = BatchShard{2, 7};
  // The leading zero digit checks that the hex fields are padded to sixteen digits.
  record.batch = 0x0123456789abcdefull;
  record.bytes = 123456;
  // The top bit is set, so this value fits only an unsigned 64-bit number.
  record.content = 0xfedcba9876543210ull;
  const std::string text = formatShardRecord(record);
  EXPECT_EQ(text,
            "shard=2/7\n"
            "batch=0123456789abcdef\n"
            "bytes=123456\n"
            "content=fedcba9876543210\n");
  const std::optional<ShardRecord> read = parseShardRecord(text);
  // A fatal check, because the lines below read through the optional.
  ASSERT_TRUE(read);
  EXPECT_EQ(read->shard.index, 2u);
  EXPECT_EQ(read->shard.count, 7u);
  EXPECT_EQ(read->batch, record.batch);
  EXPECT_EQ(read->bytes, record.bytes);
  EXPECT_EQ(read->content, record.content);
  EXPECT_EQ(shardRecordPath("out/shard-2.csv"), "out/shard-2.csv.shard");
  EXPECT_EQ(read->memoryLimit, 0u);  // a record without memory figures

  // A nonzero limit makes the formatter add the three memory lines. They come as a group, so
  // smallestSkipped is written even when it is 0.
  record.memoryLimit = 536870912;
  record.largestRun = 1000;
  record.smallestSkipped = 0;
  const std::string withMemory = formatShardRecord(record);
  EXPECT_EQ(withMemory, text + "memoryLimit=536870912\nlargestRun=1000\nsmallestSkipped=0\n");
  const std::optional<ShardRecord> readMemory = parseShardRecord(withMemory);
  ASSERT_TRUE(readMemory);
  EXPECT_EQ(readMemory->memoryLimit, record.memoryLimit);
  EXPECT_EQ(readMemory->largestRun, record.largestRun);
  EXPECT_EQ(readMemory->smallestSkipped, record.smallestSkipped);
  EXPECT_FALSE(readMemory->groups);  // a record from before shards were cut by work

  // The groups, first and last inclusive, and an empty range.
  const struct {
    // In memory the range is half open: {12, 20} holds groups 12 to 19 and {5, 6} holds group 5
    // alone. Only the text names the last group inclusively.
    GroupRange groups;
    const char* line;
  } ranges[] = {{{12, 20}, "groups=12-19 of 80\n"},
                {{5, 6}, "groups=5-5 of 80\n"},
                {{0, 0}, "groups=none of 80\n"}};
  for (const auto& c : ranges) {
    SCOPED_TRACE(c.line);
    // The record still has its memory figures from above, so the groups line must come after them.
    record.groups = c.groups;
    record.groupCount = 80;
    const std::string withGroups = formatShardRecord(record);
    EXPECT_EQ(withGroups, withMemory + c.line);
    const std::optional<ShardRecord> readGroups = parseShardRecord(withGroups);
    ASSERT_TRUE(readGroups);
    // An empty range is still a present one. A shard with no groups must read back differently
    // from a record that has no groups line.
    ASSERT_TRUE(readGroups->groups);
    EXPECT_EQ(readGroups->groups->first, c.groups.first);
    EXPECT_EQ(readGroups->groups->last, c.groups.last);
    EXPECT_EQ(readGroups->groupCount, 80u);
    EXPECT_EQ(readGroups->memoryLimit, record.memoryLimit);
  }
  // An empty range is written as none wherever it starts, so the 3 does not appear in the text.
  EXPECT_EQ(describeGroups({3, 3}, 7), "none of 7");
  EXPECT_EQ(describeGroups({0, 7}, 7), "0-6 of 7");
}

// Limits skip differently when one would skip a set the other swept, or
// sweep one it skipped (usable share 80%: a limit of 1000 bytes runs sets
// of up to 800).
TEST(ShardRecordTest, LimitsSkipDifferentlyOnlyWhenTheFiguresSaySo) {
  // Builds a record with just the memory figures. A limit of 0 means that none were recorded, and
  // a smallest skipped set of 0 means that nothing was skipped.
  const auto shard = [](std::uint64_t limit, std::uint64_t largest, std::uint64_t smallest) {
    ShardRecord record;
    record.memoryLimit = limit;
    record.largestRun = largest;
    record.smallestSkipped = smallest;
    return record;
  };
  struct Case {
    const char* name;
    ShardRecord a;
    ShardRecord b;
    bool different;
  };
  // Worked with the 80% share: a limit of 1050 runs sets up to 840, above the 700 that a swept and
  // below the 900 it skipped, so nothing changes. A limit of 2000 reaches 1600 and would run the
  // 900. A limit of 800 stops at 640 and would skip the 790 that b swept.
  const Case cases[] = {
      {"equal limits", shard(1000, 700, 900), shard(1000, 790, 0), false},
      {"other limits, both between the figures", shard(1000, 700, 900), shard(1050, 790, 0), false},
      {"b sweeps a set a skipped", shard(1000, 700, 900), shard(2000, 790, 0), true},
      {"a would skip b's largest set", shard(800, 600, 0), shard(1000, 790, 0), true},
      {"no memory figures", shard(0, 0, 0), shard(1000, 790, 0), false},
      {"nothing swept, nothing skipped", shard(10, 0, 0), shard(1u << 30, 0, 0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(skipDifferently(c.a, c.b), c.different);
    // Neither shard is the reference one, so swapping the arguments must give the same answer.
    EXPECT_EQ(skipDifferently(c.b, c.a), c.different);
  }
}

TEST(ShardRecordTest, RefusesAnythingElse) {
  // The refused texts are variations on this one. It has to parse first, or the refusals below
  // would prove nothing.
  const std::string good =
      "shard=2/7\nbatch=0123456789abcdef\nbytes=10\ncontent=00000000000000ff\n";
  ASSERT_TRUE(parseShardRecord(good));
  // The groups line may follow the four basic lines directly, without the memory lines.
  ASSERT_TRUE(parseShardRecord(good + "groups=1-4 of 10\n"));
  // The parser accepts only the formatter's own form: fixed line order, lower-case hex and a final
  // newline. Shard 7/7 fails because the index must stay below the count, and
  // batch=10000000000000000 has seventeen hex digits, one more than 64 bits hold. The memory lines
  // must come all together, with a nonzero limit and before the groups. In groups=3-10 of 10 the
  // last group would be 9.
  const char* const cases[] = {
      "",
      "shard=2/7\nbatch=0123456789abcdef\nbytes=10\n",
      "shard=7/7\nbatch=0123456789abcdef\nbytes=10\ncontent=00000000000000ff\n",
      "shard=2/7\nbatch=0123456789ABCDEF\nbytes=10\ncontent=00000000000000ff\n",
      "shard=2/7\nbatch=0123456789abcdef\nbytes=-10\ncontent=00000000000000ff\n",
      "shard=2/7\nbatch=0123456789abcdef\nbytes=10\ncontent=00000000000000ff",
      "shard=2/7\nbatch=0123456789abcdef\nbytes=10\ncontent=00000000000000ff\nmore\n",
      "batch=0123456789abcdef\nshard=2/7\nbytes=10\ncontent=00000000000000ff\n",
      "shard=2/7\nbatch=10000000000000000\nbytes=10\ncontent=00000000000000ff\n",
      "shard=2/7\nbatch=0123456789abcdef\nbytes=99999999999999999999\ncontent=ff\n",
      "shard 2/7\nbatch=0123456789abcdef\nbytes=10\ncontent=00000000000000ff\n",
      "shard=2/7\nbatch=0123456789abcdef\nbytes=10\ncontent=00000000000000ff\nmemoryLimit=5\n",
      "shard=2/7\nbatch=0123456789abcdef\nbytes=10\ncontent=00000000000000ff\nmemoryLimit=0\n"
      "largestRun=0\nsmallestSkipped=0\n",
      // Groups past the batch's, backwards, half written, or out of place.
      "shard=2/7\nbatch=0123456789abcdef\nbytes=10\ncontent=00000000000000ff\ngroups=3-10 of 10\n",
      "shard=2/7\nbatch=0123456789abcdef\nbytes=10\ncontent=00000000000000ff\ngroups=5-3 of 10\n",
      "shard=2/7\nbatch=0123456789abcdef\nbytes=10\ncontent=00000000000000ff\ngroups=3 of 10\n",
      "shard=2/7\nbatch=0123456789abcdef\nbytes=10\ncontent=00000000000000ff\ngroups=3-4\n",
      "shard=2/7\nbatch=0123456789abcdef\nbytes=10\ncontent=00000000000000ff\ngroups=none\n",
      "shard=2/7\nbatch=0123456789abcdef\nbytes=10\ncontent=00000000000000ff\ngroups=-1-4 of 10\n",
      "shard=2/7\nbatch=0123456789abcdef\nbytes=10\ncontent=00000000000000ff\ngroups=1-4 of 10\n"
      "more\n",
      "shard=2/7\nbatch=0123456789abcdef\nbytes=10\ncontent=00000000000000ff\ngroups=1-4 of 10\n"
      "memoryLimit=5\nlargestRun=0\nsmallestSkipped=0\n",
  };
  for (const char* text : cases) EXPECT_FALSE(parseShardRecord(text)) << text;
}

}  // namespace

}  // namespace smsweep
