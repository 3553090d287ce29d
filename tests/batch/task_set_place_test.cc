/*
 * Tests the two ways between a task set's position in a batch and what a person reads or types:
 * locateTaskSet turns typed numbers into a group and a k, or into an error text, and
 * taskSetFileName turns a group and k into a name. The settings from threeUtilizationBatch feed
 * most cases, some with other ranges typed over them. everyTaskSet walks a whole batch, and
 * typedPlaceOf gives the typed form of each set found there, so lookups and names are checked
 * against the batch's own enumeration rather than a second formula.
 */
#include "batch/task_set_place.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "ranges/typed_decimal.h"
#include "support/builders.h"

namespace smsweep {

namespace {

// The utilisations of `s` as typed: -utilMin, -utilMax and -utilStep.
void typeUtilizations(BatchSettings& s, const char* min, const char* max, const char* step) {
  // The result is dereferenced unchecked, so the three arguments must be readable decimals.
  s.utilization.min = *readTypedDecimal(min);
  s.utilization.max = *readTypedDecimal(max);
  s.utilization.step = *readTypedDecimal(step);
}

// Three utilisations (0.7, 0.5, 0.3), M 2 and 4, two period pairs, seven
// task sets in two groups of five: 24 groups, 120 task sets.
BatchSettings threeUtilizationBatch() {
  BatchSettings s = smallBatchSettings();
  typeUtilizations(s, "0.3", "0.7", "0.2");
  s.coresMin = 2;
  s.coresMax = 4;
  s.coresStep = 2;
  s.periodMinSet = {10.0, 100.0};
  s.periodMaxSet = {100.0, 1000.0};
  s.taskSetCount = 7;
  return s;
}

// Every task set of the batch as (group, k), in the batch's order.
std::vector<PlacedTaskSet> everyTaskSet(const BatchSettings& settings) {
  std::vector<PlacedTaskSet> all;
  forEachBatchGroup(settings, GroupRange{0, batchGroupCount(settings)},
                    [&](const BatchGroup& group) {
                      for (std::uint32_t k = 0; k < kGroupSize; ++k) all.push_back({group, k});
                    });
  return all;
}

// The typed index counts through the whole batch point, not within a group: k 1 of the group whose
// first index is 5 is typed as 6.
TypedPlace typedPlaceOf(const PlacedTaskSet& set) {
  const TaskSetPlace& first = set.group.first;
  return {set.group.utilization, first.cores, first.periodPairIndex, first.taskSetIndex + set.k};
}

// A round trip: each enumerated set is reduced to its typed numbers and must be located again at
// the same group index and k.
TEST(LocateTaskSetTest, FindsEveryTaskSetOfTheBatchAtItsPlace) {
  const BatchSettings settings = threeUtilizationBatch();
  const std::vector<PlacedTaskSet> all = everyTaskSet(settings);
  // 3 utilisations x 2 core counts x 2 pairs x 2 groups x 5 sets. A short enumeration would
  // otherwise let the loop pass with places untested.
  ASSERT_EQ(all.size(), 120u);
  for (const PlacedTaskSet& set : all) {
    const TypedPlace typed = typedPlaceOf(set);
    SCOPED_TRACE(std::to_string(set.group.index) + "/" + std::to_string(set.k));
    const auto located = locateTaskSet(settings, typed);
    // The streamed std::get runs only when the assertion fails, which is when the variant holds
    // the text; evaluated on a success it would throw.
    ASSERT_TRUE(std::holds_alternative<PlacedTaskSet>(located)) << std::get<std::string>(located);
    const PlacedTaskSet& found = std::get<PlacedTaskSet>(located);
    EXPECT_EQ(found.group.index, set.group.index);
    EXPECT_EQ(found.k, set.k);
    EXPECT_EQ(found.group.taskCount, set.group.taskCount);
    EXPECT_EQ(found.group.periodMin, set.group.periodMin);
  }
  // Typed as a person types it: 0.5 is the batch's 0.7 - 0.2.
  const auto typed = locateTaskSet(settings, TypedPlace{0.5, 4, 1, 6});
  // In plain doubles 0.7 - 0.2 gives 0.49999999999999994, so finding a typed 0.5 by exact
  // comparison needs a utilisation worked out in decimals.
  ASSERT_TRUE(std::holds_alternative<PlacedTaskSet>(typed));
  // 0.5 is the middle of the three utilisations, hence index 1. Typed index 6 splits into the
  // group starting at 5 and k 1.
  EXPECT_EQ(std::get<PlacedTaskSet>(typed).group.first.utilizationIndex, 1u);
  EXPECT_EQ(std::get<PlacedTaskSet>(typed).group.first.taskSetIndex, 5u);
  EXPECT_EQ(std::get<PlacedTaskSet>(typed).k, 1u);
}

TEST(LocateTaskSetTest, NamesWhatLiesOutsideTheBatch) {
  const BatchSettings settings = threeUtilizationBatch();
  const std::string utilizations =
      " is not one of the batch's utilisations (3, from 0.7 down to 0.3)\n";
  // Apart from the last case, each has one number outside the batch, so the text must name that
  // number. The last has all four wrong and fixes that the utilisation is reported first. The
  // one-ulp case, the next double above 0.3, shows that no tolerance is applied.
  const struct {
    const char* name;
    TypedPlace typed;
    std::string message;
  } cases[] = {
      {"utilisation between two", {0.4, 2, 0, 0}, "Place utilisation 0.4" + utilizations},
      {"utilisation one ulp off",
       {0.30000000000000004, 2, 0, 0},
       "Place utilisation 0.30000000000000004" + utilizations},
      {"utilisation above", {0.9, 2, 0, 0}, "Place utilisation 0.9" + utilizations},
      {"M off the step",
       {0.5, 3, 0, 0},
       "Place M 3 is not a core count of the batch (2 to 4 in steps of 2)\n"},
      {"M zero",
       {0.5, 0, 0, 0},
       "Place M 0 is not a core count of the batch (2 to 4 in steps of 2)\n"},
      {"M above",
       {0.5, 6, 0, 0},
       "Place M 6 is not a core count of the batch (2 to 4 in steps of 2)\n"},
      {"pair past the lists",
       {0.5, 2, 2, 0},
       "Place pair 2 is not a period pair of the batch (0 to 1, positions in -tminset and "
       "-tmaxset)\n"},
      // Seven task sets are run as two groups of five: indices 0 to 9.
      {"index past the groups",
       {0.5, 2, 0, 10},
       "Place index 10 is not a task-set index of the batch (0 to 9: -taskSets 7 in groups of "
       "5)\n"},
      {"utilisation named first", {0.4, 3, 2, 10}, "Place utilisation 0.4" + utilizations},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto located = locateTaskSet(settings, c.typed);
    ASSERT_TRUE(std::holds_alternative<std::string>(located));
    EXPECT_EQ(std::get<std::string>(located), c.message);
  }
  // Index 9 is accepted although only 7 sets were asked for, since the second group is run in
  // full; it is the last index before the refused 10.
  EXPECT_TRUE(std::holds_alternative<PlacedTaskSet>(locateTaskSet(settings, {0.5, 2, 0, 9})));
}

// The name of task set k of the group of `settings` at `typed`.
std::string nameAt(const BatchSettings& settings, const TypedPlace& typed) {
  const auto located = locateTaskSet(settings, typed);
  // A case whose place is not found yields the refusal text as its name, so the comparison fails
  // showing the reason.
  if (!std::holds_alternative<PlacedTaskSet>(located)) return std::get<std::string>(located);
  const PlacedTaskSet& set = std::get<PlacedTaskSet>(located);
  return taskSetFileName(taskSetNaming(settings), set.group, set.k);
}

TEST(TaskSetFileNameTest, PadsEveryNumberToTheWidestOfTheBatch) {
  BatchSettings wide = threeUtilizationBatch();
  // The step has two decimals, so 0.5 must be written 0.50 beside 0.45.
  typeUtilizations(wide, "0.4", "0.5", "0.05");
  wide.coresMin = 4;
  wide.coresMax = 17;  // M 4, 10, 16
  wide.coresStep = 6;
  wide.periodMinSet.assign(11, 10.0);  // pairs 0 to 10
  wide.periodMaxSet.assign(11, 100.0);
  wide.taskSetCount = 12;  // indices 0 to 14
  BatchSettings zero = smallBatchSettings();
  typeUtilizations(zero, "0", "0", "0");
  BatchSettings large = smallBatchSettings();
  // 10 needs two integer digits and 9.5 one decimal, which makes the names 10.0 and 09.5.
  typeUtilizations(large, "9.5", "10", "0.5");
  const struct {
    const char* name;
    BatchSettings settings;
    TypedPlace typed;
    std::string file;
  } cases[] = {
      {"one of everything", smallBatchSettings(), {0.5, 2, 0, 4}, "u0.5-M2-pair0-set4.csv"},
      {"first of three utilisations",
       threeUtilizationBatch(),
       {0.7, 2, 0, 0},
       "u0.7-M2-pair0-set0.csv"},
      {"last of three utilisations",
       threeUtilizationBatch(),
       {0.3, 4, 1, 9},
       "u0.3-M4-pair1-set9.csv"},
      {"a tenth padded to hundredths", wide, {0.5, 4, 1, 7}, "u0.50-M04-pair01-set07.csv"},
      {"hundredths", wide, {0.45, 16, 10, 14}, "u0.45-M16-pair10-set14.csv"},
      {"utilisation 0", zero, {0.0, 2, 0, 0}, "u0-M2-pair0-set0.csv"},
      {"whole utilisation in a batch of halves", large, {10.0, 2, 0, 3}, "u10.0-M2-pair0-set3.csv"},
      {"integer part padded", large, {9.5, 2, 0, 3}, "u09.5-M2-pair0-set3.csv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nameAt(c.settings, c.typed), c.file);
  }
}

// Sorted as text (ls, sort), the names come in the order of their places'
// numbers, and each part reads back as the place it came from.
TEST(TaskSetFileNameTest, NamesAreDistinctSortAsNumbersAndReadBack) {
  BatchSettings settings = threeUtilizationBatch();
  // Twenty utilisations, 0.05 to 1.00.
  typeUtilizations(settings, "0.05", "1.0", "0.05");
  settings.coresMin = 2;
  settings.coresMax = 12;
  settings.coresStep = 5;  // M 2, 7, 12
  // Eleven sets fill three groups of five, so indices reach 14 and need two digits.
  settings.taskSetCount = 11;
  // The naming is made once from the settings because the widths belong to the batch, not to a
  // single set.
  const TaskSetNaming naming = taskSetNaming(settings);
  using Key = std::tuple<double, std::uint32_t, std::uint32_t, std::uint32_t>;
  // Key lists the numbers in the order of the name's parts, so tuple comparison ranks places as
  // the text should.
  std::vector<std::pair<std::string, Key>> named;
  for (const PlacedTaskSet& set : everyTaskSet(settings)) {
    const TypedPlace typed = typedPlaceOf(set);
    const std::string name = taskSetFileName(naming, set.group, set.k);
    named.push_back(
        {name, Key{typed.utilization, typed.cores, typed.periodPair, typed.taskSetIndex}});
    // u<value>-M<M>-pair<pair>-set<index>.csv
    char* end = nullptr;
    // Skipping the leading u, strtod stops at the hyphen before M and leaves end there; each later
    // step checks a label, then reads the number after it. The value must come back as the same
    // double.
    EXPECT_EQ(std::strtod(name.c_str() + 1, &end), typed.utilization) << name;
    EXPECT_EQ(std::string(end, 2), "-M") << name;
    // Base 10 is explicit because of the padding: with base 0 a leading zero means octal, and 08
    // would stop after its 0.
    EXPECT_EQ(std::strtoul(end + 2, &end, 10), typed.cores) << name;
    EXPECT_EQ(std::string(end, 5), "-pair") << name;
    EXPECT_EQ(std::strtoul(end + 5, &end, 10), typed.periodPair) << name;
    EXPECT_EQ(std::string(end, 4), "-set") << name;
    EXPECT_EQ(std::strtoul(end + 4, &end, 10), typed.taskSetIndex) << name;
    EXPECT_EQ(std::string(end), ".csv") << name;
  }
  ASSERT_EQ(named.size(), 20u * 3 * 2 * 15);
  std::vector<std::pair<std::string, Key>> byName = named;
  // Pairs compare by name first. Unpadded, M12 would sort before M2 and the two orders would
  // differ.
  std::sort(byName.begin(), byName.end());
  std::vector<std::pair<std::string, Key>> byKey = named;
  std::sort(byKey.begin(), byKey.end(),
            [](const auto& a, const auto& b) { return a.second < b.second; });
  EXPECT_EQ(byName, byKey);
  // Checked apart from the sorting, since two places sharing a name could still stand in the same
  // order in both lists.
  std::set<std::string> distinct;
  for (const auto& [name, key] : named) distinct.insert(name);
  EXPECT_EQ(distinct.size(), named.size());
  EXPECT_EQ(byName.front().first, "u0.05-M02-pair0-set00.csv");
  EXPECT_EQ(byName.back().first, "u1.00-M12-pair1-set14.csv");
}

}  // namespace

}  // namespace smsweep
