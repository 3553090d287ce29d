#ifndef SMSWEEP_TESTS_SUPPORT_TEMP_DIR_H_
#define SMSWEEP_TESTS_SUPPORT_TEMP_DIR_H_

#include <filesystem>
#include <string>

namespace smsweep {

// A fresh directory under the system's temporary directory, of its own for
// every object (ctest runs tests in parallel processes), removed with
// everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of `name` in the directory (not created).
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace smsweep

#endif  // SMSWEEP_TESTS_SUPPORT_TEMP_DIR_H_
