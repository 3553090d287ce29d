#!/usr/bin/env bash
# Installs the package smsweep as a user would, into a fresh virtual
# environment with the system's packages (Debian's numpy and pandas), with
# `pip install --no-build-isolation --no-index` of the checkout; then, from
# outside the checkout, imports it, checks that a small sweep writes the
# program's file byte for byte, and that mypy --strict sees the installed
# package's types (py.typed, the stub of the native part). The checkout's
# `git status` is the same before and after: the build folder pip uses
# (build-python/) is ignored.
#
#   tests/python/venv_install_test.sh [build/src/smsweep]
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
program=$(realpath "${1:-build/src/smsweep}")
[[ -x $program ]] || { echo "no program at $program" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset PYTHONPATH
status_before=$(git status --porcelain)

/usr/bin/python3 -m venv --system-site-packages "$work/venv"
python=$work/venv/bin/python
"$python" -m pip install --quiet --no-build-isolation --no-index --no-cache-dir "$root"

cd "$work"
installed=$("$python" -c 'import os, smsweep; print(os.path.dirname(smsweep.__file__))')
[[ $installed == "$work/venv/"* ]] || { echo "smsweep imported from $installed" >&2; exit 1; }
for file in __init__.py stats.py _native.pyi py.typed; do
  [[ -f $installed/$file ]] || { echo "the installed package has no $file" >&2; exit 1; }
done

"$program" -s -i "$root/examples/taskset.csv" -o program.csv -m 4 -Hmin 1 -Hmax 2 -Hstep 1 \
  -Tmin 10 -Tmax 30 -Tstep 10 -p 0.5 -horizon 2000 -seed 3 >/dev/null
"$python" - "$root/examples/taskset.csv" <<'PY'
import sys
import smsweep
rows = smsweep.sweep(smsweep.read_task_set(sys.argv[1]), cores=4, h=(1, 2, 1), theta=(10, 30, 10),
                     p=0.5, horizon=2000, seed=3)
assert len(rows) == 10, rows
smsweep.write_results(rows, "module.csv")
PY
cmp program.csv module.csv

# The installed package's types, for a file outside the checkout; pandas has
# no types (Debian ships no stubs of it).
cp "$root/tests/python/typed_calls.py" .
cat >mypy.ini <<'INI'
[mypy]
strict = True

[mypy-pandas.*]
ignore_missing_imports = True
INI
"$python" -m mypy --no-incremental typed_calls.py

cd "$root"
status_after=$(git status --porcelain)
[[ $status_after == "$status_before" ]] || {
  echo "the install left files in the checkout:" >&2
  diff <(echo "$status_before") <(echo "$status_after") >&2
  exit 1
}
echo "venv install: passed"
