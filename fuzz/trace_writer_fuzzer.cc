// Traced runs of a small task set drawn from the bytes (M, H, Theta, the
// horizon, the job order, the tasks' times, which lock requests they carry
// and the seed of those requests), on the engine the bytes pick, written as
// a trace file. For every input the trace must be well-formed JSON, the
// file written from spools must hold the bytes of the trace held whole in
// memory, and a traced run must give the outcome of the same run untraced.

#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "output/trace_file.h"
#include "sim/simulate.h"
#include "sim/sm_policy.h"
#include "sweep/make_lock_request.h"
#include "workload/random_engine.h"
#include "workload/task.h"

using namespace smsweep;  // a client of the libraries, as the program is

namespace {

// The bytes in turn; 0 once they are used up.
struct ByteReader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
};

unsigned nextByte(ByteReader& reader) {
  return reader.at < reader.size ? reader.data[reader.at++] : 0;
}

// A time of 1/16 to 4096 ms, on a grid of 1/16 ms or, for odd bytes, with
// a fraction no grid holds (so that event times land anywhere).
double timeFrom(ByteReader& reader) {
  const unsigned high = nextByte(reader);
  const double units = 1 + high * 256 + nextByte(reader);
  return (high & 1) != 0 ? units / 16.0 * std::sqrt(2.0) : units / 16.0;
}

Task taskFrom(ByteReader& reader) {
  Task task;
  task.period = timeFrom(reader);
  task.cost = task.period * (1 + nextByte(reader)) / 200.0;  // up to 1.28 x the period
  task.deadline = task.period * (1 + nextByte(reader)) / 128.0;
  return task;
}

// A checker of JSON text (RFC 8259): true when `text` is one value and
// nothing else but white space.
struct JsonChecker {
  const std::string& text;
  std::size_t at = 0;
  int depth = 0;

  void space() {
    while (at < text.size() &&
           (text[at] == ' ' || text[at] == '\n' || text[at] == '\t' || text[at] == '\r')) {
      ++at;
    }
  }
  bool take(char c) {
    if (at < text.size() && text[at] == c) return ++at, true;
    return false;
  }
  bool digits() {
    const std::size_t from = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    return at > from;
  }
  bool number() {
    take('-');
    if (!take('0') && !digits()) return false;
    if (take('.') && !digits()) return false;
    if (take('e') || take('E')) {
      if (!take('+')) take('-');
      if (!digits()) return false;
    }
    return true;
  }
  bool string() {
    if (!take('"')) return false;
    while (at < text.size()) {
      const auto c = static_cast<unsigned char>(text[at++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c == '\\' &&
          (at >= text.size() || std::string("\"\\/bfnrtu").find(text[at++]) == std::string::npos)) {
        return false;
      }
    }
    return false;
  }
  bool word(const char* w) {
    const std::string expected(w);
    if (text.compare(at, expected.size(), expected) != 0) return false;
    at += expected.size();
    return true;
  }
  template <typename Item>
  bool list(char close, Item item) {
    if (++depth > 64) return false;
    space();
    if (!take(close)) {
      do {
        space();
        if (!item()) return false;
        space();
      } while (take(','));
      if (!take(close)) return false;
    }
    --depth;
    return true;
  }
  bool value() {
    space();
    if (at >= text.size()) return false;
    switch (text[at]) {
      case '{':
        ++at;
        return list('}', [this] {
          if (!string()) return false;
          space();
          return take(':') && value();
        });
      case '[':
        ++at;
        return list(']', [this] { return value(); });
      case '"':
        return string();
      case 't':
        return word("true");
      case 'f':
        return word("false");
      case 'n':
        return word("null");
      default:
        return number();
    }
  }
  bool whole() {
    if (!value()) return false;
    space();
    return at == text.size();
  }
};

bool sameOutcome(const RunOutcome& a, const RunOutcome& b) {
  return a.deadlineMisses == b.deadlineMisses && a.unfinishedJobs == b.unfinishedJobs &&
         a.releasedJobs == b.releasedJobs && a.worstBlocking == b.worstBlocking;
}

// A folder of this process for the trace files, made once in the
// system's temporary folder.
const std::string& folder() {
  static const std::string made = [] {
    std::string name =
        (std::filesystem::temp_directory_path() / "trace-writer-fuzz.XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr) std::abort();
    return name;
  }();
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteReader reader{data, size};
  RunConfig config;
  config.cores = 1 + nextByte(reader) % 4;
  config.sms = 1 + nextByte(reader) % 4;
  const unsigned slice = nextByte(reader);
  config.theta = slice == 0 ? 0.0 : slice / 4.0;  // 0: no slices
  config.horizon = (1 + nextByte(reader)) * 4.0;  // ms: a few hundred jobs at most
  const unsigned flags = nextByte(reader);
  config.engine = (flags & 1) != 0 ? Engine::Streaming : Engine::Exact;
  config.jobOrder = (flags & 2) != 0 ? JobOrder::Sequential : JobOrder::Independent;
  const unsigned requests = nextByte(reader);  // 0: none; else the share of tasks with one
  RandomEngine engine;
  seed(engine, nextByte(reader) | (nextByte(reader) << 8));
  const std::size_t taskCount = 1 + nextByte(reader) % 6;
  std::vector<Task> tasks;
  for (std::size_t k = 0; k < taskCount; ++k) {
    tasks.push_back(taskFrom(reader));
    if (requests > 0 && canonical(engine) * 255 < requests) {
      tasks.back().lockRequest = makeLockRequest(engine, tasks.back(), config.sms);
    }
  }
  // Keeps each input to some thousands of events.
  double jobs = 0.0;
  for (const Task& task : tasks) jobs += config.horizon / task.period;
  if (jobs > 2000 || (config.theta > 0 && config.horizon / config.theta > 4000)) return 0;

  TraceHeader header;
  header.cores = config.cores;
  header.sms = config.sms;
  header.theta = config.theta;
  header.horizon = config.horizon;
  header.seed = nextByte(reader);
  header.sequential = config.jobOrder == JobOrder::Sequential;

  TraceFile file;
  const std::string path = folder() + "/trace.json";
  openTraceFile(file, path, kSmPolicyCount);
  std::vector<TraceSink> whole(kSmPolicyCount);
  std::vector<TraceSink> spooled(kSmPolicyCount);
  for (std::size_t i = 0; i < kSmPolicyCount; ++i) {
    config.policy = kSmPolicies[i].policy;
    config.trace = nullptr;
    const RunOutcome plain = simulate(tasks, config);
    config.trace = &whole[i];
    if (!sameOutcome(simulate(tasks, config), plain)) std::abort();
    spooled[i].spool = traceSpool(file, i);
    config.trace = &spooled[i];
    simulate(tasks, config);
  }
  std::vector<const TraceSink*> wholeRuns;
  for (const TraceSink& run : whole) wholeRuns.push_back(&run);
  const std::string text = formatTraceFile(header, tasks, wholeRuns);
  if (!JsonChecker{text}.whole()) std::abort();

  std::vector<TraceSink*> spooledRuns;
  for (TraceSink& run : spooled) spooledRuns.push_back(&run);
  if (!writeTraceFile(file, header, tasks, spooledRuns, nullptr)) std::abort();
  std::ifstream written(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(written)),
                          std::istreambuf_iterator<char>());
  if (bytes != text) std::abort();
  return 0;
}
