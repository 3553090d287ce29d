#ifndef SMSWEEP_SIM_TIME_GRID_H_
#define SMSWEEP_SIM_TIME_GRID_H_

#include <cstdint>

namespace smsweep {

// The instants 0, step, 2 step, ... of a periodic sequence: the releases of
// a task (step = its period) and the slice boundaries of a run (step =
// Theta). Instant k is k x step rounded once to the nearest double: formed
// exactly and then rounded when the step has an exact decimal (Theta as
// typed, units / 10^scale), else the product of k and the step's double,
// rounded once. No instant is ever formed by adding the step up, so the
// millionth slice starts where the first one would predict, and every
// caller of these functions (both engines, the SM arbitration, the trace)
// sees the same times. Instants only grow with k.
//
// Indices are 64-bit. Past kLastIndex, far beyond any window a run can
// simulate, an index search gives kLastIndex.
struct TimeGrid {
  double step = 0.0;             // ms; positive for a grid of instants
  std::uint64_t units = 0;       // step = units / divisor exactly; 0: no exact decimal
  std::uint64_t divisor = 1;     // a power of ten, at most 10^18
  std::uint64_t exactBelow = 0;  // for k <= exactBelow, k x units <= 2^53
};

inline constexpr std::uint64_t kLastIndex = std::uint64_t{1} << 62;

// The grid of a step without an exact decimal (a period read as a double).
inline TimeGrid doubleGrid(double step) { return TimeGrid{step, 0, 1}; }

// The grid of a step that is units / 10^scale exactly (scale 0..18), with
// `step` the double nearest to it.
TimeGrid decimalGrid(double step, std::uint64_t units, int scale);

// units x k / divisor rounded once, for a product of 2^53 or more.
double roundedGridTime(const TimeGrid& grid, std::uint64_t k);

// Instant k of the grid, ms. Inline: the engines call it per release.
inline double gridTime(const TimeGrid& grid, std::uint64_t k) {
  if (grid.units == 0) return static_cast<double>(k) * grid.step;
  // Up to 2^53 both operands are exact doubles (the divisor is a power of
  // ten up to 10^18), and one division rounds correctly.
  if (k > grid.exactBelow) return roundedGridTime(grid, k);
  return static_cast<double>(k * grid.units) / static_cast<double>(grid.divisor);
}

// The first index whose instant is not before t (0 for t <= 0).
std::uint64_t gridIndexAtOrAfter(const TimeGrid& grid, double t);

// How many instants lie strictly before `horizon`: releases of a task, or
// boundaries of a run, in a window [0, horizon]. 0 when horizon is not
// positive.
inline std::uint64_t gridCountBefore(const TimeGrid& grid, double horizon) {
  return horizon > 0 ? gridIndexAtOrAfter(grid, horizon) : 0;
}

// The first index whose instant lies at least `gap` after `now`, where
// "at least" is taken in double arithmetic: !(gridTime(k) - now < gap).
std::uint64_t gridIndexAfter(const TimeGrid& grid, double now, double gap);

// An instant of a grid kept from one search to the next (gridTimeAfter):
// its index and its time, gridTime(grid, index). The first is instant 0.
struct GridCursor {
  std::uint64_t index = 0;
  double time = 0.0;
};

// gridTime of gridIndexAfter(grid, now, gap), for a `now` that never
// decreases from one call to the next with the same cursor: the instants
// before the cursor's lay less than `gap` after an earlier now, so they lie
// so after this one too (a double difference only falls as `now` grows),
// and while the cursor's instant lies at least `gap` after `now` it is the
// answer, found without a search; once it does not, most often the next
// instant is.
inline double gridTimeAfter(const TimeGrid& grid, GridCursor& cursor, double now, double gap) {
  if (!(cursor.time - now < gap)) return cursor.time;
  const double following = gridTime(grid, cursor.index + 1);
  if (!(following - now < gap)) {
    ++cursor.index;
    cursor.time = following;
    return following;
  }
  cursor.index = gridIndexAfter(grid, now, gap);
  cursor.time = gridTime(grid, cursor.index);
  return cursor.time;
}

// Calls visit(t) for every instant of `grid` before `horizon`, in order;
// none when the horizon is not positive.
template <typename Visit>
void forEachGridTime(const TimeGrid& grid, double horizon, Visit visit) {
  const std::uint64_t count = gridCountBefore(grid, horizon);
  for (std::uint64_t k = 0; k < count; ++k) visit(gridTime(grid, k));
}

}  // namespace smsweep

#endif  // SMSWEEP_SIM_TIME_GRID_H_
