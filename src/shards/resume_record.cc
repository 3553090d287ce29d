/*
 * Saves what an interrupted run finished into one text-and-bytes record and loads it back. Writing
 * measures the bodies of the output files, stages a head that gives their lengths, appends the
 * bodies and the later sets, and ends with a digest of all of it before the rename. Reading loads
 * the whole record, checks that digest first and only then parses the fields, in the same order
 * they were written. A loaded record holds the sets in memory but only offsets and lengths for the
 * prefixes, so the prefix copy goes back to the same file for those bytes.
 */
#include "shards/resume_record.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "common/staged_file.h"
#include "shards/shard_record.h"

namespace smsweep {

namespace {

// Doubles as the format marker: readHead refuses a text that does not start with exactly these
// bytes, line feed included.
constexpr std::string_view kFirstLine = "smsweep resume 1\n";
constexpr std::size_t kPiece = 1 << 20;

// The text must stay below the 256 bytes of the buffer. The longest line built here is a set line,
// at most 141 characters with all seven numbers at full width. An snprintf error gives an empty
// string.
std::string formatted(const char* format, auto... values) {
  char buffer[256];
  const int length = std::snprintf(buffer, sizeof buffer, format, values...);
  return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

// The lines of the record before its prefix bytes.
std::string recordHead(const ResumeRecord& record,
                       const std::array<std::uint64_t, kResumeFiles>& prefixBytes) {
  // The order of the lines is part of the format: readHead asks for each name in this same
  // sequence and refuses any other. The lengths come from the argument, since the record's own
  // prefixBytes are filled only by reading.
  const ResumeIdentity& id = record.identity;
  std::string text(kFirstLine);
  text += formatted("run=%016" PRIx64 "\n", id.run);
  // Joined as strings because their length is not bounded by the buffer of formatted.
  text += "shard=" + id.shard + "\nanalysis=" + id.analysis + "\nfiles=" + id.files + "\n";
  text += formatted("units=%" PRIu64 "\nrows=%" PRIu64 "\njobs=%" PRIu64 "\nsets=%zu\n",
                    record.units, record.rows, record.jobs, record.sets.size());
  text += formatted("prefix=%" PRIu64 ",%" PRIu64 ",%" PRIu64 "\n", prefixBytes[0], prefixBytes[1],
                    prefixBytes[2]);
  return text;
}

// Writes the staged record and keeps the digest of what it wrote.
struct RecordWriter {
  std::FILE* out = nullptr;
  std::uint64_t digest = kContentDigestStart;
  // Stays set after the first short write; writeResumeRecord looks at it once, after closing the
  // file.
  bool failed = false;

  void put(std::string_view text) {
    digest = continueContentDigest(digest, text);
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) failed = true;
  }
};

// The bytes of the file at `path` after its first line; false when it
// cannot be read.
bool bytesAfterHeader(const std::string& path, std::uint64_t& bytes) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return false;
  std::fseek(in, 0, SEEK_END);
  const long size = std::ftell(in);
  std::rewind(in);
  int c;
  long header = 0;
  while ((c = std::fgetc(in)) != EOF) {
    ++header;
    if (c == '\n') break;
  }
  // A file of 100 bytes whose first line takes 20 with its line feed gives 80. One without a line
  // feed counts as all header and gives 0.
  const bool failed = std::ferror(in) != 0 || size < 0;
  std::fclose(in);
  bytes = failed ? 0 : static_cast<std::uint64_t>(size - header);
  return !failed;
}

// Copies the file at `path` after its first line into `writer`.
bool copyAfterHeader(const std::string& path, RecordWriter& writer) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return false;
  int c;
  // Skips the same first line that bytesAfterHeader left out of its count, so the bytes copied
  // agree with the length already written in the head.
  while ((c = std::fgetc(in)) != EOF && c != '\n') {
  }
  std::vector<char> buffer(kPiece);
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
    writer.put(std::string_view(buffer.data(), n));
  }
  const bool failed = std::ferror(in) != 0;
  std::fclose(in);
  return !failed;
}

void writeSets(RecordWriter& writer, const FinishedTaskSets& sets) {
  for (const auto& [key, set] : sets) {
    // The three sizes let the reader cut the raw bytes that follow by length, so those bytes may
    // hold line feeds or text that looks like a field.
    writer.put(formatted("set=%" PRIu64 ",%" PRIu32 ",%" PRIu64 ",%" PRIu64 ",%zu,%zu,%zu\n",
                         key.first, key.second, set.rowCount, set.jobs, set.rows.size(),
                         set.taskRows.size(), set.analysisRow.size()));
    writer.put(set.rows);
    writer.put(set.taskRows);
    writer.put(set.analysisRow);
  }
}

[[noreturn]] void unreadable(const std::string& path, const std::string& why) {
  throw std::runtime_error("cannot resume from " + path + ": " + why);
}

// Reads "NAME=VALUE\n" at `at`.
std::string field(std::string_view text, std::size_t& at, std::string_view name,
                  const std::string& path) {
  // For "units=12\n" at 0 the line feed is found at 8, `at` moves to 9 and "12" is returned.
  // Without a line feed the line is taken as empty and refused, so `at` never advances from npos.
  const std::size_t end = text.find('\n', at);
  const std::string_view line = end == std::string_view::npos ? "" : text.substr(at, end - at);
  if (line.size() < name.size() + 1 || line.substr(0, name.size()) != name ||
      line[name.size()] != '=') {
    unreadable(path, "no " + std::string(name) + " line where one belongs");
  }
  at = end + 1;
  return std::string(line.substr(name.size() + 1));
}

// Parses exactly `count` comma-separated numbers: "40,0,12" with count 3 gives 40, 0 and 12, while
// "40,0" is refused for being too few.
std::vector<std::uint64_t> numbers(const std::string& text, int base, std::size_t count,
                                   const std::string& path) {
  std::vector<std::uint64_t> values;
  const char* at = text.c_str();
  while (values.size() < count) {
    char* end = nullptr;
    // strtoull reports an overflow only through errno, which it does not clear on success, so an
    // old value would look like a failure.
    errno = 0;
    const unsigned long long value = std::strtoull(at, &end, base);
    if (end == at || errno != 0 || (*end != ',' && *end != '\0')) break;
    values.push_back(value);
    at = *end == ',' ? end + 1 : end;
    if (*end == '\0') break;
  }
  if (values.size() != count || *at != '\0') unreadable(path, "a malformed line: " + text);
  return values;
}

// The header fields of the record in `text`, up to its prefix bytes.
ResumeRecord readHead(std::string_view text, std::size_t& at, const std::string& path,
                      std::uint64_t& sets) {
  if (!text.starts_with(kFirstLine)) unreadable(path, "it is no resume record");
  at = kFirstLine.size();
  ResumeRecord record;
  record.identity.run = numbers(field(text, at, "run", path), 16, 1, path)[0];
  record.identity.shard = field(text, at, "shard", path);
  record.identity.analysis = field(text, at, "analysis", path);
  record.identity.files = field(text, at, "files", path);
  record.units = numbers(field(text, at, "units", path), 10, 1, path)[0];
  record.rows = numbers(field(text, at, "rows", path), 10, 1, path)[0];
  record.jobs = numbers(field(text, at, "jobs", path), 10, 1, path)[0];
  sets = numbers(field(text, at, "sets", path), 10, 1, path)[0];
  const auto prefix = numbers(field(text, at, "prefix", path), 10, kResumeFiles, path);
  // The bodies lie back to back after the prefix line. With `at` at 200 and prefix=40,0,12 the
  // offsets are 200, 240 and 240, and `at` ends at 252, where the first set line must begin.
  for (std::size_t i = 0; i < kResumeFiles; ++i) {
    record.prefixAt[i] = at;
    record.prefixBytes[i] = prefix[i];
    at += prefix[i];
  }
  return record;
}

}  // namespace

std::string resumePath(const std::string& resultsPath) { return resultsPath + ".resume"; }

void writeResumeRecord(const std::string& path, const ResumeRecord& record,
                       const PrefixFiles& prefixes,
                       const std::function<void(const std::string&, bool)>& stagedHook) {
  const auto fail = [&](const char* what) {
    throw std::runtime_error(std::string(what) + " " + path + ": " + std::strerror(errno));
  };
  // Measured before anything is staged, because the head states these lengths ahead of the bytes.
  // An output with an empty name keeps 0.
  std::array<std::uint64_t, kResumeFiles> bytes{};
  for (std::size_t i = 0; i < kResumeFiles; ++i) {
    if (!prefixes[i].empty() && !bytesAfterHeader(prefixes[i], bytes[i])) fail("cannot write");
  }
  StagedFile staged;
  if (!stageFile(staged, path)) fail("cannot create");
  // The destructor reports the temporary path as gone on every way out, a throw included. It keeps
  // its own copy of the path for that.
  struct Tracked {
    const std::function<void(const std::string&, bool)>& hook;
    const std::string temporary;
    ~Tracked() {
      if (hook) hook(temporary, false);
    }
  } tracked{stagedHook, staged.temporaryPath};
  if (stagedHook) stagedHook(staged.temporaryPath, true);
  RecordWriter writer;
  writer.out = std::fopen(staged.temporaryPath.c_str(), "wb");
  if (writer.out == nullptr) fail("cannot create");
  writer.put(recordHead(record, bytes));
  bool copied = true;
  for (std::size_t i = 0; i < kResumeFiles; ++i) {
    // The copy stands left of && so that it runs for each output, while one failure still keeps
    // `copied` false.
    if (!prefixes[i].empty()) copied = copyAfterHeader(prefixes[i], writer) && copied;
  }
  writeSets(writer, record.sets);
  // Taken before the digest line itself is put, so it covers exactly the bytes the reader hashes
  // again.
  const std::string last = formatted("digest=%016" PRIx64 "\n", writer.digest);
  writer.put(last);
  // fclose comes first in the condition so that the file is closed whatever else failed, and
  // because buffered bytes may fail to be written only then. The rename must wait for all three
  // checks.
  if (std::fclose(writer.out) != 0 || writer.failed || !copied) fail("cannot write");
  if (!commitStagedFile(staged)) fail("cannot write");
}

std::optional<ResumeRecord> readResumeRecord(const std::string& path) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) {
    // Only a missing file means there is nothing to resume; another open error throws, so it is
    // not mistaken for a fresh start.
    if (errno == ENOENT) return std::nullopt;
    unreadable(path, std::strerror(errno));
  }
  std::vector<char> all;
  std::vector<char> buffer(kPiece);
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
    all.insert(all.end(), buffer.data(), buffer.data() + n);
  }
  const bool failed = std::ferror(in) != 0;
  std::fclose(in);
  if (failed) unreadable(path, std::strerror(errno));
  const std::string_view text(all.data(), all.size());
  // Where the digest line starts.
  const std::size_t end = text.rfind("digest=");
  if (end == std::string_view::npos || text.empty() || text.back() != '\n') {
    unreadable(path, "it is not whole");
  }
  const std::string expected =
      formatted("digest=%016" PRIx64 "\n", contentDigest(text.substr(0, end)));
  // Compares everything from the digest line to the end of the file, so extra bytes after it are
  // refused too.
  if (text.substr(end) != expected) unreadable(path, "its digest does not match its content");
  std::size_t at = 0;
  std::uint64_t sets = 0;
  ResumeRecord record = readHead(text.substr(0, end), at, path, sets);
  for (std::uint64_t i = 0; i < sets; ++i) {
    const auto v = numbers(field(text, at, "set", path), 10, 4 + kResumeFiles, path);
    if (at + v[4] + v[5] + v[6] > end) unreadable(path, "a set runs past its end");
    FinishedTaskSet set;
    set.rowCount = v[2];
    set.jobs = v[3];
    // With set=3,1,2,5,40,0,7 the first 40 bytes are the rows, taskRows is empty and the next 7
    // are analysisRow; `at` then moves on by 47 to the next set line.
    set.rows.assign(text.substr(at, v[4]));
    set.taskRows.assign(text.substr(at + v[4], v[5]));
    set.analysisRow.assign(text.substr(at + v[4] + v[5], v[6]));
    at += v[4] + v[5] + v[6];
    record.sets[{v[0], static_cast<std::uint32_t>(v[1])}] = std::move(set);
  }
  // The sets must end exactly where the digest line starts, so a count of sets that is too low is
  // caught here.
  if (at != end) unreadable(path, "it holds more than its sets");
  return record;
}

void copyResumePrefix(const std::string& path, const ResumeRecord& record, std::size_t file,
                      const std::function<void(std::string_view)>& write) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) unreadable(path, std::strerror(errno));
  // `record` must have been read from this same file, as its offsets count from the start of it.
  std::uint64_t left = record.prefixBytes[file];
  bool failed = std::fseek(in, static_cast<long>(record.prefixAt[file]), SEEK_SET) != 0;
  std::vector<char> buffer(kPiece);
  while (!failed && left > 0) {
    // Capped at what is left, so that the bytes of the next output or set are not passed on. A
    // read of 0 bytes while some are left is a failure.
    const std::size_t n = std::fread(buffer.data(), 1, std::min<std::uint64_t>(left, kPiece), in);
    if (n == 0) {
      failed = true;
      break;
    }
    try {
      write(std::string_view(buffer.data(), n));
    } catch (...) {
      // The handle is a plain pointer, so it is closed here before the caller's exception goes on.
      std::fclose(in);
      throw;
    }
    left -= n;
  }
  std::fclose(in);
  if (failed) unreadable(path, "its rows cannot be read back");
}

std::string resumeMismatch(const ResumeIdentity& record, const ResumeIdentity& identity) {
  if (record.run != identity.run) return "it is of a run with other options";
  if (record.shard != identity.shard) {
    // A record with "none" against a run with "2/8" reads "it is of the whole batch, not of shard
    // 2/8".
    const auto describe = [](const std::string& shard) {
      return shard == "none" ? std::string("the whole batch") : "shard " + shard;
    };
    return "it is of " + describe(record.shard) + ", not of " + describe(identity.shard);
  }
  if (record.analysis != identity.analysis) {
    return "it is of a run with -analysis '" + record.analysis + "', not '" + identity.analysis +
           "'";
  }
  if (record.files != identity.files) {
    return "it is of a run that wrote other files (-taskStats, -analysisFile)";
  }
  return {};
}

}  // namespace smsweep
