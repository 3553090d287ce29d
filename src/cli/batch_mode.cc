#include "cli/runners.h"

int runBatchMode(const ProgramOptions&, std::FILE* out, std::FILE*) {
  std::fputs("Batch mode is not built yet\n", out);
  return 2;
}
