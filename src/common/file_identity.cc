/*
 * Decides whether two paths lead to one file, by device and inode when both exist and by comparing
 * resolved paths when neither does.
 */
#include "common/file_identity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace smsweep {

namespace fs = std::filesystem;

std::string resolvedPath(const std::string& path) {
  fs::path resolved = path;
  // As the system does, give up on a chain of more than 40 links.
  for (int links = 0; links < 40; ++links) {
    std::error_code error;
    // symlink_status looks at the link itself, so a link whose target is missing is still
    // followed.
    if (!fs::is_symlink(fs::symlink_status(resolved, error))) break;
    const fs::path target = fs::read_symlink(resolved, error);
    if (error) break;
    // A relative target counts from the link's own folder: /data/out linking to runs/a gives
    // /data/runs/a.
    resolved = target.is_absolute() ? target : resolved.parent_path() / target;
  }
  std::error_code error;
  const fs::path canonical = fs::weakly_canonical(fs::absolute(resolved, error), error);
  return error ? fs::absolute(resolved).lexically_normal().string() : canonical.string();
}

bool namesSameFile(const std::string& first, const std::string& second) {
  struct stat a {};
  struct stat b {};
  const bool firstExists = stat(first.c_str(), &a) == 0;
  const bool secondExists = stat(second.c_str(), &b) == 0;
  if (firstExists && secondExists) return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  // A file that exists cannot be the one that does not.
  if (firstExists != secondExists) return false;
  return resolvedPath(first) == resolvedPath(second);
}

}  // namespace smsweep
