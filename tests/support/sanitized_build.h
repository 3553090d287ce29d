#ifndef SMSWEEP_TESTS_SUPPORT_SANITIZED_BUILD_H_
#define SMSWEEP_TESTS_SUPPORT_SANITIZED_BUILD_H_

namespace smsweep {

// Whether the tests run in a sanitizer build (SMSWEEP_SANITIZER), where a
// run takes ten to twenty times as long; tests whose point is a long run
// skip there.
#ifdef SMSWEEP_SANITIZED
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif

}  // namespace smsweep

#endif  // SMSWEEP_TESTS_SUPPORT_SANITIZED_BUILD_H_
