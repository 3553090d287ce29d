#ifndef SMSWEEP_COMMON_STAGED_FILE_H_
#define SMSWEEP_COMMON_STAGED_FILE_H_

#include <string>

namespace smsweep {

// A file written under a temporary name in the folder of its final path and
// renamed onto that path once it is complete, so that the final name holds a
// complete file or none: a run that fails or is interrupted leaves at most
// the temporary file, "NAME.tmp.XXXXXX", which is removed when the object
// goes away uncommitted (a process killed outright leaves it behind).
// While staged, the file at the final path, if there is one, is held under
// the advisory lock (flock) that every run of the program takes on a file it
// writes: no other run replaces or empties it meanwhile, and a file another
// run holds is never staged over. Non-copyable.
struct StagedFile {
  std::string finalPath;
  std::string temporaryPath;  // empty until stageFile succeeds
  bool committed = false;
  int finalLock = -1;  // descriptor of the file at finalPath holding its lock; -1 when none

  StagedFile() = default;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();
};

// Creates an empty temporary file beside `finalPath`, with the permissions a
// newly created file gets. False with errno set when it cannot be created,
// when `finalPath` is something other than a regular file (a device, a
// pipe: ENOTSUP; a folder: EISDIR), which a staged file must never replace,
// and when another run holds the lock of the file there (EBUSY).
// Reads the umask by setting it, so no other thread may create files meanwhile.
bool stageFile(StagedFile& staged, const std::string& finalPath);

// Renames the temporary file onto the final path, replacing what is there.
// False with errno set when the rename fails; the temporary file then stays
// staged and is removed later.
bool commitStagedFile(StagedFile& staged);

// Removes what earlier runs left staged for `finalPath` and did not finish
// ("NAME.tmp.XXXXXX" and its record's "NAME.shard.tmp.XXXXXX" beside it),
// which a process killed outright leaves behind. A temporary file on which
// a live run holds its advisory lock (flock) is left alone: false, with its
// path in `busy`, when there is one. Call before staging a file of one's own.
bool removeStaleStagedFiles(const std::string& finalPath, std::string& busy);

}  // namespace smsweep

#endif  // SMSWEEP_COMMON_STAGED_FILE_H_
