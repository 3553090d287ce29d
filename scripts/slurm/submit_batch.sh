#!/usr/bin/env bash
# Submits a batch of smsweep to Slurm: one job array of N shards, each running
# its part of the batch with -threads equal to the CPUs Slurm gave it, and one
# merge job that runs once the whole array has succeeded and writes
# FOLDER/batch.csv, the file the batch writes on one machine. Run again on the
# same folder, it submits only the shards that are not done, then the merge:
# that is how a failed or interrupted batch resumes.
#
#   scripts/slurm/submit_batch.sh FOLDER N [SBATCH_OPTION...] -- BATCH_OPTION...
#   scripts/slurm/submit_batch.sh --status FOLDER
#
# A shard is done when its file matches its record (size and content
# digest), and so does its task statistics file with -taskStats; an edited
# shard is not done, and runs again.
#
# --status prints one line per shard (done with its rows and time, running
# with its node and elapsed time, pending, failed with its exit status and
# the last lines of its latest log, changed since it finished, or missing)
# and the batch's state. When squeue is missing or fails, one line says so
# first, the shards' file states are still listed, and the status is 1.
# Every attempt of shard K logs to FOLDER/logs/shard-K.attempt-A.out, A
# counted per shard; its last line gives the exit status, with one line
# before it when a signal ended the program.
#
# SBATCH_OPTIONs (--partition=..., --time=..., --cpus-per-task=..., --mem=...)
# go to both sbatch calls unchanged. BATCH_OPTIONs are those of `smsweep -a`
# without -o, -shard, -threads, -resume and -shardFiles; -seed is required.
# Every attempt of a shard runs with -resume 1, so one that Slurm requeues
# after a signal (preemption, the time limit's SIGTERM) runs only what the
# earlier attempt left: the task sets it finished are in shard-K.csv.resume. With
# -taskStats FILE every shard writes its task statistics to
# FOLDER/shard-K.taskStats.csv and the merge job merges them into FILE (a
# relative FILE is taken from the folder this script runs in). The program
# is $SMSWEEP, else build/src/smsweep of this checkout; it and FOLDER must be
# reachable from every node under the same path.
#
# FOLDER receives batch.options (what the batch is, to refuse a resubmission
# with other options), the job scripts shard-job.sh and merge-job.sh,
# shard-K.csv with its record shard-K.csv.shard, logs/ and batch.csv. Its
# name may hold any character but a line break and a backslash.
#
# Before anything is written or submitted, the batch options are checked by
# the program itself (-check 1) and the shard count against the cluster's
# MaxArraySize; a submission is refused while another one into the folder
# runs, or while jobs of the folder are queued or running.
set -euo pipefail

# die MESSAGE [STATUS]: one line on standard error, then exit STATUS (1).
die() {
  echo "submit_batch.sh: $1" >&2
  exit "${2:-1}"
}

usage() {
  echo "Usage: $0 FOLDER N [SBATCH_OPTION...] -- BATCH_OPTION..." >&2
  sed -n '2,/^set /p' "$0" | grep '^#' | sed 's/^# \{0,1\}//' >&2
  exit 2
}

here=$(cd "$(dirname "$0")" && pwd)
smsweep=${SMSWEEP:-$here/../../build/src/smsweep}

# seconds_between START END: the seconds between two UTC times of a record.
seconds_between() { echo $(($(date -u -d "$2" +%s) - $(date -u -d "$1" +%s))); }

# matches_record FILE: FILE is what its record FILE.shard says (the size and
# content lines of the record, as the program's --digest prints them).
matches_record() {
  [[ -e $1 && -e $1.shard ]] || return 1
  local digest
  digest=$("$smsweep" --digest "$1" 2>/dev/null) || return 1
  [[ $digest == "$(sed -n '/^bytes=/p;/^content=/p' "$1.shard")" ]]
}

# files_of_shard FOLDER K: the files shard K writes, one a line: its results
# and, when the batch has -taskStats, its task statistics.
files_of_shard() {
  echo "$1/shard-$2.csv"
  if grep -qx -- -taskStats "$1/batch.options" 2>/dev/null; then echo "$1/shard-$2.taskStats.csv"; fi
}

# shard_state FOLDER K: "done" when every file of shard K matches its record,
# "changed" when one has a record it does not match, else "none".
shard_state() {
  local file state=done
  while IFS= read -r file; do
    matches_record "$file" && continue
    if [[ -s $file.shard ]]; then
      state=changed
    elif [[ $state == done ]]; then
      state=none
    fi
  done < <(files_of_shard "$1" "$2")
  echo "$state"
}

# read_queue FOLDER: the array tasks of FOLDER's shard job still queued or
# running, "K STATE NODE ELAPSED" a line, pending ranges "4711_[2-5%4]" cut
# into shards. False, with one line naming squeue on standard output, when
# squeue is missing or fails.
read_queue() {
  local listing
  if ! command -v squeue >/dev/null; then
    echo "queue: squeue is not found; running and pending shards are not known"
    return 1
  fi
  if ! listing=$(squeue -h -o '%i|%o|%T|%N|%M' 2>&1); then
    echo "queue: squeue failed ($(head -n 1 <<<"$listing")); running and pending shards are not known"
    return 1
  fi
  S="$1/shard-job.sh" awk -F '|' '
    $2 == ENVIRON["S"] {
      id = $1; sub(/^[0-9]+_/, "", id); gsub(/[\[\]]/, "", id); sub(/%.*/, "", id)
      n = split(id, parts, ",")
      for (i = 1; i <= n; ++i) {
        if (split(parts[i], r, "-") == 2) { for (j = r[1]; j <= r[2]; ++j) print j, $3, $4, $5 }
        else print parts[i], $3, $4, $5
      }
    }' <<<"$listing"
}

# The counts of batch_status, by state.
declare -A counted=()

# shard_line FOLDER K QUEUED: the status line (and log lines) of shard K, whose
# queue entry is QUEUED ("STATE NODE ELAPSED", "?" when the queue is not
# known); counts its state.
shard_line() {
  local folder=$1 k=$2 queued=$3 out=$1/shard-$2.csv log="" a=1 state
  while [[ -e $folder/logs/shard-$k.attempt-$a.out ]]; do
    log=$folder/logs/shard-$k.attempt-$a.out
    ((++a))
  done
  state=$(shard_state "$folder" "$k")
  if [[ $state == done ]]; then
    counted[done]=$((${counted[done]:-0} + 1))
    local rows start end
    rows=$(sed -n 's/^rows=//p' "$out.meta" 2>/dev/null)
    start=$(sed -n 's/^start=//p' "$out.meta" 2>/dev/null)
    end=$(sed -n 's/^end=//p' "$out.meta" 2>/dev/null)
    if [[ -n $start && -n $end ]]; then
      echo "shard $k: done, ${rows:-?} rows in $(seconds_between "$start" "$end") s"
    else
      echo "shard $k: done, $(($(wc -l <"$out") - 1)) rows"
    fi
  elif [[ $queued == RUNNING* ]]; then
    counted[running]=$((${counted[running]:-0} + 1))
    read -r _ node elapsed <<<"$queued"
    echo "shard $k: running on $node for $elapsed"
  elif [[ -n $queued && $queued != "?" ]]; then
    counted[pending]=$((${counted[pending]:-0} + 1))
    echo "shard $k: pending (${queued%% *})"
  elif [[ $state == changed ]]; then
    counted[changed]=$((${counted[changed]:-0} + 1))
    echo "shard $k: changed since it finished (a file does not match its record); a resubmission runs it again"
  elif [[ -n $log && $queued == "?" ]]; then
    counted[unknown]=$((${counted[unknown]:-0} + 1))
    echo "shard $k: not done (running, pending or failed: the queue is not known), last lines of $log:"
    tail -n 3 "$log" | sed 's/^/    /'
  elif [[ -n $log ]]; then
    counted[failed]=$((${counted[failed]:-0} + 1))
    local ended
    ended=$(grep -o 'exit status [0-9]*' "$log" | tail -n 1)
    echo "shard $k: failed (${ended:-no exit status: the job was killed}), last lines of $log:"
    tail -n 3 "$log" | sed 's/^/    /'
  else
    counted[missing]=$((${counted[missing]:-0} + 1))
    echo "shard $k: missing"
  fi
}

# batch_status FOLDER: one line per shard, then the batch's state in one.
# False when the queue could not be read.
batch_status() {
  local folder=$1
  [[ -e $folder/batch.options ]] || die "$folder holds no batch (no batch.options)"
  local count
  count=$(sed -n '1s/^shards //p' "$folder/batch.options")
  [[ $count =~ ^[1-9][0-9]*$ ]] || die "$folder/batch.options names no shard count"
  [[ -x $smsweep ]] || die "no program at $smsweep (build it, or set SMSWEEP): shards cannot be checked"
  local queue known=1 k
  queue=$(read_queue "$folder") || known=0
  ((known)) || echo "$queue"
  for ((k = 0; k < count; ++k)); do
    local queued="?"
    ((known)) && queued=$(awk -v k="$k" '$1 == k { print $2, $3, $4; exit }' <<<"$queue")
    shard_line "$folder" "$k" "$queued"
  done
  local done=${counted[done]:-0} running=${counted[running]:-0} pending=${counted[pending]:-0}
  local state="incomplete"
  ((running + pending > 0)) && state="in progress"
  ((done == count)) && state="all shards done"
  local merged=$folder/batch.csv stats
  stats=$(sed -n '/^-taskStats$/{n;p;q}' "$folder/batch.options")
  if [[ -e $merged && -e $merged.meta && (-z $stats || (-e $stats && -e $stats.meta)) ]]; then
    state="merged into $merged${stats:+ and $stats}"
  fi
  local counts="$done done, $running running, $pending pending, ${counted[failed]:-0} failed"
  counts+=", ${counted[missing]:-0} missing"
  ((${counted[changed]:-0} == 0)) || counts+=", ${counted[changed]} changed"
  ((${counted[unknown]:-0} == 0)) || counts+=", ${counted[unknown]} not known"
  echo "batch: $state ($counts of $count)"
  ((known))
}

# shard_job_body: the part of shard-job.sh after its settings (folder,
# count, program, with_stats and the shard's options).
shard_job_body() {
  cat <<'JOB'
set -euo pipefail
k=${1:-${SLURM_ARRAY_TASK_ID:?no shard index}}
now() { date -u +%Y-%m-%dT%H:%M:%SZ; }
# Every attempt keeps its own log, logs/shard-K.attempt-A.out, A counted per shard.
attempt=1
while [[ -e $folder/logs/shard-$k.attempt-$attempt.out ]]; do attempt=$((attempt + 1)); done
log=$folder/logs/shard-$k.attempt-$attempt.out
exec >"$log" 2>&1
echo "shard $k of $count, attempt $attempt, on $(hostname) from $(now) (job ${SLURM_JOB_ID:-none})"
threads=${SLURM_CPUS_PER_TASK:-${SLURM_CPUS_ON_NODE:-$(nproc)}}
out=$folder/shard-$k.csv
files=("$out")
stats=()
if ((with_stats)); then
  files+=("$folder/shard-$k.taskStats.csv")
  stats=(-taskStats "$folder/shard-$k.taskStats.csv")
fi
# An attempt that finds an earlier attempt of its shard still writing (Slurm
# requeued the shard while the first attempt ran on, on a node cut off from
# the controller) waits for it this long, looking every lock_poll seconds,
# then requeues itself.
lock_wait=${SMSWEEP_LOCK_WAIT:-600}
lock_poll=${SMSWEEP_LOCK_POLL:-10}

# Whether the shard finished: each file is what its record says.
finished() {
  local file
  for file in "${files[@]}"; do
    [[ -e $file && -e $file.shard ]] || return 1
    [[ $("$program" --digest "$file" 2>/dev/null) == "$(sed -n '/^bytes=/p;/^content=/p' "$file.shard")" ]] ||
      return 1
  done
}

# Prints the first temporary file of the shard's files that a live run holds
# locked (flock); false when there is none, or no flock command to tell (the
# program's own refusal then tells).
held_lock() {
  command -v flock >/dev/null || return 1
  local file staged
  for file in "${files[@]}"; do
    for staged in "$file".tmp.??????; do
      [[ -e $staged ]] || continue
      if (exec 9<"$staged" && ! flock -n 9) 2>/dev/null; then
        echo "$staged"
        return 0
      fi
    done
  done
  return 1
}

ended() {
  echo "shard $k ended with exit status $1 at $(now)${2:+ ($2)}"
  exit "$1"
}

# One pause of lock_poll seconds for the earlier attempt that holds the lock
# (on $1); once this attempt has waited lock_wait seconds in all, it
# requeues its job instead, which Slurm runs again later, and ends with
# status 0: the shard is not failed. A signal meanwhile ends the wait.
waited=0
pause_for_earlier_attempt() {
  if ((waited == 0)); then
    echo "shard $k: an earlier attempt still holds its lock on $1; waiting up to $lock_wait s for it to end"
  fi
  if ((waited >= lock_wait)); then
    if [[ -z ${SLURM_JOB_ID:-} ]]; then
      echo "shard $k: the earlier attempt still holds $1 after $waited s; not a Slurm job, so run it again later"
      ended 1
    fi
    echo "shard $k: the earlier attempt still holds $1 after $waited s; requeueing this job (scontrol requeue $SLURM_JOB_ID)"
    scontrol requeue "$SLURM_JOB_ID" && ended 0 "requeued: Slurm runs the shard again"
    echo "shard $k: scontrol requeue $SLURM_JOB_ID failed; waiting again"
    waited=0
  fi
  trap 'ended 130 "signalled while waiting"' INT
  trap 'ended 143 "signalled while waiting"' TERM
  trap 'ended 129 "signalled while waiting"' HUP
  sleep "$lock_poll" &
  wait $! || true
  trap - INT TERM HUP
  waited=$((waited + lock_poll))
}

while :; do
  paused=$waited
  while lock=$(held_lock); do pause_for_earlier_attempt "$lock"; done
  ((waited == paused)) || echo "shard $k: the earlier attempt ended; this attempt goes on"
  # A requeued attempt of a shard that had finished has nothing to do; the
  # program itself refuses to destroy it, and removes what killed attempts
  # left staged.
  if finished; then
    echo "shard $k of $count finished already: $out"
    exit 0
  fi
  # Not exec: the line below says how the program ended. A signal to this
  # script waits for the program (which stops at its own pace) to end.
  trap 'echo "shard $k: this job was sent a signal"' TERM INT HUP
  lines=$(wc -l <"$log")
  status=0
  # -resume 1: what an interrupted attempt (preempted, requeued, out of
  # time) kept in shard-K.csv.resume is not run again; with no such record
  # the whole shard runs.
  "$program" -a -o "$out" "${stats[@]}" -shard "$k/$count" -threads $threads -resume 1 "${options[@]}" ||
    status=$?
  trap - TERM INT HUP
  # An earlier attempt that took the lock between the look above and the
  # program's own (or one that no flock command could see): wait for it as
  # before.
  refusal=$(tail -n +$((lines + 1)) "$log")
  if ((status == 1)) && [[ $refusal == *"is being written by another run (its lock on "*" is held)"* ]]; then
    lock=${refusal##*"(its lock on "}
    lock=${lock%%" is held)"*}
    echo "shard $k: an earlier attempt took the lock first"
    pause_for_earlier_attempt "$lock"
    continue
  fi
  break
done
if ((status > 128)); then
  signal=$((status - 128))
  note=""
  ((signal == 9)) && note=": killed outright (out of memory, or scancel -s KILL; sacct -j ${SLURM_JOB_ID:-?} tells)"
  echo "shard $k ended by signal $signal (SIG$(kill -l $signal))$note"
fi
ended "$status"
JOB
}

if [[ ${1:-} == --status ]]; then
  [[ $# -eq 2 ]] || usage
  batch_status "$2" || exit 1
  exit 0
fi

[[ $# -ge 3 ]] || usage
folder=$1
count=$2
shift 2
[[ $count =~ ^[1-9][0-9]{0,5}$ ]] || die "N must be a whole number from 1: $count" 2
sbatch_options=()
while [[ $# -gt 0 && $1 != -- ]]; do
  sbatch_options+=("$1")
  shift
done
[[ $# -gt 0 ]] || usage
shift
given_options=("$@")
[[ ${#given_options[@]} -gt 0 ]] || usage

# The options every shard runs: the given ones without -taskStats FILE,
# which becomes the batch's statistics file.
batch_options=()
has_seed=0
task_stats=""
for ((i = 0; i < ${#given_options[@]}; ++i)); do
  option=${given_options[i]}
  [[ $option != *$'\n'* ]] || die "a batch option holds a line break" 2
  case $option in
    -o | -shard | -threads | -resume) die "$option is set by this script; leave it out of the batch options" 2 ;;
    -shardFiles) die "-shardFiles is an option of -merge, which the merge job runs; leave it out" 2 ;;
    -t | -s | -a | -merge) die "$option is a mode; the batch options are those of -a" 2 ;;
    -seed) has_seed=1 ;;
    -taskStats)
      [[ -z $task_stats ]] || die "-taskStats is given twice; give the batch's statistics file once" 2
      ((i + 1 < ${#given_options[@]})) || die "-taskStats needs a file name" 2
      ((++i))
      task_stats=${given_options[i]}
      [[ -n $task_stats && $task_stats != *$'\n'* ]] || die "-taskStats needs a file name" 2
      continue
      ;;
  esac
  batch_options+=("$option")
done
[[ $has_seed == 1 ]] || die "give -seed: every shard must derive the same task sets" 2
# A line break would cut the folder's lines in squeue's output; a backslash
# turns off the %a of sbatch's --output (a % is written as %%).
[[ $folder != *$'\n'* ]] || die "the folder name holds a line break; choose another folder" 2
[[ $folder != *\\* ]] || die "the folder name holds a backslash, which sbatch's --output cannot take; choose another folder" 2

[[ -x $smsweep ]] || die "no program at $smsweep (build it, or set SMSWEEP)"
smsweep=$(realpath -- "$smsweep")

# The program's own checks of the shard runs, which run nothing: a batch that
# every shard would refuse is never submitted. Every shard gets files of its
# own, so one shard's check stands for all.
shard_stats=()
[[ -z $task_stats ]] || shard_stats=(-taskStats "shard-0.taskStats.csv")
if ! messages=$("$smsweep" -a -check 1 -o "shard-0.csv" "${shard_stats[@]}" -shard "0/$count" \
  -threads 1 "${batch_options[@]}" 2>&1); then
  printf '%s\n' "$messages" | sed 's/^/submit_batch.sh: /' >&2
  die "the batch options were refused; nothing was submitted" 2
fi

# An array holds indices below the cluster's MaxArraySize (1001 by default).
if ! config=$(scontrol show config 2>&1); then
  die "cannot read the cluster's MaxArraySize (scontrol show config: $(head -n 1 <<<"$config")); nothing was submitted"
fi
max_array=$(sed -n 's/^MaxArraySize *= *\([0-9][0-9]*\).*/\1/p' <<<"$config")
if [[ -n $max_array ]] && ((count > max_array)); then
  die "$count shards do not fit in one job array: the cluster's MaxArraySize is $max_array (scontrol show config); use at most $max_array shards" 2
fi

# The batch's statistics file, which the merge must not write over a file
# of the batch.
stats_path=""
if [[ -n $task_stats ]]; then
  stats_path=$(realpath -m -- "$task_stats")
  if [[ $(dirname -- "$stats_path") == "$(realpath -m -- "$folder")" ]]; then
    case $(basename -- "$stats_path") in
      batch.csv* | shard-* | batch.options | merge-job.sh | logs | submit.lock)
        die "-taskStats $task_stats names a file of the batch in $folder; name another file" 2 ;;
    esac
  fi
  batch_options+=(-taskStats "$stats_path")
fi

mkdir -p -- "$folder/logs"
folder=$(realpath -- "$folder")

# One submission into a folder at a time: the second would submit the same
# shards again.
exec {submit_lock}>>"$folder/submit.lock"
locked=0
flock -n -E 75 "$submit_lock" || locked=$?
((locked != 75)) || die "another submission into $folder is running; wait for it to end"
((locked == 0)) || die "cannot lock $folder/submit.lock (flock failed); nothing was submitted"

# Jobs of this folder that are still queued or running would run shards twice.
# The job id is the text up to the first "|", the script path all after it.
if ! command -v squeue >/dev/null; then die "squeue is not found; nothing was submitted"; fi
queue=$(squeue -h -o '%i|%o' 2>&1) ||
  die "squeue failed ($(head -n 1 <<<"$queue")); nothing was submitted"
active=$(S="$folder/shard-job.sh" M="$folder/merge-job.sh" awk \
  '{ id = $0; sub(/\|.*/, "", id); path = substr($0, length(id) + 2);
     if (path == ENVIRON["S"] || path == ENVIRON["M"]) print id }' <<<"$queue" | tr '\n' ' ')
[[ -z $active ]] || die "jobs of $folder are still queued or running: $active(wait, or scancel them)"

# The folder holds one batch: the same options and shard count every time. A
# folder whose batch never finished a shard (no record) may take another.
description=$(printf '%s\n' "shards $count" "${batch_options[@]}")
records=("$folder"/shard-*.csv.shard)
if [[ -e $folder/batch.options && $(<"$folder/batch.options") != "$description" &&
  -e ${records[0]} ]]; then
  die "$folder holds another batch with finished shards (see $folder/batch.options); use another folder"
fi
printf '%s\n' "$description" >"$folder/batch.options"

# The options of every shard run, without the batch's statistics file.
shard_options=("${batch_options[@]}")
[[ -z $stats_path ]] || shard_options=("${batch_options[@]:0:${#batch_options[@]}-2}")
{
  echo '#!/usr/bin/env bash'
  echo "# Shard SLURM_ARRAY_TASK_ID (or \$1) of $count of the batch in this folder."
  printf 'folder=%q\ncount=%q\nprogram=%q\nwith_stats=%q\n' "$folder" "$count" "$smsweep" \
    "$([[ -n $stats_path ]] && echo 1 || echo 0)"
  printf 'options=(%s)\n' "$(printf ' %q' "${shard_options[@]}")"
  shard_job_body
} >"$folder/shard-job.sh"
shard_files=()
stats_files=()
for ((k = 0; k < count; ++k)); do
  shard_files+=("$folder/shard-$k.csv")
  stats_files+=("$folder/shard-$k.taskStats.csv")
done
{
  echo '#!/usr/bin/env bash'
  if [[ -z $stats_path ]]; then
    echo "# Merges the $count shards of the batch in this folder into batch.csv."
  else
    echo "# Merges the $count shards of the batch in this folder into batch.csv, and"
    echo "# their task statistics into $stats_path."
  fi
  echo 'set -e'
  merge="-merge -o $(printf %q "$folder")/batch.csv -shardFiles$(printf ' %q' "${shard_files[@]}")"
  if [[ -z $stats_path ]]; then
    echo "exec $(printf %q "$smsweep") $merge"
  else
    echo "$(printf %q "$smsweep") $merge"
    echo "exec $(printf %q "$smsweep") -merge -o $(printf %q "$stats_path") -shardFiles$(printf ' %q' "${stats_files[@]}")"
  fi
} >"$folder/merge-job.sh"
chmod +x "$folder/shard-job.sh" "$folder/merge-job.sh"

# The shards that are not done are submitted, as ranges "0-3,7".
missing=()
for ((k = 0; k < count; ++k)); do
  [[ $(shard_state "$folder" "$k") == done ]] || missing+=("$k")
done
ranges=""
for ((i = 0; i < ${#missing[@]}; ++i)); do
  first=${missing[i]}
  while ((i + 1 < ${#missing[@]} && missing[i + 1] == missing[i] + 1)); do ((++i)); done
  ranges+=${ranges:+,}$first
  ((missing[i] == first)) || ranges+=-${missing[i]}
done

# sbatch reads % in --output as a pattern: %% is a % of the name.
logs=${folder//%/%%}/logs
dependency=()
if [[ -n $ranges ]]; then
  array_id=$(sbatch --parsable --job-name=smsweep-shard --array="$ranges" --requeue \
    --output="$logs/shard-%a.out" "${sbatch_options[@]}" "$folder/shard-job.sh")
  array_id=${array_id%%;*}
  [[ $array_id =~ ^[0-9]+$ ]] ||
    die "sbatch gave no job id for the shard array (it printed \"$array_id\"); no merge was submitted"
  echo "Shard job array: $array_id (shards $ranges of $count)"
  dependency=(--dependency="afterok:$array_id" --kill-on-invalid-dep=yes)
else
  echo "Shard job array: none (all $count shards are done)"
fi
merge_id=$(sbatch --parsable --job-name=smsweep-merge "${dependency[@]}" \
  --output="$logs/merge.out" "${sbatch_options[@]}" "$folder/merge-job.sh")
merge_id=${merge_id%%;*}
echo "Merge job: $merge_id (writes $folder/batch.csv${task_stats:+ and $stats_path})"
