#ifndef SMSWEEP_TESTS_SUPPORT_FILE_TEXT_H_
#define SMSWEEP_TESTS_SUPPORT_FILE_TEXT_H_

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace smsweep {

// The whole file at `path`, byte for byte; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);

// Creates or truncates the file at `path` and writes `text` to it.
void writeFile(const std::filesystem::path& path, const std::string& text);

// The lines of `text` without their line feeds; a last line without one
// counts, an empty text has none.
std::vector<std::string> splitLines(const std::string& text);

// The comma-separated fields of `line`, without the commas.
std::vector<std::string> splitFields(const std::string& line);

// Whether `text` begins with the concatenation of `parts`, matched piece by
// piece so that no string is built.
bool startsWith(std::string_view text, std::initializer_list<std::string_view> parts);

}  // namespace smsweep

#endif  // SMSWEEP_TESTS_SUPPORT_FILE_TEXT_H_
