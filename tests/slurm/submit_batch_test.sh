#!/usr/bin/env bash
# Checks what scripts/slurm/submit-batch.sh submits, with stand-ins for
# sbatch and squeue that record their arguments: which shards it submits as
# which array ranges, what the job scripts run, and what it refuses.
#
#   tests/slurm/submit_batch_test.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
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
printf '#!/bin/sh\necho "$@" >"$STUB_DIR/smsweep.args"\n' >"$dir/bin/smsweep"
chmod +x "$dir/bin"/*
export PATH=$dir/bin:$PATH STUB_DIR=$dir SMSWEEP=$dir/bin/smsweep
submit() { "$root/scripts/slurm/submit-batch.sh" "$@"; }
options=(-utilMin 0.3 -utilMax 0.7 -utilStep 0.2 -seed 4)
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
"$out/merge-job.sh"
expected="-merge -o $out/batch.csv -shardFiles"
for k in 0 1 2 3 4 5 6 7 8; do expected+=" $out/shard-$k.csv"; done
[[ $(<"$dir/smsweep.args") == "$expected" ]] || fail "merge job ran: $(<"$dir/smsweep.args")"

# Resubmission: only shards without both their file and their record.
for k in 0 1 2 3 4 5 6 7 8; do touch "$out/shard-$k.csv" "$out/shard-$k.csv.shard"; done
rm "$out/shard-3.csv" "$out/shard-4.csv.shard" "$out/shard-6.csv" "$out/shard-8.csv"
printed=$(submit "$out" 9 -- "${options[@]}")
[[ $printed == "Shard job array: 103 (shards 3-4,6,8 of 9)"* ]] || fail "printed: $printed"
for k in 3 4 6 8; do touch "$out/shard-$k.csv" "$out/shard-$k.csv.shard"; done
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
refused "holds another batch" "$out" 9 -- "${options[@]}" -horizon 10
refused "holds another batch" "$out" 8 -- "${options[@]}"
refused "give -seed" "$dir/other" 2 -- -utilMin 0.3
refused "-o is set by this script" "$dir/other" 2 -- -o x.csv -seed 1
refused "-threads is set by this script" "$dir/other" 2 -- -threads 4 -seed 1
refused "-shard is set by this script" "$dir/other" 2 -- -shard 0/2 -seed 1
refused "N must be a whole number" "$dir/other" 0 -- -seed 1
refused "N must be a whole number" "$dir/other" 2x -- -seed 1
refused "Usage" "$dir/other" 2 --partition=short
echo "77|$out/shard-job.sh" >"$dir/queue"
refused "still queued or running: 77" "$out" 9 -- "${options[@]}"
echo "PASS"
