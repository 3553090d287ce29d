#include <string>

#include "cli/runners.h"
#include "experiment/shard_merge.h"

// Joins the shards of -shardFiles into -o; a refusal is thrown (status 1) and
// leaves nothing under -o.
int runMergeMode(const ProgramOptions& options, std::FILE* out, std::FILE* /*err*/) {
  mergeShards(options.shardFiles, *options.outputPath);
  std::fprintf(out, "Merged %zu shards into %s\n", options.shardFiles.size(),
               options.outputPath->c_str());
  return 0;
}
