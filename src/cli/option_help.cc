/*
 * Builds the help text as one string and prints nothing itself. modeHelp goes through the option
 * table twice: the first pass measures the columns over the mode's options, the second writes the
 * lines group by group at those widths. modeList needs only the rows of kModes. Both texts are
 * worked out anew at each call, so a change in a table shows up here without an edit.
 */
#include "cli/option_help.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace smsweep {

namespace {

const ModeRow& modeRow(Mode mode) { return kModes[static_cast<std::size_t>(mode)]; }

std::string padded(std::string_view text, std::size_t width) {
  std::string line(text);
  // The larger of the two sizes is taken because resize would otherwise cut a text longer than the
  // column.
  line.resize(std::max(width, text.size()), ' ');
  return line;
}

std::string optionColumn(const OptionRow& option) {
  return std::string(option.name) + " " + std::string(option.value);
}

// "  -Tmin MS  ms  shortest Theta ... (required)".
std::string optionLine(const OptionRow& option, Mode mode, std::size_t optionWidth,
                       std::size_t unitWidth) {
  std::string line = "  " + padded(optionColumn(option), optionWidth) + "  " +
                     padded(option.unit, unitWidth) + "  " +
                     std::string(option.meaning[static_cast<std::size_t>(mode)]);
  // string_view compares characters, so any fallback that reads "required" takes this branch.
  if (option.fallback == kRequired) return line + " (required)\n";
  return line + " (default: " + std::string(option.fallback) + ")\n";
}

}  // namespace

std::string modeHelp(Mode mode) {
  const ModeRow& row = modeRow(mode);
  std::size_t optionWidth = 0;
  std::size_t unitWidth = 0;
  for (const OptionRow& option : optionTable()) {
    // Only the mode's own options count towards the widths. For -merge these are -o, -shardFiles
    // and -check, so "-shardFiles FILE..." sets an option width of 19, and the unit width stays 0.
    if (!isOptionOf(option, mode)) continue;
    optionWidth = std::max(optionWidth, optionColumn(option).size());
    unitWidth = std::max(unitWidth, option.unit.size());
  }
  std::string text = "smsweep " + std::string(row.name) + ": " + std::string(row.summary) +
                     "\nUsage: smsweep " + std::string(row.name) +
                     " OPTION VALUE ... (every option marked required, any of the others)\n";
  for (std::size_t group = 0; group < std::size(kGroupNames); ++group) {
    std::string lines;
    for (const OptionRow& option : optionTable()) {
      if (isOptionOf(option, mode) && static_cast<std::size_t>(option.group) == group) {
        lines += optionLine(option, mode, optionWidth, unitWidth);
      }
    }
    // A group without options of this mode gets no heading: -merge shows Outputs and Run but
    // neither Model nor Ranges.
    if (!lines.empty()) text += "\n" + std::string(kGroupNames[group]) + "\n" + lines;
  }
  if (!row.note.empty()) text += "\n" + std::string(row.note) + "\n";
  return text;
}

std::string modeList() {
  std::string text =
      "smsweep: simulations of real-time task sets on M cores with H SMs shared in Theta-time "
      "slices\nUsage: smsweep MODE OPTION VALUE ...\n\nModes\n";
  for (const ModeRow& row : kModes) {
    text += "  " + padded(row.name, 6) + "  " + std::string(row.summary) + "\n";
  }
  return text +
         "\nsmsweep MODE -h lists the options of a mode, each with its unit and default.\n"
         "smsweep --version prints the version.\n"
         "smsweep --kinds prints the SM policies, engines and file columns as JSON.\n";
}

}  // namespace smsweep
