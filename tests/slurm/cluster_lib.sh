# Shared pieces of the Slurm cluster tests; sourced, not run. Every daemon is
# started in the foreground in the background of this shell, its PID is
# recorded in CLUSTER_PIDS, and stop_cluster (run on exit, also on failure)
# ends exactly those processes.

CLUSTER_PIDS=()
CLUSTER_CLEANUP=()  # commands stop_cluster runs after the daemons have ended

log() { echo "[$(date +%T)] $*"; }

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Debian's Slurm and MUNGE, installed when missing.
install_slurm() {
  local missing=()
  for command in slurmctld slurmd sbatch munged; do
    command -v "$command" >/dev/null || missing+=("$command")
  done
  [[ ${#missing[@]} -eq 0 ]] && return
  log "installing slurmctld slurmd slurm-client munge"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq slurmctld slurmd slurm-client munge >/dev/null
}

# A fresh folder for one cluster under /run (visible in every namespace),
# readable by the munge user on the way to its socket.
make_cluster_dir() {
  CLUSTER_DIR=$(mktemp -d /run/smsweep-slurm-XXXXXX)
  chmod 755 "$CLUSTER_DIR"
  mkdir -p "$CLUSTER_DIR/munge" "$CLUSTER_DIR/state" "$CLUSTER_DIR/batches"
  export SLURM_CONF=$CLUSTER_DIR/slurm.conf
}

# Records the PID of the daemon just started in the background.
record_pid() { CLUSTER_PIDS+=("$1"); }

# The start every cluster test shares: the program under test (the test's
# first argument, else build/src/smsweep) exported as SMSWEEP, root, the
# Slurm packages, and a fresh cluster folder that stop_cluster removes on exit.
begin_cluster_test() {
  export SMSWEEP=$(realpath "${1:-build/src/smsweep}")
  [[ -x $SMSWEEP ]] || fail "no program at $SMSWEEP"
  [[ $(id -u) == 0 ]] || fail "the cluster test needs root"
  install_slurm
  trap stop_cluster EXIT
  make_cluster_dir
}

stop_cluster() {
  local status=$?
  local pid
  for pid in "${CLUSTER_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${CLUSTER_PIDS[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  local command
  for command in "${CLUSTER_CLEANUP[@]}"; do eval "$command" 2>/dev/null || true; done
  if [[ $status -ne 0 && -n ${CLUSTER_DIR:-} ]]; then
    for file in "$CLUSTER_DIR"/*.log "$CLUSTER_DIR"/*/slurmd.log "$CLUSTER_DIR"/batches/*/logs/*; do
      [[ -e $file ]] && { echo "--- $file (last lines)"; tail -n 20 "$file"; }
    done
  fi
  [[ -n ${CLUSTER_DIR:-} ]] && rm -rf "$CLUSTER_DIR"
  exit "$status"
}

# munged as the munge user, with a key of this cluster; its socket is a file
# in CLUSTER_DIR/munge.
start_munged() {
  local dir=$CLUSTER_DIR/munge
  dd if=/dev/urandom of="$dir/munge.key" bs=1024 count=1 status=none
  chown -R munge:munge "$dir"
  chmod 755 "$dir"  # the socket is for everyone; the key stays the munge user's
  chmod 400 "$dir/munge.key"
  setpriv --reuid=munge --regid=munge --init-groups \
    munged --foreground --force --key-file="$dir/munge.key" --socket="$dir/munge.socket" \
    --pid-file="$dir/munged.pid" --seed-file="$dir/munged.seed" >"$CLUSTER_DIR/munged.log" 2>&1 &
  record_pid $!
  for _ in $(seq 50); do [[ -S $dir/munge.socket ]] && break; sleep 0.1; done
  [[ -S $dir/munge.socket ]] || fail "munged did not start"
}

# The part of slurm.conf every cluster shares. $1: SlurmctldHost value;
# $2: more AuthInfo settings (",cred_expire=10").
common_config() {
  cat <<CONF
ClusterName=smsweep-ci
SlurmctldHost=$1
SlurmUser=root
SlurmdUser=root
SlurmctldPort=$SLURMCTLD_PORT
SlurmdPort=$SLURMD_PORT
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$CLUSTER_DIR/munge/munge.socket${2:-}
StateSaveLocation=$CLUSTER_DIR/state
SlurmctldPidFile=$CLUSTER_DIR/slurmctld.pid
SlurmctldLogFile=$CLUSTER_DIR/slurmctld.log
SlurmdSpoolDir=$CLUSTER_DIR/%n/spool
SlurmdPidFile=$CLUSTER_DIR/%n/slurmd.pid
SlurmdLogFile=$CLUSTER_DIR/%n/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/backfill
DependencyParameters=kill_invalid_depend
MailProg=/bin/true
ReturnToService=2
CONF
}

# Free TCP ports for slurmctld and slurmd, so that a Slurm already running
# here is left alone.
pick_ports() {
  read -r SLURMCTLD_PORT SLURMD_PORT < <(python3 - <<'PY'
import socket
ports = []
sockets = []
for _ in range(2):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    sockets.append(s)
    ports.append(s.getsockname()[1])
print(*ports)
PY
)
}

# Waits until `sinfo` shows $1 nodes idle, at most 30 s.
wait_nodes_idle() {
  local want=$1 deadline=$((SECONDS + 30))
  while ((SECONDS < deadline)); do
    [[ $(sinfo -h -N -t idle -o %N 2>/dev/null | sort -u | wc -l) -ge $want ]] && return
    sleep 0.1
  done
  sinfo -N >&2 || true
  fail "$want nodes did not come up idle"
}

# The state of job $1 (COMPLETED, FAILED, CANCELLED, ...); for an array the
# states of all its tasks, one per line.
job_states() { scontrol -o show job "$1" 2>/dev/null | sed -n 's/.*JobState=\([A-Z_]*\).*/\1/p'; }

# Waits until job $1 (every task of an array) has ended, at most $2 s
# (default 120), and prints its states, sorted, on one line.
wait_job_ended() {
  local id=$1 deadline=$((SECONDS + ${2:-120})) state=""
  while ((SECONDS < deadline)); do
    state=$(job_states "$id" | sort -u | tr '\n' ' ')
    case $state in
      *PENDING* | *RUNNING* | *CONFIGURING* | *COMPLETING* | *REQUEUE* | *RESIZING* | *SUSPENDED* | "") ;;
      *) break ;;
    esac
    sleep 0.1
  done
  echo "${state% }"
}

# Waits until job $1 has ended and checks it COMPLETED. $2: timeout in s.
wait_job_completed() {
  local state
  state=$(wait_job_ended "$@")
  [[ $state == COMPLETED ]] || {
    scontrol show job "$1" >&2 || true
    fail "job $1 ended as '$state'"
  }
}

# The job id after "$1: " in the output of submit_batch.sh ($2).
job_id_of() { sed -n "s/^$1: \([0-9][0-9]*\).*/\1/p" <<<"$2"; }

# The batch every cluster test runs: 12 groups, a few seconds of work.
BATCH_OPTIONS=(-utilMin 0.3 -utilMax 0.8 -utilStep 0.25 -Mmin 2 -Mmax 4 -Mstep 2
  -tminset 10 20 -tmaxset 100 200 -n 10 -taskSets 5 -Hmin 1 -Hmax 4 -Hstep 1
  -Tmin 1 -Tmax 20 -Tstep 1 -p 0.5 -horizon 20000 -seed 12)
