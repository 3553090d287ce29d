#!/usr/bin/env bash
# What the trace hooks cost a run that records no trace: this work tree
# against BASE, a commit or a source folder without the hooks, both built in
# Release. Prints, for each run of simulation_bench (exact engine), the
# median ns per event of each build over ROUNDS alternating rounds and their
# ratio; the same for whole -s sweeps of the bundled example on one thread
# with each engine (median CPU time, ratio); and, when valgrind is
# installed, the instructions each build executes for a two-run sweep, which
# no other load on the machine changes. A ratio of 1.00 means no cost.
# Usage: bench/trace_overhead.sh BASE [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
base=${1:?usage: bench/trace_overhead.sh BASE [ROUNDS]}
rounds=${2:-5}
scripts/setup.sh build-bench -DCMAKE_BUILD_TYPE=Release -DSMSWEEP_BUILD_BENCHMARKS=ON \
  -DSMSWEEP_BUILD_TESTS=OFF
cmake --build build-bench -j "$(nproc)" --target simulation_bench smsweep >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
if [[ -d $base ]]; then
  cp -r "$base" "$out/base"
  rm -rf "$out/base/build"
else
  git archive "$base" | tar -x -C "$out" --one-top-level=base
fi
cmake -S "$out/base" -B "$out/base/build" -DCMAKE_BUILD_TYPE=Release \
  -DSMSWEEP_BUILD_BENCHMARKS=ON -DSMSWEEP_BUILD_TESTS=OFF >/dev/null
cmake --build "$out/base/build" -j "$(nproc)" --target simulation_bench smsweep >/dev/null

# ns/event of every BM_Run line of one simulation_bench run, "name value" per line.
nsPerEvent() {
  "$1" --benchmark_filter=BM_Run 2>/dev/null |
    awk '/^BM_Run/ { for (i = 1; i <= NF; ++i) if ($i ~ /^ns\/event=/) { sub(/ns\/event=/, "", $i); print $1, $i } }'
}
for ((r = 0; r < rounds; ++r)); do
  if ((r % 2 == 0)); then
    nsPerEvent "$out/base/build/bench/simulation_bench" >>"$out/before.txt"
    nsPerEvent build-bench/bench/simulation_bench >>"$out/after.txt"
  else
    nsPerEvent build-bench/bench/simulation_bench >>"$out/after.txt"
    nsPerEvent "$out/base/build/bench/simulation_bench" >>"$out/before.txt"
  fi
done
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo "event loop, ns per event (median of $rounds rounds): before, with hooks, ratio"
for name in $(cut -d' ' -f1 "$out/before.txt" | sort -u); do
  before=$(awk -v n="$name" '$1 == n { print $2 }' "$out/before.txt" | median)
  after=$(awk -v n="$name" '$1 == n { print $2 }' "$out/after.txt" | median)
  awk -v n="$name" -v b="$before" -v a="$after" 'BEGIN { printf "  %-24s %8.1f %8.1f  %.3f\n", n, b, a, a / b }'
done

sweep=(-s -i examples/taskset.csv -m 4 -Hmin 1 -Hmax 4 -Hstep 1 -Tmin 10 -Tmax 40 -Tstep 5 -p 0.5
       -seed 1 -threads 1)
# CPU seconds (user + system) of one run of the command.
cpu() {
  local TIMEFORMAT='%U %S'
  { time "$@" >/dev/null; } 2>&1 | awk '{ print $1 + $2 }'
}
echo "-s sweep of the example on one thread, CPU seconds (median of $rounds rounds): before, with hooks, ratio"
for engine in exact streaming; do
  : >"$out/b.txt"
  : >"$out/a.txt"
  # The order alternates from round to round, so that neither build always
  # runs second.
  for ((r = 0; r < rounds; ++r)); do
    if ((r % 2 == 0)); then
      cpu "$out/base/build/src/smsweep" "${sweep[@]}" -engine "$engine" -o "$out/b.csv" >>"$out/b.txt"
      cpu build-bench/src/smsweep "${sweep[@]}" -engine "$engine" -o "$out/a.csv" >>"$out/a.txt"
    else
      cpu build-bench/src/smsweep "${sweep[@]}" -engine "$engine" -o "$out/a.csv" >>"$out/a.txt"
      cpu "$out/base/build/src/smsweep" "${sweep[@]}" -engine "$engine" -o "$out/b.csv" >>"$out/b.txt"
    fi
  done
  cmp -s "$out/b.csv" "$out/a.csv" && same=identical || same=DIFFERENT
  awk -v n="$engine" -v b="$(median <"$out/b.txt")" -v a="$(median <"$out/a.txt")" -v s="$same" \
    'BEGIN { printf "  %-24s %8.3f %8.3f  %.3f  rows %s\n", n, b, a, a / b, s }'
done

command -v valgrind >/dev/null || exit 0
small=(-s -i examples/taskset.csv -m 4 -Hmin 2 -Hmax 2 -Hstep 1 -Tmin 20 -Tmax 20 -Tstep 1 -p 0.5
       -seed 1 -threads 1)
instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    awk '/Collected/ { print $NF }'
}
echo "instructions of a two-run sweep: before, with hooks, ratio"
for engine in exact streaming; do
  before=$(instructions "$out/base/build/src/smsweep" "${small[@]}" -engine "$engine" -o "$out/b.csv")
  after=$(instructions build-bench/src/smsweep "${small[@]}" -engine "$engine" -o "$out/a.csv")
  awk -v n="$engine" -v b="$before" -v a="$after" 'BEGIN { printf "  %-24s %12d %12d  %.4f\n", n, b, a, a / b }'
done
