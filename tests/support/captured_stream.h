#ifndef SMSWEEP_TESTS_SUPPORT_CAPTURED_STREAM_H_
#define SMSWEEP_TESTS_SUPPORT_CAPTURED_STREAM_H_

#include <cstdio>
#include <memory>
#include <string>

namespace smsweep {

// A temporary C stream that takes what the code under test prints (a
// Console, realMain's standard output or error) and gives it back as text.
class CapturedStream {
 public:
  CapturedStream();

  std::FILE* get() const { return file_.get(); }

  // Everything written so far.
  std::string text() const;

 private:
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_;
};

}  // namespace smsweep

#endif  // SMSWEEP_TESTS_SUPPORT_CAPTURED_STREAM_H_
