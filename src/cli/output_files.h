#ifndef SMSWEEP_CLI_OUTPUT_FILES_H_
#define SMSWEEP_CLI_OUTPUT_FILES_H_

// The files a mode writes: the results file and the task statistics file,
// opened with their refusals, and the check that nothing was lost.

#include <cstdio>
#include <string>
#include <vector>

#include "common/file_identity.h"
#include "common/staged_file.h"
#include "output/results_file.h"

namespace smsweep {

// Opens the results file at `path`. Throws std::runtime_error with the path
// and the reason when it cannot be opened (after printing "Error opening
// file %s\n" to `out`), when another run holds its lock, or when its header
// cannot be written.
void openResults(ResultsFile& results, const std::string& path, std::FILE* out);

// The task statistics file of -taskStats at `path` (header taskStatsHeader(placed)),
// opened and locked by lockTaskStats, which fails as openResults does, and
// emptied with its header written by startTaskStats, which throws the write
// failure.
void lockTaskStats(ResultsFile& taskStats, const std::string& path, bool placed, std::FILE* out);
void startTaskStats(ResultsFile& taskStats);

// Opens an output of the run (results or task statistics) at `path` under
// a temporary name beside it, after removing what killed runs left staged
// there; the file at `path`, if any, stays as it is, under the run's lock,
// until commitOutput. Throws as openResults does: another run holding the
// file or its staged copy (its lock), a path that cannot be created (after
// "Error opening file %s\n" on `out`), a header that cannot be written;
// write failures later name `path`. A device or a pipe at `path` (say
// /dev/stdout) cannot be replaced by a rename and is written directly, as
// openResults does. Registers the temporary file with removeOnExit.
void openOutput(ResultsFile& file, StagedFile& staged, const std::string& path, std::FILE* out);

// Throws std::runtime_error ("cannot write <path>.meta: <reason>") when the
// record of the output at `outputPath` could not be staged at all: a folder
// of that name, a folder where no file can be made. Checked before a run, so
// that such a record fails the run before anything is written, not after
// its work. Nothing for an output that is a device or a pipe, which has no
// record.
void requireRecordPlace(const std::string& outputPath);

// Throws std::runtime_error when writing a file at `path` would destroy a
// record or a finished shard: `path` is NAME.meta or NAME.shard beside an
// existing NAME (the record of that file), or holds a finished shard (its
// file matches the record beside it), which only a -shard run of that
// shard replaces.
void refuseRecordOrShard(const std::string& path);

// Renames the staged output onto its path (nothing for one written
// directly). Throws std::runtime_error with the path and the reason.
void commitOutput(StagedFile& staged);

// Throws std::invalid_argument when `taskStatsPath` names the same existing
// file as `other` (another output of the run).
void refuseSharedFile(const std::string& taskStatsPath, const std::string& other);

// A file a run reads or writes, and what it is ("results file").
struct NamedFile {
  const char* what;
  std::string path;
};

// Throws std::invalid_argument when a file of `files` other than `owner` is
// `record`, the record the run writes beside `owner` (its NAME.meta or
// NAME.shard), whether or not either exists yet: writing the one would
// destroy the other.
void refuseRecordOver(const std::vector<NamedFile>& files, const NamedFile& owner,
                      const std::string& record);

// Throws std::invalid_argument when `analysisPath` names the same file as one
// of `files` (the run's other inputs and outputs), which writing it would
// destroy.
void refuseAnalysisOver(const std::string& analysisPath, const std::vector<NamedFile>& files);

// Throws std::invalid_argument when `outputPath` names the same file as
// `inputPath` (same device and inode, whatever the spelling or links).
// Nothing is thrown when either does not exist.
void refuseSameFile(const std::string& inputPath, const std::string& outputPath);

// Throws std::runtime_error naming the file and the system's reason when
// anything written to `results` was lost.
void checkResults(const ResultsFile& results);

}  // namespace smsweep

#endif  // SMSWEEP_CLI_OUTPUT_FILES_H_
