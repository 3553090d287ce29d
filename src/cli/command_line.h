#ifndef SMSWEEP_CLI_COMMAND_LINE_H_
#define SMSWEEP_CLI_COMMAND_LINE_H_

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "cli/option_table.h"
#include "cli/program_options.h"

namespace smsweep {

// An option whose value is not of the option's kind (see option_values.h).
struct InvalidValue {
  std::string option;
  std::string value;
};

// What the scan of argv produced. When unknownParameter or invalidValue is
// set, or the usage text or version was asked for, the scan stopped there and
// `options` holds only what came before it.
struct CommandLine {
  ProgramOptions options;
  std::optional<std::string> unknownParameter;
  std::optional<InvalidValue> invalidValue;
  // -h or --help in place of the mode or of an option (also in last place):
  // the help of the mode (options.mode), or the list of modes.
  bool helpAsked = false;
  bool versionAsked = false;  // --version, in the same places
};

// The message for a scan that stopped ("Unknown parameter: %s\n" or
// "Invalid value for %s: %s\n"); empty when the scan read every argument.
// An unknown parameter near an option of the mode (of any mode when the
// mode is none) adds "Did you mean %s?\n": within an edit distance of 2 (and
// of at most half its letters), compared without case and with the option's
// other words, every option it matches but for case or by such a word, else
// the nearest, the first of the scan's order among equally near ones. Any
// spelling of help or version is --help or --version.
std::string scanMessage(const CommandLine& commandLine);

// Levenshtein distance: insertions, deletions and substitutions of one byte.
std::size_t editDistance(std::string_view a, std::string_view b);

// argv[1] is the mode and is never read as an option. Options are read in
// pairs from index 2 while a value follows them, so an option in last
// position is ignored, whatever it is. -tminset and -tmaxset take every
// following argument up to the first one that starts with "-", which is then
// read as the next option. Every value is read whole (option_values.h); the
// first that is not valid for its option stops the scan.
CommandLine readCommandLine(int argc, const char* const* argv);

// Reads `value` as the value of the option `name` ("-m", "-Tmin", ...) into
// `options`, as the scan of argv reads it; a list option takes it as its next
// element. Returns the scan's message for an unknown option or an invalid
// value, with `options` left as it was; empty when the value was taken.
std::string applyOption(ProgramOptions& options, std::string_view name, const char* value);

// Whether `name` is an option of the command line ("-m", "-shard", ...).
bool isOption(std::string_view name);

// The mode named by exactly "-t", "-s", "-a" or "-merge"; nothing for any
// other text.
std::optional<Mode> modeOf(std::string_view argument);

// Whether a run reads and writes its task set and results as files (-i, -o),
// or is handed them in memory (the Python module), which leaves out the
// checks of those paths.
enum class Files { Required, InMemory };

// Every message of the failed checks of `mode`, in order, starting with the
// one for a missing output path; empty when the options may be run. A
// decimal that is NaN fails the same check as a missing value.
std::string checkOptions(const ProgramOptions& options, Mode mode, Files files = Files::Required);

// The hint for a first argument that is no mode: "Did you mean --help?\n" or
// "Did you mean --version?\n" for a spelling of either (-help, -Version);
// empty for any other.
std::string modeHint(std::string_view argument);

// The option list printed after the usage header, ending with an empty line.
std::string_view usageText();

// The usage header naming `programPath`, then usageText().
void printUsage(std::FILE* out, const char* programPath);

}  // namespace smsweep

#endif  // SMSWEEP_CLI_COMMAND_LINE_H_
