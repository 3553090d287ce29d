#!/usr/bin/env bash
# The run-size estimate against the measured peak of one run, for each case
# of load (normal, overload), lock requests (none, half the tasks, every
# task), engine and jobs (10^5 to 10^8): bench/run_size_bench.cc in a process
# of its own per case. Prints one line per case: case, jobs, estimate MiB,
# peak MiB (the growth of the process's peak resident memory over the run),
# estimate / peak.
#
#   bench/run_size_table.sh [LARGEST_JOBS]
#
# LARGEST_JOBS (default 1e8) leaves out the cases with more jobs. A case
# still running after LIMIT seconds (environment, default 120) is printed
# as "timed out": an exact run whose requests outpace the SMs takes far
# longer than one whose SMs keep up.
set -euo pipefail
largest=${1:-1e8}
scripts/setup.sh build -DCMAKE_BUILD_TYPE=Release -DSMSWEEP_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build -j 4 --target run_size_bench >/dev/null
bench=build/bench/run_size_bench

printf "%-28s %6s %12s %9s %6s\n" case jobs estimate_MiB peak_MiB ratio
for jobs in 1e5 1e6 1e7 1e8; do
  awk -v j="$jobs" -v l="$largest" 'BEGIN { exit !(j + 0 <= l + 0) }' || continue
  for load in normal overload; do
    for p in 0 0.5 1; do
      for engine in exact streaming; do
        if ! read -r estimate peak _ < <(timeout "${LIMIT:-120}" "$bench" "$load" "$p" "$engine" "$jobs"); then
          printf "%-28s %6s %s\n" "$load p=$p $engine" "$jobs" "timed out"
          continue
        fi
        awk -v c="$load p=$p $engine" -v j="$jobs" -v e="$estimate" -v m="$peak" \
          'BEGIN { printf "%-28s %6s %12.1f %9.1f %6.2f\n", c, j, e, m, (m > 0 ? e / m : 0) }'
      done
    done
  done
done
