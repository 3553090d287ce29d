#ifndef SMSWEEP_CLI_RESUME_FILES_H_
#define SMSWEEP_CLI_RESUME_FILES_H_

// The record an interrupted -a or -s leaves beside -o (NAME.resume), read
// by -resume 1, and the steps both modes take with it.

#include <array>
#include <cstdio>
#include <optional>
#include <string>

#include "cli/program_options.h"
#include "common/staged_file.h"
#include "output/results_file.h"
#include "shards/resume_record.h"

namespace smsweep {

// The outputs of a run in the record's order (results, task statistics,
// analysis), each null when the run does not write it.
struct ResumeOutputs {
  std::array<ResultsFile*, kResumeFiles> files{};
  std::array<StagedFile*, kResumeFiles> staged{};
};

// The identity's `files` and `analysis` for the run of `options`; its `run`
// and `shard` are the mode's.
ResumeIdentity resumeIdentity(const ProgramOptions& options, std::uint64_t run);

// The digest of what the rows of a sweep (-s) depend on: every option of
// the mode given, by name and value, but its files, -threads, -check and
// -resume, and the content of the task-set file of -i. Throws
// std::runtime_error when that file cannot be read.
std::uint64_t sweepDigest(const ProgramOptions& options);

// With -resume 1: the record beside -o, once it matches `identity`;
// nothing when there is none (the whole run is then made, which `err` is
// told). Throws std::runtime_error naming the record and what differs when
// it is of another run, and what readResumeRecord throws.
std::optional<ResumeRecord> resumeRecordFor(const ProgramOptions& options,
                                            const ResumeIdentity& identity, std::FILE* err);

// Writes the prefix the record holds into each opened output, after its
// header, and flushes them. Throws what the writes throw.
void writeResumedPrefixes(const ProgramOptions& options, const ResumeRecord& record,
                          const ResumeOutputs& outputs);

// After an interrupt: writes `record` beside -o, its prefixes read from the
// closed outputs (committed to their paths or still staged). False when
// an output was written in place (a device), which leaves no record.
bool keepResumeRecord(const ProgramOptions& options, const ResumeRecord& record,
                      const ResumeOutputs& outputs);

// After a run that finished: removes the record beside -o, which it made
// stale.
void removeResumeRecord(const ProgramOptions& options);

}  // namespace smsweep

#endif  // SMSWEEP_CLI_RESUME_FILES_H_
