// Random shard files and records through -merge's join. The bytes are cut
// at NUL bytes into up to four files: shard 0, its record, shard 1, its
// record (a missing part is no file). Whatever they hold, the merge either
// refuses with a message (and leaves no output) or writes an output of
// whole lines that starts with the shards' header.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "shards/shard_merge.h"

using namespace smsweep;  // a client of the libraries, as the program is

namespace {

namespace fs = std::filesystem;

const fs::path& folder() {
  static const fs::path made = [] {
    std::string pattern = (fs::temp_directory_path() / "smsweep-merge-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return fs::path(pattern);
  }();
  return made;
}

void put(const fs::path& path, const std::vector<std::string>& parts, std::size_t index) {
  fs::remove(path);
  if (index >= parts.size()) return;
  std::ofstream(path, std::ios::binary) << parts[index];
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> parts(1);
  for (std::size_t i = 0; i < size && parts.size() <= 4; ++i) {
    if (data[i] == 0) {
      parts.emplace_back();
    } else {
      parts.back() += static_cast<char>(data[i]);
    }
  }
  const fs::path shard0 = folder() / "s0.csv";
  const fs::path shard1 = folder() / "s1.csv";
  const fs::path output = folder() / "merged.csv";
  put(shard0, parts, 0);
  put(fs::path(shard0.string() + ".shard"), parts, 1);
  put(shard1, parts, 2);
  put(fs::path(shard1.string() + ".shard"), parts, 3);
  fs::remove(output);
  try {
    mergeShards({shard0.string(), shard1.string()}, output.string());
  } catch (const std::exception&) {
    if (fs::exists(output)) std::abort();  // a refusal leaves no output
    return 0;
  }
  const std::string merged = readAll(output);
  const std::string first = readAll(shard0);
  const std::size_t header = first.find('\n');
  if (merged.empty() || merged.back() != '\n') std::abort();
  if (header == std::string::npos || merged.compare(0, header + 1, first, 0, header + 1) != 0) {
    std::abort();
  }
  return 0;
}
