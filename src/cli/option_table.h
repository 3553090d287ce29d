#ifndef SMSWEEP_CLI_OPTION_TABLE_H_
#define SMSWEEP_CLI_OPTION_TABLE_H_

// The options of the command line: one row per option, from which the scan
// reads values, the checks refuse options of another mode, hints are found
// and the help of each mode is written.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/program_options.h"

namespace smsweep {

enum class Mode { Generate, Simulate, Batch, Merge };
inline constexpr std::size_t kModeCount = 4;

// One row per mode, indexed by Mode.
struct ModeRow {
  Mode mode;
  std::string_view name;       // as the first argument gives it: "-t"
  std::string_view summary;    // one line: what the mode does
  std::string_view note = {};  // closing its help, when it has one
};

inline constexpr ModeRow kModes[kModeCount] = {
    {Mode::Generate, "-t", "generate a task set (cost, period, deadline) into a file",
     "With -place, -t takes the whole command line of the batch (smsweep -a -h) but its "
     "outputs."},
    {Mode::Simulate, "-s", "sweep one task set over H and Theta, both SM policies per point"},
    {Mode::Batch, "-a", "a batch: generate task sets over u, M and period pairs, sweep each"},
    {Mode::Merge, "-merge", "merge the shards of a batch (-a -shard K/N) into one results file"},
};

// The groups a mode's help shows its options in, in this order.
enum class OptionGroup { Model, Ranges, Outputs, Run };
inline constexpr std::string_view kGroupNames[] = {"Model", "Ranges", "Outputs", "Run"};

using OptionField = std::variant<
    std::optional<std::string> ProgramOptions::*, std::uint32_t ProgramOptions::*,
    double ProgramOptions::*, std::vector<double> ProgramOptions::*,
    std::optional<std::uint32_t> ProgramOptions::*, std::optional<double> ProgramOptions::*,
    TypedDecimal ProgramOptions::*, std::optional<TypedDecimal> ProgramOptions::*,
    std::optional<Engine> ProgramOptions::*, std::optional<BatchShard> ProgramOptions::*,
    std::vector<std::string> ProgramOptions::*, std::optional<TypedPlace> ProgramOptions::*>;

// The default of an option that every run of its modes must be given.
inline constexpr std::string_view kRequired = "required";

struct OptionRow {
  std::string_view name;  // "-Tmin"
  OptionField field;
  OptionGroup group;
  std::string_view value;     // its value as help shows it: FILE, COUNT, MS, 0|1
  std::string_view unit;      // of its value; empty for a name, a file, a flag or a fraction
  std::string_view fallback;  // what an absent option means, or kRequired
  // One line per mode, indexed by Mode: what the option does there; empty in
  // the modes it is not an option of.
  std::array<std::string_view, kModeCount> meaning;
  // Other words for it, separated by spaces, that hint at it ("theta").
  std::string_view alsoCalled = {};
  // An option it applies with only ("-shard" for -force); empty for none.
  std::string_view within = {};
  // For an option naming a row of a table: set when its value names no row,
  // which leaves the field empty and the scan going, for the checks to
  // refuse; cleared by a value that names one.
  bool ProgramOptions::*unknown = nullptr;
  std::string_view form = {};  // the accepted form, added to an invalid value's message
};

// Every option, in the order an argument is compared against them.
std::span<const OptionRow> optionTable();

// The row of the option named exactly `name`; null for none.
const OptionRow* findOptionRow(std::string_view name);

// Whether the option is one of `mode`'s (its meaning there is not empty).
bool isOptionOf(const OptionRow& row, Mode mode);

// Whether `options` holds a value of the option: its field is not at its
// default, or its value named no row of its table.
bool isGiven(const OptionRow& row, const ProgramOptions& options);

}  // namespace smsweep

#endif  // SMSWEEP_CLI_OPTION_TABLE_H_
