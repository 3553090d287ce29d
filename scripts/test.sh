#!/usr/bin/env bash
# Builds everything, the Python module included, and runs every test (the
# scripts' and the module's tests too, so their packages are installed).
# Arguments go to CMake when it configures build/ (.ci/run passes
# -DSMSWEEP_WERROR=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
scripts/setup.sh --plotting build -DCMAKE_BUILD_TYPE=Release -DSMSWEEP_PYTHON=ON "$@"
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
