#include "common/staged_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/file_text.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class StagedFileTest : public testing::Test {
 protected:
  int entries() const {
    return static_cast<int>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }

  TempDir temp_;
  fs::path dir_ = temp_.path();
};

TEST_F(StagedFileTest, FinalNameAppearsOnlyOnCommit) {
  const std::string path = (dir_ / "out.csv").string();
  std::ofstream(path) << "old";
  StagedFile staged;
  ASSERT_TRUE(stageFile(staged, path));
  EXPECT_EQ(fs::path(staged.temporaryPath).parent_path(), dir_);
  EXPECT_EQ(staged.temporaryPath.rfind(path + ".tmp.", 0), 0u) << staged.temporaryPath;
  std::ofstream(staged.temporaryPath) << "new";
  EXPECT_EQ(readFile(path), "old");
  ASSERT_TRUE(commitStagedFile(staged));
  EXPECT_EQ(readFile(path), "new");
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
  EXPECT_FALSE(commitStagedFile(staged));
  EXPECT_EQ(entries(), 0);
}

}  // namespace
