#include "cli/runners.h"

int runSimulateMode(const ProgramOptions&, std::FILE* out, std::FILE*) {
  std::fputs("Simulate mode is not built yet\n", out);
  return 2;
}
