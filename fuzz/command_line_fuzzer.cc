// Argument vectors through the command-line scan and the checks of every
// mode; nothing is run or written. The input is the arguments after the
// program path, each ended by a NUL byte (a last one without it counts too).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/command_line.h"

using namespace smsweep;  // a client of the libraries, as the program is

namespace {

constexpr std::size_t kMostArguments = 4096;

std::vector<std::string> splitArguments(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments{"smsweep"};
  std::string current;
  for (std::size_t i = 0; i < size && arguments.size() < kMostArguments; ++i) {
    if (data[i] == 0) {
      arguments.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (!current.empty() && arguments.size() < kMostArguments) arguments.push_back(current);
  return arguments;
}

// Decimals are finite or NaN (a missing value), list values finite: no
// reader lets an infinity or an overflow through.
bool decimalsAreReadWhole(const ProgramOptions& o) {
  for (const double value :
       {o.periodMin, o.periodMax, o.targetUtilization, o.thetaMin.value, o.thetaMax.value,
        o.thetaStep.value, o.lockProbability, o.utilMin.value, o.utilMax.value, o.utilStep.value,
        o.horizon.value_or(0.0)}) {
    if (std::isinf(value)) return false;
  }
  for (const std::vector<double>* list : {&o.periodMinSet, &o.periodMaxSet}) {
    for (const double value : *list) {
      if (!std::isfinite(value)) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> arguments = splitArguments(data, size);
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(arguments.size());

  const CommandLine commandLine = readCommandLine(argc, argv.data());
  const std::string stopped = scanMessage(commandLine);
  // A scan stops for one reason, and only a stopped scan has a message.
  if (commandLine.unknownParameter && commandLine.invalidValue) std::abort();
  if (stopped.empty() != !(commandLine.unknownParameter || commandLine.invalidValue)) std::abort();
  if (!stopped.empty()) return 0;
  if (!decimalsAreReadWhole(commandLine.options)) std::abort();
  for (const Mode mode : {Mode::Generate, Mode::Simulate, Mode::Batch, Mode::Merge}) {
    const std::string messages = checkOptions(commandLine.options, mode);
    // Every message is a whole line.
    if (!messages.empty() && messages.back() != '\n') std::abort();
  }
  (void)modeOf(commandLine.options.mode);
  return 0;
}
