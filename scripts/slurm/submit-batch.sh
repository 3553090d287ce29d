#!/usr/bin/env bash
# Submits a batch of smsweep to Slurm: one job array of N shards, each running
# its part of the batch with -threads equal to the CPUs Slurm gave it, and one
# merge job that runs once the whole array has succeeded and writes
# FOLDER/batch.csv, the file the batch writes on one machine. Run again on the
# same folder, it submits only the shards whose files are missing, then the
# merge: that is how a failed or interrupted batch resumes.
#
#   scripts/slurm/submit-batch.sh FOLDER N [SBATCH_OPTION...] -- BATCH_OPTION...
#   scripts/slurm/submit-batch.sh --status FOLDER
#
# --status prints one line per shard (done with its rows and time, running
# with its node and elapsed time, pending, failed with its exit status and
# the last lines of its latest log, or missing) and the batch's state. Every
# attempt of shard K logs to FOLDER/logs/shard-K.attempt-A.out, A counted per
# shard; its last line gives the exit status, with one line before it when a
# signal ended the program.
#
# SBATCH_OPTIONs (--partition=..., --time=..., --cpus-per-task=..., --mem=...)
# go to both sbatch calls unchanged. BATCH_OPTIONs are those of `smsweep -a`
# without -o, -shard and -threads, which this script sets; -seed is required.
# The program is $SMSWEEP, else build/src/smsweep of this checkout; it and
# FOLDER must be reachable from every node under the same path.
#
# FOLDER receives batch.options (what the batch is, to refuse a resubmission
# with other options), the job scripts shard-job.sh and merge-job.sh,
# shard-K.csv with its record shard-K.csv.shard, logs/ and batch.csv. Its
# name may hold any character but a line break and a backslash.
#
# The batch options are checked by the program itself (-check 1) before
# anything is written or submitted.
set -euo pipefail

# die MESSAGE [STATUS]: one line on standard error, then exit STATUS (1).
die() {
  echo "submit-batch.sh: $1" >&2
  exit "${2:-1}"
}

usage() {
  echo "Usage: $0 FOLDER N [SBATCH_OPTION...] -- BATCH_OPTION..." >&2
  sed -n '2,/^set /p' "$0" | grep '^#' | sed 's/^# \{0,1\}//' >&2
  exit 2
}

# seconds_between START END: the seconds between two UTC times of a record.
seconds_between() { echo $(($(date -u -d "$2" +%s) - $(date -u -d "$1" +%s))); }

# batch_status FOLDER: one line per shard, then the batch's state in one.
batch_status() {
  local folder=$1
  [[ -e $folder/batch.options ]] || die "$folder holds no batch (no batch.options)"
  local count
  count=$(sed -n '1s/^shards //p' "$folder/batch.options")
  [[ $count =~ ^[1-9][0-9]*$ ]] || die "$folder/batch.options names no shard count"
  # Array tasks of this folder's shard job still queued or running:
  # "K STATE NODE ELAPSED", pending ranges "4711_[2-5%4]" cut into shards.
  local queue
  queue=$(squeue -h -o '%i|%o|%T|%N|%M' 2>/dev/null | S="$folder/shard-job.sh" awk -F '|' '
    $2 == ENVIRON["S"] {
      id = $1; sub(/^[0-9]+_/, "", id); gsub(/[\[\]]/, "", id); sub(/%.*/, "", id)
      n = split(id, parts, ",")
      for (i = 1; i <= n; ++i) {
        if (split(parts[i], r, "-") == 2) { for (j = r[1]; j <= r[2]; ++j) print j, $3, $4, $5 }
        else print parts[i], $3, $4, $5
      }
    }')
  local done=0 running=0 pending=0 failed=0 missing=0 k
  for ((k = 0; k < count; ++k)); do
    local out=$folder/shard-$k.csv queued log
    queued=$(awk -v k="$k" '$1 == k { print $2, $3, $4; exit }' <<<"$queue")
    local a=1
    log=""
    while [[ -e $folder/logs/shard-$k.attempt-$a.out ]]; do
      log=$folder/logs/shard-$k.attempt-$a.out
      ((++a))
    done
    if [[ -e $out && -e $out.shard ]]; then
      ((++done))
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
      ((++running))
      read -r _ node elapsed <<<"$queued"
      echo "shard $k: running on $node for $elapsed"
    elif [[ -n $queued ]]; then
      ((++pending))
      echo "shard $k: pending (${queued%% *})"
    elif [[ -n $log ]]; then
      ((++failed))
      local ended
      ended=$(grep -o 'exit status [0-9]*' "$log" | tail -n 1)
      echo "shard $k: failed (${ended:-no exit status: the job was killed}), last lines of $log:"
      tail -n 3 "$log" | sed 's/^/    /'
    else
      ((++missing))
      echo "shard $k: missing"
    fi
  done
  local state="incomplete"
  ((running + pending > 0)) && state="in progress"
  ((done == count)) && state="all shards done"
  [[ -e $folder/batch.csv && -e $folder/batch.csv.meta ]] && state="merged into $folder/batch.csv"
  echo "batch: $state ($done done, $running running, $pending pending, $failed failed, $missing missing of $count)"
}

if [[ ${1:-} == --status ]]; then
  [[ $# -eq 2 ]] || usage
  batch_status "$2"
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
batch_options=("$@")
[[ ${#batch_options[@]} -gt 0 ]] || usage
has_seed=0
for option in "${batch_options[@]}"; do
  case $option in
    -o | -shard | -threads) die "$option is set by this script; leave it out of the batch options" 2 ;;
    -t | -s | -a | -merge) die "$option is a mode; the batch options are those of -a" 2 ;;
    -seed) has_seed=1 ;;
  esac
  [[ $option != *$'\n'* ]] || die "a batch option holds a line break" 2
done
[[ $has_seed == 1 ]] || die "give -seed: every shard must derive the same task sets" 2
# A line break would cut the folder's lines in squeue's output; a backslash
# turns off the %a of sbatch's --output (a % is written as %%).
[[ $folder != *$'\n'* ]] || die "the folder name holds a line break; choose another folder" 2
[[ $folder != *\\* ]] || die "the folder name holds a backslash, which sbatch's --output cannot take; choose another folder" 2

here=$(cd "$(dirname "$0")" && pwd)
smsweep=${SMSWEEP:-$here/../../build/src/smsweep}
[[ -x $smsweep ]] || die "no program at $smsweep (build it, or set SMSWEEP)"
smsweep=$(realpath -- "$smsweep")

# The program's own checks of the shard runs, which run nothing: a batch that
# every shard would refuse is never submitted.
if ! messages=$("$smsweep" -a -check 1 -o "shard-0.csv" -shard "0/$count" -threads 1 \
  "${batch_options[@]}" 2>&1); then
  printf '%s\n' "$messages" | sed 's/^/submit-batch.sh: /' >&2
  die "the batch options were refused; nothing was submitted" 2
fi

mkdir -p -- "$folder/logs"
folder=$(realpath -- "$folder")

# The folder holds one batch: the same options and shard count every time. A
# folder whose batch never finished a shard (no record) may take another.
description=$(printf '%s\n' "shards $count" "${batch_options[@]}")
records=("$folder"/shard-*.csv.shard)
if [[ -e $folder/batch.options && $(<"$folder/batch.options") != "$description" &&
  -e ${records[0]} ]]; then
  die "$folder holds another batch with finished shards (see $folder/batch.options); use another folder"
fi
printf '%s\n' "$description" >"$folder/batch.options"

# Jobs of this folder that are still queued or running would run shards twice.
# The job id is the text up to the first "|", the script path all after it.
active=$(squeue -h -o '%i|%o' | S="$folder/shard-job.sh" M="$folder/merge-job.sh" awk \
  '{ id = $0; sub(/\|.*/, "", id); path = substr($0, length(id) + 2);
     if (path == ENVIRON["S"] || path == ENVIRON["M"]) print id }' | tr '\n' ' ')
[[ -z $active ]] || die "jobs of $folder are still queued or running: $active(wait, or scancel them)"

quoted_options=$(printf ' %q' "${batch_options[@]}")
cat >"$folder/shard-job.sh" <<JOB
#!/usr/bin/env bash
# Shard SLURM_ARRAY_TASK_ID (or \$1) of $count of the batch in this folder.
set -euo pipefail
k=\${1:-\${SLURM_ARRAY_TASK_ID:?no shard index}}
# Every attempt keeps its own log, logs/shard-K.attempt-A.out, A counted per shard.
attempt=1
while [[ -e $(printf %q "$folder")/logs/shard-\$k.attempt-\$attempt.out ]]; do attempt=\$((attempt + 1)); done
exec >$(printf %q "$folder")/logs/shard-\$k.attempt-\$attempt.out 2>&1
echo "shard \$k of $count, attempt \$attempt, on \$(hostname) from \$(date -u +%Y-%m-%dT%H:%M:%SZ) (job \${SLURM_JOB_ID:-none})"
threads=\${SLURM_CPUS_PER_TASK:-\${SLURM_CPUS_ON_NODE:-\$(nproc)}}
out=$(printf %q "$folder")/shard-\$k.csv
# A requeued attempt of a shard that had finished (its record there, and the
# file of the size it records) has nothing to do; the program itself refuses
# to destroy it, and removes what killed attempts left staged.
if [[ -e \$out.shard && \$(sed -n 's/^bytes=//p' "\$out.shard") == "\$(stat -c %s "\$out" 2>/dev/null)" ]]; then
  echo "shard \$k of $count finished already: \$out"
  exit 0
fi
# Not exec: the line below says how the program ended. A signal to this
# script waits for the program (which stops at its own pace) to end.
trap 'echo "shard \$k: this job was sent a signal"' TERM INT HUP
status=0
$(printf %q "$smsweep") -a -o "\$out" -shard \$k/$count \\
  -threads \$threads$quoted_options || status=\$?
if ((status > 128)); then
  signal=\$((status - 128))
  note=""
  ((signal == 9)) && note=": killed outright (out of memory, or scancel -s KILL; sacct -j \${SLURM_JOB_ID:-?} tells)"
  echo "shard \$k ended by signal \$signal (SIG\$(kill -l \$signal))\$note"
fi
echo "shard \$k ended with exit status \$status at \$(date -u +%Y-%m-%dT%H:%M:%SZ)"
exit \$status
JOB
shard_files=()
for ((k = 0; k < count; ++k)); do shard_files+=("$folder/shard-$k.csv"); done
cat >"$folder/merge-job.sh" <<JOB
#!/usr/bin/env bash
# Merges the $count shards of the batch in this folder into batch.csv.
exec $(printf %q "$smsweep") -merge -o $(printf %q "$folder")/batch.csv -shardFiles$(printf ' %q' "${shard_files[@]}")
JOB
chmod +x "$folder/shard-job.sh" "$folder/merge-job.sh"

# A shard is done when its record is there (it is written last) and its
# results file has the size the record says (a file changed since reruns);
# the others are submitted, as ranges "0-3,7".
finished() {
  local file=$folder/shard-$1.csv
  [[ -e $file.shard && $(sed -n 's/^bytes=//p' "$file.shard") == "$(stat -c %s -- "$file" 2>/dev/null)" ]]
}
missing=()
for ((k = 0; k < count; ++k)); do
  finished "$k" || missing+=("$k")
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
echo "Merge job: $merge_id (writes $folder/batch.csv)"
