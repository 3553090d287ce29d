#!/usr/bin/env bash
# Runs a 3-shard batch through scripts/slurm/submit_batch.sh on a one-node
# Slurm cluster on the loopback address, started here without systemd, and
# checks the merged file is byte-identical to the one-machine run. Then
# deletes one shard's file and checks that a second submission reruns only
# that shard and merges the same file again. Needs root.
#
#   tests/slurm/one_node_cluster_test.sh [build/src/smsweep]
set -euo pipefail
cd "$(dirname "$0")/../.."
source tests/slurm/cluster_lib.sh
begin_cluster_test "$@"
host=$(hostname -s)
getent hosts "$host" | grep -q '^127\.' ||
  fail "the host name $host must resolve to a loopback address (add it to /etc/hosts)"
pick_ports
start_munged

node=$(slurmd -C | head -n 1 | sed 's/^NodeName=[^ ]* //')
{
  common_config "$host(127.0.0.1)"
  cat <<CONF
CommunicationParameters=NoCtldInAddrAny,NoInAddrAny
SchedulerParameters=batch_sched_delay=0
NodeName=$host NodeAddr=127.0.0.1 $node State=UNKNOWN
PartitionName=ci Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
} >"$SLURM_CONF"
mkdir -p "$CLUSTER_DIR/$host/spool"

log "starting slurmctld and slurmd"
slurmctld -D -i -f "$SLURM_CONF" >>"$CLUSTER_DIR/slurmctld.log" 2>&1 &
record_pid $!
slurmd -D -f "$SLURM_CONF" >>"$CLUSTER_DIR/$host/slurmd.log" 2>&1 &
record_pid $!
wait_nodes_idle 1
log "cluster up"

work=$CLUSTER_DIR/batches
"$SMSWEEP" -a -o "$work/whole.csv" "${BATCH_OPTIONS[@]}" >"$work/whole.out"
batch=$work/batch

submitted=$(scripts/slurm/submit_batch.sh "$batch" 3 --cpus-per-task=2 -- "${BATCH_OPTIONS[@]}")
echo "$submitted"
array=$(job_id_of "Shard job array" "$submitted")
merge=$(job_id_of "Merge job" "$submitted")
[[ -n $array && -n $merge ]] || fail "submit_batch.sh printed no job ids"
# While they are queued or running, the folder's jobs are not submitted twice.
if scripts/slurm/submit_batch.sh "$batch" 3 -- "${BATCH_OPTIONS[@]}" 2>"$work/err"; then
  fail "a second submission was accepted while the first one ran"
fi
grep -q 'still queued or running' "$work/err" || fail "unexpected refusal: $(cat "$work/err")"
wait_job_completed "$merge"
[[ $(wait_job_ended "$array") == COMPLETED ]] || fail "not every shard completed"
scontrol -o show job "$array" | grep -q 'NumCPUs=2 ' || fail "the shards did not get 2 CPUs each"
grep -q -- '-threads $threads' "$batch/shard-job.sh" || fail "the shards do not take their CPUs"
cmp "$batch/batch.csv" "$work/whole.csv" || fail "the merged file differs from the one-machine run"
log "merged file is byte-identical to the one-machine run"
# The finished batch as --status sees it: every shard done, with its rows,
# and each attempt's log ending with its exit status.
status=$(scripts/slurm/submit_batch.sh --status "$batch")
echo "$status"
[[ $(grep -c '^shard [0-2]: done, [0-9]* rows in [0-9]* s$' <<<"$status") == 3 ]] ||
  fail "--status of the finished batch: $status"
[[ $(tail -n 1 <<<"$status") == "batch: merged into $batch/batch.csv (3 done, 0 running, 0 pending, 0 failed, 0 missing of 3)" ]] ||
  fail "--status of the finished batch: $status"
for k in 0 1 2; do
  [[ $(tail -n 1 "$batch/logs/shard-$k.attempt-1.out") == "shard $k ended with exit status 0 at "* ]] ||
    fail "shard $k's log: $(cat "$batch/logs/shard-$k.attempt-1.out")"
done

# Resume: only the shard whose file is gone runs again.
rm "$batch/shard-1.csv"
before=$(stat -c '%n %Y.%y' "$batch/shard-0.csv" "$batch/shard-2.csv")
rm "$batch/batch.csv"
submitted=$(scripts/slurm/submit_batch.sh "$batch" 3 --cpus-per-task=2 -- "${BATCH_OPTIONS[@]}")
echo "$submitted"
grep -q '^Shard job array: [0-9]* (shards 1 of 3)$' <<<"$submitted" ||
  fail "the resubmission did not run shard 1 alone"
array=$(job_id_of "Shard job array" "$submitted")
merge=$(job_id_of "Merge job" "$submitted")
wait_job_completed "$merge"
[[ $(scontrol -o show job "$array" | grep -c JobId=) == 1 ]] || fail "more than one shard ran again"
[[ $(stat -c '%n %Y.%y' "$batch/shard-0.csv" "$batch/shard-2.csv") == "$before" ]] ||
  fail "shards 0 and 2 were written again"
cmp "$batch/batch.csv" "$work/whole.csv" || fail "the merge after the resubmission differs"
log "resubmission reran shard 1 alone and merged the same file"

# A resubmission with other options is refused before anything is submitted.
if scripts/slurm/submit_batch.sh "$batch" 3 -- "${BATCH_OPTIONS[@]}" -horizon 1000 2>"$work/err"; then
  fail "a resubmission with other options was accepted"
fi
grep -q 'holds another batch' "$work/err" || fail "unexpected refusal: $(cat "$work/err")"

# Shards that fail leave no file, and their merge is cancelled instead of
# waiting for ever. The options pass the program's check before submission,
# so the failure comes from a stand-in program that fails every run but the
# check.
failing=$CLUSTER_DIR/failing-smsweep
cat >"$failing" <<SCRIPT
#!/bin/sh
for argument; do [ "\$argument" = -check ] && exec "$SMSWEEP" "\$@"; done
echo "Error: a shard that fails" >&2
exit 1
SCRIPT
chmod +x "$failing"
submitted=$(SMSWEEP=$failing scripts/slurm/submit_batch.sh "$work/broken" 2 -- "${BATCH_OPTIONS[@]}")
[[ $(wait_job_ended "$(job_id_of "Shard job array" "$submitted")") == FAILED ]] ||
  fail "the broken shards did not fail"
[[ $(wait_job_ended "$(job_id_of "Merge job" "$submitted")" 30) == CANCELLED ]] ||
  fail "the merge of failed shards was not cancelled"
[[ -z $(ls "$work/broken" | grep csv) ]] || fail "failed shards left files: $(ls "$work/broken")"
log "failed shards leave no file and their merge is cancelled"
log "PASS"
