#include "shards/shard_merge.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "common/file_identity.h"
#include "common/staged_file.h"
#include "output/provenance.h"
#include "shards/shard_record.h"

namespace smsweep {

namespace {

using FileHandle = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

[[noreturn]] void refuse(const std::string& message) { throw std::runtime_error(message); }

std::string reason() { return std::strerror(errno); }

std::string shardName(const BatchShard& shard) {
  return "shard " + std::to_string(shard.index) + "/" + std::to_string(shard.count);
}

// One shard file with its record and header.
struct ShardFile {
  std::string path;
  ShardRecord record;
  std::string header;  // first line, line feed included
  GroupRange groups;   // its record's, or the old rule's for a record without
};

ShardRecord readRecord(const std::string& path) {
  if (access(path.c_str(), R_OK) != 0) refuse("cannot read " + path + ": " + reason());
  const std::string recordPath = shardRecordPath(path);
  std::ifstream in(recordPath, std::ios::binary);
  if (!in) {
    refuse(path + " has no shard record " + recordPath + ": " + reason() +
           " (it is not a finished shard of a batch)");
  }
  std::ostringstream text;
  text << in.rdbuf();
  const std::optional<ShardRecord> record = parseShardRecord(text.str());
  if (!record) refuse(recordPath + ": not a shard record");
  return *record;
}

std::string describeLimit(const ShardFile& file) {
  char text[64];
  std::snprintf(text, sizeof text, " (memory limit %.0f MiB)",
                static_cast<double>(file.record.memoryLimit) / 1048576.0);
  return file.path + text;
}

// Shards run under memory limits that skip different task sets would merge
// into a file no one machine writes.
void checkMemoryLimits(const std::vector<ShardFile>& files) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    for (std::size_t j = i + 1; j < files.size(); ++j) {
      if (!skipDifferently(files[i].record, files[j].record)) continue;
      refuse(describeLimit(files[i]) + " and " + describeLimit(files[j]) +
             " ran under memory limits that skip different task sets; run them again under "
             "one limit");
    }
  }
}

// The records name one batch, each shard of it once. A record may claim any
// shard count, so the missing shards are counted, and at most ten named,
// without a table of all of them.
void checkShardsOfOneBatch(const std::vector<ShardFile>& files) {
  const ShardFile& first = files.front();
  const std::uint32_t count = first.record.shard.count;
  std::map<std::uint32_t, const ShardFile*> byIndex;
  for (const ShardFile& file : files) {
    if (file.record.batch != first.record.batch || file.record.shard.count != count) {
      refuse(file.path + " (" + shardName(file.record.shard) +
             ") is a shard of another batch than " + first.path + " (" +
             shardName(first.record.shard) + ")");
    }
    const auto [slot, added] = byIndex.emplace(file.record.shard.index, &file);
    if (!added) {
      refuse(slot->second->path + " and " + file.path + " are both " +
             shardName(file.record.shard));
    }
  }
  checkMemoryLimits(files);
  const std::uint64_t missing = count - byIndex.size();
  if (missing == 0) return;
  constexpr std::uint64_t kNamed = 10;
  std::string named;
  std::uint64_t shown = 0;
  for (std::uint64_t k = 0; k < count && shown < kNamed; ++k) {
    if (byIndex.count(static_cast<std::uint32_t>(k)) != 0) continue;
    named += (shown++ == 0 ? "" : ", ") + std::to_string(k);
  }
  if (missing > shown) named += ", ...";
  refuse((missing == 1 ? "shard " : "shards ") + named + " of " + std::to_string(count) +
         (missing == 1 ? " is" : " are") + " missing: the batch is not complete");
}

std::string describeShard(const ShardFile& file, std::uint64_t groupCount) {
  const std::string groups = describeGroups(file.groups, groupCount);
  return file.path + " (" + shardName(file.record.shard) + ", groups " + groups +
         (file.record.groups ? ")" : " by count: its record names no groups)");
}

// The groups of every shard, from its record; a record without them (from
// before shards were cut by work) holds the equal split by count, which
// needs the batch's group count from another record. Without any record
// that names groups the shards are those of the equal split, which tiles
// the batch; the files stay in shard order. Returns whether groups are known.
bool resolveGroups(std::vector<ShardFile>& files, std::uint64_t& groupCount) {
  const ShardFile* named = nullptr;
  for (const ShardFile& file : files) {
    if (!file.record.groups) continue;
    if (named != nullptr && file.record.groupCount != named->record.groupCount) {
      refuse(file.path + " (" + shardName(file.record.shard) + ", " +
             std::to_string(file.record.groupCount) + " groups) is a shard of another batch than " +
             named->path + " (" + std::to_string(named->record.groupCount) + " groups)");
    }
    named = &file;
  }
  if (named == nullptr) return false;
  groupCount = named->record.groupCount;
  for (ShardFile& file : files) {
    file.groups =
        file.record.groups ? *file.record.groups : shardGroupRange(groupCount, file.record.shard);
  }
  return true;
}

// The shards' groups cover every group of the batch once: sorted by their
// first group (empty ones, which hold no rows, wherever they fall), each
// begins where the one before ended. Refuses naming the shards around a gap
// or the two that overlap.
void checkGroupsTile(const std::vector<ShardFile>& files, std::uint64_t groupCount) {
  const ShardFile* previous = nullptr;  // the last non-empty shard so far
  std::uint64_t covered = 0;            // groups 0 .. covered - 1 are in a shard
  const auto groups = [](std::uint64_t first, std::uint64_t last) {
    return first + 1 == last ? "group " + std::to_string(first)
                             : "groups " + std::to_string(first) + "-" + std::to_string(last - 1);
  };
  const auto unheld = [&](std::uint64_t first, std::uint64_t last, const std::string& where) {
    refuse("no shard holds " + groups(first, last) + " of " + std::to_string(groupCount) + where +
           "; run the batch's shards again with one version of the program");
  };
  for (const ShardFile& file : files) {
    if (file.groups.last <= file.groups.first) continue;
    if (file.groups.first > covered) {
      unheld(covered, file.groups.first,
             previous ? ", between " + describeShard(*previous, groupCount) + " and " +
                            describeShard(file, groupCount)
                      : ", before " + describeShard(file, groupCount));
    }
    if (file.groups.first < covered) {
      refuse(describeShard(*previous, groupCount) + " and " + describeShard(file, groupCount) +
             " both hold " + groups(file.groups.first, std::min(covered, file.groups.last)) +
             "; run the batch's shards again with one version of the program");
    }
    covered = file.groups.last;
    previous = &file;
  }
  if (covered < groupCount) {
    unheld(covered, groupCount, previous ? ", after " + describeShard(*previous, groupCount) : "");
  }
}

// Checks the size against the record and reads the header line.
void readHeader(ShardFile& file) {
  struct stat status {};
  if (stat(file.path.c_str(), &status) != 0) refuse("cannot read " + file.path + ": " + reason());
  if (static_cast<std::uint64_t>(status.st_size) != file.record.bytes) {
    refuse(file.path + " has changed since its shard finished: " + std::to_string(status.st_size) +
           " bytes, its record says " + std::to_string(file.record.bytes));
  }
  std::ifstream in(file.path, std::ios::binary);
  if (!in || !std::getline(in, file.header) || in.eof()) {
    refuse(file.path + ": no header line");
  }
  file.header += '\n';
}

bool stopAsked(const MergeWatch& watch) { return watch.stop != nullptr && watch.stop->load(); }

// Appends `file` without its header to `out`, checking its content digest,
// and adds the lines appended to `rows`. False when `watch` asked to stop
// first (the rest is then not read).
bool appendBody(const ShardFile& file, std::FILE* out, const std::string& outputPath,
                const MergeWatch& watch, std::uint64_t& rows) {
  const FileHandle in(std::fopen(file.path.c_str(), "rb"), &std::fclose);
  if (!in) refuse("cannot read " + file.path + ": " + reason());
  std::uint64_t digest = kContentDigestStart;  // over the whole file, header included
  std::uint64_t offset = 0;                    // bytes read so far
  std::vector<char> buffer(1 << 20);
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), in.get())) > 0) {
    if (stopAsked(watch)) return false;
    digest = continueContentDigest(digest, std::string_view(buffer.data(), n));
    const std::size_t skip =
        offset >= file.header.size() ? 0 : std::min<std::uint64_t>(n, file.header.size() - offset);
    if (std::fwrite(buffer.data() + skip, 1, n - skip, out) != n - skip) {
      refuse("cannot write " + outputPath + ": " + reason());
    }
    rows += static_cast<std::uint64_t>(std::count(buffer.data() + skip, buffer.data() + n, '\n'));
    offset += n;
  }
  if (std::ferror(in.get())) refuse("cannot read " + file.path + ": " + reason());
  if (offset != file.record.bytes || digest != file.record.content) {
    refuse(file.path +
           " has changed since its shard finished: its content does not match its "
           "record");
  }
  return true;
}

// Refuses an output that is one of the shard files or their records,
// whatever the spelling or the links, and also before the output exists.
void refuseOutputOverShards(const std::vector<ShardFile>& files, const std::string& outputPath) {
  for (const ShardFile& file : files) {
    if (namesSameFile(outputPath, file.path)) {
      refuse("the output " + outputPath + " is the shard file " + file.path);
    }
    if (namesSameFile(outputPath, shardRecordPath(file.path))) {
      refuse("the output " + outputPath + " is the shard record " + shardRecordPath(file.path));
    }
    // The record of how the shard was made, which the merged file's record sums.
    if (namesSameFile(outputPath, provenancePath(file.path))) {
      refuse("the output " + outputPath + " is the record " + provenancePath(file.path) +
             " of the shard file " + file.path);
    }
  }
}

// Writes the header and the shards' bodies to a staged file, locked while it
// is written, and renames it onto `outputPath` unless `watch` asks to stop
// first.
MergeOutcome writeMerged(const std::vector<ShardFile>& files, const std::string& outputPath,
                         const MergeWatch& watch) {
  StagedFile staged;
  const bool made = watch.stage ? watch.stage(staged, outputPath) : stageFile(staged, outputPath);
  if (!made && errno == EBUSY) {
    refuse(outputPath + " is being written by another run (its lock is held)");
  }
  if (!made) refuse("cannot create " + outputPath + ": " + reason());
  const int fd = open(staged.temporaryPath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) refuse("cannot create " + outputPath + ": " + reason());
  FileHandle out(fdopen(fd, "wb"), &std::fclose);
  if (!out) {
    close(fd);
    refuse("cannot create " + outputPath + ": " + reason());
  }
  // Held until the file is closed, after its rename.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0)
    refuse("cannot lock " + staged.temporaryPath + ": " + reason());
  const std::string& header = files.front().header;
  if (std::fwrite(header.data(), 1, header.size(), out.get()) != header.size()) {
    refuse("cannot write " + outputPath + ": " + reason());
  }
  MergeOutcome outcome;
  for (const ShardFile& file : files) {
    if (!appendBody(file, out.get(), outputPath, watch, outcome.rows)) return {0, true};
  }
  // fsync: a file system that writes later (NFS) reports a failed write here.
  if (std::fflush(out.get()) != 0 || fsync(fd) != 0) {
    refuse("cannot write " + outputPath + ": " + reason());
  }
  if (stopAsked(watch)) return {0, true};
  if (!commitStagedFile(staged)) refuse("cannot write " + outputPath + ": " + reason());
  if (std::fclose(out.release()) != 0) refuse("cannot write " + outputPath + ": " + reason());
  return outcome;
}

}  // namespace

MergeOutcome mergeShards(const std::vector<std::string>& shardPaths, const std::string& outputPath,
                         const MergeWatch& watch) {
  if (shardPaths.empty()) refuse("no shard files to merge");
  std::vector<ShardFile> files;
  files.reserve(shardPaths.size());
  for (const std::string& path : shardPaths) files.push_back({path, readRecord(path), {}, {}});
  checkShardsOfOneBatch(files);
  std::sort(files.begin(), files.end(), [](const ShardFile& a, const ShardFile& b) {
    return a.record.shard.index < b.record.shard.index;
  });
  // In the batch's order: by first group, then (empty ones) by shard.
  if (std::uint64_t groupCount = 0; resolveGroups(files, groupCount)) {
    std::stable_sort(files.begin(), files.end(), [](const ShardFile& a, const ShardFile& b) {
      return a.groups.first < b.groups.first;
    });
    checkGroupsTile(files, groupCount);
  }
  for (ShardFile& file : files) {
    readHeader(file);
    if (file.header != files.front().header) {
      refuse(file.path + " has another header than " + files.front().path);
    }
  }

  refuseOutputOverShards(files, outputPath);
  return writeMerged(files, outputPath, watch);
}

}  // namespace smsweep
