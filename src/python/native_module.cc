// The native part of the Python module: each function takes the options of a
// mode as (command-line option, text) pairs, checks them as the program does,
// runs the mode's work without the GIL and hands back the text the program
// would write (task-set file, results rows, trace), which the Python side
// turns into data frames; files are read with the program's reader and
// written staged and locked (common/locked_output.h), a trace streamed to
// its path.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/global_edf.h"
#include "batch/batch_driver.h"
#include "cli/command_line.h"
#include "cli/mode_setup.h"
#include "cli/option_settings.h"
#include "cli/worker_threads.h"
#include "common/locked_output.h"
#include "common/program_version.h"
#include "memory/memory_budget.h"
#include "output/results_file.h"
#include "output/trace_file.h"
#include "sim/sm_policy.h"
#include "sweep/analysis_rows.h"
#include "sweep/configuration_sweep.h"
#include "workload/random_engine.h"
#include "workload/task_set.h"
#include "workload/task_set_file.h"
#include "workload/task_set_generator.h"

using namespace smsweep;  // a client of the libraries, as the program is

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
  resolveSeed(options);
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
  const std::uint32_t seedValue = options.seed.value();
  // The frame holds what the file of -t holds, so that a sweep of it equals
  // a sweep of that file.
  TaskSet written;
  std::istringstream text(taskSetText(generateModeTaskSet(options, seedValue).taskSet));
  readTaskSet(written, text, kTaskSetName);
  return py::make_tuple(seedValue, columnsOf(written));
}

// The task set of the file at `path`, read as -s reads -i: with its checks
// and its limits (a line longer than kLongestTaskSetLine is refused as soon
// as it is read, so that no input is ever held whole).
py::tuple readTaskSetFile(const std::string& path) {
  TaskSet taskSet;
  int error = 0;
  {
    py::gil_scoped_release release;
    if (!loadTaskSet(taskSet, path)) error = errno != 0 ? errno : EIO;
  }
  if (error != 0) throw FileFailure(error, path, std::strerror(error));
  return columnsOf(taskSet);
}

// The bytes of a Python bytes object, which must outlive the view.
std::string_view bytesOf(const py::bytes& bytes) {
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(bytes.ptr(), &data, &size) != 0) throw py::error_already_set();
  return {data, static_cast<std::size_t>(size)};
}

// Writes `bytes` to the file at `path` staged and locked (writeLockedFile),
// without the GIL.
void writeFile(const std::string& path, const py::bytes& bytes) {
  const std::string_view view = bytesOf(bytes);
  py::gil_scoped_release release;
  writeLockedFile(path, view);
}

// The task set of the columns written to `path` as -t writes it.
void writeTaskSetFile(const std::vector<double>& cost, const std::vector<double>& period,
                      const std::vector<double>& deadline, const std::string& path) {
  const std::string text = taskSetText(taskSetOf(cost, period, deadline));
  py::gil_scoped_release release;
  writeLockedFile(path, text);
}

// Bytes one line of results or task statistics takes at the peak of its way
// into a frame: the text built here, its copy handed to Python and pandas'
// parse of it. Measured at 795 to 810 bytes a line (lines of some 118 bytes:
// the batches of 50 sets of 40 tasks and of 100 sets of 10 tasks over 8 H and
// 40 Theta values, 955,000 and 516,000 lines); longer values take more.
constexpr double kFrameBytesPerLine = 1024.0;

// Throws MemoryRefusal when up to `lines` lines of results and task
// statistics, kept in memory until they are a frame, would not fit.
void requireLinesFit(double lines, const char* function) {
  char what[160];
  std::snprintf(what, sizeof what,
                "%s: up to %.0f lines of results and task statistics kept in memory", function,
                lines);
  requireMemory(lines * kFrameBytesPerLine, what);
}

// Bytes the dict of a trace kept in memory takes at its peak, per byte of
// its estimate (estimateTraceBytes): the events recorded, the text made of
// them and its copy, and json.loads' objects. Measured at 4.2 to 5.6 (6 to
// 8 per byte of the trace) on the example at H 4, Theta 25 over 20,000 and
// 100,000 ms; a trace may come out longer than its estimate.
constexpr double kTraceDictBytesPerByte = 8.0;

// The checks of a traced sweep before its runs: the traced configuration is
// one of the sweep's, and its trace is within -traceLimit (trace_limit=);
// kept in memory, the trace and the dict made of it must fit as well.
void prepareTracedSweep(SweepRun& run, const ProgramOptions& options, bool inMemory) {
  if (std::optional<std::string> refusal = prepareTrace(run, options)) {
    refusal->pop_back();  // the line feed
    throw std::invalid_argument(*refusal);
  }
  try {
    refuseTraceTooLarge(options, run);
  } catch (const std::runtime_error& tooLarge) {
    throw std::invalid_argument(tooLarge.what());
  }
  if (!inMemory) return;
  const double bytes = estimateTraceBytes(run.drawn, run.horizon, run.traced.theta.value);
  requireMemory(bytes * kTraceDictBytesPerByte, "trace(): the trace kept in memory as a dict");
}

// The file of trace(path=): claimed and staged before the first run, the
// traced runs spooled into it as they run, so that the trace is never held
// in memory, then written whole and renamed onto the path.
struct TraceOutput {
  LockedOutput output;
  TraceFile file;
};

// Runs `step` of the trace writer, whose failures (std::system_error) are
// thrown as the FileFailure of their errno (failOutput), naming the path.
template <class Step>
void traceFileStep(const LockedOutput& output, Step&& step) {
  try {
    step();
  } catch (const std::system_error& failure) {
    failOutput(output, failure.code().value());
  }
}

void openTraceOutput(TraceOutput& trace, SweepRun& run, const std::string& path) {
  claimOutput(trace.output, path);
  // A trace is renamed onto its path, which a device or a pipe cannot take
  // (-trace refuses them alike).
  if (trace.output.inPlace) throw FileFailure(ENOTSUP, path, std::strerror(ENOTSUP));
  traceFileStep(trace.output,
                [&] { openTraceFile(trace.file, trace.output.target, kSmPolicyCount); });
  lockStagedOutput(trace.output, traceTemporaryPath(trace.file));
  for (std::size_t i = 0; i < kSmPolicyCount; ++i) run.traces[i].spool = traceSpool(trace.file, i);
}

// Writes the spooled trace and renames it onto its path, unless `stop` came
// first (the staged file is then removed).
void finishTraceOutput(TraceOutput& trace, SweepRun& run, const std::atomic<bool>& stop) {
  std::vector<TraceSink*> runs;
  for (TraceSink& sink : run.traces) runs.push_back(&sink);
  traceFileStep(trace.output,
                [&] { writeTraceFile(trace.file, sweepTraceHeader(run), run.drawn, runs, &stop); });
}

// What a sweep hands back to Python.
struct SweepText {
  std::uint32_t seed = 0;
  std::string text;                            // the rows, or the trace kept in memory
  std::string taskStats;                       // with -taskStats: its file, else empty
  std::vector<std::string> warnings;           // the lines the program prints on standard error
  std::map<std::string, std::uint64_t> skips;  // what the sweep skipped, by reason
};

// With `traced`, the trace of the sweep's one configuration: to `tracePath`
// when given, else into out.text.
void runSweepInto(SweepText& out, const ProgramOptions& options, const TaskSet& taskSet,
                  bool traced, const std::optional<std::string>& tracePath, bool progress,
                  const std::atomic<bool>& stop) {
  SweepRun run;
  prepareSweep(
      run, options, kTaskSetName, [&](TaskSet& into) { copyFrom(into, taskSet); },
      [&](const std::string& line) { out.warnings.push_back(line); });
  out.seed = run.seed;
  const double runs = static_cast<double>(maximumRuns(run.parameters));
  if (traced) prepareTracedSweep(run, options, !tracePath);
  const double tasks = static_cast<double>(taskSet.tasks.size());
  requireLinesFit(runs * (run.parameters.taskStats ? 1.0 + tasks : 1.0), "sweep()");
  TraceOutput traceOutput;
  if (tracePath) openTraceOutput(traceOutput, run, *tracePath);
  run.environment.stop = &stop;
  out.text = resultsHeader(run.parameters.columns);
  if (run.parameters.taskStats) out.taskStats = taskStatsHeader(false);
  out.skips = sweepSkips(executeSweep(run, progressOut(progress), [&](const ResultRow& row) {
    out.text += formatResultRow(row);
    if (row.tasks) out.taskStats += formatTaskStatsRows(row, false);
  }));
  if (!traced || stop.load()) return;
  const std::string missing = missingTraceReason(run);
  if (!missing.empty()) throw std::invalid_argument("no trace: " + missing);
  out.text.clear();
  if (tracePath) {
    finishTraceOutput(traceOutput, run, stop);
  } else {
    out.text = formatTraceFile(sweepTraceHeader(run), run.drawn, tracedRuns(run));
  }
}

// The sweep of -s on the task set of the columns; with `traced`, the trace
// of its one configuration instead of its rows, written to `tracePath` when
// given. Returns the seed, the text (empty for a trace written to its path),
// the warnings the program prints on standard error, the task statistics
// file of -taskStats (empty without it) and what the sweep skipped, by
// reason, as its record lists it.
py::tuple sweep(const std::vector<double>& cost, const std::vector<double>& period,
                const std::vector<double>& deadline, const OptionList& pairs, bool traced,
                bool progress, const std::optional<std::string>& tracePath) {
  // The trace's path is the module's own, which the checks do not see.
  OptionList all = pairs;
  if (traced) all.emplace_back("-trace", "");
  const ProgramOptions options = checkedOptions(Mode::Simulate, all);
  const TaskSet taskSet = taskSetOf(cost, period, deadline);
  SweepText out;
  runWithoutGil([&](const std::atomic<bool>& stop) {
    runSweepInto(out, options, taskSet, traced, tracePath, progress, stop);
  });
  return py::make_tuple(out.seed, py::bytes(out.text), out.warnings, py::bytes(out.taskStats),
                        out.skips);
}

// Lines of results and task statistics the settings' batch writes at most:
// a results line per run, and with -taskStats a line per run and task.
double batchLines(const BatchSettings& settings) {
  const double runs = static_cast<double>(maximumRuns(settings.sweep));
  double lines = 0.0;
  forEachBatchGroup(settings, batchShardRange(settings), [&](const BatchGroup& group) {
    const double tasks = settings.sweep.taskStats ? group.taskCount : 0.0;
    lines += kGroupSize * runs * (1.0 + tasks);
  });
  return lines;
}

// The batch of -a: its seed, its results file, the task statistics file of
// -taskStats (empty without it), the task sets it skipped, by reason, and
// the analysis file of -analysis (empty without it).
py::tuple batch(const OptionList& pairs, bool progress) {
  const ProgramOptions options = checkedOptions(Mode::Batch, pairs);
  const BatchSettings settings = batchSettings(options);
  std::string text = resultsHeader(settings.sweep.columns);
  std::string taskStats = settings.sweep.taskStats ? taskStatsHeader(true) : "";
  std::string analysis = settings.analysis.empty() ? "" : analysisHeader(settings.analysis);
  std::map<std::string, std::uint64_t> skips;
  runWithoutGil([&](const std::atomic<bool>& stop) {
    const unsigned threads = workerThreads(options);
    checkBatchFits(settings, threads);
    requireLinesFit(batchLines(settings), "batch()");
    Console silenced(nullptr);
    BatchEnvironment environment;
    environment.console = &silenced;
    environment.rowText = &text;
    environment.taskStatsText = &taskStats;
    environment.analysisText = &analysis;
    environment.threads = threads;
    environment.stop = &stop;
    // The progress shown counts the jobs of the estimate, as the program's.
    if (progress) {
      if (const std::optional<SweepWork> work = batchWorkEstimate(settings)) {
        environment.estimatedJobs = work->jobs;
      }
    }
    skips = executeBatch(settings, environment, progressOut(progress)).skips;
  });
  return py::make_tuple(settings.baseSeed, py::bytes(text), py::bytes(taskStats), skips,
                        py::bytes(analysis));
}

// The analysis file of one task set on `cores` cores under the tests of
// `list` (as -analysis takes it), with the place -s gives it, and RTA's
// bound per task (ms; infinity where none was found) when rta is listed.
py::tuple analysis(const std::vector<double>& cost, const std::vector<double>& period,
                   const std::vector<double>& deadline, std::uint32_t cores,
                   const std::string& list) {
  const std::vector<AnalysisTest> tests = parseAnalysisTests(list);
  const TaskSet taskSet = taskSetOf(cost, period, deadline);
  const std::string text =
      analysisHeader(tests) + formatAnalysisRow(SweepLabels{}, taskSet, cores, tests);
  std::vector<double> bounds;
  if (std::find(tests.begin(), tests.end(), AnalysisTest::Rta) != tests.end()) {
    const std::vector<AnalysisTask> tasks = analysisTasks(taskSet);
    const RtaResult rta = rtaAnalysis(tasks, cores);
    for (std::size_t k = 0; k < tasks.size(); ++k) {
      bounds.push_back(rta.bounds[k] <= tasks[k].deadline
                           ? static_cast<double>(rta.bounds[k]) / kAnalysisUnitsPerMs
                           : std::numeric_limits<double>::infinity());
    }
  }
  return py::make_tuple(py::bytes(text), bounds);
}

// The group of a column, by the name Python knows it by (the group table's).
const char* groupOf(const ResultColumn& column) {
  if (column.addedBy == nullptr) return nullptr;
  if (const OptionalColumnGroup* group = columnGroupOf(column.addedBy)) return group->name;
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

// (name, dtype, written by a batch only) of every task-statistics column, in
// file order.
py::list taskStatsColumns() {
  py::list columns;
  for (const TaskStatsColumn& column : kTaskStatsColumns) {
    columns.append(py::make_tuple(
        column.name, column.type == ColumnType::Real ? "float64" : "int64", column.placed));
  }
  return columns;
}

// (SMLP column value, name) of every SM policy, in the order rows are written.
py::list smPolicies() {
  py::list policies;
  for (const SmPolicyRow& row : kSmPolicies) {
    policies.append(py::make_tuple(row.column, row.traceName));
  }
  return policies;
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
  for (const OptionalColumnGroup& group : kOptionalColumnGroups) {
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
  // pybind11 takes a translator of this signature only, by value.
  // NOLINTNEXTLINE(performance-unnecessary-value-param)
  py::register_exception_translator([](std::exception_ptr error) {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const MemoryRefusal& refusal) {
      PyErr_SetString(PyExc_MemoryError, refusal.what());
    } catch (const FileFailure& failure) {
      // OSError(errno, reason, path) is the subclass of the errno, as open() raises.
      const py::object raised = py::reinterpret_borrow<py::object>(PyExc_OSError)(
          failure.error, failure.reason, failure.path);
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(raised.ptr())), raised.ptr());
    } catch (const GenerationRefused& refused) {
      // Values the generator cannot draw a set for, as the checks refuse others.
      PyErr_SetString(PyExc_ValueError, refused.what());
    } catch (const std::out_of_range& outOfRange) {
      PyErr_SetString(PyExc_ValueError, outOfRange.what());
    }
  });
  // The names of the arguments are those of smsweep/_native.pyi.
  module.def("version", &programVersion, "The git describe of the tree the module was built from.");
  module.def("is_option", &isOption, "Whether NAME is an option of the command line.",
             py::arg("name"));
  module.def("generate", &generate, py::arg("options"));
  module.def("read_task_set", &readTaskSetFile, py::arg("path"));
  module.def("write_task_set", &writeTaskSetFile, py::arg("cost"), py::arg("period"),
             py::arg("deadline"), py::arg("path"));
  module.def("write_file", &writeFile, py::arg("path"), py::arg("data"));
  module.def("sweep", &sweep, py::arg("cost"), py::arg("period"), py::arg("deadline"),
             py::arg("options"), py::arg("traced"), py::arg("progress"), py::arg("trace_path"));
  module.def("batch", &batch, py::arg("options"), py::arg("progress"));
  module.def("analysis", &analysis, py::arg("cost"), py::arg("period"), py::arg("deadline"),
             py::arg("cores"), py::arg("tests"));
  module.def("result_columns", &resultColumns);
  module.def("task_stats_columns", &taskStatsColumns);
  module.def("sm_policies", &smPolicies);
  module.def("format_results", &formatResults, py::arg("values"), py::arg("groups"));
}
