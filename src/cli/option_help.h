#ifndef SMSWEEP_CLI_OPTION_HELP_H_
#define SMSWEEP_CLI_OPTION_HELP_H_

// The help texts of -h, written from the option table (option_table.h).

#include <string>

#include "cli/option_table.h"

namespace smsweep {

// The help of `mode` (smsweep -s -h): its options in the groups of
// kGroupNames, one line each with its value, its unit, one line of meaning
// and its default, or "required".
std::string modeHelp(Mode mode);

// The help of no mode (smsweep -h): the modes, one line each.
std::string modeList();

}  // namespace smsweep

#endif  // SMSWEEP_CLI_OPTION_HELP_H_
