#!/usr/bin/env bash
# Sweeps the bundled example over H 1..8 and Theta 1..40 with -threads 1 and
# with THREADS threads (default every hardware thread), alternating, REPEAT
# times each (default 3), and prints the best wall time of each, the speedup,
# the parallel efficiency (speedup / THREADS; target 0.85 at 8 threads) and
# the CPU use of the threaded run ((user + sys) / (wall x THREADS)), both
# figures of that same run, and the CPU time (user + sys) of the threaded
# runs over that of the one-thread runs, medians: above 1 when threads cost
# each other time (on a busy machine, where the wall times mislead, the one
# figure that holds). ENGINE picks the engine (default exact); BATCH=1 runs
# a batch with lock requests (-a, 4 task sets of 8 tasks, -p 0.6) instead;
# CANDIDATE names the build measured instead of build/src/smsweep. With
# SEPARATE=1, each round also runs THREADS one-thread processes at once, and
# the last line compares the threaded run's CPU time with theirs per
# process: what threads sharing one process cost beyond what the same
# number of busy cores costs (shared caches, memory bandwidth, the load of
# other programs).
#
#   THREADS=8 REPEAT=5 bench/sweep_speedup.sh
#   ENGINE=streaming BATCH=1 THREADS=8 bench/sweep_speedup.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
threads=${THREADS:-$threads}
program=${CANDIDATE:-build/src/smsweep}
repeat=${REPEAT:-3}
args=(-s -i examples/taskset.csv -m 4 -Hmin 1 -Hmax 8 -Hstep 1 -Tmin 1 -Tmax 40 -Tstep 1
      -p 0.5 -seed 1)
if [[ ${BATCH:-0} == 1 ]]; then
  args=(-a -utilMin 0.3 -utilMax 0.7 -utilStep 0.1 -Mmin 2 -Mmax 4 -Mstep 2 -tminset 10
        -tmaxset 100 -n 8 -Hmin 1 -Hmax 3 -Hstep 1 -Tmin 5 -Tmax 30 -Tstep 1 -horizon 20000
        -seed 6 -taskSets 4 -jobs 1 -p 0.6)
fi
args+=(-engine "${ENGINE:-exact}")
# Prints "wall cpu_s" of one run with $1 threads.
measure() {
  local TIMEFORMAT='%R %U %S' times
  times=$({ time "$program" "${args[@]}" -o "$out/$1.csv" -threads "$1" >/dev/null; } 2>&1)
  echo "$times" | awk '{ printf "%s %f\n", $1, $2 + $3 }'
}
# Prints the CPU time (user and system) of $threads one-thread runs at
# once, divided by $threads.
measureSeparate() {
  local TIMEFORMAT='%U %S' times
  times=$({ time (
    for ((i = 0; i < threads; i++)); do
      "$program" "${args[@]}" -o "$out/separate_$i.csv" -threads 1 >/dev/null &
    done
    wait
  ); } 2>&1)
  echo "$times" | awk -v t="$threads" '{ printf "%f\n", ($1 + $2) / t }'
}
best1="" bestN="" cpuN="" cpus1="" cpusN="" cpusSeparate=""
before=$(stealReading)
for ((r = 0; r < repeat; r++)); do
  read -r wall cpu <<<"$(measure 1)"
  cpus1+="$cpu "
  if [[ -z $best1 ]] || awk -v a="$wall" -v b="$best1" 'BEGIN { exit !(a < b) }'; then
    best1=$wall
  fi
  read -r wall cpu <<<"$(measure "$threads")"
  cpusN+="$cpu "
  if [[ -z $bestN ]] || awk -v a="$wall" -v b="$bestN" 'BEGIN { exit !(a < b) }'; then
    bestN=$wall
    cpuN=$cpu
  fi
  [[ ${SEPARATE:-0} == 1 ]] && cpusSeparate+="$(measureSeparate) "
done
steal=$(stealFraction "$before" "$(stealReading)")
medianOf() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# shellcheck disable=SC2086
cpuRatio=$(awk -v a="$(medianOf $cpusN)" -v b="$(medianOf $cpus1)" 'BEGIN { printf "%.3f", a / b }')
cmp -s "$out/1.csv" "$out/$threads.csv" && same=yes || same=NO
# Runs per H: rows of the H with the most rows.
perH=$(tail -n +2 "$out/1.csv" | cut -d, -f7 | sort | uniq -c | sort -rn | head -1 | awk '{print $1}')
awk -v one="$best1" -v all="$bestN" -v cpu="$cpuN" -v t="$threads" -v perH="$perH" -v same="$same" \
  -v steal="$steal" -v r="$repeat" -v ratio="$cpuRatio" 'BEGIN {
  printf "best of %d alternating runs each\nthreads 1: %.3f s\nthreads %d: %.3f s\n", r, one, t, all
  printf "speedup %.2f, efficiency %.2f (target >= 0.85); CPU use of that run %.2f (runs per H up to %d)\n",
    one / all, one / all / t, cpu / (all * t), perH
  printf "CPU time of %d threads over 1 thread, medians: %s\n", t, ratio
  printf "identical rows: %s\n", same
  printf "CPU time taken by the hypervisor meanwhile: %.0f%%\n", 100 * steal
}'
if [[ -n $cpusSeparate ]]; then
  # shellcheck disable=SC2086
  awk -v a="$(medianOf $cpusN)" -v b="$(medianOf $cpusSeparate)" -v t="$threads" 'BEGIN {
    printf "CPU time of %d threads over %d one-thread processes at once (per process), medians: %.3f\n",
      t, t, a / b }'
fi
