#include <charconv>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/interrupts.h"
#include "cli/output_files.h"
#include "cli/run_provenance.h"
#include "cli/runners.h"
#include "common/file_identity.h"
#include "common/staged_file.h"
#include "output/provenance.h"
#include "shards/shard_merge.h"

namespace smsweep {

namespace {

// The record of the shard at `path`; empty when it has none (a shard of an
// older build) or it cannot be read.
Provenance shardProvenance(const std::string& path) {
  std::ifstream file(provenancePath(path));
  std::ostringstream text;
  text << file.rdbuf();
  return parseProvenance(text.str());
}

// A count of a shard's record; 0 when it is not one.
std::uint64_t countOf(const std::string& text) {
  std::uint64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// The merged file's record: what every shard's record says of the batch
// (seed, engine, horizon, from the first shard that has a record), the sums
// of their counts, and `rows`, the merged file's rows as the merge counted
// them. A record without "runs" (one of results from an older build) has
// one run a row.
void addShardsRecords(Provenance& merged, const std::vector<std::string>& shardPaths,
                      std::uint64_t rows) {
  std::uint64_t records = 0;
  std::uint64_t runs = 0;
  std::uint64_t jobs = 0;
  std::uint64_t taskSetFiles = 0;
  std::string taskSetDir;  // the folder of the first shard that wrote its task sets
  bool taskSetsKept = false;
  std::map<std::string, std::uint64_t> skips;
  Provenance first;
  for (const std::string& path : shardPaths) {
    const Provenance shard = shardProvenance(path);
    if (shard.fields.empty()) continue;
    if (records++ == 0) first = shard;
    const std::string shardRuns = fieldValue(shard, "runs");
    runs += countOf(shardRuns.empty() ? fieldValue(shard, "rows") : shardRuns);
    jobs += countOf(fieldValue(shard, "jobs"));
    const std::string kept = fieldValue(shard, "taskSetFiles");
    if (!kept.empty() && !taskSetsKept) taskSetDir = fieldValue(shard, "taskSetDir");
    taskSetsKept = taskSetsKept || !kept.empty();
    taskSetFiles += countOf(kept);
    for (const ProvenanceField& field : shard.fields) {
      if (field.key != "skip") continue;
      const std::size_t space = field.value.find(' ');
      skips[field.value.substr(space + 1)] += countOf(field.value.substr(0, space));
    }
  }
  for (const char* key : {"seed", "engine", "horizon"})
    addField(merged, key, fieldValue(first, key));
  addField(merged, "shards", std::to_string(shardPaths.size()));
  addField(merged, "shardRecords", std::to_string(records));
  addField(merged, "end", utcTimestamp(std::chrono::system_clock::now()));
  addField(merged, "rows", std::to_string(rows));
  addField(merged, "runs", std::to_string(records == 0 ? rows : runs));
  addField(merged, "jobs", std::to_string(jobs));
  if (taskSetsKept) {
    addField(merged, "taskSetDir", taskSetDir);
    addField(merged, "taskSetFiles", std::to_string(taskSetFiles));
  }
  addSkips(merged, skips);
}

// Removes what earlier merges into `outputPath` left staged (the file and
// its record's), which a process killed outright leaves; refuses when a live
// run writes one of them.
void removeStaleMerges(const std::string& outputPath) {
  for (const std::string& path : {outputPath, provenancePath(outputPath)}) {
    std::string busy;
    if (!removeStaleStagedFiles(path, busy)) {
      throw std::runtime_error(outputPath + " is being written by another run (its lock on " +
                               busy + " is held)");
    }
  }
}

// Whether `path` is one of `shardFiles` or a record beside one.
bool amongShardFiles(const std::string& path, const std::vector<std::string>& shardFiles) {
  for (const std::string& shard : shardFiles) {
    for (const std::string& file : {shard, shard + ".shard", provenancePath(shard)}) {
      if (namesSameFile(path, file)) return true;
    }
  }
  return false;
}

}  // namespace

// Joins the shards of -shardFiles into -o; a refusal is thrown (status 1) and
// leaves nothing under -o. The merged file's record sums those of the shards.
// On SIGINT, SIGTERM or SIGHUP the merge stops, removes what it staged and
// ends with 128 + N, -o as it was; a second signal ends it at once, removing
// the same.
int runMergeMode(const ProgramOptions& options, std::FILE* out, std::FILE* err) {
  const std::string& outputPath = *options.outputPath;
  // A record, or a finished shard of another batch, is never merged over;
  // the merge names those of its own shards itself.
  if (!amongShardFiles(outputPath, options.shardFiles)) refuseRecordOrShard(outputPath);
  catchInterrupts();
  removeStaleMerges(outputPath);
  RunRecord record = startRunRecord(options.arguments, options.mode);
  std::string staged;  // the merge's temporary file, while the handler may remove it
  const struct Forget {
    const std::string& path;
    ~Forget() {
      if (!path.empty()) forgetOnExit(path);
    }
  } forget{staged};
  MergeWatch watch;
  watch.stop = &interruptRequested();
  watch.stage = [&staged](StagedFile& file, const std::string& path) {
    const InterruptsHeld held;  // no signal between the file's making and its registration
    if (!stageFile(file, path)) return false;
    staged = file.temporaryPath;
    removeOnExit(staged);
    return true;
  };
  const MergeOutcome merged = mergeShards(options.shardFiles, outputPath, watch);
  if (merged.stopped) {
    const int signal = interruptSignal();
    std::fprintf(err, "Interrupted by %s: the merge did not finish; %s is left as it was\n",
                 signalName(signal).c_str(), outputPath.c_str());
    return 128 + signal;
  }
  addShardsRecords(record.provenance, options.shardFiles, merged.rows);
  addStatus(record.provenance, 0);
  writeProvenance(outputPath, record.provenance, registerStaged);
  std::fprintf(out, "Merged %zu shards into %s\n", options.shardFiles.size(), outputPath.c_str());
  return 0;
}

}  // namespace smsweep
