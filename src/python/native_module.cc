// The native part of the Python module: each function takes the options of a
// mode as (command-line option, text) pairs, checks them as the program does,
// runs the mode's work without the GIL and hands back the text the program
// would write (task-set file, results rows, trace), which the Python side
// turns into data frames or writes to files.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "cli/command_line.h"
#include "cli/mode_setup.h"
#include "cli/option_settings.h"
#include "cli/worker_threads.h"
#include "experiment/batch_driver.h"
#include "experiment/memory_budget.h"
#include "experiment/results_file.h"
#include "experiment/trace_file.h"
#include "sim/sm_policy.h"
#include "workload/random_engine.h"
#include "workload/task_set.h"
#include "workload/task_set_file.h"
#include "workload/task_set_generator.h"

namespace py = pybind11;

namespace {

using OptionList = std::vector<std::pair<std::string, std::string>>;

// Task sets handed over from Python are named so in messages.
constexpr const char* kTaskSetName = "the task set";

// The options of `mode` read as the command line reads them, then checked
// with its checks (without those of the files, which Python handles). Throws
// std::invalid_argument with the program's message(s), one per line.
ProgramOptions checkedOptions(Mode mode, const OptionList& pairs) {
  ProgramOptions options;
  for (const auto& [name, value] : pairs) {
    std::string message = applyOption(options, name, value.c_str());
    if (!message.empty()) {
      message.pop_back();  // the line feed
      throw std::invalid_argument(message);
    }
  }
  std::string messages = checkOptions(options, mode, Files::InMemory);
  if (!messages.empty()) {
    messages.pop_back();
    throw std::invalid_argument(messages);
  }
  return options;
}

// The task set of three equally long columns, each task checked as a line of
// a task-set file is; a task is named by its row, from 0.
TaskSet taskSetOf(const std::vector<double>& cost, const std::vector<double>& period,
                  const std::vector<double>& deadline) {
  if (cost.size() != period.size() || cost.size() != deadline.size()) {
    throw std::invalid_argument("cost, period and deadline differ in length");
  }
  TaskSet taskSet;
  for (std::size_t i = 0; i < cost.size(); ++i) {
    addTask(taskSet,
            checkedTask(cost[i], period[i], deadline[i], "row " + std::to_string(i) + ": "));
  }
  if (taskSet.tasks.empty())
    throw std::invalid_argument(std::string(kTaskSetName) + " holds no tasks");
  return taskSet;
}

py::tuple columnsOf(const TaskSet& taskSet) {
  std::vector<double> cost;
  std::vector<double> period;
  std::vector<double> deadline;
  for (const Task& task : taskSet.tasks) {
    cost.push_back(task.cost);
    period.push_back(task.period);
    deadline.push_back(task.deadline);
  }
  return py::make_tuple(cost, period, deadline);
}

std::string taskSetText(const TaskSet& taskSet) {
  std::ostringstream text;
  writeTaskSet(text, taskSet);
  return text.str();
}

// Runs `work` on a thread of its own while the calling thread waits without
// the GIL, letting Python's signal handlers run every 50 ms. When one raises
// (KeyboardInterrupt on SIGINT), the stop flag that `work` is given is set,
// so that no new run starts; the runs going finish, and the handler's
// exception is raised once `work` has returned, whatever it produced.
// Otherwise what `work` threw is rethrown here.
template <class Work>
void runWithoutGil(Work&& work) {
  std::atomic<bool> stop{false};
  std::exception_ptr failure;
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::thread worker([&] {
    try {
      work(stop);
    } catch (...) {
      failure = std::current_exception();
    }
    const std::lock_guard<std::mutex> lock(mutex);
    done = true;
    finished.notify_one();
  });
  std::optional<py::error_already_set> interrupt;
  {
    py::gil_scoped_release release;
    std::unique_lock<std::mutex> lock(mutex);
    while (!finished.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; })) {
      if (interrupt) continue;
      lock.unlock();
      {
        py::gil_scoped_acquire acquire;
        if (PyErr_CheckSignals() != 0) interrupt.emplace();  // takes the raised error
      }
      if (interrupt) stop.store(true);
      lock.lock();
    }
  }
  worker.join();
  if (interrupt) throw *interrupt;
  if (failure) std::rethrow_exception(failure);
}

std::FILE* progressOut(bool progress) { return progress ? stderr : nullptr; }

py::tuple generate(const OptionList& pairs) {
  const ProgramOptions options = checkedOptions(Mode::Generate, pairs);
  if (std::optional<std::string> refusal = placeRefusal(options)) {
    refusal->pop_back();  // the line feed
    throw std::invalid_argument(*refusal);
  }
  const std::uint32_t seedValue = runSeed(options);
  // The frame holds what the file of -t holds, so that a sweep of it equals
  // a sweep of that file.
  TaskSet written;
  std::istringstream text(taskSetText(generateModeTaskSet(options, seedValue).taskSet));
  readTaskSet(written, text, kTaskSetName);
  return py::make_tuple(seedValue, columnsOf(written));
}

py::tuple readTaskSetText(const std::string& text, const std::string& name) {
  TaskSet taskSet;
  std::istringstream in(text);
  readTaskSet(taskSet, in, name);
  return columnsOf(taskSet);
}

py::bytes formatTaskSet(const std::vector<double>& cost, const std::vector<double>& period,
                        const std::vector<double>& deadline) {
  return taskSetText(taskSetOf(cost, period, deadline));
}

// The sweep of -s on the task set of the columns; with `traced`, the trace
// of its one configuration instead of its rows. Returns the seed, the text,
// the warnings the program prints on standard error, and the task
// statistics file of -taskStats (empty without it).
py::tuple sweep(const std::vector<double>& cost, const std::vector<double>& period,
                const std::vector<double>& deadline, const OptionList& pairs, bool traced,
                bool progress) {
  // A trace is kept in memory, under no path.
  OptionList all = pairs;
  if (traced) all.emplace_back("-trace", "");
  const ProgramOptions options = checkedOptions(Mode::Simulate, all);
  const TaskSet taskSet = taskSetOf(cost, period, deadline);
  std::string text;
  std::string taskStats;  // with -taskStats: its file, else empty
  std::vector<std::string> warnings;
  std::uint32_t seedValue = 0;
  runWithoutGil([&](const std::atomic<bool>& stop) {
    SweepRun run;
    prepareSweep(
        run, options, kTaskSetName, [&](TaskSet& into) { copyFrom(into, taskSet); },
        [&](const std::string& line) { warnings.push_back(line); });
    seedValue = run.seed;
    if (traced) {
      if (std::optional<std::string> refusal = prepareTrace(run, options)) {
        refusal->pop_back();  // the line feed
        throw std::invalid_argument(*refusal);
      }
    }
    run.environment.stop = &stop;
    text = resultsHeader(run.parameters.columns);
    if (run.parameters.taskStats) taskStats = taskStatsHeader(false);
    executeSweep(run, progressOut(progress), [&](const ResultRow& row) {
      text += formatResultRow(row);
      if (row.tasks) taskStats += formatTaskStatsRows(row, false);
    });
    if (!traced || stop.load()) return;
    const std::string missing = missingTraceReason(run);
    if (!missing.empty()) throw std::invalid_argument("no trace: " + missing);
    text = formatTraceFile(sweepTraceHeader(run), run.drawn, tracedRuns(run));
  });
  return py::make_tuple(seedValue, py::bytes(text), warnings, py::bytes(taskStats));
}

py::tuple batch(const OptionList& pairs, bool progress) {
  const ProgramOptions options = checkedOptions(Mode::Batch, pairs);
  const BatchSettings settings = batchSettings(options);
  std::string text = resultsHeader(settings.sweep.columns);
  std::string taskStats = settings.sweep.taskStats ? taskStatsHeader(true) : "";
  runWithoutGil([&](const std::atomic<bool>& stop) {
    const unsigned threads = workerThreads(options);
    checkBatchFits(settings, threads);
    Console silenced(nullptr);
    BatchEnvironment environment;
    environment.console = &silenced;
    environment.rowText = &text;
    environment.taskStatsText = &taskStats;
    environment.threads = threads;
    environment.stop = &stop;
    executeBatch(settings, environment, progressOut(progress));
  });
  return py::make_tuple(settings.baseSeed, py::bytes(text), py::bytes(taskStats));
}

// The column groups of OptionalColumns, by the name Python knows them by.
struct ColumnGroup {
  const char* name;
  bool OptionalColumns::*flag;
};

constexpr ColumnGroup kColumnGroups[] = {{"jobs", &OptionalColumns::jobs}};

const char* groupOf(const ResultColumn& column) {
  if (column.addedBy == nullptr) return nullptr;
  for (const ColumnGroup& group : kColumnGroups) {
    if (group.flag == column.addedBy) return group.name;
  }
  throw std::logic_error(std::string("no group for the results column ") + column.name);
}

// The policy whose rows hold `value` in the SMLP column.
SmPolicy policyOfColumn(std::int64_t value) {
  for (const SmPolicyRow& row : kSmPolicies) {
    if (row.column == value) return row.policy;
  }
  throw std::invalid_argument("no SM policy has the SMLP value " + std::to_string(value));
}

// (name, "int64" or "float64", its group's name or None) of every column of
// a results file, in file order.
py::list resultColumns() {
  py::list columns;
  for (const ResultColumn& column : kResultColumns) {
    const bool real = std::holds_alternative<double ResultRow::*>(column.field);
    const char* group = groupOf(column);
    columns.append(py::make_tuple(column.name, real ? "float64" : "int64",
                                  group ? py::object(py::str(group)) : py::object(py::none())));
  }
  return columns;
}

void setField(ResultRow& row, const ResultField& field, py::handle value) {
  std::visit(
      [&](auto member) {
        using Value = std::remove_reference_t<decltype(row.*member)>;
        if constexpr (std::is_same_v<Value, double>) {
          row.*member = value.cast<double>();
        } else if constexpr (std::is_same_v<Value, SmPolicy>) {
          row.*member = policyOfColumn(value.cast<std::int64_t>());
        } else {
          row.*member = static_cast<Value>(value.cast<std::int64_t>());
        }
      },
      field);
}

// The results file of `values` (column name to a list of values, for every
// column written with the column groups named in `groups`), as the program
// writes it.
py::bytes formatResults(const py::dict& values, const std::vector<std::string>& groups) {
  OptionalColumns columns;
  for (const ColumnGroup& group : kColumnGroups) {
    columns.*group.flag = std::find(groups.begin(), groups.end(), group.name) != groups.end();
  }
  std::vector<ResultRow> rows;
  bool first = true;
  for (const ResultColumn& column : kResultColumns) {
    if (column.addedBy != nullptr && !(columns.*column.addedBy)) continue;
    const py::object list = values[column.name];
    if (first) rows.resize(py::len(list));
    first = false;
    if (py::len(list) != rows.size()) throw std::invalid_argument("columns differ in length");
    std::size_t i = 0;
    for (const py::handle value : list) setField(rows[i++], column.field, value);
  }
  std::string text = resultsHeader(columns);
  for (ResultRow& row : rows) {
    row.columns = columns;
    text += formatResultRow(row);
  }
  return text;
}

}  // namespace

PYBIND11_MODULE(_native, module) {
  module.doc() = "The native part of smsweep: checks, runs and formats as the program does.";
  py::register_exception_translator([](std::exception_ptr error) {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const MemoryRefusal& refusal) {
      PyErr_SetString(PyExc_MemoryError, refusal.what());
    } catch (const GenerationRefused& refused) {
      // Values the generator cannot draw a set for, as the checks refuse others.
      PyErr_SetString(PyExc_ValueError, refused.what());
    } catch (const std::out_of_range& outOfRange) {
      PyErr_SetString(PyExc_ValueError, outOfRange.what());
    }
  });
  module.def("is_option", &isOption, "Whether NAME is an option of the command line.");
  module.def("generate", &generate);
  module.def("read_task_set_text", &readTaskSetText);
  module.def("format_task_set", &formatTaskSet);
  module.def("sweep", &sweep);
  module.def("batch", &batch);
  module.def("result_columns", &resultColumns);
  module.def("format_results", &formatResults);
}
