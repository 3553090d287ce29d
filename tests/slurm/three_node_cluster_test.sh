#!/usr/bin/env bash
# Runs a 3-shard batch through scripts/slurm/submit_batch.sh on a cluster of
# three compute nodes made of network namespaces on this machine, kills one
# node while its shard runs (every process in its namespace), and checks that
# the shard is requeued and rerun on a surviving node and that the merged file
# is still byte-identical to the one-machine run. Then cuts another node off
# with its shard still running (its slurmd alone killed, the shard's program
# held) and checks that the requeued attempt waits for the earlier one's lock
# and runs the shard once it ends, instead of failing. Needs root.
#
# The namespaces hang off a bridge on a private subnet with no route out:
# slurmctld in one, one slurmd per node namespace with its own host name,
# spool and log; munged runs in this namespace and serves all of them through
# its socket under /run.
#
#   tests/slurm/three_node_cluster_test.sh [build/src/smsweep]
set -euo pipefail
cd "$(dirname "$0")/../.."
source tests/slurm/cluster_lib.sh
begin_cluster_test "$@"
pick_ports
start_munged

# A /24 no interface here uses yet.
for _ in $(seq 20); do
  net=10.$((100 + RANDOM % 100)).$((RANDOM % 250))
  ip -4 route show | grep -q "^$net\." || break
done
tag=$$
bridge=smsbr$tag
names=(ctl n1 n2 n3)
declare -A address=([ctl]=$net.10 [n1]=$net.11 [n2]=$net.12 [n3]=$net.13)
declare -A host=([ctl]=smsctl [n1]=smsn1 [n2]=smsn2 [n3]=smsn3)

ip link add "$bridge" type bridge
CLUSTER_CLEANUP+=("ip link del $bridge")
ip addr add "$net.1/24" dev "$bridge"
ip link set "$bridge" up
hosts=$CLUSTER_DIR/hosts
echo "127.0.0.1 localhost" >"$hosts"
for name in "${names[@]}"; do
  namespace=smsweep-$tag-$name
  ip netns add "$namespace"
  CLUSTER_CLEANUP+=("ip netns del $namespace")
  ip link add "smsv$tag$name" type veth peer name eth0 netns "$namespace"
  ip link set "smsv$tag$name" master "$bridge" up
  ip -n "$namespace" addr add "${address[$name]}/24" dev eth0
  ip -n "$namespace" link set eth0 up
  ip -n "$namespace" link set lo up
  echo "${address[$name]} ${host[$name]}" >>"$hosts"
done

# Each node gets a share of the machine, as slurmd -C reports all of it to
# every node and the tasks would otherwise all land on one.
cpus=$(( $(nproc) / 3 ))
((cpus >= 1)) || cpus=1
memory=$(( $(slurmd -C | sed -n 's/.*RealMemory=\([0-9]*\).*/\1/p') / 4 ))
{
  # A dead node is marked DOWN in about 15 s; a requeued job is held for
  # cred_expire (default 120 s) before it may start again.
  common_config "${host[ctl]}(${address[ctl]})" ",cred_expire=10"
  cat <<CONF
SchedulerParameters=batch_sched_delay=0,sched_interval=1,bf_interval=1
SlurmdTimeout=5
MessageTimeout=5
NodeName=${host[n1]} NodeAddr=${address[n1]} CPUs=$cpus RealMemory=$memory State=UNKNOWN
NodeName=${host[n2]} NodeAddr=${address[n2]} CPUs=$cpus RealMemory=$memory State=UNKNOWN
NodeName=${host[n3]} NodeAddr=${address[n3]} CPUs=$cpus RealMemory=$memory State=UNKNOWN
PartitionName=ci Nodes=${host[n1]},${host[n2]},${host[n3]} Default=YES MaxTime=INFINITE State=UP
CONF
} >"$SLURM_CONF"

# Starts $2... in namespace $1 with its own host name and hosts file.
# `ip netns exec` would mount a fresh /sys that hides the cgroup mounts.
start_in() {
  local name=$1
  shift
  mkdir -p "$CLUSTER_DIR/${host[$name]}/spool"
  nsenter --net="/run/netns/smsweep-$tag-$name" unshare --uts --mount \
    sh -c 'hostname "$0" && mount --bind "$1" /etc/hosts && shift && exec "$@"' \
    "${host[$name]}" "$hosts" "$@" >>"$CLUSTER_DIR/${host[$name]}/daemon.log" 2>&1 &
  record_pid $!
}

log "starting slurmctld and three slurmd"
start_in ctl slurmctld -D -i -f "$SLURM_CONF"
for name in n1 n2 n3; do start_in "$name" slurmd -D -N "${host[$name]}" -f "$SLURM_CONF"; done
wait_nodes_idle 3
log "cluster up: 3 nodes of $cpus CPUs"

# Long enough (about 5 s a shard) for the kill to land while shard 1 runs.
LONG_BATCH=(-horizon 100000)
work=$CLUSTER_DIR/batches
"$SMSWEEP" -a -o "$work/whole.csv" "${BATCH_OPTIONS[@]}" "${LONG_BATCH[@]}" >/dev/null
batch=$work/batch
submitted=$(scripts/slurm/submit_batch.sh "$batch" 3 --cpus-per-task="$cpus" -- \
  "${BATCH_OPTIONS[@]}" "${LONG_BATCH[@]}")
echo "$submitted"
array=$(job_id_of "Shard job array" "$submitted")
merge=$(job_id_of "Merge job" "$submitted")

# The node running shard 1, once every shard runs.
victim=""
deadline=$((SECONDS + 60))
while ((SECONDS < deadline)); do
  running=$(squeue -h -j "$array" -t RUNNING -o '%K %N' 2>/dev/null || true)
  if [[ $(wc -l <<<"$running") == 3 ]]; then
    victim=$(awk '$1 == 1 { print $2 }' <<<"$running")
    break
  fi
  sleep 0.1
done
[[ -n $victim ]] || fail "the three shards did not start on three nodes"
sleep 0.5
[[ ! -e $batch/shard-1.csv.shard ]] || fail "shard 1 finished before the kill: lengthen LONG_BATCH"
for name in n1 n2 n3; do [[ ${host[$name]} == "$victim" ]] && victim_name=$name; done
log "killing node $victim (every process in its namespace) while shard 1 runs"
ip netns pids "smsweep-$tag-$victim_name" | xargs -r kill -9
[[ -z $(ip netns pids "smsweep-$tag-$victim_name") ]] || sleep 0.5
[[ ! -e $batch/shard-1.csv ]] || fail "the killed shard left a file under its name"

wait_job_completed "$merge" 180
log "merge completed"
[[ $(sinfo -h -n "$victim" -o %T) == down* ]] || fail "$victim is not marked down"
rerun=$(scontrol -o show job "${array}_1" | sed -n 's/.*BatchHost=\([^ ]*\).*/\1/p')
[[ -n $rerun && $rerun != "$victim" ]] || fail "shard 1 did not run again on a surviving node"
scontrol -o show job "${array}_1" | grep -q 'Restarts=[1-9]' || fail "shard 1 was not requeued"
cmp "$batch/batch.csv" "$work/whole.csv" || fail "the merged file differs from the one-machine run"
log "shard 1 was requeued onto $rerun; merged file is byte-identical to the one-machine run"

# A node cut off with its shard still running: only its slurmd dies, the
# shard's program is held (SIGSTOP) with the lock on its staged file. Slurm
# requeues the shard onto the other live node, where the new attempt waits
# for the lock instead of failing; once the earlier program is ended by
# SIGTERM (as a slurmd that comes back ends it), the new attempt runs the
# shard and the merge is the one-machine file again.
live=()
for name in n1 n2 n3; do [[ ${host[$name]} == "$victim" ]] || live+=("$name"); done
race=$work/race
submitted=$(SMSWEEP_LOCK_POLL=1 scripts/slurm/submit_batch.sh "$race" 2 --cpus-per-task="$cpus" -- \
  "${BATCH_OPTIONS[@]}" "${LONG_BATCH[@]}")
echo "$submitted"
array=$(job_id_of "Shard job array" "$submitted")
merge=$(job_id_of "Merge job" "$submitted")
held=""
deadline=$((SECONDS + 60))
while ((SECONDS < deadline)); do
  node=$(squeue -h -j "$array" -t RUNNING -o '%K %N' 2>/dev/null | awk '$1 == 1 { print $2 }')
  if [[ -n $node ]] && compgen -G "$race/shard-1.csv.tmp.??????" >/dev/null; then
    held=$node
    break
  fi
  sleep 0.1
done
[[ -n $held ]] || fail "shard 1 of the race did not start"
for name in "${live[@]}"; do [[ ${host[$name]} == "$held" ]] && held_name=$name; done
# The processes of the namespace by name: "PID COMMAND" a line.
namespace_processes() { ip netns pids "smsweep-$tag-$1" | xargs -r ps -o pid=,comm= -p; }
program=$(namespace_processes "$held_name" | awk '$2 == "smsweep" { print $1; exit }')
slurmd_pid=$(namespace_processes "$held_name" | awk '$2 == "slurmd" { print $1; exit }')
[[ -n $program && -n $slurmd_pid ]] || fail "no program or slurmd on $held: $(namespace_processes "$held_name")"
log "holding shard 1's program on $held and killing its slurmd alone"
# Ended with the cluster should the test fail first: the held program, and
# the slurmstepd of the cut-off node, which no slurmd ends.
CLUSTER_CLEANUP+=("kill -9 $program")
for pid in $(namespace_processes "$held_name" | awk '$2 == "slurmstepd" { print $1 }'); do
  CLUSTER_CLEANUP+=("kill -9 $pid")
done
kill -STOP "$program"
kill -9 "$slurmd_pid"
attempt2=$race/logs/shard-1.attempt-2.out
deadline=$((SECONDS + 120))
while ((SECONDS < deadline)) && ! grep -q "an earlier attempt still holds its lock" "$attempt2" 2>/dev/null; do
  sleep 0.5
done
grep -q "an earlier attempt still holds its lock on $race/shard-1.csv.tmp." "$attempt2" ||
  fail "the requeued attempt did not wait for the earlier one: $(cat "$attempt2" 2>/dev/null)"
log "the requeued attempt waits for the earlier one"
kill -TERM "$program"
kill -CONT "$program"
wait_job_completed "$merge" 180
grep -qx "shard 1: the earlier attempt ended; this attempt goes on" "$attempt2" ||
  fail "the requeued attempt did not go on: $(cat "$attempt2")"
[[ $(wait_job_ended "$array") == COMPLETED ]] || fail "a shard of the race did not complete"
cmp "$race/batch.csv" "$work/whole.csv" || fail "the merged file of the race differs from the one-machine run"
log "the requeued attempt ran shard 1 once the earlier one ended; merged file is byte-identical"
log "PASS"
