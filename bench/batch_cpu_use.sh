#!/usr/bin/env bash
# Runs a moderate batch with -threads 1 and with every hardware thread and
# prints wall time, CPU use ((user + sys) / (wall x threads)) and speedup.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
args=(-a -utilMin 0.3 -utilMax 0.7 -utilStep 0.2 -Mmin 2 -Mmax 4 -Mstep 2 -tminset 10
      -tmaxset 100 -n 10 -taskSets 10 -Hmin 1 -Hmax 8 -Hstep 1 -Tmin 1 -Tmax 10 -Tstep 1
      -p 0.5 -horizon 10000 -seed 1 "$@")
# Prints "wall cpu-use" for a run with $1 threads.
measure() {
  local TIMEFORMAT='%R %U %S' times
  times=$({ time build/src/smsweep "${args[@]}" -o "$out/$1.csv" -threads "$1" >/dev/null; } 2>&1)
  echo "$times" | awk -v t="$1" '{ printf "%s %f\n", $1, ($2 + $3) / ($1 * t) }'
}
read -r wall1 use1 <<<"$(measure 1)"
before=$(stealReading)
read -r wallN useN <<<"$(measure "$threads")"
steal=$(stealFraction "$before" "$(stealReading)")
cmp -s "$out/1.csv" "$out/$threads.csv" && same=yes || same=NO
awk -v w1="$wall1" -v u1="$use1" -v wn="$wallN" -v un="$useN" -v t="$threads" -v same="$same" -v steal="$steal" 'BEGIN {
  printf "threads 1: %.2f s wall, CPU use %.2f\n", w1, u1
  printf "threads %d: %.2f s wall, CPU use %.2f (target >= 0.85)\n", t, wn, un
  printf "speedup %.2f\nidentical rows: %s\n", w1 / wn, same
  printf "CPU time taken by the hypervisor during the run on all threads: %.0f%%\n", 100 * steal
  if (steal < 1) printf "CPU use of the time left to this machine: %.2f\n", un / (1 - steal)
}'
