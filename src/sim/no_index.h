#ifndef SMSWEEP_SIM_NO_INDEX_H_
#define SMSWEEP_SIM_NO_INDEX_H_

#include <cstdint>
#include <limits>

namespace smsweep {

// The index that names nothing: no job (an idle core, a free lane, a slice
// boundary's event), no request, no slot.
inline constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

}  // namespace smsweep

#endif  // SMSWEEP_SIM_NO_INDEX_H_
