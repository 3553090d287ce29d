#ifndef SMSWEEP_CLI_OPTION_VALUES_H_
#define SMSWEEP_CLI_OPTION_VALUES_H_

#include <cstdint>
#include <optional>
#include <string_view>

#include "batch/task_set_place.h"

namespace smsweep {

// The accepted forms of command-line values. Each reader takes the whole
// argument and gives nothing unless all of it is a value of its kind: no
// white space, no trailing text, nothing that wraps or overflows.

// A count: one or more decimal digits (no sign) whose value fits in 32 bits.
std::optional<std::uint32_t> readCount(std::string_view text);

// A decimal: an optional minus sign, digits with an optional decimal point
// and an optional exponent ("2", "-0.5", ".25", "1e3"), whose value is finite
// and representable as a double (no hexadecimal, no infinity, no overflow or
// underflow). "nan" is read too, as NaN, so that it fails the check of its
// option like an absent value. The value of readTypedDecimal (typed_decimal.h),
// which range options keep whole.
std::optional<double> readDecimal(std::string_view text);

// A list value: a decimal that is a number (readDecimal without NaN).
std::optional<double> readListDecimal(std::string_view text);

// A place in a batch: "u,M,pair,index", a list decimal and three counts
// separated by single commas ("0.5,4,0,7").
std::optional<TypedPlace> readPlace(std::string_view text);

}  // namespace smsweep

#endif  // SMSWEEP_CLI_OPTION_VALUES_H_
