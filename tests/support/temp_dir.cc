/*
 * Gets a unique name and the directory itself from mkdtemp, and deletes the tree on destruction.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <system_error>

namespace smsweep {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "smsweep-test-XXXXXX").string();
  // Fills in the X's in place; on failure path_ stays empty, so the destructor removes nothing.
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot create a temporary directory";
    return;
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

}  // namespace smsweep
