/*
 * Turns a place as typed into a group and an index within it, and gives task sets their file
 * names. Locating checks utilisation, M, pair and index in that order, and the first that fails
 * decides the message; only then is the group searched for. Naming takes two steps: the widths are
 * worked out once from the settings, then each name is padded to them. The widths and the group
 * must therefore come from the same settings.
 */
#include "batch/task_set_place.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "batch/batch_task_set.h"

namespace smsweep {

namespace {

// The shortest decimal in fixed notation that reads back as `value`
// ("0.5", "0.19999999999999998", "1"); 0 for either zero.
std::string shortestFixed(double value) {
  char text[400];  // a double's fixed notation takes at most 327 characters
  // The zero test turns -0.0 into 0.0, which would otherwise print as "-0". to_chars writes no
  // terminating null, so the string is built up to end.ptr.
  const auto end =
      std::to_chars(text, text + sizeof text, value == 0 ? 0.0 : value, std::chars_format::fixed);
  return std::string(text, end.ptr);
}

std::size_t digitsOf(std::uint64_t value) { return std::to_string(value).size(); }

std::string padded(std::uint64_t value, std::size_t digits) {
  const std::string text = std::to_string(value);
  // The min keeps the unsigned subtraction from wrapping when the number is already wider than
  // asked: 4 at width 2 gives "04", and 123 at width 2 stays "123".
  return std::string(digits - std::min(digits, text.size()), '0') + text;
}

// Task sets per (utilisation, M, pair): whole groups.
std::uint64_t indexCount(const BatchSettings& s) {
  // Rounds up to a whole group: 7 gives 11 / 5 * 5 = 10. The sum is taken in 64 bits so that a
  // count near the 32-bit limit does not wrap.
  return (std::uint64_t{s.taskSetCount} + kGroupSize - 1) / kGroupSize * kGroupSize;
}

std::string line(const std::string& text) { return text + "\n"; }

}  // namespace

std::variant<PlacedTaskSet, std::string> locateTaskSet(const BatchSettings& settings,
                                                       const TypedPlace& typed) {
  const std::vector<double> utilizations = batchUtilizations(settings);
  const auto u = std::find(utilizations.begin(), utilizations.end(), typed.utilization);
  if (u == utilizations.end()) {
    std::string message = "Place utilisation " + shortestFixed(typed.utilization) +
                          " is not one of the batch's utilisations";
    if (!utilizations.empty()) {
      message += " (" + std::to_string(utilizations.size()) + ", from " +
                 shortestFixed(utilizations.front()) + " down to " +
                 shortestFixed(utilizations.back()) + ")";
    }
    return line(message);
  }
  if (!holds(coreRange(settings), typed.cores)) {
    return line("Place M " + std::to_string(typed.cores) + " is not a core count of the batch (" +
                std::to_string(settings.coresMin) + " to " + std::to_string(settings.coresMax) +
                " in steps of " + std::to_string(settings.coresStep) + ")");
  }
  if (typed.periodPair >= settings.periodMinSet.size()) {
    return line("Place pair " + std::to_string(typed.periodPair) +
                " is not a period pair of the batch (0 to " +
                std::to_string(settings.periodMinSet.size() - 1) +
                ", positions in -tminset and -tmaxset)");
  }
  if (typed.taskSetIndex >= indexCount(settings)) {
    return line("Place index " + std::to_string(typed.taskSetIndex) +
                " is not a task-set index of the batch (0 to " +
                std::to_string(indexCount(settings) - 1) + ": -taskSets " +
                std::to_string(settings.taskSetCount) + " in groups of " +
                std::to_string(kGroupSize) + ")");
  }
  // The offset in the list is the utilisation index, so index 0 is the highest utilisation.
  const TaskSetPlace place{static_cast<std::uint32_t>(u - utilizations.begin()), typed.cores,
                           typed.periodPair, typed.taskSetIndex};
  const std::optional<BatchGroup> group = findBatchGroup(settings, place);
  if (!group) return line("Place is not one of the batch's");  // the checks above hold it
  // Index 13 lies in the group that starts at 10, so k is 3.
  return PlacedTaskSet{*group, typed.taskSetIndex - group->first.taskSetIndex};
}

TaskSetNaming taskSetNaming(const BatchSettings& settings) {
  TaskSetNaming naming;
  for (const double u : batchUtilizations(settings)) {
    const std::string text = shortestFixed(u);
    // Without a point, find returns npos and the min makes the whole text the integer part. "0.25"
    // gives 1 integer and 2 fraction digits; "1" gives 1 and 0, as the inner min below stops the
    // subtraction at 0.
    const std::size_t point = std::min(text.find('.'), text.size());
    naming.utilizationIntegerDigits = std::max(naming.utilizationIntegerDigits, point);
    naming.utilizationFractionDigits =
        std::max(naming.utilizationFractionDigits, text.size() - std::min(text.size(), point + 1));
  }
  naming.coresDigits = digitsOf(lastOf(coreRange(settings)));
  // The widest number is the highest position, one less than the count. Raising the count to 1
  // first keeps an empty list from wrapping below 0 and gives width 1; the index width does the
  // same.
  naming.pairDigits = digitsOf(std::max<std::size_t>(settings.periodMinSet.size(), 1) - 1);
  naming.indexDigits = digitsOf(std::max<std::uint64_t>(indexCount(settings), 1) - 1);
  return naming;
}

std::string taskSetFileName(const TaskSetNaming& naming, const BatchGroup& group, std::uint32_t k) {
  const std::string u = shortestFixed(group.utilization);
  const std::size_t point = std::min(u.find('.'), u.size());
  std::string name = "u";
  name.append(naming.utilizationIntegerDigits - std::min(naming.utilizationIntegerDigits, point),
              '0');
  name += u.substr(0, point);
  // The point is written for every name or for none. With two fraction digits, 0.5 becomes "0.50"
  // and 1 becomes "1.00"; when all utilisations are whole, the names carry no point.
  if (naming.utilizationFractionDigits > 0) {
    const std::string fraction = point < u.size() ? u.substr(point + 1) : std::string();
    name += "." + fraction;
    name.append(naming.utilizationFractionDigits -
                    std::min(naming.utilizationFractionDigits, fraction.size()),
                '0');
  }
  const TaskSetPlace& first = group.first;
  name += "-M" + padded(first.cores, naming.coresDigits);
  name += "-pair" + padded(first.periodPairIndex, naming.pairDigits);
  name += "-set" + padded(first.taskSetIndex + k, naming.indexDigits);
  return name + ".csv";
}

}  // namespace smsweep
