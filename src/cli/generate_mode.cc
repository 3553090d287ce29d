#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "cli/interrupts.h"
#include "cli/mode_setup.h"
#include "cli/option_settings.h"
#include "cli/runners.h"
#include "workload/random_engine.h"
#include "workload/task_set.h"
#include "workload/task_set_file.h"
#include "workload/task_set_generator.h"

namespace smsweep {

namespace {

// One line beside the target: the total utilisation the set reached and how
// many of its tasks were capped at cost = period, which is what lowers it.
void printAchievedUtilization(std::FILE* out, const GeneratedTaskSet& generated) {
  const TaskSet& taskSet = generated.taskSet;
  std::size_t capped = 0;
  for (const Task& task : taskSet.tasks) capped += task.cost >= task.period ? 1 : 0;
  std::fprintf(out,
               "Total utilisation %f of the target %f (M %u x u %f); %zu of %zu tasks capped at "
               "utilisation 1\n",
               taskSet.totalUtilization, generated.cores * generated.targetUtilization,
               generated.cores, generated.targetUtilization, capped, taskSet.tasks.size());
}

}  // namespace

// Status 1 when the output file cannot be opened or written; the file is
// then not announced, and standard error tells the path and the reason.
// With -place the options are those of a batch, and placeRefusal has passed.
int runGenerateMode(const ProgramOptions& options, std::FILE* out, std::FILE*) {
  if (!options.place) checkedGenerator(options);  // its memory, before anything is printed
  const std::uint32_t seedValue = options.seed.value();
  std::fprintf(out, "Seed: %u\n", seedValue);
  std::fputs("Generating task set..\n", out);
  const GeneratedTaskSet generated = generateModeTaskSet(options, seedValue);
  const TaskSet& taskSet = generated.taskSet;
  const std::string path = options.outputPath.value_or("");
  bool opened = false;
  bool written = false;
  {
    // A signal while the file is staged waits until it is renamed or
    // removed, and then ends the program by its default action: never a
    // staged file left behind.
    const InterruptsHeld held;
    written = writeTaskSet(path, taskSet, opened);
  }
  if (!written) {
    const std::string reason = std::strerror(errno);
    if (!opened) {
      std::fprintf(out, "Error opening file %s\n", path.c_str());
      throw std::runtime_error("cannot open " + path + ": " + reason);
    }
    throw std::runtime_error("cannot write " + path + ": " + reason);
  }
  std::fprintf(out, "Output to %s\n", path.c_str());
  printAchievedUtilization(out, generated);
  return 0;
}

}  // namespace smsweep
