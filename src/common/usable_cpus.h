#ifndef SMSWEEP_COMMON_USABLE_CPUS_H_
#define SMSWEEP_COMMON_USABLE_CPUS_H_

namespace smsweep {

// CPUs this process may run on: the count of its CPU affinity mask, which
// under a batch scheduler is the allocation rather than the machine; the
// hardware threads when the mask cannot be read. At least 1.
unsigned usableCpus();

}  // namespace smsweep

#endif  // SMSWEEP_COMMON_USABLE_CPUS_H_
