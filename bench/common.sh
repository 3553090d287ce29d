# Sourced by the benchmark scripts from the project root: builds the program,
# makes a temporary directory $out (removed on exit) and sets $threads to the
# hardware threads.
scripts/setup.sh build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)" --target smsweep >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
threads=$(nproc)

# stealFraction BEFORE AFTER prints the
# share of CPU time the hypervisor took from this machine between two
# readings of `stealReading` (0 on bare metal); a high share makes wall-time
# figures unreliable.
stealReading() { awk '/^cpu /{print $9, $2 + $3 + $4 + $5 + $6 + $7 + $8 + $9}' /proc/stat; }
stealFraction() {
  awk -v a="$1" -v b="$2" 'BEGIN {
    split(a, x, " "); split(b, y, " ")
    total = y[2] - x[2]
    printf "%.2f", (total > 0 ? (y[1] - x[1]) / total : 0)
  }'
}
