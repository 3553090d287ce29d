#ifndef SMSWEEP_COMMON_FILE_IDENTITY_H_
#define SMSWEEP_COMMON_FILE_IDENTITY_H_

#include <string>

namespace smsweep {

// The path that writing to `path` would write: symbolic links followed
// (also one whose target does not exist yet, which a write would create),
// then made absolute with "." and ".." and the links of its folders
// resolved. The folders of a path that does not exist are taken as
// written.
std::string resolvedPath(const std::string& path);

// True when `first` and `second` name one file: the same device and inode
// when both exist, otherwise the same resolvedPath. So a file that is not
// made yet is known whatever the spelling or the links that lead to it.
bool namesSameFile(const std::string& first, const std::string& second);

}  // namespace smsweep

#endif  // SMSWEEP_COMMON_FILE_IDENTITY_H_
