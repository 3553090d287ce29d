#ifndef SMSWEEP_SHARDS_SHARD_RECORD_H_
#define SMSWEEP_SHARDS_SHARD_RECORD_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "batch/batch_driver.h"
#include "common/staged_file.h"

namespace smsweep {

// Which shard of which batch a shard's results file holds. It is kept in a
// file of its own beside the results, "NAME.shard", so that the results file
// keeps the format every reader expects. Its text is eight lines:
//
//   shard=K/N
//   batch=<16 hex digits of batchDigest>
//   bytes=<size of the results file>
//   content=<16 hex digits of contentDigest of the results file>
//   memoryLimit=<bytes the shard's process could use>
//   largestRun=<bytes of the largest run of a task set it swept, or 0>
//   smallestSkipped=<bytes of the smallest run of a set it skipped for memory, or 0>
//   groups=<first>-<last> of <groups of the batch>, or none of <groups of the batch>
//
// with `first` and `last` the first and the last group the shard ran, in
// the batch's order (batchShardRange). Records from before read too: one of
// the first seven lines, from before shards were cut by work, reads with no
// groups (its shard ran shardGroupRange), and one of the first four lines,
// from before the memory lines, also with no memory figures.
// The record is written after the results file is complete, so a results
// file without its record is a shard that has not finished.
struct ShardRecord {
  BatchShard shard;
  std::uint64_t batch = 0;    // batchDigest of the settings that ran it
  std::uint64_t bytes = 0;    // size of the results file
  std::uint64_t content = 0;  // contentDigest of the results file
  // What the shard's memory limit decided (BatchOutcome); memoryLimit 0: not
  // recorded.
  std::uint64_t memoryLimit = 0;
  std::uint64_t largestRun = 0;
  std::uint64_t smallestSkipped = 0;
  // The groups the shard ran and the batch's group count; nothing when not
  // recorded.
  std::optional<GroupRange> groups;
  std::uint64_t groupCount = 0;
};

// Whether shard `a`'s memory limit skips a task set that `b` swept, or
// sweeps one `b` skipped, judged from the figures of both records: a set
// is skipped when its largest run exceeds the usable share of the limit.
// False when either record has no memory figures.
bool skipDifferently(const ShardRecord& a, const ShardRecord& b);

// FNV-1a, 64 bits, of `text`. A digest of several pieces in turn is
// continueContentDigest over each, starting from kContentDigestStart.
inline constexpr std::uint64_t kContentDigestStart = 0xcbf29ce484222325ull;
std::uint64_t continueContentDigest(std::uint64_t digest, std::string_view text);
std::uint64_t contentDigest(std::string_view text);

// Size and contentDigest of the file at `path`, read in pieces; false with
// errno set when it cannot be read.
bool digestFile(const std::string& path, std::uint64_t& bytes, std::uint64_t& digest);

// A digest of everything the rows and console lines of a batch depend on:
// every range, list and bound of the settings, the row format, the engine and
// the base seed, but not the shard. Equal settings give equal digests on
// every machine. A new setting that changes rows must be added here.
std::uint64_t batchDigest(const BatchSettings& settings);

// "A-B of G" for the groups A to B (the range [A, B + 1)) of a batch of G
// groups, "none of G" for an empty range: as the record and the run's .meta
// write them.
std::string describeGroups(GroupRange groups, std::uint64_t groupCount);

// The record's path for a results file: resultsPath + ".shard".
std::string shardRecordPath(const std::string& resultsPath);

std::string formatShardRecord(const ShardRecord& record);

// Nothing when `text` is not a record of the format above, or its shard is
// not 0 <= K < N.
std::optional<ShardRecord> parseShardRecord(std::string_view text);

// The record of the finished shard at `resultsPath`: its record reads and
// the file matches it (size and content digest). Nothing when there is no
// file or no record, the record does not read, or the file has changed since
// (a shard run may then replace it).
std::optional<ShardRecord> finishedShardAt(const std::string& resultsPath);

// Ends the run of the settings' shard whose complete results file is staged
// in `results`: writes its record beside the final path (itself staged) and
// renames first the results file, then the record, into place. Throws
// std::runtime_error naming the file and the reason when any step fails.
// `staged` (when set) is called with the record's temporary path once it
// exists (true) and once it is renamed or removed (false), for a signal
// handler to remove it meanwhile.
void finishShard(StagedFile& results, const BatchSettings& settings, const BatchOutcome& outcome,
                 const std::function<void(const std::string&, bool)>& staged = nullptr);

}  // namespace smsweep

#endif  // SMSWEEP_SHARDS_SHARD_RECORD_H_
