#!/usr/bin/env bash
# Compares the rows of `-engine streaming` between two builds of smsweep on a
# fixed corpus: generated task sets at normal load and in overload, without
# lock requests (-p 1e-300), with some (-p 0.5) and with one per task (-p 1),
# both SM policies (every -s and -a row pair), several H and Theta, with the
# job-count columns. Prints one line per case and "differ" for each case
# whose rows are not byte-identical; exits 1 when any differs. Columns that
# only the candidate writes (a build newer than the baseline may add some)
# are left out of the comparison and named once.
#
#   bench/streaming_rows.sh BASELINE_SMSWEEP [CANDIDATE_SMSWEEP]
#   ENGINE=exact bench/streaming_rows.sh BASELINE_SMSWEEP
#
# The candidate defaults to build/src/smsweep. Meant for changes that must
# keep the streaming engine's rows; ENGINE=exact compares the exact
# engine's instead.
set -euo pipefail
baseline=${1:?usage: bench/streaming_rows.sh BASELINE_SMSWEEP [CANDIDATE_SMSWEEP]}
candidate=${2:-build/src/smsweep}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
differ=0
engine=${ENGINE:-streaming}

# baseColumns BASE CAND: CAND's columns named in BASE's header, in BASE's
# order; names the columns left out on stderr, the first time only.
noted=""
baseColumns() {
  awk -F, -v OFS=, -v noted="$noted" 'NR == FNR { if (FNR == 1) for (i = 1; i <= NF; ++i) want[$i] = i; next }
    FNR == 1 {
      for (i = 1; i <= NF; ++i) if ($i in want) pick[want[$i]] = i; else extra = extra " " $i
      width = length(want)
      if (extra != "" && noted == "") print "columns not compared (candidate only):" extra > "/dev/stderr"
    }
    { line = $pick[1]; for (i = 2; i <= width; ++i) line = line OFS $pick[i]; print line }' "$1" "$2"
  noted=yes
}

# check LABEL ARGS...: runs both programs with ARGS (each writing its own
# -o), then compares their results files.
check() {
  local label=$1
  shift
  "$baseline" "$@" -o "$out/base.csv" -engine "$engine" -jobs 1 -seed 3 -threads 4 >/dev/null
  "$candidate" "$@" -o "$out/cand.csv" -engine "$engine" -jobs 1 -seed 3 -threads 4 >/dev/null
  local rows
  rows=$(($(wc -l <"$out/base.csv") - 1))
  baseColumns "$out/base.csv" "$out/cand.csv" >"$out/cand-base.csv"
  if cmp -s "$out/base.csv" "$out/cand-base.csv"; then
    printf '%-40s %6d rows  same\n' "$label" "$rows"
  else
    printf '%-40s %6d rows  differ\n' "$label" "$rows"
    differ=1
  fi
}

for m in 1 2 4 8; do
  for u in 0.5 0.95 1.3 2.0; do
    for n in 3 12 40; do
      file="$out/ts_${m}_${u}_$n.csv"
      "$candidate" -t -o "$file" -m "$m" -tmin 3 -tmax 200 -n "$n" -u "$u" -seed "$((m * 100 + n))" \
        >/dev/null
      for p in 1e-300 0.5 1; do
        check "-s M $m u $u n $n p $p" -s -i "$file" -m "$m" -Hmin 1 -Hmax 7 -Hstep 3 \
          -Tmin 0.5 -Tmax 400 -Tstep 33 -p "$p" -horizon 4000
      done
    done
  done
done
check "example taskset, p 0.5" -s -i examples/taskset.csv -m 4 -Hmin 1 -Hmax 8 -Hstep 1 \
  -Tmin 1 -Tmax 40 -Tstep 3 -p 0.5
for p in 1e-300 0.3 1; do
  check "-a p $p overload" -a -utilMin 0.5 -utilMax 1.7 -utilStep 0.4 -Mmin 2 -Mmax 6 -Mstep 2 \
    -tminset 5 10 -tmaxset 50 300 -n 14 -taskSets 4 -Hmin 1 -Hmax 5 -Hstep 2 -Tmin 1 -Tmax 9 \
    -Tstep 4 -p "$p" -horizon 5000
done
exit "$differ"
