/*
 * Ties an interrupted run to the later run that continues it. A digest of the options and input
 * content, together with the analysis and the set of outputs, forms an identity that a kept record
 * must match. The matched record then supplies the prefix copied into each opened output. An
 * interrupt stores a new record from the output files, and a finished run deletes it. Results,
 * task statistics and analysis share one index order throughout, with a null file pointer for an
 * output the run does not write.
 */
#include "cli/resume_files.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <variant>

#include "cli/interrupts.h"
#include "cli/option_table.h"
#include "shards/shard_record.h"

namespace smsweep {

namespace {

// Options of -s that no row depends on (files, how the run goes), or that
// the record holds apart (-analysis).
constexpr std::string_view kNotOfTheSweep[] = {
    "-o",      "-i",          "-taskStats",  "-analysisFile", "-analysis", "-trace",
    "-traceH", "-traceTheta", "-traceLimit", "-threads",      "-check",    "-resume"};

// Hexadecimal floating point is exact, so two doubles that differ in the last bit give different
// texts; "%f" could merge them and let a foreign record match.
std::string decimalText(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%a", value);
  return text;
}

template <class T>
std::string valueText(const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    return value;
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return std::to_string(value);
  } else if constexpr (std::is_same_v<T, double>) {
    return decimalText(value);
  } else if constexpr (std::is_same_v<T, TypedDecimal>) {
    // The text counts beside the number, so two spellings that round to the same double still give
    // different digests.
    return decimalText(value.value) + " " + value.text;
  } else if constexpr (std::is_same_v<T, Engine>) {
    return std::to_string(static_cast<int>(value));
  } else {
    return "?";  // of no option of -s
  }
}

template <class T>
std::string valueText(const std::optional<T>& value) {
  return value ? valueText(*value) : std::string("none");
}

// A comma follows each element, the last one too: two values give two commas and an empty list
// gives an empty text.
template <class T>
std::string valueText(const std::vector<T>& values) {
  std::string text;
  for (const T& value : values) text += valueText(value) + ",";
  return text;
}

}  // namespace

// Needs inputPath to be set. Options enter in the order of the table, so reordering them on the
// command line leaves the digest unchanged. Changing the text built here makes the records already
// kept stop matching.
std::uint64_t sweepDigest(const ProgramOptions& options) {
  std::string text = "smsweep sweep\n";
  for (const OptionRow& row : optionTable()) {
    if (!isOptionOf(row, Mode::Simulate) || !isGiven(row, options)) continue;
    if (std::find(std::begin(kNotOfTheSweep), std::end(kNotOfTheSweep), row.name) !=
        std::end(kNotOfTheSweep)) {
      continue;
    }
    const std::string value =
        std::visit([&](auto member) { return valueText(options.*member); }, row.field);
    text.append(row.name).append("=").append(value).append("\n");
  }
  // The input enters by size and content, not by path, so a moved or renamed copy still matches
  // while an edited file does not.
  std::uint64_t bytes = 0;
  std::uint64_t content = 0;
  if (!digestFile(*options.inputPath, bytes, content)) {
    throw std::runtime_error("cannot read " + *options.inputPath + ": " + std::strerror(errno));
  }
  char line[64];
  std::snprintf(line, sizeof line, "input=%" PRIu64 ",%016" PRIx64 "\n", bytes, content);
  return contentDigest(text + line);
}

ResumeIdentity resumeIdentity(const ProgramOptions& options, std::uint64_t run) {
  ResumeIdentity identity;
  identity.run = run;
  identity.analysis = options.analysis.value_or("");
  // One digit for each output in the shared order, with results always written: -taskStats without
  // -analysisFile gives "110". Resuming with another set of outputs thus counts as a mismatch.
  identity.files =
      std::string("1") + (options.taskStatsPath ? "1" : "0") + (options.analysisPath ? "1" : "0");
  return identity;
}

std::optional<ResumeRecord> resumeRecordFor(const ProgramOptions& options,
                                            const ResumeIdentity& identity, std::FILE* err) {
  if (options.resume != 1) return std::nullopt;
  const std::string path = resumePath(*options.outputPath);
  std::optional<ResumeRecord> record = readResumeRecord(path);
  if (!record) {
    std::fprintf(err, "Resume: no %s, so nothing was kept; the whole run is made\n", path.c_str());
    return std::nullopt;
  }
  // A record of another run stops the program instead of falling back to a whole run, unlike a
  // missing record above.
  if (const std::string why = resumeMismatch(record->identity, identity); !why.empty()) {
    throw std::runtime_error("cannot resume from " + path + ": " + why +
                             " (give the options of the interrupted run, or run without -resume)");
  }
  return record;
}

void writeResumedPrefixes(const ProgramOptions& options, const ResumeRecord& record,
                          const ResumeOutputs& outputs) {
  const std::string path = resumePath(*options.outputPath);
  for (std::size_t i = 0; i < kResumeFiles; ++i) {
    ResultsFile* file = outputs.files[i];
    if (file == nullptr) continue;
    // The index picks both the prefix in the record and the output it goes to, so the two orders
    // must stay equal.
    copyResumePrefix(path, record, i, [file](std::string_view text) {
      if (!writeResultText(*file, text)) throw std::runtime_error(describeWriteFailure(*file));
    });
    if (!flushResultsFile(*file)) throw std::runtime_error(describeWriteFailure(*file));
  }
}

bool keepResumeRecord(const ProgramOptions& options, const ResumeRecord& record,
                      const ResumeOutputs& outputs) {
  PrefixFiles prefixes;
  for (std::size_t i = 0; i < kResumeFiles; ++i) {
    const StagedFile* staged = outputs.staged[i];
    if (outputs.files[i] == nullptr) continue;
    // Returning here, before anything is written, means that one output without a temporary file
    // prevents the record for all of them.
    if (staged == nullptr || staged->temporaryPath.empty()) return false;  // written in place
    // A committed output is read at its final path, one still staged at its temporary path.
    prefixes[i] = staged->committed ? staged->finalPath : staged->temporaryPath;
  }
  writeResumeRecord(resumePath(*options.outputPath), record, prefixes, registerStaged);
  return true;
}

// The result of unlink is not looked at, so a run that never had a record passes through here as
// well.
void removeResumeRecord(const ProgramOptions& options) {
  unlink(resumePath(*options.outputPath).c_str());
}

}  // namespace smsweep
