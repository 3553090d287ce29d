#ifndef SMSWEEP_COMMON_LOCKED_OUTPUT_H_
#define SMSWEEP_COMMON_LOCKED_OUTPUT_H_

// Outputs written whole or not at all, under locks (the Python module's
// writers: write_task_set, write_results, trace(path=)). An output is staged
// (StagedFile) beside the file its path leads to, so that a symbolic link
// stays a link, and renamed onto it once whole: a failure (a full disk, a
// file-size limit, an exception, an interrupt) leaves the old file byte for
// byte and no temporary file. While it is written it holds the advisory
// lock (flock) of the file it replaces and of its own temporary file, the
// locks the program's runs take and look for, so that no run takes the file
// meanwhile; a file whose lock another run holds is refused, never replaced.

#include <stdexcept>
#include <string>
#include <string_view>

#include "common/staged_file.h"

namespace smsweep {

// A file that could not be written, "<path>: <reason>"; the Python module
// raises it as the OSError of `error` (an errno value) with `reason` and
// `path`, as Python's own open() would.
struct FileFailure : std::runtime_error {
  FileFailure(int errorNumber, const std::string& filePath, const std::string& why);
  int error;
  std::string path;    // as given
  std::string reason;  // the strerror text, or why the file is refused
};

// An output being written. Non-copyable; the lock of its temporary file is
// released when it goes. The lock of the file it replaces is its StagedFile's
// (stageFile takes it, EBUSY when another run holds it).
struct LockedOutput {
  std::string path;    // as given, in messages
  std::string target;  // the file the path leads to (resolvedPath)
  // A device or a pipe, which is written as it is, not staged (as the
  // program's -t writes /dev/null); otherwise a regular file or none yet.
  bool inPlace = false;
  int stagedLock = -1;  // the temporary file, locked (the writers' own); -1 until staged

  LockedOutput() = default;
  LockedOutput(const LockedOutput&) = delete;
  LockedOutput& operator=(const LockedOutput&) = delete;
  ~LockedOutput();
};

// Claims the output at `path` before anything is written: refuses a folder
// (EISDIR), tells a device or a pipe (inPlace), and removes what earlier
// runs left staged for the file unless a live run holds that (refused with
// EAGAIN). Throws FileFailure.
void claimOutput(LockedOutput& output, const std::string& path);

// Throws the FileFailure of the claimed output failing with `error`: EBUSY
// (stageFile found another run's lock on the file) as EAGAIN "being written
// by another run"; any other errno as it is.
[[noreturn]] void failOutput(const LockedOutput& output, int error);

// Locks the temporary file `temporaryPath` staged for the claimed output,
// so that runs of the program see it being written. Throws FileFailure.
void lockStagedOutput(LockedOutput& output, const std::string& temporaryPath);

// Writes `bytes` to `path` whole, staged and locked as above: claimOutput,
// stageFile, lockStagedOutput, the bytes, commitStagedFile. Throws
// FileFailure.
void writeLockedFile(const std::string& path, std::string_view bytes);

}  // namespace smsweep

#endif  // SMSWEEP_COMMON_LOCKED_OUTPUT_H_
