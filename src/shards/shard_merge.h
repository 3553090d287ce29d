#ifndef SMSWEEP_SHARDS_SHARD_MERGE_H_
#define SMSWEEP_SHARDS_SHARD_MERGE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/staged_file.h"

namespace smsweep {

// Writes to `outputPath` the results file that the whole batch writes on one
// machine: the shards' common header once, then their bodies in the order of
// their groups (each record names its range of the batch's groups; one
// without, from before shards were cut by work, holds the equal split by
// count). `shardPaths` name every shard of one batch, in any order, each with
// its record beside it (shard_record.h).
//
// Refuses, throwing std::runtime_error that names the file and the reason,
// when a file or its record cannot be read, a record does not describe its
// file, the files are shards of different batches or shard counts, a shard
// is given twice or is missing, the shards' groups leave a gap or overlap
// (naming the shards around it), the headers differ, or `outputPath` is one
// of the shard files or their records (NAME.shard, NAME.meta), or another run holds the file at
// `outputPath` (its lock: stageFile). `outputPath` is then left as it was:
// the output is written under a temporary name beside it and renamed when complete. Every check but
// the file contents' digest comes before anything is written.
//
// `watch` lets a caller follow the merge: the temporary file is made by
// `watch.stage` (stageFile when not set), so that a caller can hold signals
// back while it is made and registered, and is locked (flock) while the merge
// writes it, so that another run knows it is live. When `*watch.stop` is set
// before the output is renamed into place, the merge stops, removes its
// temporary file and returns with `stopped` set, `outputPath` untouched.
struct MergeWatch {
  const std::atomic<bool>* stop = nullptr;
  std::function<bool(StagedFile&, const std::string&)> stage;
};

// What a merge wrote: the lines after the header, its rows.
struct MergeOutcome {
  std::uint64_t rows = 0;
  bool stopped = false;  // stopped by `watch.stop`: nothing was written
};

MergeOutcome mergeShards(const std::vector<std::string>& shardPaths, const std::string& outputPath,
                         const MergeWatch& watch = {});

}  // namespace smsweep

#endif  // SMSWEEP_SHARDS_SHARD_MERGE_H_
