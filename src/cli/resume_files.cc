#include "cli/resume_files.h"

#include <unistd.h>

#include <stdexcept>

#include "cli/interrupts.h"

namespace smsweep {

ResumeIdentity resumeIdentity(const ProgramOptions& options, std::uint64_t run) {
  ResumeIdentity identity;
  identity.run = run;
  identity.analysis = options.analysis.value_or("");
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
    if (staged == nullptr || staged->temporaryPath.empty()) return false;  // written in place
    prefixes[i] = staged->committed ? staged->finalPath : staged->temporaryPath;
  }
  writeResumeRecord(resumePath(*options.outputPath), record, prefixes, registerStaged);
  return true;
}

void removeResumeRecord(const ProgramOptions& options) {
  unlink(resumePath(*options.outputPath).c_str());
}

}  // namespace smsweep
