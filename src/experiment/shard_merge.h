#ifndef SMSWEEP_EXPERIMENT_SHARD_MERGE_H_
#define SMSWEEP_EXPERIMENT_SHARD_MERGE_H_

#include <string>
#include <vector>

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
// of the shard files or their records (NAME.shard, NAME.meta). `outputPath` is then left as it was:
// the output is written under a temporary name beside it and renamed when complete. Every check but
// the file contents' digest comes before anything is written.
void mergeShards(const std::vector<std::string>& shardPaths, const std::string& outputPath);

#endif  // SMSWEEP_EXPERIMENT_SHARD_MERGE_H_
