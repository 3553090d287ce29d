#ifndef SMSWEEP_CLI_KINDS_H_
#define SMSWEEP_CLI_KINDS_H_

// What --kinds prints: the tables of kinds scripts and readers of the
// program's files depend on, as one JSON object.

#include <string>

namespace smsweep {

// The JSON object, ending in a line feed, made from the tables themselves:
//   "policies": per row of kSmPolicies, in the order a sweep writes them,
//     its "name" (its runs' process name in a trace) and "value" (its value
//     in the SMLP column);
//   "engines": per row of kEngineRows, its "name" (the value of -engine)
//     and whether it is the "default" (-engine absent);
//   "resultColumns": per column of a results file, in file order, its
//     "name", "type" ("int64" or "float64") and "group" (the name of the
//     group that adds it, null for a column every file has);
//   "resultGroups": per optional group, its "name" and the "option" that
//     adds it (set to 1);
//   "taskStatsColumns": per column of -taskStats, in file order, its "name",
//     "type" and "batchOnly" (written by -a only).
std::string kindsJson();

}  // namespace smsweep

#endif  // SMSWEEP_CLI_KINDS_H_
