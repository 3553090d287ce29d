#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs every one (or the one
# named) for SECONDS each, on JOBS processes at once, then prints for each
# target its executions and findings (crash, timeout, leak or out-of-memory
# inputs). New inputs the fuzzer finds go to a corpus in the build directory;
# the seeds in fuzz/seeds/ are only read. Exit status 1 when anything was
# found.
# Usage: dev/fuzz.sh [TARGET] [SECONDS] [JOBS]
#   TARGET   command_line, task_set_file, ... or all (default all)
#   SECONDS  run time per target (default 600)
#   JOBS     fuzzing processes per target (default 1)
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:-all}
seconds=${2:-600}
jobs=${3:-1}
build=build-fuzz

if ! command -v clang++ >/dev/null; then
  if [[ $(id -u) -eq 0 ]]; then
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang
  else
    echo "clang++ is missing; install it with: sudo apt-get install -y clang" >&2
    exit 1
  fi
fi
CXX=clang++ scripts/setup.sh "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSMSWEEP_FUZZ=ON \
  -DSMSWEEP_BUILD_TESTS=OFF
cmake --build "$build" -j "$(nproc)"

if [[ $target == all ]]; then
  targets=()
  for source in fuzz/*_fuzzer.cc; do
    name=$(basename "$source" _fuzzer.cc)
    targets+=("$name")
  done
else
  [[ -f fuzz/${target}_fuzzer.cc ]] || { echo "no fuzz target $target" >&2; exit 2; }
  targets=("$target")
fi

found=0
for name in "${targets[@]}"; do
  work=$build/fuzz-runs/$name
  corpus=$work/corpus
  artifacts=$work/findings
  rm -rf "$artifacts"
  mkdir -p "$corpus" "$artifacts"
  rm -f "$work"/job-*.log
  echo "== $name: $seconds s on $jobs process(es)"
  pids=()
  for ((j = 1; j <= jobs; ++j)); do
    # Each process reads the seeds and the corpus so far and adds to the
    # corpus; the slowest input may take 10 s and 2 GiB before it counts.
    "$build/fuzz/${name}_fuzzer" "$corpus" "fuzz/seeds/$name" -dict="fuzz/$name.dict" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" >"$work/job-$j.log" 2>&1 &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || true; done
  runs=0
  for log in "$work"/job-*.log; do
    n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    runs=$((runs + ${n:-0}))
  done
  findings=$(find "$artifacts" -type f | wc -l)
  echo "$name: $runs executions in $seconds s on $jobs process(es), $findings finding(s)"
  if ((findings > 0)); then
    found=1
    find "$artifacts" -type f | sed 's/^/  /'
    grep -h -m 3 -E "ERROR|SUMMARY" "$work"/job-*.log | sed 's/^/  /' || true
  fi
done
exit "$found"
