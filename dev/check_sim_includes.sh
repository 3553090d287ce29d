#!/usr/bin/env bash
# Checks that the includes among the headers of src/sim run one way: every
# header has a level below, and a file (header or source) may include only
# sim/ headers of a lower level than its own (a source has its header's).
# Prints each include that runs back up and exits 1 if there is one; a sim/
# header missing from the table below is an error too.
#
#   dev/check_sim_includes.sh
set -euo pipefail
cd "$(dirname "$0")/../src/sim"

# Level of each header, lowest first: the pieces that know nothing of a run,
# the run's state, the shared model, the engines, the entry point.
declare -A level=(
  [big_table_allocator]=0 [binary_heap]=0 [engine]=0 [first_extreme]=0 [no_index]=0 [release_wheel]=0
  [job_order]=0 [sm_policy]=0 [task_tally]=0 [time_grid]=0 [waiting_cohorts]=0
  [run_outcome]=1 [streaming_ready]=1 [waiting_tree]=1
  [trace_sink]=2
  [simulation]=3
  [run_tally]=4
  [core_dispatch]=5 [sm_arbitration]=5
  [event_model]=6
  [exact_engine]=7 [streaming_engine]=7
  [simulate]=8
)

failed=0
for file in *.h *.cc; do
  name=${file%.*}
  if [[ -z ${level[$name]+set} ]]; then
    echo "src/sim/$file: no level for sim/$name.h in dev/check_sim_includes.sh"
    failed=1
    continue
  fi
  own=${level[$name]}
  while read -r included; do
    [[ $included == "$name" ]] && continue
    if [[ -z ${level[$included]+set} ]]; then
      echo "src/sim/$file: includes sim/$included.h, which has no level"
      failed=1
    elif ((level[$included] >= own)); then
      echo "src/sim/$file (level $own) includes sim/$included.h (level ${level[$included]})"
      failed=1
    fi
  done < <(sed -n 's|^#include "sim/\(.*\)\.h".*|\1|p' "$file")
done
if ((failed == 0)); then echo "sim/ includes run one way"; fi
exit "$failed"
