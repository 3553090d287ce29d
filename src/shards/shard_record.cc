/*
 * Ties a shard's results file to the batch that produced it, through a small text record kept
 * beside it. finishShard digests the staged results file and the settings, writes the record to a
 * staged file of its own, and renames the results before the record. finishedShardAt goes the
 * other way: it parses the record, digests the results file again and accepts the shard only when
 * size and digest agree. The formatter and the parser must change together, and so must the two
 * functions for group ranges. Settings are reduced to a digest through a fixed table of named
 * lines, whose text has to stay stable between runs.
 */
#include "shards/shard_record.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "batch/work_estimate.h"
#include "memory/memory_budget.h"
#include "ranges/typed_decimal.h"

namespace smsweep {

namespace {

// The whole formatted line must fit in 127 characters, because snprintf returns the length it
// wanted, not the length it stored. The calls here pass short names and numbers; text of open
// length goes through appendText instead.
void appendFormatted(std::string& text, const char* format, auto... values) {
  char buffer[128];
  const int length = std::snprintf(buffer, sizeof buffer, format, values...);
  if (length > 0) text.append(buffer, static_cast<std::size_t>(length));
}

// Decimals in hexadecimal notation, which is exact.
void appendDecimal(std::string& text, const char* name, double value) {
  appendFormatted(text, "%s=%a\n", name, value);
}

// A range value typed as a decimal other than the shortest one of its double
// ("0.30000000000000001" for 0.3) walks another range, so its text is part of
// what the batch is. Other texts, and values not typed, add nothing, which keeps the digest of
// every other batch as it was.
void appendTypedText(std::string& text, const char* name, const TypedDecimal& typed) {
  if (typed.text.empty() || typed.exact == shortestDecimal(typed.value)) return;
  text.append(name).append("=").append(typed.text).append("\n");
}

// Appends the value as it stands, without escaping, so a line feed inside it would read as the
// start of another line.
void appendText(std::string& text, const char* name, std::string_view value) {
  text.append(name).append("=").append(value).append("\n");
}

void appendInteger(std::string& text, const char* name, std::uint64_t value) {
  appendFormatted(text, "%s=%" PRIu64 "\n", name, value);
}

// Reads "NAME=" then the rest of the line from `text` at `at`; advances past
// the line feed.
std::optional<std::string_view> field(std::string_view text, std::size_t& at,
                                      std::string_view name) {
  // A line counts only with its line feed, so a record cut off in the middle of its last line does
  // not parse.
  const std::size_t end = text.find('\n', at);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view line = text.substr(at, end - at);
  // The length test comes first so that line[name.size()] exists. Checking for '=' right after the
  // name keeps a longer name with the same beginning from matching.
  if (line.size() <= name.size() || line.substr(0, name.size()) != name ||
      line[name.size()] != '=') {
    return std::nullopt;
  }
  // Moves only on a match. After a mismatch the caller can try another name at the same place.
  at = end + 1;
  // The result is a view into `text`, valid only as long as the caller's buffer, and it is empty
  // for "NAME=".
  return line.substr(name.size() + 1);
}

// Whole-text unsigned number in `base`; nothing for anything else.
std::optional<std::uint64_t> number(std::string_view text, int base) {
  // UINT64_MAX has 20 decimal digits, so longer text is refused at once, even if it is padded with
  // zeros.
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    // Only lower-case hex digits are read, which is what PRIx64 writes in formatShardRecord.
    if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (digit < 0 || digit >= base) return std::nullopt;
    const auto b = static_cast<std::uint64_t>(base);
    const auto d = static_cast<std::uint64_t>(digit);
    // Tests value * b + d > UINT64_MAX without computing it. In base 10 with value
    // 1844674407370955161, the digit 5 passes, since (UINT64_MAX - 5) / 10 is that same value, and
    // gives UINT64_MAX; the digit 6 lowers the quotient by one and is refused.
    if (value > (UINT64_MAX - d) / b) return std::nullopt;
    value = value * b + d;
  }
  return value;
}

// "A-B of G" (or "none of G") into the range [A, B + 1) and G; false for
// any other text, or a range past G.
bool parseGroups(std::string_view text, std::optional<GroupRange>& groups,
                 std::uint64_t& groupCount) {
  const std::size_t of = text.find(" of ");
  if (of == std::string_view::npos) return false;
  const auto count = number(text.substr(of + 4), 10);
  if (!count) return false;
  const std::string_view range = text.substr(0, of);
  GroupRange parsed;
  // For "none" the range stays as GroupRange's defaults make it, but `groups` is still set: a
  // recorded empty range differs from a range that was not recorded.
  if (range != "none") {
    const std::size_t dash = range.find('-');
    if (dash == std::string_view::npos) return false;
    const auto first = number(range.substr(0, dash), 10);
    const auto last = number(range.substr(dash + 1), 10);
    // `last` is inclusive in the text, so it must be below the count: "3-7 of 10" gives [3, 8),
    // while "3-10 of 10" is refused. Being below the count also means that last + 1 cannot
    // overflow.
    if (!first || !last || *first > *last || *last >= *count) return false;
    parsed = {*first, *last + 1};
  }
  // The outputs are written only here, after all checks, so a refused text leaves the caller's
  // values alone.
  groups = parsed;
  groupCount = *count;
  return true;
}

}  // namespace

// The range is half-open but the text is inclusive: [3, 8) of 10 becomes "3-7 of 10". The empty
// case is taken first, which keeps last - 1 from wrapping when last is 0. parseGroups must be able
// to read the result.
std::string describeGroups(GroupRange groups, std::uint64_t groupCount) {
  const std::string of = " of " + std::to_string(groupCount);
  if (groups.last <= groups.first) return "none" + of;
  return std::to_string(groups.first) + "-" + std::to_string(groups.last - 1) + of;
}

// The digest is the whole state between bytes, so splitting a text into pieces at any point gives
// the same result as one pass. digestFile relies on this for its buffers.
std::uint64_t continueContentDigest(std::uint64_t digest, std::string_view text) {
  for (const char c : text) {
    // Without the cast, a byte of 0x80 or more would be sign-extended where char is signed and
    // change the upper bits too, so digests would differ between platforms.
    digest ^= static_cast<unsigned char>(c);
    digest *= 0x100000001b3ull;
  }
  return digest;
}

std::uint64_t contentDigest(std::string_view text) {
  return continueContentDigest(kContentDigestStart, text);
}

// `bytes` and `digest` hold partial values when reading fails midway; use them only after a true
// result.
bool digestFile(const std::string& path, std::uint64_t& bytes, std::uint64_t& digest) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return false;
  bytes = 0;
  digest = kContentDigestStart;
  std::vector<char> buffer(1 << 20);
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
    digest = continueContentDigest(digest, std::string_view(buffer.data(), n));
    bytes += n;
  }
  const bool failed = std::ferror(in) != 0;
  std::fclose(in);
  // Callers such as finishShard put strerror(errno) in their message, so a read error that left
  // errno at zero is given a general code.
  if (failed && errno == 0) errno = EIO;
  return !failed;
}

namespace {

// What a batch is, one entry per option in digest order. Each appends
// "NAME=VALUE" lines under its stable name (the option's, without the dash):
// the digest of every shard already written depends on these names, their
// order and their values' form, so an entry is never renamed or moved, and
// an option added later enters only away from its default, so that every
// earlier batch keeps its digest.
struct BatchOption {
  const char* name;
  // Takes the name as an argument so that it stands once per entry; an entry that writes several
  // names ignores it.
  void (*append)(std::string& text, const char* name, const BatchSettings& s);
};

using S = const BatchSettings&;

constexpr BatchOption kBatchOptions[] = {
    {"tmin/tmax",
     [](std::string& t, const char*, S s) {
       // The pairs are interleaved, and their order counts. Minima {10, 50} with maxima {100} give
       // the lines tmin 10, tmax 100, tmin 50, tmax -1, with the values in hexadecimal notation.
       for (std::size_t j = 0; j < s.periodMinSet.size(); ++j) {
         appendDecimal(t, "tmin", s.periodMinSet[j]);
         appendDecimal(t, "tmax", j < s.periodMaxSet.size() ? s.periodMaxSet[j] : -1.0);
       }
     }},
    {"utilMin",
     [](std::string& t, const char* n, S s) { appendDecimal(t, n, s.utilization.min.value); }},
    {"utilMax",
     [](std::string& t, const char* n, S s) { appendDecimal(t, n, s.utilization.max.value); }},
    {"utilStep",
     [](std::string& t, const char* n, S s) { appendDecimal(t, n, s.utilization.step.value); }},
    {"utilMinText",
     [](std::string& t, const char* n, S s) { appendTypedText(t, n, s.utilization.min); }},
    {"utilMaxText",
     [](std::string& t, const char* n, S s) { appendTypedText(t, n, s.utilization.max); }},
    {"utilStepText",
     [](std::string& t, const char* n, S s) { appendTypedText(t, n, s.utilization.step); }},
    {"Mmin", [](std::string& t, const char* n, S s) { appendInteger(t, n, s.coresMin); }},
    {"Mmax", [](std::string& t, const char* n, S s) { appendInteger(t, n, s.coresMax); }},
    {"Mstep", [](std::string& t, const char* n, S s) { appendInteger(t, n, s.coresStep); }},
    {"Hmin", [](std::string& t, const char* n, S s) { appendInteger(t, n, s.sweep.hMin); }},
    {"Hmax", [](std::string& t, const char* n, S s) { appendInteger(t, n, s.sweep.hMax); }},
    {"Hstep", [](std::string& t, const char* n, S s) { appendInteger(t, n, s.sweep.hStep); }},
    {"Tmin",
     [](std::string& t, const char* n, S s) { appendDecimal(t, n, s.sweep.theta.min.value); }},
    {"Tmax",
     [](std::string& t, const char* n, S s) { appendDecimal(t, n, s.sweep.theta.max.value); }},
    {"Tstep",
     [](std::string& t, const char* n, S s) { appendDecimal(t, n, s.sweep.theta.step.value); }},
    {"TminText",
     [](std::string& t, const char* n, S s) { appendTypedText(t, n, s.sweep.theta.min); }},
    {"TmaxText",
     [](std::string& t, const char* n, S s) { appendTypedText(t, n, s.sweep.theta.max); }},
    {"TstepText",
     [](std::string& t, const char* n, S s) { appendTypedText(t, n, s.sweep.theta.step); }},
    {"p", [](std::string& t, const char* n, S s) { appendDecimal(t, n, s.sweep.lockProbability); }},
    {"n", [](std::string& t, const char* n, S s) { appendInteger(t, n, s.numTasks); }},
    {"taskSets", [](std::string& t, const char* n, S s) { appendInteger(t, n, s.taskSetCount); }},
    {"seed", [](std::string& t, const char* n, S s) { appendInteger(t, n, s.baseSeed); }},
    {"horizon",
     [](std::string& t, const char* n, S s) {
       // An unset horizon adds no line, which keeps it distinct from any horizon that was given.
       if (s.horizon) appendDecimal(t, n, *s.horizon);
     }},
    {"jobs",
     [](std::string& t, const char* n, S s) { appendInteger(t, n, s.sweep.columns.jobs ? 1 : 0); }},
    {"engine", [](std::string& t, const char* n,
                  S s) { appendInteger(t, n, rowOf(s.sweep.engine).digestCode); }},
    // Options added since the first shards: only away from their defaults.
    {"generator",
     [](std::string& t, const char* n, S s) {
       // The comparison is with a fixed value, not with whatever BatchSettings starts from. If
       // that default ever changes, this test must stay, or digests already recorded would no
       // longer match.
       if (s.generator != GeneratorKind::Capped) appendText(t, n, generatorKindName(s.generator));
     }},
    {"periodGranularity",
     [](std::string& t, const char* n, S s) {
       if (s.periodGranularity != 1) appendInteger(t, n, s.periodGranularity);
     }},
    {"jobOrder",
     [](std::string& t, const char* n, S s) {
       if (s.sweep.jobOrder != JobOrder::Independent) {
         appendText(t, n, rowOfJobOrder(s.sweep.jobOrder).name);
       }
     }},
    {"taskStats",
     [](std::string& t, const char* n, S s) {
       // Only 1 is ever written, as false adds no line, unlike "jobs" above, which writes 0 or 1.
       if (s.sweep.taskStats) appendInteger(t, n, 1);
     }},
    {"taskCount",
     [](std::string& t, const char* n, S s) {
       if (s.taskCount != TaskCountDraw::PerGroup) {
         appendText(t, n, rowOfTaskCountDraw(s.taskCount).name);
       }
     }},
    {"requestDraw",
     [](std::string& t, const char* n, S s) {
       if (s.sweep.requestDraw != RequestDraw::PerH) {
         appendText(t, n, rowOfRequestDraw(s.sweep.requestDraw).name);
       }
     }},
};

}  // namespace

// Builds the whole text first and digests it once. Any change to a line, even to its spacing,
// gives another digest and separates new shards from the recorded ones.
std::uint64_t batchDigest(const BatchSettings& s) {
  std::string text = "smsweep batch\n";
  for (const BatchOption& option : kBatchOptions) option.append(text, option.name, s);
  return contentDigest(text);
}

std::string shardRecordPath(const std::string& resultsPath) { return resultsPath + ".shard"; }

std::string formatShardRecord(const ShardRecord& record) {
  std::string text;
  appendFormatted(text, "shard=%" PRIu32 "/%" PRIu32 "\n", record.shard.index, record.shard.count);
  appendFormatted(text, "batch=%016" PRIx64 "\n", record.batch);
  appendFormatted(text, "bytes=%" PRIu64 "\n", record.bytes);
  appendFormatted(text, "content=%016" PRIx64 "\n", record.content);
  // Without a memory limit the three lines are left out together, and parseShardRecord turns their
  // absence back into zeros.
  if (record.memoryLimit != 0) {
    appendInteger(text, "memoryLimit", record.memoryLimit);
    appendInteger(text, "largestRun", record.largestRun);
    appendInteger(text, "smallestSkipped", record.smallestSkipped);
  }
  if (record.groups) {
    text += "groups=" + describeGroups(*record.groups, record.groupCount) + "\n";
  }
  return text;
}

// Fields are read strictly in the order formatShardRecord writes them. The memory lines and the
// groups line are optional independently, so four, five, seven or eight lines can be valid.
std::optional<ShardRecord> parseShardRecord(std::string_view text) {
  std::size_t at = 0;
  const auto shard = field(text, at, "shard");
  const auto batch = field(text, at, "batch");
  const auto bytes = field(text, at, "bytes");
  const auto content = field(text, at, "content");
  if (!shard || !batch || !bytes || !content) return std::nullopt;
  // Starts as zeros rather than empty, so the values can be dereferenced at the end when the
  // record has no memory lines.
  std::optional<std::uint64_t> memory[3] = {0, 0, 0};
  // Looks ahead with a copy of the position, so that the line is still there for the real read
  // below. Once memoryLimit is present, the other two lines are required.
  if (std::size_t next = at; field(text, next, "memoryLimit")) {
    const auto limit = field(text, at, "memoryLimit");
    const auto largest = field(text, at, "largestRun");
    const auto smallest = field(text, at, "smallestSkipped");
    if (!largest || !smallest) return std::nullopt;
    memory[0] = number(*limit, 10);
    memory[1] = number(*largest, 10);
    memory[2] = number(*smallest, 10);
    // A limit of 0 is refused because it means "not recorded", which the formatter expresses by
    // omitting the lines.
    if (!memory[0] || *memory[0] == 0 || !memory[1] || !memory[2]) return std::nullopt;
  }
  std::optional<GroupRange> groups;
  std::uint64_t groupCount = 0;
  // Whatever follows must be one groups line that ends the text; unknown or repeated lines make
  // the record invalid.
  if (at != text.size()) {
    const auto groupsText = field(text, at, "groups");
    if (!groupsText || at != text.size() || !parseGroups(*groupsText, groups, groupCount)) {
      return std::nullopt;
    }
  }
  const auto shardValue = parseBatchShard(*shard);
  const auto batchValue = number(*batch, 16);
  const auto bytesValue = number(*bytes, 10);
  const auto contentValue = number(*content, 16);
  if (!shardValue || !batchValue || !bytesValue || !contentValue) return std::nullopt;
  ShardRecord record;
  record.shard = *shardValue;
  record.batch = *batchValue;
  record.bytes = *bytesValue;
  record.content = *contentValue;
  record.memoryLimit = *memory[0];
  record.largestRun = *memory[1];
  record.smallestSkipped = *memory[2];
  record.groups = groups;
  record.groupCount = groupCount;
  return record;
}

// The batch digest is not compared here, so a finished shard of other settings is returned too; a
// caller that cares must check record.batch.
std::optional<ShardRecord> finishedShardAt(const std::string& resultsPath) {
  std::FILE* in = std::fopen(shardRecordPath(resultsPath).c_str(), "rb");
  if (in == nullptr) return std::nullopt;
  // Eight short lines fit well within this buffer.
  char text[1024];
  const std::size_t n = std::fread(text, 1, sizeof text, in);
  std::fclose(in);
  std::optional<ShardRecord> record = parseShardRecord(std::string_view(text, n));
  std::uint64_t bytes = 0;
  std::uint64_t content = 0;
  // The record is checked first, so a results file, which may be large, is read only when there is
  // a valid record to compare it with.
  if (!record || !digestFile(resultsPath, bytes, content) || bytes != record->bytes ||
      content != record->content) {
    return std::nullopt;
  }
  return record;
}

// Two figures per record are enough because skipping depends on a threshold: if the other limit
// admits the largest run swept, it admits the smaller ones, and if it skips the smallest run
// skipped, it skips the larger ones.
bool skipDifferently(const ShardRecord& a, const ShardRecord& b) {
  if (a.memoryLimit == 0 || b.memoryLimit == 0) return false;
  const auto skips = [](const ShardRecord& record, std::uint64_t runBytes) {
    return static_cast<double>(runBytes) > usableMemory(static_cast<double>(record.memoryLimit));
  };
  const auto disagree = [&](const ShardRecord& x, const ShardRecord& y) {
    // Zero means that no set was swept, or none skipped, so that figure cannot show a
    // disagreement.
    return (x.largestRun > 0 && skips(y, x.largestRun)) ||
           (x.smallestSkipped > 0 && !skips(y, x.smallestSkipped));
  };
  // Both directions are needed, as each call tests only the runs of its first record against the
  // limit of its second.
  return disagree(a, b) || disagree(b, a);
}

void finishShard(StagedFile& results, const BatchSettings& settings, const BatchOutcome& outcome,
                 const std::function<void(const std::string&, bool)>& stagedHook) {
  // Always throws, so the steps below need no return after it. It reads errno, so it must be
  // called right after the step that failed.
  const auto fail = [](const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
  };
  ShardRecord record;
  record.shard = settings.shard;
  record.batch = batchDigest(settings);
  record.memoryLimit = outcome.memoryLimit;
  record.largestRun = outcome.largestRunBytes;
  record.smallestSkipped = outcome.smallestSkippedBytes;
  record.groups = batchShardRange(settings);
  record.groupCount = batchGroupCount(settings);
  // Digests the file as read back from its temporary path, before any rename, so the record
  // describes what was stored.
  if (!digestFile(results.temporaryPath, record.bytes, record.content)) {
    fail("cannot read back " + results.temporaryPath);
  }
  const std::string recordPath = shardRecordPath(results.finalPath);
  StagedFile staged;
  if (!stageFile(staged, recordPath)) fail("cannot create " + recordPath);
  // Its destructor makes the closing hook call on normal return and on each throw below, so the
  // hook does not keep a path that is no longer in use. It holds its own copy of the path.
  struct Tracked {
    const std::function<void(const std::string&, bool)>& hook;
    const std::string path;
    ~Tracked() {
      if (hook) hook(path, false);
    }
  } tracked{stagedHook, staged.temporaryPath};
  if (stagedHook) stagedHook(staged.temporaryPath, true);
  std::FILE* out = std::fopen(staged.temporaryPath.c_str(), "w");
  if (out == nullptr) fail("cannot create " + recordPath);
  const std::string text = formatShardRecord(record);
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  // fclose comes first in the condition so that the file is closed even after a short write. It
  // also flushes, so an error such as a full disk may only show up here.
  if (std::fclose(out) != 0 || !written) fail("cannot write " + recordPath);
  // The results go first. A stop between the renames leaves them beside no record or an older one,
  // which finishedShardAt refuses unless size and digest match; in the other order a record could
  // stand for results not yet in place.
  if (!commitStagedFile(results)) fail("cannot rename the results file to " + results.finalPath);
  if (!commitStagedFile(staged)) fail("cannot write " + recordPath);
}

}  // namespace smsweep
