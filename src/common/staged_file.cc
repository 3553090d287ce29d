#include "common/staged_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

StagedFile::~StagedFile() {
  if (!committed && !temporaryPath.empty()) std::remove(temporaryPath.c_str());
}

bool stageFile(StagedFile& staged, const std::string& finalPath) {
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
