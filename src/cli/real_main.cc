#include "cli/real_main.h"

#include <exception>
#include <string>

#include "cli/command_line.h"
#include "cli/runners.h"

namespace {

int runMode(Mode mode, const ProgramOptions& options, std::FILE* out, std::FILE* err) {
  switch (mode) {
    case Mode::Generate:
      return runGenerateMode(options, out, err);
    case Mode::Simulate:
      return runSimulateMode(options, out, err);
    case Mode::Batch:
      return runBatchMode(options, out, err);
  }
  return 1;
}

// Usage, an unknown parameter and failed checks all end with status 0.
int readAndRun(int argc, char** argv, std::FILE* out, std::FILE* err) {
  if (argc <= 1) {
    printUsage(out, argc == 1 ? argv[0] : "");
    return 0;
  }
  const CommandLine commandLine = readCommandLine(argc, argv);
  if (commandLine.unknownParameter) {
    std::fprintf(out, "Unknown parameter: %s\n", commandLine.unknownParameter->c_str());
    return 0;
  }
  const std::optional<Mode> mode = modeOf(commandLine.options.mode);
  if (!mode) {
    printUsage(out, argv[0]);
    return 0;
  }
  const std::string messages = checkOptions(commandLine.options, *mode);
  if (!messages.empty()) {
    std::fprintf(out, "%s", messages.c_str());
    return 0;
  }
  return runMode(*mode, commandLine.options, out, err);
}

}  // namespace

int realMain(int argc, char** argv, std::FILE* out, std::FILE* err) {
  try {
    return readAndRun(argc, argv, out, err);
  } catch (const std::exception& error) {
    std::fflush(out);
    std::fprintf(err, "Error: %s\n", error.what());
  } catch (...) {
    std::fflush(out);
    std::fputs("Error: unknown exception\n", err);
  }
  return 1;
}
