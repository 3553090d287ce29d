#ifndef SMSWEEP_TESTS_SUPPORT_PROGRAM_RUN_H_
#define SMSWEEP_TESTS_SUPPORT_PROGRAM_RUN_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace fs = std::filesystem;

struct ProcessRun {
  int status = -1;  // -1 when the process did not exit normally
  std::string out;
  std::string err;
};

// Runs `binary` with `args` after its path as a child process, its standard
// output and error going to files in `dir`, and waits for it.
ProcessRun runProgram(const std::string& binary, const std::vector<std::string>& args,
                      const fs::path& dir);

// Runs the built program (SMSWEEP_BINARY) with a temporary directory of its
// own per test.
class ProgramTest : public testing::Test {
 protected:
  ProcessRun run(const std::vector<std::string>& args) {
    return runProgram(SMSWEEP_BINARY, args, dir_);
  }

  TempDir temp_;
  fs::path dir_ = temp_.path();
};

#endif  // SMSWEEP_TESTS_SUPPORT_PROGRAM_RUN_H_
