#ifndef SMSWEEP_SIM_JOB_ORDER_H_
#define SMSWEEP_SIM_JOB_ORDER_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/named_rows.h"

namespace smsweep {

// Whether a task's jobs may run at the same time. Independent: a job is
// eligible at its release, whatever its task's earlier jobs do, so after an
// overrun two jobs of one task can run on two cores. Sequential: a job is
// eligible at the later of its release and the completion of its task's
// previous job; from that instant it behaves as a job released then (it
// issues its lock request, joins the ready jobs), its absolute deadline
// staying its release plus the relative deadline.
enum class JobOrder : std::uint8_t { Independent, Sequential };

struct JobOrderRow {
  JobOrder order;
  std::string_view name;  // the value of -jobOrder
};

inline constexpr JobOrderRow kJobOrders[] = {
    {JobOrder::Independent, "independent"},
    {JobOrder::Sequential, "sequential"},
};

// The row named `name` exactly; null for any other text.
inline const JobOrderRow* findJobOrder(std::string_view name) {
  return findNamedRow(kJobOrders, name);
}

inline const JobOrderRow& rowOfJobOrder(JobOrder order) {
  return kJobOrders[static_cast<std::size_t>(order)];
}

// A task's state under Sequential: whether a job of it is eligible and not
// completed, and its released jobs waiting for that one, the oldest first:
// `waiting` of them from `firstWaiting`, a job index in the exact engine
// (its jobs are consecutive) and a release index in the streaming engine.
struct TaskSequence {
  bool busy = false;
  std::uint64_t waiting = 0;
  std::uint64_t firstWaiting = 0;
};

}  // namespace smsweep

#endif  // SMSWEEP_SIM_JOB_ORDER_H_
