#ifndef SMSWEEP_SHARDS_RESUME_RECORD_H_
#define SMSWEEP_SHARDS_RESUME_RECORD_H_

// What an interrupted run finished, kept beside its results file as
// "NAME.resume" so that `-resume 1` with the same options runs only the
// rest. It holds the rows of the run's outputs (results, task statistics,
// analysis, in that order; those the run does not write are empty): first
// the prefix of whole units the results file was left with, then every
// later unit whose runs had finished (a task set of a batch, an H of a
// sweep). Its text:
//
//   smsweep resume 1
//   run=<16 hex digits: batchDigest, or the digest of a sweep's options>
//   shard=K/N, or shard=none
//   analysis=<the -analysis tests, or nothing>
//   files=<three 0|1: whether the run writes results, task statistics, analysis>
//   units=<units of the prefix>
//   rows=<results rows of the prefix>
//   jobs=<jobs of those rows>
//   sets=<count of the later units>
//   prefix=<bytes of each output's prefix, comma-separated>
//   <those bytes, one output after another>
//   set=<group>,<k>,<rows>,<jobs>,<bytes of each output>   (once per later unit)
//   <those bytes>
//   digest=<16 hex digits: contentDigest of everything before this line>
//
// A unit is named by two numbers: a group's index in the batch and the task
// set's slot k in it, or an H and 0. The file is staged and renamed into
// place whole, and read only when its digest matches.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "batch/batch_driver.h"

namespace smsweep {

inline constexpr std::size_t kResumeFiles = 3;  // results, task statistics, analysis

// What the run is, which a resume must match field for field.
struct ResumeIdentity {
  std::uint64_t run = 0;
  std::string shard = "none";  // "K/N" of -shard
  std::string analysis;
  std::string files = "100";  // one digit per output, 1 when the run writes it
};

struct ResumeRecord {
  ResumeIdentity identity;
  std::uint64_t units = 0;  // of the prefix
  std::uint64_t rows = 0;
  std::uint64_t jobs = 0;
  // Reading: where each output's prefix lies in the file (offset, bytes).
  std::uint64_t prefixAt[kResumeFiles] = {};
  std::uint64_t prefixBytes[kResumeFiles] = {};
  // The later units; a set's `rows`, `taskRows` and `analysisRow` are the
  // bytes of the three outputs.
  FinishedTaskSets sets;
};

// "NAME.resume" beside the results file NAME.
std::string resumePath(const std::string& resultsPath);

// The file of each output the prefix is read from when writing a record
// (its first line, the header, is left out); empty for an output the run
// does not write.
using PrefixFiles = std::array<std::string, kResumeFiles>;

// Writes the record to `path`, staged, its prefixes copied from `prefixes`.
// Throws std::runtime_error naming the file and the reason. `staged` is
// called with the temporary path once it exists (true) and once it is
// renamed or removed (false).
void writeResumeRecord(const std::string& path, const ResumeRecord& record,
                       const PrefixFiles& prefixes,
                       const std::function<void(const std::string&, bool)>& staged);

// Reads the record at `path`; nothing when there is no file there. Throws
// std::runtime_error naming the file when it cannot be read or is not a
// whole record of the format above (its digest does not match).
std::optional<ResumeRecord> readResumeRecord(const std::string& path);

// Passes the prefix of output `file` of the record read from `path` to
// `write` in pieces (what it throws passes through); throws
// std::runtime_error naming the file when it cannot be read.
void copyResumePrefix(const std::string& path, const ResumeRecord& record, std::size_t file,
                      const std::function<void(std::string_view)>& write);

// The reason a resume of the run `identity` from the record `record` is
// refused: the first field that differs, said in words; empty when they match.
std::string resumeMismatch(const ResumeIdentity& record, const ResumeIdentity& identity);

}  // namespace smsweep

#endif  // SMSWEEP_SHARDS_RESUME_RECORD_H_
