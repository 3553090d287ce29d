#!/usr/bin/env bash
# Installs the Debian packages the build needs when they are missing (as
# root; otherwise names them and stops), then configures a build directory.
# With --plotting first, also the Python packages of the plotting scripts
# (scripts/gantt.py, scripts/plot_results.py, scripts/report.py and their
# tests) and Chromium, in which the tests open the report headless; the
# program itself needs none of them. --plotting alone installs only those. With
# --formatting, clang-format (the formatting check of .ci/run). With
# -DSMSWEEP_PYTHON=ON among the cmake options, also what the Python module
# and its tests need.
# Usage: scripts/setup.sh [--plotting] [--formatting] [BUILD_DIR [cmake options...]]
set -euo pipefail
cd "$(dirname "$0")/.."

packages=()
if [[ ${1:-} == --plotting ]]; then
  packages+=(python3 python3-matplotlib python3-pandas chromium)
  shift
fi
if [[ ${1:-} == --formatting ]]; then
  packages+=(clang-format)
  shift
fi
if (($# > 0)); then
  packages+=(cmake g++ make libgtest-dev libtbb-dev)
elif ((${#packages[@]} == 0)); then
  echo "usage: scripts/setup.sh [--plotting] [--formatting] [BUILD_DIR [cmake options...]]" >&2
  exit 2
fi
if [[ " $* " == *"SMSWEEP_BUILD_BENCHMARKS=ON"* ]]; then packages+=(libbenchmark-dev); fi
# The Python module and its tests (examples/study.py among them, which plots;
# mypy; the install into a virtual environment).
if [[ " $* " == *"SMSWEEP_PYTHON=ON"* ]]; then
  packages+=(python3 python3-dev pybind11-dev python3-pybind11 python3-pandas python3-pytest
    python3-matplotlib python3-mypy python3-typing-extensions python3-venv python3-pip
    python3-setuptools python3-wheel)
fi
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
done
if ((${#missing[@]})); then
  if [[ $(id -u) -eq 0 ]]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
  else
    echo "missing packages: ${missing[*]}; install them with: sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
fi

(($# > 0)) || exit 0
build=$1
shift
cmake -S . -B "$build" "$@" >/dev/null
