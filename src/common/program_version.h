#ifndef SMSWEEP_COMMON_PROGRAM_VERSION_H_
#define SMSWEEP_COMMON_PROGRAM_VERSION_H_

// The version of this build: `git describe --always --dirty --tags` of the
// source tree when it was built, else the release number.
const char* programVersion();

#endif  // SMSWEEP_COMMON_PROGRAM_VERSION_H_
