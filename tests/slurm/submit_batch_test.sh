#!/usr/bin/env bash
# Checks what scripts/slurm/submit_batch.sh submits, with stand-ins for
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
# sbatch: a new job id; with STUB_QUEUED set, the job is queued (squeue
# lists it) after STUB_SBATCH_DELAY seconds.
cat >"$dir/bin/sbatch" <<'STUB'
#!/usr/bin/env bash
sleep "${STUB_SBATCH_DELAY:-0}"
n=$(( $(cat "$STUB_DIR/ids" 2>/dev/null || echo 100) + 1 ))
echo "$n" >"$STUB_DIR/ids"
printf '%s\n' "$*" >>"$STUB_DIR/sbatch.calls"
[[ -z ${STUB_QUEUED:-} ]] || echo "$n|${!#}" >>"$STUB_DIR/queue"
echo "$n;cluster"
STUB
# squeue: the queue file; STUB_SQUEUE=fail makes it fail as with the
# controller down.
cat >"$dir/bin/squeue" <<'STUB'
#!/usr/bin/env bash
if [[ ${STUB_SQUEUE:-} == fail ]]; then
  echo "squeue: error: Unable to contact slurm controller (connect failure)" >&2
  exit 1
fi
cat "$STUB_DIR/queue" 2>/dev/null || true
STUB
# scontrol: the cluster's MaxArraySize (STUB_MAX_ARRAY, else 1001), and a
# record of every requeue; STUB_SCONTROL=fail makes it fail.
cat >"$dir/bin/scontrol" <<'STUB'
#!/usr/bin/env bash
if [[ ${STUB_SCONTROL:-} == fail ]]; then
  echo "scontrol: error: Unable to contact slurm controller" >&2
  exit 1
fi
case "$1 $2" in
  "show config") echo "MaxArraySize            = ${STUB_MAX_ARRAY:-1001}"; echo "MaxJobCount             = 10000" ;;
  requeue*) echo "$*" >>"$STUB_DIR/scontrol.calls" ;;
  *) exit 1 ;;
esac
STUB
# smsweep: the built program for -check and --digest; every other run is
# recorded (the last one in smsweep.args, all in smsweep.runs). With
# STUB_BUSY_ONCE set, its first run is refused as by a live run's lock;
# with STUB_BUSY_ALWAYS, every run.
cat >"$dir/bin/smsweep" <<'STUB'
#!/usr/bin/env bash
[[ " $* " != *" -check 1 "* && $1 != --digest ]] || exec "$PROGRAM" "$@"
echo "$@" >"$STUB_DIR/smsweep.args"
echo "$@" >>"$STUB_DIR/smsweep.runs"
if [[ -n ${STUB_BUSY_ALWAYS:-} || (-n ${STUB_BUSY_ONCE:-} && ! -e $STUB_DIR/busy.done) ]]; then
  touch "$STUB_DIR/busy.done"
  echo "Error: x.csv is being written by another run (its lock on x.csv.tmp.AbC123 is held)" >&2
  exit 1
fi
echo "Seed: 4"
exit "${STUB_STATUS:-0}"
STUB
chmod +x "$dir/bin"/*
export PATH=$dir/bin:$PATH STUB_DIR=$dir SMSWEEP=$dir/bin/smsweep PROGRAM=$program
submit() { "$root/scripts/slurm/submit_batch.sh" "$@"; }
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
[[ $(<"$dir/smsweep.args") == "-a -o $out/shard-4.csv -shard 4/9 -threads 6 -resume 1 ${options[*]}" ]] ||
  fail "shard job ran: $(<"$dir/smsweep.args")"
# A shard that finished (its file is what its record says) is not run again
# by a requeued attempt.
record() { { echo "shard=$2"; echo "batch=0000000000000000"; "$PROGRAM" --digest "$1"; } >"$1.shard"; }
finish() { for k in "$@"; do echo "rows $k" >"$out/shard-$k.csv"; record "$out/shard-$k.csv" "$k/9"; done; }
finish 4
rm "$dir/smsweep.args"
SLURM_ARRAY_TASK_ID=4 "$out/shard-job.sh"
grep -qx "shard 4 of 9 finished already: $out/shard-4.csv" "$out/logs/shard-4.attempt-2.out" ||
  fail "a finished shard ran again: $(cat "$out/logs/shard-4.attempt-2.out")"
[[ ! -e $dir/smsweep.args ]] || fail "a finished shard ran the program"
"$out/merge-job.sh" >/dev/null
expected="-merge -o $out/batch.csv -shardFiles"
for k in 0 1 2 3 4 5 6 7 8; do expected+=" $out/shard-$k.csv"; done
[[ $(<"$dir/smsweep.args") == "$expected" ]] || fail "merge job ran: $(<"$dir/smsweep.args")"

# Resubmission: only shards without their file or record, or whose file is
# not what its record says (another size; the same size, other bytes; a
# record emptied).
finish 0 1 2 3 4 5 6 7 8
rm "$out/shard-3.csv" "$out/shard-4.csv.shard" "$out/shard-6.csv"
echo "changed" >>"$out/shard-8.csv"
echo "rows X" >"$out/shard-1.csv"
: >"$out/shard-7.csv.shard"
printed=$(submit "$out" 9 -- "${options[@]}")
[[ $printed == "Shard job array: 103 (shards 1,3-4,6-8 of 9)"* ]] || fail "printed: $printed"
finish 1 3 4 6 7 8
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
refused "-resume is set by this script" "$dir/other" 2 -- -resume 1 -seed 1
refused "-shard is set by this script" "$dir/other" 2 -- -shard 0/2 -seed 1
refused "-shardFiles is an option of -merge" "$dir/other" 2 -- -shardFiles a.csv -seed 1
refused "-taskStats is given twice" "$dir/other" 2 -- "${options[@]}" -taskStats a.csv -taskStats b.csv
refused "-taskStats $dir/other/batch.csv names a file of the batch" "$dir/other" 2 -- \
  "${options[@]}" -taskStats "$dir/other/batch.csv"
refused "-taskStats $dir/other/sub/../shard-1.csv names a file of the batch" "$dir/other" 2 -- \
  "${options[@]}" -taskStats "$dir/other/sub/../shard-1.csv"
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

# The shard count is checked against the cluster's MaxArraySize before
# anything is written; a count that fits is submitted.
STUB_MAX_ARRAY=8 refused "9 shards do not fit in one job array: the cluster's MaxArraySize is 8" "$dir/big" 9 -- "${options[@]}"
[[ ! -e $dir/big ]] || fail "a batch too large for the cluster left $dir/big"
printed=$(STUB_MAX_ARRAY=8 submit "$dir/big" 8 -- "${options[@]}")
[[ $printed == "Shard job array: "*" (shards 0-7 of 8)"* ]] || fail "8 shards of MaxArraySize 8: $printed"
STUB_SCONTROL=fail refused "cannot read the cluster's MaxArraySize (scontrol show config: scontrol: error: Unable to contact slurm controller); nothing was submitted" \
  "$dir/big2" 2 -- "${options[@]}"
[[ ! -e $dir/big2 ]] || fail "a batch without MaxArraySize left $dir/big2"

# Two submissions into one folder at once: one is submitted, the other
# refused (the first holds the folder while it submits, and its jobs are
# queued once it has); a submission while a stand-in holds the folder is
# refused.
export STUB_QUEUED=1 STUB_SBATCH_DELAY=0.5
calls_before=$(wc -l <"$dir/sbatch.calls")
submit "$dir/twice" 2 -- "${options[@]}" >"$dir/twice-1.out" 2>&1 &
first=$!
submit "$dir/twice" 2 -- "${options[@]}" >"$dir/twice-2.out" 2>&1 &
second=$!
accepted=0
wait "$first" && ((++accepted)) || true
wait "$second" && ((++accepted)) || true
((accepted == 1)) || fail "two submissions at once: $(cat "$dir"/twice-*.out)"
[[ $(($(wc -l <"$dir/sbatch.calls") - calls_before)) == 2 ]] || fail "submitted twice: $(tail -n 4 "$dir/sbatch.calls")"
grep -qE "another submission into $dir/twice is running|jobs of $dir/twice are still queued or running" \
  "$dir"/twice-*.out || fail "refusal: $(cat "$dir"/twice-*.out)"
unset STUB_QUEUED STUB_SBATCH_DELAY
rm -f "$dir/queue"
exec 8>>"$dir/twice/submit.lock"
flock 8
refused "another submission into $dir/twice is running; wait for it to end" "$dir/twice" 2 -- "${options[@]}"
exec 8>&-

# -taskStats FILE: every shard writes its statistics to a file of its own in
# the folder, checked as such; a shard is done when both files match their
# records; the merge job merges the results, then the statistics into FILE
# (relative to where the script ran).
stats_batch=$dir/stats-batch
printed=$(cd "$dir" && submit stats-batch 3 -- "${options[@]}" -taskStats stats.csv)
[[ $printed == "Shard job array: "*" (shards 0-2 of 3)"$'\n'"Merge job: "*" (writes $stats_batch/batch.csv and $dir/stats.csv)" ]] ||
  fail "printed: $printed"
[[ $(<"$stats_batch/batch.options") == "shards 3"$'\n'"$(printf '%s\n' "${options[@]}" -taskStats "$dir/stats.csv")" ]] ||
  fail "batch.options: $(<"$stats_batch/batch.options")"
SLURM_ARRAY_TASK_ID=1 SLURM_CPUS_PER_TASK=2 "$stats_batch/shard-job.sh"
[[ $(<"$dir/smsweep.args") == "-a -o $stats_batch/shard-1.csv -taskStats $stats_batch/shard-1.taskStats.csv -shard 1/3 -threads 2 -resume 1 ${options[*]}" ]] ||
  fail "shard job with -taskStats ran: $(<"$dir/smsweep.args")"
: >"$dir/smsweep.runs"
"$stats_batch/merge-job.sh" >/dev/null
expected="-merge -o $stats_batch/batch.csv -shardFiles"
for k in 0 1 2; do expected+=" $stats_batch/shard-$k.csv"; done
expected+=$'\n'"-merge -o $dir/stats.csv -shardFiles"
for k in 0 1 2; do expected+=" $stats_batch/shard-$k.taskStats.csv"; done
[[ $(<"$dir/smsweep.runs") == "$expected" ]] || fail "merge job with -taskStats ran: $(<"$dir/smsweep.runs")"
# A failed first merge leaves the statistics alone.
: >"$dir/smsweep.runs"
if STUB_STATUS=1 "$stats_batch/merge-job.sh" >/dev/null; then fail "a failed merge succeeded"; fi
[[ $(wc -l <"$dir/smsweep.runs") == 1 ]] || fail "the statistics merged after a failed merge"
for k in 0 1 2; do
  echo "rows $k" >"$stats_batch/shard-$k.csv"
  record "$stats_batch/shard-$k.csv" "$k/3"
done
for k in 0 2; do
  echo "stats $k" >"$stats_batch/shard-$k.taskStats.csv"
  record "$stats_batch/shard-$k.taskStats.csv" "$k/3"
done
printed=$(cd "$dir" && submit stats-batch 3 -- "${options[@]}" -taskStats stats.csv)
[[ $printed == "Shard job array: "*" (shards 1 of 3)"* ]] || fail "shard 1 has no statistics: $printed"
printed=$(submit --status "$stats_batch")
[[ $printed == "shard 0: done, 0 rows"$'\n'"shard 1: failed "*"shard 2: done, 0 rows"$'\n'* ]] ||
  fail "status with -taskStats: $printed"

# The same with the program itself, the job scripts run by hand: the
# merged statistics are those the whole batch writes on one machine, and
# their record says its rows and seed.
real=$dir/real-batch
SMSWEEP=$PROGRAM submit "$real" 2 -- "${options[@]}" -taskStats "$dir/real-stats.csv" >/dev/null
"$real/shard-job.sh" 1
"$real/shard-job.sh" 0
"$real/merge-job.sh" >/dev/null
"$PROGRAM" -a -o "$dir/whole.csv" -taskStats "$dir/whole-stats.csv" "${options[@]}" >/dev/null
cmp "$dir/whole.csv" "$real/batch.csv" || fail "the merged results differ from the whole batch's"
cmp "$dir/whole-stats.csv" "$dir/real-stats.csv" || fail "the merged statistics differ from the whole batch's"
[[ $(grep -E '^(seed|rows)=' "$dir/real-stats.csv.meta") == "seed=4"$'\n'"rows=$(($(wc -l <"$dir/whole-stats.csv") - 1))" ]] ||
  fail "merged statistics record: $(cat "$dir/real-stats.csv.meta")"
printed=$(SMSWEEP=$PROGRAM submit --status "$real")
[[ $(tail -n 1 <<<"$printed") == "batch: merged into $real/batch.csv and $dir/real-stats.csv (2 done, 0 running, 0 pending, 0 failed, 0 missing of 2)" ]] ||
  fail "status of the merged batch: $printed"

# A requeued attempt whose earlier attempt still runs (it holds the lock on
# its staged file): it waits for it, then either finds the shard finished,
# runs it, or requeues itself once the wait is over; it never fails.
race=$dir/race
submit "$race" 4 -- "${options[@]}" >/dev/null
# earlier SECONDS [finish]: a stand-in for the first attempt of shard 2, which
# holds the lock on its staged file for SECONDS and then, with `finish`,
# puts the finished shard in place (else it dies, leaving the file).
earlier() {
  local staged=$race/shard-2.csv.tmp.Attem1
  rm -f "$dir/locked"
  (
    exec 9>"$staged"
    flock 9
    touch "$dir/locked"
    [[ ${2:-} == finish ]] || exec sleep "$1"
    sleep "$1"
    echo "rows 2" >"$race/shard-2.csv"
    record "$race/shard-2.csv" 2/4
    rm "$staged"
  ) >/dev/null 2>&1 &
  earlier_pid=$!
  while [[ ! -e $dir/locked ]]; do sleep 0.05; done
}
attempt_log() { cat "$(ls -t "$race"/logs/shard-2.attempt-*.out | head -n 1)"; }
run_attempt() { SMSWEEP_LOCK_POLL=1 SLURM_JOB_ID=555 "$race/shard-job.sh" 2; }
rm -f "$dir/smsweep.args" "$dir/scontrol.calls"
earlier 2 finish
run_attempt || fail "the attempt after a finishing one failed: $(attempt_log)"
wait "$earlier_pid"
grep -qx "shard 2: an earlier attempt still holds its lock on $race/shard-2.csv.tmp.Attem1; waiting up to 600 s for it to end" \
  <<<"$(attempt_log)" || fail "no wait: $(attempt_log)"
grep -qx "shard 2 of 4 finished already: $race/shard-2.csv" <<<"$(attempt_log)" || fail "not finished: $(attempt_log)"
[[ ! -e $dir/smsweep.args ]] || fail "the program ran over a finished shard"
rm "$race/shard-2.csv" "$race/shard-2.csv.shard"
earlier 1
run_attempt || fail "the attempt after a dead one failed: $(attempt_log)"
wait "$earlier_pid"
grep -qx "shard 2: the earlier attempt ended; this attempt goes on" <<<"$(attempt_log)" || fail "$(attempt_log)"
[[ $(<"$dir/smsweep.args") == "-a -o $race/shard-2.csv -shard 2/4 "* ]] || fail "the shard did not run: $(attempt_log)"
rm "$dir/smsweep.args"
earlier 30
SMSWEEP_LOCK_WAIT=2 run_attempt || fail "the attempt that requeued itself failed: $(attempt_log)"
kill "$earlier_pid"
wait "$earlier_pid" 2>/dev/null || true
grep -qx "shard 2: the earlier attempt still holds $race/shard-2.csv.tmp.Attem1 after 2 s; requeueing this job (scontrol requeue 555)" \
  <<<"$(attempt_log)" || fail "no requeue: $(attempt_log)"
[[ $(attempt_log | tail -n 1) == "shard 2 ended with exit status 0 at "*" (requeued: Slurm runs the shard again)" ]] ||
  fail "end of the requeued attempt: $(attempt_log)"
[[ $(<"$dir/scontrol.calls") == "requeue 555" ]] || fail "scontrol: $(cat "$dir/scontrol.calls")"
[[ ! -e $dir/smsweep.args ]] || fail "the program ran while the earlier attempt held the lock"
# The earlier attempt took the lock between the look and the program's own:
# the program's refusal sends the attempt back to waiting, and it runs then.
rm -f "$race/shard-2.csv.tmp.Attem1" "$dir/smsweep.runs"
STUB_BUSY_ONCE=1 run_attempt || fail "the attempt refused once failed: $(attempt_log)"
grep -qx "shard 2: an earlier attempt took the lock first" <<<"$(attempt_log)" || fail "$(attempt_log)"
[[ $(wc -l <"$dir/smsweep.runs") == 2 ]] || fail "runs: $(cat "$dir/smsweep.runs")"
[[ $(attempt_log | tail -n 1) == "shard 2 ended with exit status 0 at "* ]] || fail "$(attempt_log)"
# Without a flock command the refusals alone tell, and the wait is bounded
# all the same.
mkdir "$dir/noflock"
for command in /usr/bin/* /bin/*; do
  [[ ${command##*/} == flock || -e $dir/noflock/${command##*/} ]] || ln -s "$command" "$dir/noflock/"
done
ln -sf "$dir/bin/scontrol" "$dir/noflock/scontrol"
rm -f "$dir/scontrol.calls" "$dir/smsweep.runs"
PATH=$dir/noflock STUB_BUSY_ALWAYS=1 SMSWEEP_LOCK_WAIT=2 run_attempt || fail "refused attempts failed: $(attempt_log)"
grep -qx "shard 2: the earlier attempt still holds x.csv.tmp.AbC123 after 2 s; requeueing this job (scontrol requeue 555)" \
  <<<"$(attempt_log)" || fail "no requeue after refusals: $(attempt_log)"
[[ $(wc -l <"$dir/smsweep.runs") == 3 ]] || fail "runs before the requeue: $(cat "$dir/smsweep.runs")"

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
record "$status_dir/shard-0.csv" 0/6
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

# A shard is done only when its file is what its record says: not with an
# emptied record and a cut file, nor edited to the same size.
printf 'TS\nrow\n' >"$status_dir/shard-1.csv"
: >"$status_dir/shard-1.csv.shard"
printf 'TS\nrow\nrow\n' >"$status_dir/shard-2.csv"
record "$status_dir/shard-2.csv" 2/6
printf 'TS\nrow\nrox\n' >"$status_dir/shard-2.csv"
printed=$(submit --status "$status_dir")
[[ $printed == *"shard 1: missing"$'\n'"shard 2: changed since it finished (a file does not match its record); a resubmission runs it again"$'\n'*"batch: incomplete (1 done, 0 running, 0 pending, 0 failed, 4 missing, 1 changed of 6)" ]] ||
  fail "status of edited shards: $printed"

# Without squeue, or with one that fails, one line names it, the shards'
# file states are listed, and the status is 1.
printf 'shard 4 of 6, attempt 1\n' >"$status_dir/logs/shard-4.attempt-1.out"
expected_files="shard 0: done, 2 rows in 28 s
shard 1: missing
shard 2: changed since it finished (a file does not match its record); a resubmission runs it again
shard 3: missing
shard 4: not done (running, pending or failed: the queue is not known), last lines of $status_dir/logs/shard-4.attempt-1.out:
    shard 4 of 6, attempt 1
shard 5: missing
batch: incomplete (1 done, 0 running, 0 pending, 0 failed, 3 missing, 1 changed, 1 not known of 6)"
if printed=$(STUB_SQUEUE=fail submit --status "$status_dir"); then fail "status with a failing squeue: 0"; fi
[[ $printed == "queue: squeue failed (squeue: error: Unable to contact slurm controller (connect failure)); running and pending shards are not known"$'\n'"$expected_files" ]] ||
  fail "status with a failing squeue: $printed"
# A PATH of the commands the script needs, squeue left out.
mkdir "$dir/nosqueue"
for command in bash env sed awk grep date dirname basename realpath tail head wc cat tr stat sort; do
  ln -s "$(command -v "$command")" "$dir/nosqueue/$command"
done
if printed=$(PATH=$dir/nosqueue submit --status "$status_dir"); then fail "status without squeue: 0"; fi
[[ $printed == "queue: squeue is not found; running and pending shards are not known"$'\n'"$expected_files" ]] ||
  fail "status without squeue: $printed"
if submit --status "$dir/nothing" 2>"$dir/err"; then fail "status of no batch"; fi
grep -q "holds no batch" "$dir/err" || fail "status of no batch: $(<"$dir/err")"
echo "PASS"
