#include <malloc.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "cli/real_main.h"
#include "cli/standard_streams.h"

namespace {

// Memory a run frees goes back to the system, so that what the process holds
// is what its runs hold, which the memory gate keeps within the limit:
// blocks of 128 KiB and more (a run's tables) are mapped on their own and
// unmapped when freed. (glibc otherwise raises that threshold to the largest
// block freed, up to 32 MiB, and then keeps the tables of a finished run in
// the heap of the thread that ran it: with T threads the process held about
// T times its largest run, whatever the gate let run at once.) Under an
// address-space limit every thread shares one heap, since each heap of its
// own reserves 64 MiB of address space.
// A write past a file-size limit (ulimit -f) fails with EFBIG and is reported
// as any failed write is, its staged file removed, instead of ending the
// process by SIGXFSZ with the staged file left behind.
void failWritesPastTheFileSizeLimit() { std::signal(SIGXFSZ, SIG_IGN); }

void returnFreedMemory() {
#ifdef __GLIBC__
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  rlimit addressSpace{};
  if (getrlimit(RLIMIT_AS, &addressSpace) == 0 && addressSpace.rlim_cur != RLIM_INFINITY) {
    mallopt(M_ARENA_MAX, 1);
  }
#endif
}

}  // namespace

int main(int argc, char** argv) {
  returnFreedMemory();
  failWritesPastTheFileSizeLimit();
  smsweep::makeStandardDescriptorsValid();
  smsweep::reportUncaughtErrors();
  smsweep::CheckedOutput output;
  if (!smsweep::openCheckedOutput(output)) return smsweep::realMain(argc, argv, stdout, stderr);
  int status = smsweep::realMain(argc, argv, output.stream, stderr);
  if (const int error = smsweep::closeCheckedOutput(output); error != 0) {
    std::fprintf(stderr, "Error: cannot write standard output: %s\n", std::strerror(error));
    if (status == 0) status = 1;
  }
  return status;
}
