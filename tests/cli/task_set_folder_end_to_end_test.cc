// The task sets of a batch through the built program: written to
// -taskSetDir, one file per set named by its place, and regenerated one at a
// time by -t -place.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/file_text.h"
#include "support/program_run.h"
#include "workload/task_set_file.h"

namespace smsweep {

namespace {

// Runs the built program in batch mode, single-place mode and merge mode, and compares the files,
// messages and exit statuses it leaves with what is expected. The helpers build argument lists
// from one shared set of batch options, so a place run describes the same batch as the run it is
// compared with. A typical test first writes a whole batch under the test's folder, then repeats
// part of it another way and compares names and bytes. Two tests count back from the end of those
// lists, so the order in which options are appended matters.
class TaskSetFolderEndToEndTest : public ProgramTest {
 protected:
  // Three utilisations (0.7, 0.5, 0.3), M 2 and 4, two period pairs and
  // seven task sets in two groups of five: 24 groups, 120 task sets.
  static std::vector<std::string> batchOptions() {
    // Utilisations run from 0.3 to 0.7 in steps of 0.2. The two period lists are read by position:
    // pair 0 is 10 to 100 and pair 1 is 20 to 200. The counts 24 and 120 in the tests, the file
    // names and several expected messages follow from these values, so changing one means changing
    // those too. Keep -seed and -threads last, because tests find the seed by its distance from
    // the end.
    return {"-utilMin", "0.3",      "-utilMax", "0.7",    "-utilStep", "0.2",      "-Mmin",
            "2",        "-Mmax",    "4",        "-Mstep", "2",         "-tminset", "10",
            "20",       "-tmaxset", "100",      "200",    "-n",        "9",        "-taskSets",
            "7",        "-Hmin",    "1",        "-Hmax",  "1",         "-Hstep",   "1",
            "-Tmin",    "5",        "-Tmax",    "5",      "-Tstep",    "5",        "-p",
            "0.5",      "-horizon", "1000",     "-seed",  "21",        "-threads", "2"};
  }

  // `output` is taken relative to the test's folder. `extra` goes after the batch options, and it
  // is where the tests add -taskSetDir, -shard or an option that should be refused.
  std::vector<std::string> batchArgs(const std::string& output,
                                     std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-a", "-o", (dir_ / output).string()};
    for (const std::string& option : batchOptions()) args.push_back(option);
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  // Ends in -place and its value, which puts the seed's value fifth from the end and -seed sixth.
  // The same batch options are passed as in batchArgs, since the place only has a meaning within
  // that batch.
  std::vector<std::string> placeArgs(const std::string& output, const std::string& place) {
    std::vector<std::string> args = {"-t", "-o", (dir_ / output).string()};
    for (const std::string& option : batchOptions()) args.push_back(option);
    args.insert(args.end(), {"-place", place});
    return args;
  }

  // The files of `folder` by name, with their bytes.
  static std::map<std::string, std::string> filesIn(const fs::path& folder) {
    // The map sorts by name, so two folders compare equal whatever order the directory iterator
    // yields, and only if both names and bytes agree. Just the top level is listed, under bare
    // file names, so folders at different paths can be compared.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
      files[entry.path().filename().string()] = readFile(entry.path());
    }
    return files;
  }
};

TEST_F(TaskSetFolderEndToEndTest, WritesEveryTaskSetOnceNamedByItsPlace) {
  // A run without -taskSetDir is the reference: keeping the sets must change neither standard
  // output nor the results file.
  const ProcessRun plain = run(batchArgs("plain.csv"));
  ASSERT_EQ(plain.status, 0) << plain.err;
  const fs::path folder = dir_ / "sets" / "batch21";  // made with the folder above it
  const ProcessRun kept = run(batchArgs("kept.csv", {"-taskSetDir", folder.string()}));
  ASSERT_EQ(kept.status, 0) << kept.err;
  EXPECT_EQ(kept.err, "");
  EXPECT_EQ(kept.out, plain.out);
  EXPECT_EQ(readFile(dir_ / "kept.csv"), readFile(dir_ / "plain.csv"));

  // Built independently of the program, from 3 utilisations, 2 core counts, 2 pairs and 10
  // indices, which makes 120 names. The index goes to 9 although -taskSets is 7, because seven
  // sets are rounded up to two whole groups of five.
  std::set<std::string> expected;
  for (const char* u : {"0.3", "0.5", "0.7"}) {
    for (const char* m : {"2", "4"}) {
      for (const char* pair : {"0", "1"}) {
        for (int index = 0; index < 10; ++index) {
          expected.insert(std::string("u") + u + "-M" + m + "-pair" + pair + "-set" +
                          std::to_string(index) + ".csv");
        }
      }
    }
  }
  const std::map<std::string, std::string> files = filesIn(folder);
  std::set<std::string> names;
  // A set drops duplicates, so its size reaches 120 only if no two files hold the same bytes.
  std::set<std::string> contents;
  for (const auto& [name, bytes] : files) {
    names.insert(name);
    contents.insert(bytes);
    TaskSet taskSet;
    EXPECT_TRUE(loadTaskSet(taskSet, (folder / name).string())) << name;
    // The floor of 4 is 2M for the smaller core count, M 2, and is applied to every file.
    EXPECT_GE(taskSet.tasks.size(), 4u) << name;  // at least 2M tasks
  }
  // Equality catches both a missing file and a stray one, such as a leftover staging file.
  EXPECT_EQ(names, expected);
  EXPECT_EQ(contents.size(), 120u);  // every set of its own seed
  const std::string record = readFile(dir_ / "kept.csv.meta");
  EXPECT_NE(record.find("\ntaskSetDir=" + folder.string() + "\ntaskSetFiles=120\n"),
            std::string::npos)
      << record;
}

// The batch is written once, then single sets are regenerated by place and compared with its
// files. The places straddle the boundary between the two groups (index 4 and 5) and reach the
// first and last group of the batch.
TEST_F(TaskSetFolderEndToEndTest, PlaceRegeneratesTheBatchsTaskSetByteForByte) {
  const fs::path folder = dir_ / "sets";
  const ProcessRun batch = run(batchArgs("batch.csv", {"-taskSetDir", folder.string()}));
  ASSERT_EQ(batch.status, 0) << batch.err;
  const struct {
    const char* place;
    const char* file;
  } places[] = {
      {"0.7,2,0,0", "u0.7-M2-pair0-set0.csv"},   // the first set of the first group
      {"0.7,2,0,4", "u0.7-M2-pair0-set4.csv"},   // the last of that group
      {"0.7,2,0,5", "u0.7-M2-pair0-set5.csv"},   // the first of the second
      {"0.50,4,1,6", "u0.5-M4-pair1-set6.csv"},  // 0.50 is the batch's 0.5
      {"0.3,2,1,3", "u0.3-M2-pair1-set3.csv"},
      {"0.3,4,1,9", "u0.3-M4-pair1-set9.csv"},  // the last set of the last group
  };
  for (const auto& p : places) {
    SCOPED_TRACE(p.place);
    // Each place writes over the same output file. A file left from the place before would not
    // pass unnoticed, since the sets of this batch differ from one another.
    const fs::path output = dir_ / "placed.csv";
    const ProcessRun placed = run(placeArgs("placed.csv", p.place));
    ASSERT_EQ(placed.status, 0) << placed.out << placed.err;
    // Only the start is compared, up to the label, because the utilisation printed after it
    // depends on the place.
    EXPECT_TRUE(placed.out.starts_with("Seed: 21\nGenerating task set..\nOutput to " +
                                       output.string() + "\nTotal utilisation "))
        << placed.out;
    const std::string written = readFile(folder / p.file);
    // Without this, two empty strings would compare equal and the check below would prove nothing.
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(readFile(output), written);
  }
  // Another seed is another batch.
  std::vector<std::string> other = placeArgs("other.csv", "0.7,2,0,0");
  other[other.size() - 5] = "22";  // the value of -seed
  // Confirms that the element just replaced really followed -seed. If an option is added after the
  // seed, this fails instead of the test quietly altering some other value.
  ASSERT_EQ(other[other.size() - 6], "-seed");
  ASSERT_EQ(run(other).status, 0);
  EXPECT_NE(readFile(dir_ / "other.csv"), readFile(folder / "u0.7-M2-pair0-set0.csv"));
}

TEST_F(TaskSetFolderEndToEndTest, ShardsWriteTheSetsOfTheirOwnGroups) {
  const ProcessRun whole = run(batchArgs("whole.csv", {"-taskSetDir", (dir_ / "whole").string()}));
  ASSERT_EQ(whole.status, 0) << whole.err;
  std::size_t written = 0;
  // The shards run out of order and share one folder, so a later run must leave the files of
  // earlier ones in place. The first character of the shard gives its results file a name, which
  // holds for single-digit shard numbers.
  for (const char* shard : {"1/3", "0/3", "2/3"}) {
    const std::string name = std::string("shard-") + shard[0] + ".csv";
    const ProcessRun part =
        run(batchArgs(name, {"-shard", shard, "-taskSetDir", (dir_ / "shards").string()}));
    ASSERT_EQ(part.status, 0) << part.err;
    // Five sets a group, in the groups the shard's record names.
    const std::string record = readFile(dir_ / (name + ".meta"));
    // The leading newline ties the match to the start of a line in the record.
    const std::size_t at = record.find("\ngroups=");
    ASSERT_NE(at, std::string::npos) << record;
    int first = 0, last = 0;
    ASSERT_EQ(std::sscanf(record.c_str() + at, "\ngroups=%d-%d of 24\n", &first, &last), 2)
        << record;
    // Both ends of the range belong to the shard, hence the + 1: a range of 0-7 is 8 groups and
    // asks for 40 files.
    const std::string files = "\ntaskSetFiles=" + std::to_string(5 * (last - first + 1)) + "\n";
    EXPECT_NE(record.find(files), std::string::npos) << record;
    // Overwritten on each pass, not summed: the folder is shared, so the count after the last
    // shard is already the total.
    written = filesIn(dir_ / "shards").size();
  }
  EXPECT_EQ(written, 120u);
  // Names and bytes must match those of the unsharded batch, so how the work is split has no
  // influence on a task set.
  EXPECT_EQ(filesIn(dir_ / "shards"), filesIn(dir_ / "whole"));
  // The merged file's record sums what the shards wrote.
  const ProcessRun merge = run({"-merge", "-o", (dir_ / "merged.csv").string(), "-shardFiles",
                                (dir_ / "shard-0.csv").string(), (dir_ / "shard-1.csv").string(),
                                (dir_ / "shard-2.csv").string()});
  ASSERT_EQ(merge.status, 0) << merge.err;
  EXPECT_EQ(readFile(dir_ / "merged.csv"), readFile(dir_ / "whole.csv"));
  const std::string merged = readFile(dir_ / "merged.csv.meta");
  EXPECT_NE(merged.find("\ntaskSetDir=" + (dir_ / "shards").string() + "\ntaskSetFiles=120\n"),
            std::string::npos)
      << merged;
}

// A set the batch skips for its hyperperiod was generated and is written;
// one the generator refuses was never made.
TEST_F(TaskSetFolderEndToEndTest, SkippedTaskSetsAreWrittenRefusedOnesAreNot) {
  // Two utilisations (0.5 and 3), one core count and one pair, with five sets each, give ten sets.
  // All ten are skipped, but for two different reasons, and only the five at 0.5 leave files.
  const fs::path folder = dir_ / "sets";
  // u 3 on M 2 asks 6 of 4 tasks, which discard refuses; periods up to
  // 100000 ms give hyperperiods far past what a run takes whole.
  std::vector<std::string> args = {"-a", "-o", (dir_ / "b.csv").string()};
  for (const char* word :
       {"-utilMin", "0.5", "-utilMax",  "3", "-utilStep",  "2.5",     "-Mmin",      "2",
        "-Mmax",    "2",   "-Mstep",    "1", "-tminset",   "1000",    "-tmaxset",   "100000",
        "-n",       "4",   "-taskSets", "5", "-Hmin",      "1",       "-Hmax",      "1",
        "-Hstep",   "1",   "-Tmin",     "5", "-Tmax",      "5",       "-Tstep",     "5",
        "-p",       "0.5", "-seed",     "3", "-generator", "discard", "-taskSetDir"}) {
    args.push_back(word);
  }
  // The word list above ends in -taskSetDir, so the folder has to be the very next argument.
  args.push_back(folder.string());
  const ProcessRun batch = run(args);
  ASSERT_EQ(batch.status, 0) << batch.err;
  // Five sets refused by the generator and five dropped for their hyperperiod are counted together
  // here.
  EXPECT_NE(batch.out.find("Skipped 10 task sets\n"), std::string::npos) << batch.out;
  EXPECT_NE(batch.out.find("Skipping task set 4 (u 0.500000, M 2, Tmin 1000.000000, Tmax "
                           "100000.000000): hyperperiod too large"),
            std::string::npos)
      << batch.out;
  std::set<std::string> names;
  for (const auto& [name, bytes] : filesIn(folder)) names.insert(name);
  // No u3 name may appear, which shows that a refused set does not leave even an empty file.
  EXPECT_EQ(names, (std::set<std::string>{"u0.5-M2-pair0-set0.csv", "u0.5-M2-pair0-set1.csv",
                                          "u0.5-M2-pair0-set2.csv", "u0.5-M2-pair0-set3.csv",
                                          "u0.5-M2-pair0-set4.csv"}));
  EXPECT_NE(readFile(dir_ / "b.csv.meta").find("\ntaskSetFiles=5\n"), std::string::npos);
}

TEST_F(TaskSetFolderEndToEndTest, RefusesWhatItCannotDoBeforeAnyRun) {
  writeFile(dir_ / "afile", "not a folder\n");
  const fs::path taken = dir_ / "taken";
  // The batch starts at utilisation 0.7 with M 2 and pair 0, so this name falls in its first
  // group, after sets 0 to 2.
  fs::create_directories(taken / "u0.7-M2-pair0-set3.csv");  // a folder where a set goes
  fs::create_directories(dir_ / "clash");
  fs::create_directories(dir_ / "linked");
  writeFile(dir_ / "elsewhere.csv", "kept\n");
  // The link points at a file with known content, so the end of the test can tell whether the
  // program wrote through it.
  fs::create_symlink(dir_ / "elsewhere.csv", dir_ / "linked" / "u0.7-M2-pair0-set1.csv");
  const std::string out = (dir_ / "out.csv").string();
  const std::string afile = (dir_ / "afile").string();
  const struct {
    const char* name;
    std::vector<std::string> args;
    // In this table, 2 goes with refused options, reported on standard output, and 1 with trouble
    // over files and folders, reported on standard error.
    int status;
    std::string out;  // standard output, or its start for a run that began
    std::string err;
  } cases[] = {
      {"folder is a file", batchArgs("out.csv", {"-taskSetDir", afile}), 1, "",
       "Error: " + afile + ": Not a directory\n"},
      {"folder under a file", batchArgs("out.csv", {"-taskSetDir", afile + "/sets"}), 1, "",
       "Error: " + afile + "/sets: Not a directory\n"},
      {"empty folder name", batchArgs("out.csv", {"-taskSetDir", ""}), 2,
       "Missing task-set folder (-taskSetDir DIR)\n", ""},
      {"a set's name taken by a folder", batchArgs("out.csv", {"-taskSetDir", taken.string()}), 1,
       "Seed: 21\nStart: 0/7 ",
       "Error: " + (taken / "u0.7-M2-pair0-set3.csv").string() + ": Is a directory\n"},
      // Refused before the first run, -o untouched.
      {"a set's name is -o",
       batchArgs("clash/u0.7-M2-pair0-set0.csv", {"-taskSetDir", (dir_ / "clash").string()}), 1, "",
       "Error: " + (dir_ / "clash" / "u0.7-M2-pair0-set0.csv").string() +
           ": a task set would replace an output of the run (-o or -taskStats); name another "
           "-taskSetDir\n"},
      {"a set's name is a link", batchArgs("out.csv", {"-taskSetDir", (dir_ / "linked").string()}),
       1, "Seed: 21\nStart: 0/7 ",
       "Error: " + (dir_ / "linked" / "u0.7-M2-pair0-set1.csv").string() +
           ": a symbolic link, which a task set never replaces nor follows; remove it or name "
           "another -taskSetDir\n"},
      {"folder with -t",
       {"-t", "-o", out, "-m", "2", "-tmin", "10", "-tmax", "100", "-n", "4", "-u", "0.5",
        "-taskSetDir", "sets"},
       2,
       "-taskSetDir applies to -a only\n",
       ""},
      {"place with -a", batchArgs("out.csv", {"-place", "0.5,2,0,0"}), 2,
       "-place applies to -t only\n", ""},
      {"place of three parts", placeArgs("out.csv", "0.5,2,0"), 2,
       "Invalid value for -place: 0.5,2,0 (must be u,M,pair,index, as 0.5,4,0,7)\n", ""},
      {"place with a negative index", placeArgs("out.csv", "0.5,2,0,-1"), 2,
       "Invalid value for -place: 0.5,2,0,-1 (must be u,M,pair,index, as 0.5,4,0,7)\n", ""},
      {"place with spaces", placeArgs("out.csv", "0.5, 2,0,1"), 2,
       "Invalid value for -place: 0.5, 2,0,1 (must be u,M,pair,index, as 0.5,4,0,7)\n", ""},
      {"utilisation outside the batch", placeArgs("out.csv", "0.6,2,0,0"), 2,
       "Place utilisation 0.6 is not one of the batch's utilisations (3, from 0.7 down to 0.3)\n",
       ""},
      {"M outside the batch", placeArgs("out.csv", "0.5,3,0,0"), 2,
       "Place M 3 is not a core count of the batch (2 to 4 in steps of 2)\n", ""},
      {"pair outside the batch", placeArgs("out.csv", "0.5,2,2,0"), 2,
       "Place pair 2 is not a period pair of the batch (0 to 1, positions in -tminset and "
       "-tmaxset)\n",
       ""},
      {"index past the last group", placeArgs("out.csv", "0.5,2,0,10"), 2,
       "Place index 10 is not a task-set index of the batch (0 to 9: -taskSets 7 in groups of "
       "5)\n",
       ""},
      {"place outside the batch with -check 1",
       [&] {
         // The lambda is called on the spot, which lets a table entry start from placeArgs and
         // then alter the list.
         std::vector<std::string> args = placeArgs("out.csv", "0.5,2,0,10");
         args.insert(args.end(), {"-check", "1"});
         return args;
       }(),
       2,
       "Place index 10 is not a task-set index of the batch (0 to 9: -taskSets 7 in groups of "
       "5)\n",
       ""},
      {"place with options of -t alone",
       [&] {
         std::vector<std::string> args = placeArgs("out.csv", "0.5,2,0,0");
         args.insert(args.end(), {"-m", "2", "-u", "0.5"});
         return args;
       }(),
       2, "-m, -u do not go with -place: the batch's options and the place say what is generated\n",
       ""},
      {"place without the batch's options",
       {"-t", "-o", out, "-seed", "21", "-place", "0.5,2,0,0"},
       2,
       "Missing number of tasks\nMissing minimum period set\nMissing maximum period set\n"
       "Missing start utilization\nMissing end utilization\nMissing utilization step\n"
       "Missing minimum number of cores\nMissing maximum number of cores\n"
       "Missing step size for number of cores\nMissing number of task sets\n",
       ""},
      {"place without the seed",
       [&] {
         std::vector<std::string> args = placeArgs("out.csv", "0.5,2,0,0");
         args.erase(args.end() - 6, args.end() - 4);  // -seed 21
         return args;
       }(),
       2, "Missing seed (-place needs the -seed of the batch)\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what an earlier case may have left, so that the existence check below speaks for this
    // run alone.
    fs::remove(out);
    const ProcessRun result = run(c.args);
    EXPECT_EQ(result.status, c.status);
    // A batch that had begun prints more after its start line, so only the prefix is fixed. In the
    // other cases the whole output must match.
    if (c.status == 1 && !c.out.empty()) {
      EXPECT_TRUE(result.out.starts_with(c.out)) << result.out;
    } else {
      EXPECT_EQ(result.out, c.out);
    }
    EXPECT_EQ(result.err, c.err);
    // Covers refusals made before the batch starts. For a batch that had begun, nothing is
    // asserted about its results file.
    if (c.out.empty() || c.status == 2) {
      EXPECT_FALSE(fs::exists(out));
    }
  }
  // The results file the batch refused to replace was staged only: nothing
  // is left of it.
  EXPECT_FALSE(fs::exists(dir_ / "clash" / "u0.7-M2-pair0-set0.csv"));
  for (const auto& entry : fs::directory_iterator(dir_ / "clash")) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos);
  }
  // The link and the file it leads to stay as they were.
  EXPECT_TRUE(fs::is_symlink(dir_ / "linked" / "u0.7-M2-pair0-set1.csv"));
  EXPECT_EQ(readFile(dir_ / "elsewhere.csv"), "kept\n");
  // The set before the taken name was written whole; nothing was left staged.
  EXPECT_TRUE(fs::exists(taken / "u0.7-M2-pair0-set2.csv"));
  for (const auto& entry : fs::directory_iterator(taken)) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos);
  }
}

}  // namespace

}  // namespace smsweep
