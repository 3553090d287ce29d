#!/usr/bin/env bash
# Builds the program and sweeps the bundled task set over H 1..8 and Theta
# 1..40 ms on 4 cores, writing results.csv in the current directory.
set -euo pipefail
here=$(pwd)
cd "$(dirname "$0")/.."
scripts/setup.sh build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)" --target smsweep
build/src/smsweep -s -i examples/taskset.csv -o "$here/results.csv" -m 4 \
  -Hmin 1 -Hmax 8 -Hstep 1 -Tmin 1 -Tmax 40 -Tstep 1 -p 0.5 -seed 1 "$@"
echo "Results in $here/results.csv"
