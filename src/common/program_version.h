#ifndef SMSWEEP_COMMON_PROGRAM_VERSION_H_
#define SMSWEEP_COMMON_PROGRAM_VERSION_H_

namespace smsweep {

// The version of this build: `git describe --always --dirty --tags` of the
// source tree when it was built, else the release number.
const char* programVersion();

}  // namespace smsweep

#endif  // SMSWEEP_COMMON_PROGRAM_VERSION_H_
