#!/usr/bin/env bash
# Builds everything and runs every test (the scripts' tests included, so the
# plotting packages are installed too). Arguments go to CMake when it
# configures build/ (.ci/run passes -DSMSWEEP_WERROR=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
scripts/setup.sh --plotting build -DCMAKE_BUILD_TYPE=Release "$@"
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
