#include "common/locked_output.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/file_identity.h"

namespace smsweep {

FileFailure::FileFailure(int errorNumber, const std::string& filePath, const std::string& why)
    : std::runtime_error(filePath + ": " + why), error(errorNumber), path(filePath), reason(why) {}

namespace {

[[noreturn]] void fail(int error, const std::string& path) {
  if (error == 0) error = EIO;
  throw FileFailure(error, path, std::strerror(error));
}

// Takes the lock of the file open at `fd`; false only when another open
// file holds it. A file system without locks is written unlocked, as the
// program writes it.
bool lockFile(int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK; }

// An open file description of the existing file at `path` to hold its lock
// by, read-only where it may be read; -1 when it cannot be opened.
int openToLock(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  return fd >= 0 ? fd : open(path.c_str(), O_WRONLY | O_CLOEXEC);
}

// Writes all of `bytes` to `fd`, as many write calls as it takes; false
// with errno set when one fails.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Writes `bytes` to the existing file at `path` and closes it; throws
// FileFailure naming `shownPath` when any step fails.
void writeWhole(const std::string& path, std::string_view bytes, const std::string& shownPath) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) fail(errno, shownPath);
  const bool written = writeAll(fd, bytes);
  const int error = errno;
  // close() reports what a file system defers (NFS, a quota).
  if (close(fd) != 0 && written) fail(errno, shownPath);
  if (!written) fail(error, shownPath);
}

}  // namespace

LockedOutput::~LockedOutput() {
  if (stagedLock >= 0) close(stagedLock);
}

void claimOutput(LockedOutput& output, const std::string& path) {
  output.path = path;
  output.target = resolvedPath(path);
  struct stat status {};
  if (stat(output.target.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) fail(EISDIR, path);
    output.inPlace = !S_ISREG(status.st_mode);
    if (output.inPlace) return;
  }
  // Also when there is no file yet: a shard writes only its temporary file
  // until it has finished.
  std::string busy;
  if (!removeStaleStagedFiles(output.target, busy)) {
    throw FileFailure(EAGAIN, output.path,
                      "being written by another run (its lock on " + busy + " is held)");
  }
}

void failOutput(const LockedOutput& output, int error) {
  if (error == EBUSY) {
    throw FileFailure(EAGAIN, output.path, "being written by another run (its lock is held)");
  }
  fail(error, output.path);
}

void lockStagedOutput(LockedOutput& output, const std::string& temporaryPath) {
  output.stagedLock = openToLock(temporaryPath);
  if (output.stagedLock < 0) fail(errno, output.path);
  // Nobody else knows the file yet, so only a file system without locks
  // leaves it unlocked.
  lockFile(output.stagedLock);
}

void writeLockedFile(const std::string& path, std::string_view bytes) {
  LockedOutput output;
  claimOutput(output, path);
  if (output.inPlace) {
    writeWhole(output.target, bytes, path);
    return;
  }
  StagedFile staged;  // holds the lock of the file it replaces
  if (!stageFile(staged, output.target)) failOutput(output, errno);
  lockStagedOutput(output, staged.temporaryPath);
  // Written through a file description of its own, closed (and its errors
  // seen) before the rename, while the lock stays held on the other.
  writeWhole(staged.temporaryPath, bytes, path);
  if (!commitStagedFile(staged)) fail(errno, path);
}

}  // namespace smsweep
