/*
 * Runs realMain on a checked output stream, or on plain stdout when none opens; a failed close
 * turns status 0 into 1 and keeps any other status.
 */
#include <cstdio>
#include <cstring>

#include "cli/real_main.h"
#include "cli/standard_streams.h"

int main(int argc, char** argv) {
  makeStandardDescriptorsValid();
  reportUncaughtErrors();
  CheckedOutput output;
  if (!openCheckedOutput(output)) return realMain(argc, argv, stdout, stderr);
  int status = realMain(argc, argv, output.stream, stderr);
  if (const int error = closeCheckedOutput(output); error != 0) {
    std::fprintf(stderr, "Error: cannot write standard output: %s\n", std::strerror(error));
    if (status == 0) status = 1;
  }
  return status;
}
