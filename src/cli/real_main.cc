#include "cli/real_main.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "cli/command_line.h"
#include "cli/interrupts.h"
#include "cli/kinds.h"
#include "cli/mode_setup.h"
#include "cli/option_help.h"
#include "cli/option_settings.h"
#include "cli/run_plan.h"
#include "cli/runners.h"
#include "common/program_version.h"
#include "shards/shard_record.h"

namespace smsweep {

namespace {

int runMode(Mode mode, const ProgramOptions& options, std::FILE* out, std::FILE* err) {
  switch (mode) {
    case Mode::Generate:
      return runGenerateMode(options, out, err);
    case Mode::Simulate:
      return runSimulateMode(options, out, err);
    case Mode::Batch:
      return runBatchMode(options, out, err);
    case Mode::Merge:
      return runMergeMode(options, out, err);
  }
  // Reached only if `mode` holds none of the listed values; without it the function would end
  // without a result.
  return 1;
}

// --digest FILE: the size and content digest a shard record gives FILE, as
// its two lines "bytes=N" and "content=X" (shard_record.h), for scripts that
// tell a finished shard from an edited one without reading it themselves.
int printDigest(int argc, char** argv, std::FILE* out) {
  if (argc != 3) {
    std::fputs("Usage: --digest FILE\n", out);
    return kUsageError;
  }
  std::uint64_t bytes = 0;
  std::uint64_t digest = 0;
  if (!digestFile(argv[2], bytes, digest)) {
    throw std::runtime_error(std::string("cannot read ") + argv[2] + ": " + std::strerror(errno));
  }
  std::fprintf(out, "bytes=%" PRIu64 "\ncontent=%016" PRIx64 "\n", bytes, digest);
  return 0;
}

// --kinds: the tables of kinds as JSON (kinds.h).
int printKinds(int argc, std::FILE* out) {
  if (argc != 2) {
    std::fputs("Usage: --kinds\n", out);
    return kUsageError;
  }
  std::fputs(kindsJson().c_str(), out);
  return 0;
}

// The usage text (running without arguments), the help (-h or --help: of the
// mode given, else the list of modes) and the version (--version) end with
// status 0.
int readAndRun(int argc, char** argv, std::FILE* out, std::FILE* err) {
  if (argc <= 1) {
    printUsage(out, argc == 1 ? argv[0] : "");
    return 0;
  }
  if (std::string_view(argv[1]) == "--digest") return printDigest(argc, argv, out);
  if (std::string_view(argv[1]) == "--kinds") return printKinds(argc, out);
  CommandLine commandLine = readCommandLine(argc, argv);
  if (commandLine.versionAsked) {
    std::fprintf(out, "smsweep %s\n", programVersion());
    return 0;
  }
  if (commandLine.helpAsked) {
    const std::optional<Mode> mode = modeOf(commandLine.options.mode);
    std::fputs((mode ? modeHelp(*mode) : modeList()).c_str(), out);
    return 0;
  }
  const std::string scanError = scanMessage(commandLine);
  if (!scanError.empty()) {
    std::fputs(scanError.c_str(), out);
    return kUsageError;
  }
  const std::optional<Mode> mode = modeOf(commandLine.options.mode);
  if (!mode) {
    if (const std::string hint = modeHint(commandLine.options.mode); !hint.empty()) {
      std::fprintf(out, "Unknown mode: %s\n%s", commandLine.options.mode.c_str(), hint.c_str());
    } else {
      printUsage(out, argv[0]);
    }
    return kUsageError;
  }
  std::string messages = checkOptions(commandLine.options, *mode);
  // The place's ranges are walked only once the options that give them passed.
  if (messages.empty() && *mode == Mode::Generate) {
    messages = placeRefusal(commandLine.options).value_or("");
  }
  if (!messages.empty()) {
    std::fputs(messages.c_str(), out);
    return kUsageError;
  }
  resolveSeed(commandLine.options);  // one seed for everything the run draws
  // -check 1: the options would run; nothing is run, opened or written. A
  // batch or a sweep tells its plan.
  if (commandLine.options.check == 1) {
    std::fputs(checkedPlan(commandLine.options, *mode).c_str(), out);
    return 0;
  }
  return runMode(*mode, commandLine.options, out, err);
}

int readAndRunReportingErrors(int argc, char** argv, std::FILE* out, std::FILE* err) {
  try {
    return readAndRun(argc, argv, out, err);
  } catch (const std::bad_alloc&) {
    std::fflush(out);
    std::fputs("Error: out of memory; bound the simulated time with -horizon or lower -threads\n",
               err);
  } catch (const std::exception& error) {
    std::fflush(out);
    std::fprintf(err, "Error: %s\n", error.what());
  } catch (...) {
    std::fflush(out);
    std::fputs("Error: unknown exception\n", err);
  }
  return 1;
}

}  // namespace

// A signal that came after the mode last looked (while it freed its runs,
// say) still ends the program with 128 + N; every file was whole by then.
int realMain(int argc, char** argv, std::FILE* out, std::FILE* err) {
  const int status = readAndRunReportingErrors(argc, argv, out, err);
  const int signal = finishInterrupts();
  if (signal == 0 || status != 0) return status;
  std::fflush(out);
  std::fprintf(err, "Interrupted by %s after every file was written\n", signalName(signal).c_str());
  return 128 + signal;
}

}  // namespace smsweep
