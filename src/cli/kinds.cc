/*
 * Walks the program's constant tables and joins them into one JSON text. kindsJson calls list once
 * per table and passes it a function that turns a row into its members. list adds the key, braces,
 * commas and line breaks, so a row function returns bare members without braces. Names and options
 * go through quoted, while numbers, booleans and null are written bare.
 */
#include "cli/kinds.h"

#include <cstdio>
#include <string_view>

#include "output/results_file.h"
#include "sim/engine.h"
#include "sim/sm_policy.h"

namespace smsweep {
namespace {

// `text` as a JSON string, quotes included.
std::string quoted(std::string_view text) {
  std::string json = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      json += escape;
    } else {
      json += c;
    }
  }
  return json + "\"";
}

const char* typeName(ColumnType type) { return type == ColumnType::Real ? "float64" : "int64"; }

const char* boolean(bool value) { return value ? "true" : "false"; }

// `"key": [` then one object per row from `object`, one a line, then `]`.
template <class Rows, class Object>
std::string list(const char* key, const Rows& rows, Object object) {
  std::string json = std::string("  ") + quoted(key) + ": [";
  bool first = true;
  for (const auto& row : rows) {
    // The separator goes before a row, so no comma follows the last one; an empty table gives an
    // empty array, still valid JSON.
    json += first ? "\n    {" : ",\n    {";
    first = false;
    json += object(row) + "}";
  }
  return json + "\n  ]";
}

std::string policy(const SmPolicyRow& row) {
  return "\"name\": " + quoted(row.traceName) + ", \"value\": " + std::to_string(row.column);
}

std::string engine(const EngineRow& row) {
  return "\"name\": " + quoted(row.name) +
         ", \"default\": " + boolean(row.engine == kDefaultEngine);
}

std::string resultColumn(const ResultColumn& column) {
  // A null group means no option adds the column, and it is written as a bare null, not a string.
  const OptionalColumnGroup* group = columnGroupOf(column.addedBy);
  return "\"name\": " + quoted(column.name) +
         ", \"type\": " + quoted(typeName(columnType(column))) +
         ", \"group\": " + (group != nullptr ? quoted(group->name) : "null");
}

std::string resultGroup(const OptionalColumnGroup& group) {
  return "\"name\": " + quoted(group.name) + ", \"option\": " + quoted(group.option);
}

std::string taskStatsColumn(const TaskStatsColumn& column) {
  return "\"name\": " + quoted(column.name) + ", \"type\": " + quoted(typeName(column.type)) +
         ", \"batchOnly\": " + boolean(column.placed);
}

}  // namespace

std::string kindsJson() {
  return "{\n" + list("policies", kSmPolicies, policy) + ",\n" +
         list("engines", kEngineRows, engine) + ",\n" +
         list("resultColumns", kResultColumns, resultColumn) + ",\n" +
         list("resultGroups", kOptionalColumnGroups, resultGroup) + ",\n" +
         list("taskStatsColumns", kTaskStatsColumns, taskStatsColumn) + "\n}\n";
}

}  // namespace smsweep
