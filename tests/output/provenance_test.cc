/*
 * Checks the record of a run that is kept beside its output file. Fields are added in order,
 * formatted as one name=value line each, and can be parsed back and looked up by name. The command
 * line is quoted so that a shell would read the same arguments again.
 */
#include "output/provenance.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/file_text.h"
#include "support/temp_dir.h"

namespace smsweep {

namespace {

TEST(ShellCommandLineTest, QuotesWhatAShellWouldReadOtherwise) {
  const struct {
    std::vector<std::string> arguments;
    // A single quote cannot stand inside single quotes, so it closes them, follows as \' and opens
    // them again. An empty argument needs '' or it would vanish from the line.
    const char* line;
  } cases[] = {
      {{"smsweep", "-a", "-o", "b.csv", "-utilMin", "0.3"}, "smsweep -a -o b.csv -utilMin 0.3"},
      {{"smsweep", "-o", "my runs/b.csv"}, "smsweep -o 'my runs/b.csv'"},
      {{"smsweep", "-o", "it's.csv"}, "smsweep -o 'it'\\''s.csv'"},
      {{"smsweep", "-o", ""}, "smsweep -o ''"},
      {{"smsweep", "-o", "$HOME;rm"}, "smsweep -o '$HOME;rm'"},
      {{"smsweep", "-shard", "1/4", "-p", "5e-1"}, "smsweep -shard 1/4 -p 5e-1"},
  };
  for (const auto& c : cases) EXPECT_EQ(shellCommandLine(c.arguments), c.line);
}

TEST(ProvenanceTest, FieldsKeepTheirOrderAndLineBreaksBecomeSpaces) {
  Provenance provenance;
  addField(provenance, "mode", "-a");
  addField(provenance, "command", "smsweep -o 'a\nb'");
  addField(provenance, "mode", "-s");
  EXPECT_EQ(formatProvenance(provenance), "mode=-a\ncommand=smsweep -o 'a b'\nmode=-s\n");
  // With a name given twice, the lookup returns the first value; a name not present gives an empty
  // text.
  EXPECT_EQ(fieldValue(provenance, "mode"), "-a");
  EXPECT_EQ(fieldValue(provenance, "seed"), "");
  // The line without "=" is dropped, and only the first "=" splits, so the value x=y stays whole.
  const Provenance read = parseProvenance("mode=-a\nnot a field\ncommand=x=y\n");
  ASSERT_EQ(read.fields.size(), 2u);
  EXPECT_EQ(fieldValue(read, "command"), "x=y");
}

TEST(ProvenanceTest, SkipsAreCountedPerReason) {
  Provenance provenance;
  addSkips(provenance, {{"hyperperiod too large", 3}, {"refused", 1}});
  EXPECT_EQ(formatProvenance(provenance),
            "skipped=4\nskip=3 hyperperiod too large\nskip=1 refused\n");
}

TEST(ProvenanceTest, UtcTimestampsAreIsoSeconds) {
  EXPECT_EQ(utcTimestamp(std::chrono::system_clock::time_point{}), "1970-01-01T00:00:00Z");
  // 20815 days and 61200 seconds, which is 17 hours.
  EXPECT_EQ(utcTimestamp(std::chrono::system_clock::time_point{std::chrono::seconds{1798477200}}),
            "2026-12-28T17:00:00Z");
}

TEST(ProvenanceTest, TheRecordIsWrittenBesideItsFile) {
  const TempDir dir;
  const std::string path = (dir.path() / "rows.csv").string();
  Provenance provenance;
  addField(provenance, "rows", "3");
  writeProvenance(path, provenance);
  // The suffix is added to the whole name, giving rows.csv.meta.
  EXPECT_EQ(readFile(path + ".meta"), "rows=3\n");
  EXPECT_THROW(writeProvenance((dir.path() / "missing" / "rows.csv").string(), provenance),
               std::runtime_error);
}

}  // namespace

}  // namespace smsweep
