/*
 * Collects the facts of how an output file was made as ordered key=value fields and saves them
 * beside that file. A run's record is opened by startRunRecord and completed by endRunRecord, with
 * addSkips appending its counts where the caller wants them, since the order of the calls is the
 * order of the lines. writeProvenance turns the fields into text with formatProvenance and puts it
 * in place through a staged file; parseProvenance reads such text back.
 */
#include "output/provenance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "common/program_version.h"
#include "common/staged_file.h"

namespace smsweep {

// The key is stored as given, so callers must keep '=' and line breaks out of it, or
// parseProvenance would split the line elsewhere.
void addField(Provenance& provenance, const std::string& key, const std::string& value) {
  std::string line = value;
  for (char& c : line) {
    // Each break becomes one space, so "a\r\nb" is kept as "a", two spaces, "b".
    if (c == '\n' || c == '\r') c = ' ';
  }
  provenance.fields.push_back({key, line});
}

std::string fieldValue(const Provenance& provenance, const std::string& key) {
  for (const ProvenanceField& field : provenance.fields) {
    if (field.key == key) return field.value;
  }
  return {};
}

std::string formatProvenance(const Provenance& provenance) {
  std::string text;
  for (const ProvenanceField& field : provenance.fields) {
    text += field.key + "=" + field.value + "\n";
  }
  return text;
}

Provenance parseProvenance(const std::string& text) {
  Provenance provenance;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without a line feed still counts: `end` becomes the text's size, and the step
    // past it ends the loop.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    // The first '=' splits the line, so a value may hold more of them: "command=x a=b" gives the
    // key "command" and the value "x a=b".
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) {
      provenance.fields.push_back({line.substr(0, equals), line.substr(equals + 1)});
    }
    start = end + 1;
  }
  return provenance;
}

std::string provenancePath(const std::string& path) { return path + ".meta"; }

void writeProvenance(const std::string& path, const Provenance& provenance,
                     const std::function<void(const std::string&, bool)>& staged) {
  // A file written to a device (-o /dev/null) has no record beside it.
  struct stat status;
  // When nothing exists at `path`, stat fails and the record is still written.
  if (stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) return;
  const std::string recordPath = provenancePath(path);
  const std::string text = formatProvenance(provenance);
  StagedFile record;
  const bool isStaged = stageFile(record, recordPath);
  if (isStaged && staged) staged(record.temporaryPath, true);
  bool written = isStaged;
  if (written) {
    std::FILE* file = std::fopen(record.temporaryPath.c_str(), "w");
    written = file != nullptr;
    if (written) {
      written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
      // fclose comes first in the condition so that the file is closed even after a short fwrite;
      // it also reports buffered bytes that could not be written.
      written = std::fclose(file) == 0 && written;
    }
  }
  const bool committed = written && commitStagedFile(record);
  // Saved at once, because the remove and the callback below may change errno before the message
  // is built.
  const int error = errno;
  if (isStaged && staged) {
    // An uncommitted record goes now, before its path is given up.
    if (!committed) std::remove(record.temporaryPath.c_str());
    staged(record.temporaryPath, false);
  }
  if (!committed) {
    throw std::runtime_error("cannot write " + recordPath + ": " + std::strerror(error));
  }
}

std::string utcTimestamp(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string shellCommandLine(const std::vector<std::string>& arguments) {
  static constexpr char kPlain[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_./,:=+@%";
  std::string line;
  for (const std::string& argument : arguments) {
    if (!line.empty()) line += ' ';
    // An empty argument takes the quoted branch and becomes '', otherwise the shell would drop it.
    if (!argument.empty() && argument.find_first_not_of(kPlain) == std::string::npos) {
      line += argument;
      continue;
    }
    line += '\'';
    for (const char c : argument) {
      if (c == '\'') {
        // A single quote cannot stand inside single quotes, so the quoting is closed, an escaped
        // quote added and the quoting reopened: it's becomes 'it'\''s'.
        line += "'\\''";
      } else {
        line += c;
      }
    }
    line += '\'';
  }
  return line;
}

std::string hostName() {
  char name[256] = {};
  // The last byte stays zero, so a name cut off at 255 bytes is still terminated.
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "unknown";
  return name;
}

RunRecord startRunRecord(const std::vector<std::string>& arguments, const std::string& mode) {
  RunRecord record;
  record.start = std::chrono::system_clock::now();
  addField(record.provenance, "version", programVersion());
  addField(record.provenance, "command", shellCommandLine(arguments));
  addField(record.provenance, "mode", mode);
  addField(record.provenance, "host", hostName());
  addField(record.provenance, "start", utcTimestamp(record.start));
  return record;
}

void endRunRecord(RunRecord& record, std::uint64_t rows, std::uint64_t jobs) {
  addField(record.provenance, "end", utcTimestamp(std::chrono::system_clock::now()));
  addField(record.provenance, "rows", std::to_string(rows));
  addField(record.provenance, "runs", std::to_string(rows));
  addField(record.provenance, "jobs", std::to_string(jobs));
}

// With the map {"a": 2, "b": 3} this adds skipped=5, skip=2 a and skip=3 b. The key "skip"
// repeats, so fieldValue finds just the first reason.
void addSkips(Provenance& provenance, const std::map<std::string, std::uint64_t>& skips) {
  std::uint64_t skipped = 0;
  for (const auto& [reason, count] : skips) skipped += count;
  addField(provenance, "skipped", std::to_string(skipped));
  for (const auto& [reason, count] : skips) {
    addField(provenance, "skip", std::to_string(count) + " " + reason);
  }
}

}  // namespace smsweep
