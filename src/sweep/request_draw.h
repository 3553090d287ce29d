#ifndef SMSWEEP_SWEEP_REQUEST_DRAW_H_
#define SMSWEEP_SWEEP_REQUEST_DRAW_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/named_rows.h"

namespace smsweep {

// How a sweep draws its tasks' lock requests across H.
//
// PerH: every H draws anew, task by task, whether the task issues a request
// (canonical() < p), then its block count k = uniformInt(1, H) and its
// sequential length s = uniformReal(0, C), all from the sweep's one engine;
// rows of two H values come from different draws.
//
// Common: common random numbers across H. Every task draws once, from the
// engine as the sweep starts, its decision (canonical() < p), its s
// (uniformReal(0, C)) and a fraction f = 1 - canonical() in (0, 1]; at every H
// the same tasks issue requests with the same s, and k = max(1, ceil(f x H)).
// Since f is uniform, k is uniform in [1, H] at each H as under PerH, so the
// rows of one H follow the same distribution, and rows across H pair up.
enum class RequestDraw : std::uint8_t { PerH, Common };

struct RequestDrawRow {
  RequestDraw draw;
  std::string_view name;  // the value of -requestDraw
};

inline constexpr RequestDrawRow kRequestDraws[] = {
    {RequestDraw::PerH, "perH"},
    {RequestDraw::Common, "common"},
};

// The row named `name` exactly; null for any other text.
inline const RequestDrawRow* findRequestDraw(std::string_view name) {
  return findNamedRow(kRequestDraws, name);
}

inline const RequestDrawRow& rowOfRequestDraw(RequestDraw draw) {
  return kRequestDraws[static_cast<std::size_t>(draw)];
}

}  // namespace smsweep

#endif  // SMSWEEP_SWEEP_REQUEST_DRAW_H_
