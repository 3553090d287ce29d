#!/usr/bin/env bash
# Checks what scripts/slurm/submit-batch.sh submits, with stand-ins for
# sbatch and squeue that record their arguments: which shards it submits as
# which array ranges, what the job scripts run, and what it refuses.
#
#   tests/slurm/submit_batch_test.sh
#
# The option checks (-check 1) go to the built program, $SMSWEEP_PROGRAM
# (else build/src/smsweep); everything else the job scripts would run is
# recorded.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
program=$(realpath "${SMSWEEP_PROGRAM:-build/src/smsweep}")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

mkdir "$dir/bin"
cat >"$dir/bin/sbatch" <<'STUB'
#!/usr/bin/env bash
n=$(( $(cat "$STUB_DIR/ids" 2>/dev/null || echo 100) + 1 ))
echo "$n" >"$STUB_DIR/ids"
printf '%s\n' "$*" >>"$STUB_DIR/sbatch.calls"
echo "$n;cluster"
STUB
cat >"$dir/bin/squeue" <<'STUB'
#!/usr/bin/env bash
cat "$STUB_DIR/queue" 2>/dev/null || true
STUB
cat >"$dir/bin/smsweep" <<'STUB'
#!/usr/bin/env bash
[[ " $* " != *" -check 1 "* ]] || exec "$PROGRAM" "$@"
echo "$@" >"$STUB_DIR/smsweep.args"
echo "Seed: 4"
exit "${STUB_STATUS:-0}"
STUB
chmod +x "$dir/bin"/*
export PATH=$dir/bin:$PATH STUB_DIR=$dir SMSWEEP=$dir/bin/smsweep PROGRAM=$program
submit() { "$root/scripts/slurm/submit-batch.sh" "$@"; }
options=(-utilMin 0.3 -utilMax 0.7 -utilStep 0.2 -Mmin 2 -Mmax 4 -Mstep 2 -tminset 10 -tmaxset 100
  -n 10 -taskSets 5 -Hmin 1 -Hmax 2 -Hstep 1 -Tmin 1 -Tmax 2 -Tstep 1 -p 0.5 -horizon 100 -seed 4)
out="$dir/a batch"  # a space, as in many home folders

# First submission: every shard, then the merge after the whole array.
printed=$(submit "$out" 9 --partition=short --time=1:00:00 -- "${options[@]}")
[[ $printed == "Shard job array: 101 (shards 0-8 of 9)"$'\n'"Merge job: 102 (writes $out/batch.csv)" ]] ||
  fail "printed: $printed"
calls=$(<"$dir/sbatch.calls")
grep -q -- "--array=0-8 --requeue --output=$out/logs/shard-%a.out --partition=short --time=1:00:00 $out/shard-job.sh" <<<"$calls" ||
  fail "array call: $calls"
grep -q -- "--dependency=afterok:101 --kill-on-invalid-dep=yes --output=$out/logs/merge.out --partition=short --time=1:00:00 $out/merge-job.sh" <<<"$calls" ||
  fail "merge call: $calls"

# The job scripts run the shard with its index and CPUs, and the merge.
SLURM_ARRAY_TASK_ID=4 SLURM_CPUS_PER_TASK=6 "$out/shard-job.sh"
[[ $(<"$dir/smsweep.args") == "-a -o $out/shard-4.csv -shard 4/9 -threads 6 ${options[*]}" ]] ||
  fail "shard job ran: $(<"$dir/smsweep.args")"
# A shard that finished (its record says its size) is not run again by a
# requeued attempt.
finish() { for k in "$@"; do echo "rows $k" >"$out/shard-$k.csv"; printf 'shard=%s/9\nbytes=%s\n' "$k" \
  "$(stat -c %s "$out/shard-$k.csv")" >"$out/shard-$k.csv.shard"; done; }
finish 4
rm "$dir/smsweep.args"
SLURM_ARRAY_TASK_ID=4 "$out/shard-job.sh"
grep -qx "shard 4 of 9 finished already: $out/shard-4.csv" "$out/logs/shard-4.attempt-2.out" ||
  fail "a finished shard ran again: $(cat "$out/logs/shard-4.attempt-2.out")"
[[ ! -e $dir/smsweep.args ]] || fail "a finished shard ran the program"
"$out/merge-job.sh"
expected="-merge -o $out/batch.csv -shardFiles"
for k in 0 1 2 3 4 5 6 7 8; do expected+=" $out/shard-$k.csv"; done
[[ $(<"$dir/smsweep.args") == "$expected" ]] || fail "merge job ran: $(<"$dir/smsweep.args")"

# Resubmission: only shards without their file or record, or whose file is
# not the size its record says.
finish 0 1 2 3 4 5 6 7 8
rm "$out/shard-3.csv" "$out/shard-4.csv.shard" "$out/shard-6.csv"
echo "changed" >>"$out/shard-8.csv"
printed=$(submit "$out" 9 -- "${options[@]}")
[[ $printed == "Shard job array: 103 (shards 3-4,6,8 of 9)"* ]] || fail "printed: $printed"
finish 3 4 6 8
printed=$(submit "$out" 9 -- "${options[@]}")
[[ $printed == "Shard job array: none (all 9 shards are done)"$'\n'"Merge job: 105 "* ]] ||
  fail "printed: $printed"
[[ $(tail -n 1 "$dir/sbatch.calls") != *dependency* ]] || fail "a merge alone waits for nothing"

# Refusals, each before anything is submitted.
refused() {
  local expected=$1
  shift
  local calls_before
  calls_before=$(wc -l <"$dir/sbatch.calls")
  if submit "$@" 2>"$dir/err" >/dev/null; then fail "accepted: $*"; fi
  grep -q -- "$expected" "$dir/err" || fail "for $*: $(<"$dir/err")"
  [[ $(wc -l <"$dir/sbatch.calls") == "$calls_before" ]] || fail "submitted: $*"
}
refused "holds another batch with finished shards" "$out" 9 -- "${options[@]}" -jobs 1
refused "holds another batch with finished shards" "$out" 8 -- "${options[@]}"
refused "give -seed" "$dir/other" 2 -- -utilMin 0.3
refused "-o is set by this script" "$dir/other" 2 -- -o x.csv -seed 1
refused "-threads is set by this script" "$dir/other" 2 -- -threads 4 -seed 1
refused "-shard is set by this script" "$dir/other" 2 -- -shard 0/2 -seed 1
refused "N must be a whole number from 1: 0$" "$dir/other" 0 -- -seed 1
refused "N must be a whole number" "$dir/other" 2x -- -seed 1
refused "Usage" "$dir/other" 2 --partition=short
echo "77|$out/shard-job.sh" >"$dir/queue"
refused "still queued or running: 77" "$out" 9 -- "${options[@]}"
rm "$dir/queue"

# Batch options every shard would refuse are refused by the program's own
# checks, with its messages and no stray status, before anything is written;
# the folder stays free for the corrected command.
fresh=$dir/fresh
refused "Unknown parameter: -utilMinn" "$fresh" 2 -- "${options[@]}" -utilMinn 0.3
refused "Missing step size for number of SMs" "$fresh" 2 -- "${options[@]}" -Hstep 0
refused "-trace applies to -s only" "$fresh" 2 -- "${options[@]}" -trace x.json
refused "-shardFiles applies to -merge only" "$fresh" 2 -- "${options[@]}" -shardFiles a.csv b.csv
refused "-merge is a mode" "$fresh" 2 -- "${options[@]}" -merge
refused "nothing was submitted$" "$fresh" 2 -- "${options[@]}" -Hstep 0
if grep -E "submitted [0-9]+$|: [0-9] [0-9]$" "$dir/err"; then fail "a stray status: $(<"$dir/err")"; fi
[[ ! -e $fresh ]] || fail "a refused batch left $fresh"

# A folder whose batch finished no shard takes another batch.
printed=$(submit "$out-new" 2 -- "${options[@]}")
printed=$(submit "$out-new" 3 -- "${options[@]}" -jobs 1)
[[ $printed == "Shard job array: "*" (shards 0-2 of 3)"* ]] || fail "printed: $printed"

# Folder names: "|", "%" and a leading "-" work; a line break and a
# backslash are refused before anything is written.
for name in "pipe|folder" "per%cent%a" "-dash"; do
  (cd "$dir" && submit "$name" 2 -- "${options[@]}" >/dev/null) || fail "refused the folder $name"
  calls=$(tail -n 2 "$dir/sbatch.calls")
  real=$dir/$name
  grep -qF -- "--output=${real//%/%%}/logs/shard-%a.out" <<<"$calls" || fail "output of $name: $calls"
  echo "300|$real/shard-job.sh" >"$dir/queue"
  (cd "$dir" && refused "still queued or running: 300" "$name" 2 -- "${options[@]}") ||
    fail "the queued jobs of $name were missed"
  rm "$dir/queue"
done
refused "line break" "$dir/line"$'\n'"break" 2 -- "${options[@]}"
refused "backslash" "$dir/back\\slash" 2 -- "${options[@]}"

# No merge without the array's job id.
cat >"$dir/bin/sbatch" <<'STUB'
#!/usr/bin/env bash
printf '%s\n' "$*" >>"$STUB_DIR/sbatch.calls"
STUB
if submit "$dir/noid" 2 -- "${options[@]}" >/dev/null 2>"$dir/err"; then fail "accepted an empty job id"; fi
grep -q "sbatch gave no job id for the shard array" "$dir/err" || fail "for no id: $(<"$dir/err")"
[[ $(tail -n 1 "$dir/sbatch.calls") != *merge-job.sh* ]] || fail "a merge was submitted without an id"
# Every attempt of a shard keeps its log; the last line says how it ended,
# and a line before it when a signal ended the program.
log() { cat "$out/logs/shard-$1.attempt-$2.out"; }
grep -q "^shard 4 of 9, attempt 1, on .* (job none)$" <<<"$(log 4 1)" || fail "attempt 1: $(log 4 1)"
grep -q "^Seed: 4$" <<<"$(log 4 1)" || fail "the program's lines: $(log 4 1)"
[[ $(log 4 1 | tail -n 1) == "shard 4 ended with exit status 0 at "* ]] || fail "end: $(log 4 1)"
# (Shard 17, which no earlier step finished.)
if STUB_STATUS=137 SLURM_JOB_ID=88 "$out/shard-job.sh" 17; then fail "a killed shard succeeded: $(log 17 1)"; fi
grep -qx "shard 17 ended by signal 9 (SIGKILL): killed outright (out of memory, or scancel -s KILL; sacct -j 88 tells)" \
  "$out/logs/shard-17.attempt-1.out" || fail "kill line: $(log 17 1)"
[[ $(log 17 1 | tail -n 1) == "shard 17 ended with exit status 137 at "* ]] || fail "end: $(log 17 1)"
if STUB_STATUS=143 "$out/shard-job.sh" 17; then fail "a stopped shard succeeded"; fi
grep -qx "shard 17 ended by signal 15 (SIGTERM)" "$out/logs/shard-17.attempt-2.out" || fail "signal line: $(log 17 2)"

# --status: every state a shard can be in, from the folder and squeue.
status_dir="$dir/status batch"
mkdir -p "$status_dir/logs"
printf 'shards 6\n-seed\n4\n' >"$status_dir/batch.options"
printf 'TS\nrow\nrow\n' >"$status_dir/shard-0.csv"
touch "$status_dir/shard-0.csv.shard"
printf 'rows=2\nstart=2026-12-21T10:00:00Z\nend=2026-12-21T10:00:28Z\n' >"$status_dir/shard-0.csv.meta"
printf 'shard 4 of 6, attempt 1\nError: cannot write x: No space left on device\nshard 4 ended with exit status 1 at T\n' \
  >"$status_dir/logs/shard-4.attempt-1.out"
printf 'shard 5 of 6, attempt 1\n' >"$status_dir/logs/shard-5.attempt-1.out"
printf 'shard 5 of 6, attempt 2\nshard 5 ended with exit status 137 at T\n' >"$status_dir/logs/shard-5.attempt-2.out"
{
  echo "300_1|$status_dir/shard-job.sh|RUNNING|node3|1:23"
  echo "300_[2-3%2]|$status_dir/shard-job.sh|PENDING||0:00"
  echo "301|$dir/other/shard-job.sh|RUNNING|node4|9:00"
} >"$dir/queue"
expected="shard 0: done, 2 rows in 28 s
shard 1: running on node3 for 1:23
shard 2: pending (PENDING)
shard 3: pending (PENDING)
shard 4: failed (exit status 1), last lines of $status_dir/logs/shard-4.attempt-1.out:
    shard 4 of 6, attempt 1
    Error: cannot write x: No space left on device
    shard 4 ended with exit status 1 at T
shard 5: failed (exit status 137), last lines of $status_dir/logs/shard-5.attempt-2.out:
    shard 5 of 6, attempt 2
    shard 5 ended with exit status 137 at T
batch: in progress (1 done, 1 running, 2 pending, 2 failed, 0 missing of 6)"
printed=$(submit --status "$status_dir")
[[ $printed == "$expected" ]] || fail "status: $printed"
rm "$dir/queue" "$status_dir"/logs/*
printed=$(submit --status "$status_dir")
[[ $printed == *"shard 1: missing"*"batch: incomplete (1 done, 0 running, 0 pending, 0 failed, 5 missing of 6)" ]] ||
  fail "status: $printed"
if submit --status "$dir/nothing" 2>"$dir/err"; then fail "status of no batch"; fi
grep -q "holds no batch" "$dir/err" || fail "status of no batch: $(<"$dir/err")"
echo "PASS"
