#!/usr/bin/env bash
# Installs the Debian packages the build needs when they are missing (as
# root; otherwise names them and stops), then configures a build directory.
# Usage: scripts/setup.sh BUILD_DIR [cmake options...]
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ make libgtest-dev libtbb-dev)
if [[ " $* " == *"SMSWEEP_BUILD_BENCHMARKS=ON"* ]]; then packages+=(libbenchmark-dev); fi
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

build=$1
shift
cmake -S . -B "$build" "$@" >/dev/null
