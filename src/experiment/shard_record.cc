/*
 * Ties a shard's results file to the batch it belongs to. One digest over a fixed text of the
 * settings identifies the batch, another over the file's bytes identifies its contents, and both
 * go with the shard's position into a small text record. parseShardRecord reads the lines back
 * strictly in the order formatShardRecord writes them. finishShard joins the steps: it digests the
 * staged results, stages the record and only then commits both.
 */
#include "experiment/shard_record.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "experiment/memory_budget.h"
#include "experiment/value_range.h"

namespace {

// Each call must print fewer than 128 characters, because snprintf returns the uncut length. The
// short names and one or two numbers printed here stay well below that.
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
// what the batch is. Other texts add nothing, which keeps the digest of every
// other batch as it was.
void appendTypedText(std::string& text, const char* name, double value, std::string_view typed) {
  // Compares decimals, not spellings: "0.30" and 0.3 both become 3 units with one decimal, so
  // nothing is added.
  if (rangeDecimal(value, typed) == shortestDecimal(value)) return;
  text.append(name).append("Text=").append(typed).append("\n");
}

void appendInteger(std::string& text, const char* name, std::uint64_t value) {
  appendFormatted(text, "%s=%" PRIu64 "\n", name, value);
}

// Reads "NAME=" then the rest of the line from `text` at `at`; advances past
// the line feed.
std::optional<std::string_view> field(std::string_view text, std::size_t& at,
                                      std::string_view name) {
  const std::size_t end = text.find('\n', at);
  // A line without its line feed counts as absent, so a record cut off in its last line is
  // refused.
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view line = text.substr(at, end - at);
  // The length is tested first, so that line[name.size()] exists. On a mismatch `at` stays where
  // it was.
  if (line.size() <= name.size() || line.substr(0, name.size()) != name ||
      line[name.size()] != '=') {
    return std::nullopt;
  }
  at = end + 1;
  return line.substr(name.size() + 1);
}

// Whole-text unsigned number in `base`; nothing for anything else.
std::optional<std::uint64_t> number(std::string_view text, int base) {
  // The largest 64-bit value, 18446744073709551615, has 20 digits; larger numbers of that length
  // are caught by the overflow test below.
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    // Lower case only, which is what PRIx64 prints.
    if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (digit < 0 || digit >= base) return std::nullopt;
    const auto b = static_cast<std::uint64_t>(base);
    const auto d = static_cast<std::uint64_t>(digit);
    // Tested before multiplying, as the product would wrap: value * b + d fits exactly when value
    // <= (UINT64_MAX - d) / b.
    if (value > (UINT64_MAX - d) / b) return std::nullopt;
    value = value * b + d;
  }
  return value;
}

}  // namespace

// The digest is the only state carried along, so a text fed in pieces gives the same result as the
// whole: "a" then "b" equals "ab". digestFile relies on this to read in blocks.
std::uint64_t continueContentDigest(std::uint64_t digest, std::string_view text) {
  for (const char c : text) {
    // Through unsigned char, so that bytes from 0x80 up are not sign-extended and the digest does
    // not depend on whether char is signed.
    digest ^= static_cast<unsigned char>(c);
    digest *= 0x100000001b3ull;
  }
  return digest;
}

std::uint64_t contentDigest(std::string_view text) {
  return continueContentDigest(kContentDigestStart, text);
}

bool digestFile(const std::string& path, std::uint64_t& bytes, std::uint64_t& digest) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return false;
  bytes = 0;
  digest = kContentDigestStart;
  // A fixed 1 MiB block keeps memory use independent of the file's size.
  std::vector<char> buffer(1 << 20);
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
    digest = continueContentDigest(digest, std::string_view(buffer.data(), n));
    bytes += n;
  }
  const bool failed = std::ferror(in) != 0;
  std::fclose(in);
  // Gives the caller a reason to print when the failed read left errno at zero.
  if (failed && errno == 0) errno = EIO;
  return !failed;
}

// The names, their order and the number formats below are all part of the digest: changing one
// gives the same batch another digest, and its shards no longer match those recorded before. The
// shard's own position is left out, so that all shards of a batch share one value.
std::uint64_t batchDigest(const BatchSettings& s) {
  std::string text = "smsweep batch\n";
  for (std::size_t j = 0; j < s.periodMinSet.size(); ++j) {
    appendDecimal(text, "tmin", s.periodMinSet[j]);
    appendDecimal(text, "tmax", j < s.periodMaxSet.size() ? s.periodMaxSet[j] : -1.0);
  }
  appendDecimal(text, "utilMin", s.utilMin);
  appendDecimal(text, "utilMax", s.utilMax);
  appendDecimal(text, "utilStep", s.utilStep);
  appendTypedText(text, "utilMin", s.utilMin, s.utilMinText);
  appendTypedText(text, "utilMax", s.utilMax, s.utilMaxText);
  appendTypedText(text, "utilStep", s.utilStep, s.utilStepText);
  appendInteger(text, "Mmin", s.coresMin);
  appendInteger(text, "Mmax", s.coresMax);
  appendInteger(text, "Mstep", s.coresStep);
  appendInteger(text, "Hmin", s.sweep.hMin);
  appendInteger(text, "Hmax", s.sweep.hMax);
  appendInteger(text, "Hstep", s.sweep.hStep);
  appendDecimal(text, "Tmin", s.sweep.thetaMin);
  appendDecimal(text, "Tmax", s.sweep.thetaMax);
  appendDecimal(text, "Tstep", s.sweep.thetaStep);
  appendTypedText(text, "Tmin", s.sweep.thetaMin, s.sweep.thetaMinText);
  appendTypedText(text, "Tmax", s.sweep.thetaMax, s.sweep.thetaMaxText);
  appendTypedText(text, "Tstep", s.sweep.thetaStep, s.sweep.thetaStepText);
  appendDecimal(text, "p", s.sweep.lockProbability);
  appendInteger(text, "n", s.numTasks);
  appendInteger(text, "taskSets", s.taskSetCount);
  appendInteger(text, "seed", s.baseSeed);
  // An unset horizon adds no line, which keeps it distinct from every set value.
  if (s.horizon) appendDecimal(text, "horizon", *s.horizon);
  appendInteger(text, "jobs", s.sweep.jobColumns ? 1 : 0);
  appendInteger(text, "engine", static_cast<std::uint64_t>(s.sweep.engine));
  // Options added since: each enters only away from its default, so that a
  // batch that leaves them keeps its digest.
  if (s.generator != GeneratorKind::Capped) {
    text.append("generator=").append(generatorKindName(s.generator)).append("\n");
  }
  if (s.periodGranularity != 1) appendInteger(text, "periodGranularity", s.periodGranularity);
  return contentDigest(text);
}

std::string shardRecordPath(const std::string& resultsPath) { return resultsPath + ".shard"; }

std::string formatShardRecord(const ShardRecord& record) {
  std::string text;
  appendFormatted(text, "shard=%" PRIu32 "/%" PRIu32 "\n", record.shard.index, record.shard.count);
  appendFormatted(text, "batch=%016" PRIx64 "\n", record.batch);
  appendFormatted(text, "bytes=%" PRIu64 "\n", record.bytes);
  appendFormatted(text, "content=%016" PRIx64 "\n", record.content);
  // A limit of zero means there are no memory figures, and the record ends after four lines.
  if (record.memoryLimit == 0) return text;
  appendInteger(text, "memoryLimit", record.memoryLimit);
  appendInteger(text, "largestRun", record.largestRun);
  appendInteger(text, "smallestSkipped", record.smallestSkipped);
  return text;
}

std::optional<ShardRecord> parseShardRecord(std::string_view text) {
  std::size_t at = 0;
  const auto shard = field(text, at, "shard");
  const auto batch = field(text, at, "batch");
  const auto bytes = field(text, at, "bytes");
  const auto content = field(text, at, "content");
  if (!shard || !batch || !bytes || !content) return std::nullopt;
  // These zeros stand when the record ends after its four required lines. Otherwise the three
  // memory lines must all follow, in order, with nothing after them.
  std::optional<std::uint64_t> memory[3] = {0, 0, 0};
  if (at != text.size()) {
    const auto limit = field(text, at, "memoryLimit");
    const auto largest = field(text, at, "largestRun");
    const auto smallest = field(text, at, "smallestSkipped");
    if (!limit || !largest || !smallest || at != text.size()) return std::nullopt;
    memory[0] = number(*limit, 10);
    memory[1] = number(*largest, 10);
    memory[2] = number(*smallest, 10);
    // A written limit of zero is refused, since formatShardRecord leaves the lines out in that
    // case.
    if (!memory[0] || *memory[0] == 0 || !memory[1] || !memory[2]) return std::nullopt;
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
  return record;
}

// True when one shard ran a size that the other's limit would have skipped, or skipped one that
// the other would have run. With limits of 1000 and 500 bytes the thresholds are 800 and 400, so a
// run of 600 under the first limit disagrees with the second.
bool skipDifferently(const ShardRecord& a, const ShardRecord& b) {
  if (a.memoryLimit == 0 || b.memoryLimit == 0) return false;
  const auto skips = [](const ShardRecord& record, std::uint64_t runBytes) {
    // The same strict comparison as in requireMemory, so a size exactly at the share still runs.
    return static_cast<double>(runBytes) >
           static_cast<double>(record.memoryLimit) * kUsableMemoryShare;
  };
  const auto disagree = [&](const ShardRecord& x, const ShardRecord& y) {
    // A figure of zero gives nothing to compare and is passed over.
    return (x.largestRun > 0 && skips(y, x.largestRun)) ||
           (x.smallestSkipped > 0 && !skips(y, x.smallestSkipped));
  };
  // Asked both ways, because each record's sizes are held only against the other's limit.
  return disagree(a, b) || disagree(b, a);
}

// The results must be complete and flushed to their temporary file before this call, because the
// byte count and digest are taken by reading that file back.
void finishShard(StagedFile& results, const BatchSettings& settings, const BatchOutcome& outcome) {
  const auto fail = [](const std::string& what) {
    // The reason comes from errno, so a call that may change it must not come between the failure
    // and this.
    throw std::runtime_error(what + ": " + std::strerror(errno));
  };
  ShardRecord record;
  record.shard = settings.shard;
  record.batch = batchDigest(settings);
  record.memoryLimit = outcome.memoryLimit;
  record.largestRun = outcome.largestRunBytes;
  record.smallestSkipped = outcome.smallestSkippedBytes;
  if (!digestFile(results.temporaryPath, record.bytes, record.content)) {
    fail("cannot read back " + results.temporaryPath);
  }
  const std::string recordPath = shardRecordPath(results.finalPath);
  StagedFile staged;
  if (!stageFile(staged, recordPath)) fail("cannot create " + recordPath);
  std::FILE* out = std::fopen(staged.temporaryPath.c_str(), "w");
  if (out == nullptr) fail("cannot create " + recordPath);
  const std::string text = formatShardRecord(record);
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  // The close stands first in the condition, so the file is closed even after a short write, and
  // errors held back by buffering show up here.
  if (std::fclose(out) != 0 || !written) fail("cannot write " + recordPath);
  // Both renames wait until the record is fully written. The results go first, so that a new
  // record is not put in place for results that failed to get there.
  if (!commitStagedFile(results)) fail("cannot rename the results file to " + results.finalPath);
  if (!commitStagedFile(staged)) fail("cannot write " + recordPath);
}
