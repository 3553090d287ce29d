/*
 * Reads and writes whole files in binary mode, so line ends stay as they are, and cuts text into
 * lines and fields for comparison.
 */
#include "support/file_text.h"

#include <fstream>
#include <sstream>

namespace smsweep {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(begin, end - begin));
    // Steps past the line feed; "a\n\nb" gives "a", "" and "b", while a final line feed adds no
    // empty line.
    begin = end + 1;
  }
  return lines;
}

std::vector<std::string> splitFields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = line.find(',', begin);
    fields.push_back(
        line.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
    // The last field is stored before this return, so an empty line gives one empty field and "a,"
    // gives "a" and "".
    if (end == std::string::npos) return fields;
    begin = end + 1;
  }
}

bool startsWith(std::string_view text, std::initializer_list<std::string_view> parts) {
  for (const std::string_view part : parts) {
    if (!text.starts_with(part)) return false;
    // Drops the matched piece, so the next one is compared with what follows it.
    text.remove_prefix(part.size());
  }
  return true;
}

}  // namespace smsweep
