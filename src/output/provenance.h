#ifndef SMSWEEP_OUTPUT_PROVENANCE_H_
#define SMSWEEP_OUTPUT_PROVENANCE_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace smsweep {

// How a file was made, kept beside it in "FILE.meta" so that the file itself
// keeps its format. The text is one "key=value" line per field, in the order
// the fields were added (like a shard record); a value never holds a line
// break (one is written as a space). A run writes it once the file is
// closed, also when it was interrupted ("status" says so).
struct ProvenanceField {
  std::string key;
  std::string value;
};

struct Provenance {
  std::vector<ProvenanceField> fields;
};

// Appends `key`=`value`.
void addField(Provenance& provenance, const std::string& key, const std::string& value);

// The value of the first field named `key`, empty when there is none.
std::string fieldValue(const Provenance& provenance, const std::string& key);

std::string formatProvenance(const Provenance& provenance);

// The fields of a text of formatProvenance; lines without "=" are skipped.
Provenance parseProvenance(const std::string& text);

// `path` + ".meta".
std::string provenancePath(const std::string& path);

// Writes the record of the file at `path` to provenancePath(path), under a
// temporary name renamed into place. Throws std::runtime_error naming the
// record and the reason when that fails.
// `staged`, when given, is called with the record's temporary path once it
// exists and again (with `false`) once it has been renamed or removed, so
// that a caller can have a signal remove it meanwhile.
void writeProvenance(const std::string& path, const Provenance& provenance,
                     const std::function<void(const std::string&, bool)>& staged = {});

// "2026-12-21T17:10:00Z".
std::string utcTimestamp(std::chrono::system_clock::time_point time);

// The arguments as one line a POSIX shell reads back as the same arguments:
// each one that holds anything but letters, digits and "-_./,:=+@%" is put
// in single quotes.
std::string shellCommandLine(const std::vector<std::string>& arguments);

// This machine's host name; "unknown" when it cannot be read.
std::string hostName();

// What every record of a run of -s, -a, -merge starts with: the program's
// version, the exact command line, the mode, the host and the start time.
struct RunRecord {
  Provenance provenance;
  std::chrono::system_clock::time_point start;
};
RunRecord startRunRecord(const std::vector<std::string>& arguments, const std::string& mode);

// Adds "end" (now) and the counts every results file records: "rows",
// "runs" (one per row) and "jobs" (jobs the runs simulated).
void endRunRecord(RunRecord& record, std::uint64_t rows, std::uint64_t jobs);

// Skip reasons with how many of a kind were skipped, as "skipped=N" and one
// "skip=COUNT REASON" per reason, in the order of the map.
void addSkips(Provenance& provenance, const std::map<std::string, std::uint64_t>& skips);

}  // namespace smsweep

#endif  // SMSWEEP_OUTPUT_PROVENANCE_H_
