/*
 * Builds the provenance fields that describe a sweep: its settings when the run starts and,
 * through a separate call, how it ended.
 */
#include "cli/run_provenance.h"

#include <charconv>
#include <string>

#include "cli/interrupts.h"

namespace smsweep {

RunRecord startSweepRecord(const ProgramOptions& options, std::uint32_t seed, unsigned threads) {
  RunRecord record = startRunRecord(options.arguments, options.mode);
  Provenance& provenance = record.provenance;
  addField(provenance, "seed", std::to_string(seed));
  addField(provenance, "engine", rowOf(options.engine.value_or(kDefaultEngine)).name);
  std::string horizon = "hyperperiod";
  if (options.horizon) {
    char text[32];
    // to_chars writes no terminating null, so the pointer it returns marks where the text ends;
    // unlike printf, it ignores the locale.
    horizon.assign(text, std::to_chars(text, text + sizeof text, *options.horizon).ptr);
  }
  addField(provenance, "horizon", horizon);
  addField(provenance, "threads", std::to_string(threads));
  return record;
}

void addStatus(Provenance& provenance, int signal) {
  addField(provenance, "status",
           signal == 0 ? std::string("complete") : "interrupted by " + signalName(signal));
}

}  // namespace smsweep
