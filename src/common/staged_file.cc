#include "common/staged_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace smsweep {

StagedFile::~StagedFile() {
  if (!committed && !temporaryPath.empty()) std::remove(temporaryPath.c_str());
  if (finalLock >= 0) close(finalLock);
}

namespace {

// Takes the lock of the regular file at `path` for `staged`: true when there
// is none, or when it is taken (a file system without locks counts as
// taken); false with EBUSY when another run holds it.
bool lockFinalFile(StagedFile& staged, const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return true;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    close(fd);
    errno = EBUSY;
    return false;
  }
  if (staged.finalLock >= 0) close(staged.finalLock);
  staged.finalLock = fd;
  return true;
}

}  // namespace

bool stageFile(StagedFile& staged, const std::string& finalPath) {
  // Only a regular file, or none yet, is ever replaced: renaming onto a
  // device such as /dev/null or a pipe would put a file in its place.
  struct stat status;
  const bool exists = stat(finalPath.c_str(), &status) == 0;
  if (exists && !S_ISREG(status.st_mode)) {
    errno = S_ISDIR(status.st_mode) ? EISDIR : ENOTSUP;
    return false;
  }
  if (exists && !lockFinalFile(staged, finalPath)) return false;
  std::string pattern = finalPath + ".tmp.XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd < 0) return false;
  // mkstemp creates the file for its owner only; give it what open() would.
  const mode_t mask = umask(0);
  umask(mask);
  if (fchmod(fd, 0666 & ~mask) != 0 || close(fd) != 0) {
    const int error = errno;
    std::remove(pattern.c_str());
    errno = error;
    return false;
  }
  staged.finalPath = finalPath;
  staged.temporaryPath = pattern;
  staged.committed = false;
  return true;
}

bool commitStagedFile(StagedFile& staged) {
  if (staged.temporaryPath.empty()) {
    errno = ENOENT;
    return false;
  }
  if (std::rename(staged.temporaryPath.c_str(), staged.finalPath.c_str()) != 0) return false;
  staged.committed = true;
  return true;
}

namespace {

// Whether a run holds the advisory lock of the file at `path`; a file that
// cannot be opened is taken as not locked.
bool lockHeld(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held;
}

}  // namespace

bool removeStaleStagedFiles(const std::string& finalPath, std::string& busy) {
  const std::filesystem::path path(finalPath);
  const std::string folder = path.has_parent_path() ? path.parent_path().string() : ".";
  const std::string name = path.filename().string();
  const std::string results = name + ".tmp.";
  const std::string record = name + ".shard.tmp.";
  DIR* entries = opendir(folder.c_str());
  if (entries == nullptr) return true;  // the run's own open then names the reason
  bool clear = true;
  while (const dirent* entry = readdir(entries)) {
    const std::string_view entryName = entry->d_name;
    const bool staged = entryName.starts_with(results) &&
                        entryName.size() == results.size() + 6;  // XXXXXX of mkstemp
    const bool stagedRecord =
        entryName.starts_with(record) && entryName.size() == record.size() + 6;
    if (!staged && !stagedRecord) continue;
    const std::string stale = (path.parent_path() / entryName).string();
    if (staged && lockHeld(stale)) {
      busy = stale;
      clear = false;
      continue;
    }
    unlink(stale.c_str());
  }
  closedir(entries);
  return clear;
}

}  // namespace smsweep
