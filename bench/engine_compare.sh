#!/usr/bin/env bash
# The exact and the streaming engine side by side, one thread each, on plain
# global-EDF runs (-p 1e-300: no lock request; one H; Theta equal to the
# horizon) and on lock-heavy overload. Each figure is the median of REPEAT
# alternating runs (default 3) of `smsweep -s`, which makes two runs (SMLP 1
# and 0) of the same jobs; s is CPU time (user and system, see measure),
# jobs/s and ns/job count the jobs of both, peak MiB is the process's
# largest resident size.
#
#   bench/engine_compare.sh                 # grid, horizon series, lock-heavy series
#   REPEAT=5 JOBS=1e6 bench/engine_compare.sh grid
#   BASELINE=../old/build/src/smsweep bench/engine_compare.sh grid overload
#
# With BASELINE (another build of smsweep, say of an earlier commit), its
# streaming engine runs too, alternating with this build's, and each point
# gives this build's speedup over it ("baseline" rows; "vs baseline").
# CANDIDATE names the build measured instead of build/src/smsweep (two
# variants of one tree side by side); NO_EXACT=1 leaves the exact engine out.
#
#   NO_EXACT=1 CANDIDATE=../a/smsweep BASELINE=../b/smsweep bench/engine_compare.sh grid
#
# Sections: grid (n 10, 50, 200 x M 2, 4, 8, 16, about JOBS jobs per run,
# default 1e7; task sets of periods 10..1000 ms at utilisation 0.7 x min(M, n)),
# horizon (n 50, M 8, 1e5 to 1e8 jobs per run; the exact engine up to
# EXACT_MAX_JOBS, default 1e7, since it holds every job in memory), locks
# (n 64, M 16, every task with a request, H 8, horizons 10 to 1000 s; the
# exact engine up to LOCK_EXACT_MAX_MS, default 100000, since its time grows
# with the square of the horizon there), overload (the grid's n and M at
# utilisation 1.3 x M, about JOBS jobs per run, streaming only), overhorizon
# (n 50, M 8 at 1.3 x M, 1e5 to 1e8 jobs per run, streaming only).
# `target` is the streaming/exact ratio at which the streaming engine runs
# at twice the speed of the established simulator measured against the exact
# engine at that grid point (2 divided by that ratio).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
repeat=${REPEAT:-3}
gridJobs=${JOBS:-1e7}
exactMaxJobs=${EXACT_MAX_JOBS:-1e7}
lockExactMaxMs=${LOCK_EXACT_MAX_MS:-100000}
sections=${*:-grid horizon locks overload overhorizon}
baseline=${BASELINE:-}
program=${CANDIDATE:-build/src/smsweep}
noExact=${NO_EXACT:-0}

# taskSet FILE N M U: a generated task set, periods 10..1000 ms.
taskSet() {
  "$program" -t -o "$1" -m "$3" -tmin 10 -tmax 1000 -n "$2" -u "$4" -seed 7 >/dev/null
}

# horizonFor FILE JOBS: the horizon (ms, whole) at which FILE releases about JOBS jobs.
horizonFor() {
  awk -F, -v jobs="$2" 'NR > 1 { rate += 1 / $2 } END { printf "%.0f", jobs / rate }' "$1"
}

# measure ENGINE FILE M HORIZON P H THETA: one `-s` run; prints
# "cpu_s peak_KiB jobs" (jobs of both rows): the CPU time (user and system)
# of the one-thread run, which, unlike its wall time, does not count the
# time other processes of a busy machine take. ENGINE "baseline" is the
# streaming engine of $baseline.
measure() {
  local rows="$out/rows.csv" timing="$out/time.txt" run=$program engine=$1
  if [[ $engine == baseline ]]; then
    run=$baseline
    engine=streaming
  fi
  /usr/bin/time -f "%U %S %M" -o "$timing" "$run" -s -i "$2" -o "$rows" -m "$3" -Hmin "$6" \
    -Hmax "$6" -Hstep 1 -Tmin "$7" -Tmax "$7" -Tstep 1 -p "$5" -seed 1 -threads 1 \
    -horizon "$4" -engine "$engine" -jobs 1 >/dev/null
  local jobs
  jobs=$(awk -F, 'NR > 1 { j += $12 } END { printf "%.0f", j }' "$rows")
  awk -v jobs="$jobs" '{ printf "%.2f %s %s\n", $1 + $2, $3, jobs }' "$timing"
}

# medianOf LIST...: the median of the numbers given.
medianOf() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# compare LABEL FILE M HORIZON P H THETA [exact]: both engines, alternating,
# REPEAT times; prints one line per engine and the ratio. Without the last
# argument "exact", only the streaming engine runs.
compare() {
  local label=$1 engines="streaming"
  shift
  [[ ${7:-} == exact && $noExact != 1 ]] && engines="exact streaming"
  [[ -n $baseline ]] && engines="baseline $engines"
  declare -A walls peaks
  local jobs=0
  for ((r = 0; r < repeat; r++)); do
    for engine in $engines; do
      read -r wall peak jobs < <(measure "$engine" "$1" "$2" "$3" "$4" "$5" "$6")
      walls[$engine]+="$wall "
      peaks[$engine]=$peak
    done
  done
  for engine in $engines; do
    # shellcheck disable=SC2086
    local wall
    wall=$(medianOf ${walls[$engine]})
    awk -v l="$label" -v e="$engine" -v w="$wall" -v j="$jobs" -v p="${peaks[$engine]}" 'BEGIN {
      printf "%-22s %-9s %12.0f jobs  %6.3f s  %6.2f M jobs/s  %6.1f ns/job  %7.1f MiB\n",
        l, e, j, w, j / w / 1e6, w / j * 1e9, p / 1024 }'
    eval "median_$engine=$wall"
  done
  if [[ -n $baseline ]]; then
    awk -v l="$label" -v b="$median_baseline" -v s="$median_streaming" \
      -v p="${peaks[streaming]}" 'BEGIN {
      printf "%-22s vs baseline: %5.2fx, peak %.1f MiB\n", l, b / s, p / 1024 }'
  fi
}

runGrid() {
  echo "== grid: about $gridJobs jobs per run, periods 10..1000 ms, u = 0.7 x min(M, n)"
  # The established simulator's speed relative to the exact engine, per
  # (n, M), measured side by side on this kind of machine.
  declare -A table=(
    [10,2]=0.36 [10,4]=0.40 [10,8]=0.43 [10,16]=0.43
    [50,2]=0.36 [50,4]=0.41 [50,8]=0.57 [50,16]=0.66
    [200,2]=0.35 [200,4]=0.43 [200,8]=0.58 [200,16]=0.73)
  # The speedup over the baseline's streaming engine aimed at (three times
  # the established simulator when the baseline is the streaming engine that
  # ran at 1.4 to 2.3 times it).
  declare -A aim=(
    [10,2]=1.75 [10,4]=1.85 [10,8]=1.8 [10,16]=1.65
    [50,2]=1.85 [50,4]=1.9 [50,8]=1.5 [50,16]=1.3
    [200,2]=2.2 [200,4]=1.9 [200,8]=1.7 [200,16]=1.4)
  local summary=""
  for n in 10 50 200; do
    for m in 2 4 8 16; do
      local file="$out/ts_${n}_$m.csv"
      taskSet "$file" "$n" "$m" "$(awk -v n="$n" -v m="$m" 'BEGIN { print 0.7 * (m < n ? m : n) / m }')"
      local horizon
      horizon=$(horizonFor "$file" "$gridJobs")
      compare "n $n M $m" "$file" "$m" "$horizon" 1e-300 1 "$horizon" exact
      if [[ $noExact != 1 ]]; then
        summary+=$(awk -v n="$n" -v m="$m" -v x="$median_exact" -v s="$median_streaming" \
          -v t="${table[$n,$m]}" 'BEGIN {
          r = x / s; target = 2 / t
          printf "n %3d M %2d: streaming/exact %5.2f  target %5.2f  %s\n", n, m, r, target,
            (r >= target ? "met" : "not met") }')$'\n'
      fi
      if [[ -n $baseline ]]; then
        summary+=$(awk -v n="$n" -v m="$m" -v b="$median_baseline" -v s="$median_streaming" \
          -v t="${aim[$n,$m]}" 'BEGIN {
          r = b / s
          printf "n %3d M %2d: vs baseline %5.2f  target %5.2f  %s\n", n, m, r, t,
            (r >= t ? "met" : "not met") }')$'\n'
      fi
    done
  done
  printf '%s' "$summary"
}

runHorizon() {
  echo "== horizon series: n 50, M 8"
  local file="$out/ts_50_8.csv"
  taskSet "$file" 50 8 0.7
  for jobs in 1e5 1e6 1e7 1e8; do
    local horizon withExact=""
    horizon=$(horizonFor "$file" "$jobs")
    awk -v j="$jobs" -v m="$exactMaxJobs" 'BEGIN { exit !(j + 0 <= m + 0) }' && withExact=exact
    compare "$jobs jobs/run" "$file" 8 "$horizon" 1e-300 1 "$horizon" $withExact
  done
}

runLocks() {
  echo "== lock-heavy overload: n 64, M 16, every task with a request, H 8, Theta 1000 ms"
  local file="$out/ts_locks.csv"
  taskSet "$file" 64 16 1.0
  for horizon in 10000 30000 100000 300000 1000000; do
    local withExact=""
    ((horizon <= lockExactMaxMs)) && withExact=exact
    compare "$horizon ms" "$file" 16 "$horizon" 1 8 1000 $withExact
  done
}

# runOverload: the grid's points at utilisation 1.3 x M, streaming only.
runOverload() {
  echo "== overload: about $gridJobs jobs per run, periods 10..1000 ms, u = 1.3 x M"
  for n in 10 50 200; do
    for m in 2 4 8 16; do
      local file="$out/ov_${n}_$m.csv" horizon
      taskSet "$file" "$n" "$m" 1.3
      horizon=$(horizonFor "$file" "$gridJobs")
      compare "overload n $n M $m" "$file" "$m" "$horizon" 1e-300 1 "$horizon"
    done
  done
}

runOverHorizon() {
  echo "== overload horizon series: n 50, M 8, u = 1.3 x M"
  local file="$out/ov_50_8.csv"
  taskSet "$file" 50 8 1.3
  for jobs in 1e5 1e6 1e7 1e8; do
    local horizon
    horizon=$(horizonFor "$file" "$jobs")
    compare "overload $jobs jobs/run" "$file" 8 "$horizon" 1e-300 1 "$horizon"
  done
}

before=$(stealReading)
for section in $sections; do
  case $section in
    grid) runGrid ;;
    horizon) runHorizon ;;
    locks) runLocks ;;
    overload) runOverload ;;
    overhorizon) runOverHorizon ;;
    *) echo "unknown section $section (grid, horizon, locks, overload, overhorizon)" >&2; exit 2 ;;
  esac
done
echo "CPU time taken by the hypervisor meanwhile: $(awk -v f="$(stealFraction "$before" "$(stealReading)")" 'BEGIN { printf "%.0f%%", 100 * f }')"
