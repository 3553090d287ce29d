#ifndef SMSWEEP_COMMON_NAMED_ROWS_H_
#define SMSWEEP_COMMON_NAMED_ROWS_H_

#include <cstddef>
#include <string_view>

namespace smsweep {

// The row of a table of kinds whose `name` is `name` exactly (the first, if
// two share it); null for any other text. Rows are anything with a `name`
// comparable to a string_view.
template <class Row, std::size_t N>
constexpr const Row* findNamedRow(const Row (&rows)[N], std::string_view name) {
  for (const Row& row : rows) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

}  // namespace smsweep

#endif  // SMSWEEP_COMMON_NAMED_ROWS_H_
