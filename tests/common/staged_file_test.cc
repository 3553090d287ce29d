/*
 * Checks that a final path keeps its old content until a staged file is committed. stageFile
 * creates a temporary file beside the target and records its name in temporaryPath, the test
 * writes to that name, and commitStagedFile puts the result at the final path. A StagedFile
 * destroyed without a commit removes its temporary file. Counting the folder's entries shows
 * whether anything was left behind.
 */
#include "common/staged_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/file_text.h"
#include "support/temp_dir.h"

namespace smsweep {

namespace {

namespace fs = std::filesystem;

class StagedFileTest : public testing::Test {
 protected:
  int entries() const {
    return static_cast<int>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }

  // Must stay declared before dir_, because members are initialised in declaration order and dir_
  // takes its value from temp_.
  TempDir temp_;
  fs::path dir_ = temp_.path();
};

TEST_F(StagedFileTest, FinalNameAppearsOnlyOnCommit) {
  const std::string path = (dir_ / "out.csv").string();
  std::ofstream(path) << "old";
  StagedFile staged;
  ASSERT_TRUE(stageFile(staged, path));
  // A rename works only within one filesystem, which a temporary file in the target's own folder
  // provides for.
  EXPECT_EQ(fs::path(staged.temporaryPath).parent_path(), dir_);
  EXPECT_EQ(staged.temporaryPath.rfind(path + ".tmp.", 0), 0u) << staged.temporaryPath;
  std::ofstream(staged.temporaryPath) << "new";
  EXPECT_EQ(readFile(path), "old");
  ASSERT_TRUE(commitStagedFile(staged));
  EXPECT_EQ(readFile(path), "new");
  // Only out.csv remains, so the commit has used up the temporary name.
  EXPECT_EQ(entries(), 1);
}

TEST_F(StagedFileTest, UncommittedLeavesNothing) {
  const std::string path = (dir_ / "out.csv").string();
  {
    StagedFile staged;
    ASSERT_TRUE(stageFile(staged, path));
    std::ofstream(staged.temporaryPath) << "partial";
    EXPECT_EQ(entries(), 1);
  }
  EXPECT_EQ(entries(), 0);
}

TEST_F(StagedFileTest, GetsThePermissionsOfANewFile) {
  // Under this mask a file created with mode 0666 gets 0644, whereas one made by mkstemp alone
  // would have 0600.
  const mode_t mask = umask(022);
  StagedFile staged;
  ASSERT_TRUE(stageFile(staged, (dir_ / "out.csv").string()));
  umask(mask);
  struct stat status {};
  ASSERT_EQ(stat(staged.temporaryPath.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644u);
}

TEST_F(StagedFileTest, MissingFolderFails) {
  StagedFile staged;
  EXPECT_FALSE(stageFile(staged, (dir_ / "no" / "out.csv").string()));
  // Committing after a failed staging must report failure too, and must not create anything.
  EXPECT_FALSE(commitStagedFile(staged));
  EXPECT_EQ(entries(), 0);
}

// A device or a pipe at the final path is never replaced by a staged file
// (a rename would put a regular file in its place): staging refuses it. A
// pipe in the test's folder stands for /dev/null and /dev/full.
TEST_F(StagedFileTest, OnlyARegularFileIsReplaced) {
  const fs::path pipe = dir_ / "pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const fs::path link = dir_ / "link";
  fs::create_symlink(pipe, link);
  const struct {
    const char* name;
    fs::path path;
    int error;
  } cases[] = {
      {"pipe", pipe, ENOTSUP}, {"link to a pipe", link, ENOTSUP}, {"folder", dir_, EISDIR}};
  for (const auto& c : cases) {
    StagedFile staged;
    // Cleared so that the value left by an earlier case cannot satisfy the check below.
    errno = 0;
    EXPECT_FALSE(stageFile(staged, c.path.string())) << c.name;
    EXPECT_EQ(errno, c.error) << c.name;
    EXPECT_TRUE(staged.temporaryPath.empty()) << c.name;
  }
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(pipe)));
  // The pipe and the link are the only entries, so no refused staging left a temporary file.
  EXPECT_EQ(entries(), 2);
}

}  // namespace

}  // namespace smsweep
