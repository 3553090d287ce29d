"""The kinds the program states with `smsweep --kinds`: its SM policies
(name and SMLP value, in the order a sweep writes their rows), engines and
the columns of its results and task-statistics files. The scripts read them
here rather than keep copies, so that a policy or column the program gains
reaches every figure and table.

The program is the one given with --program, else $SMSWEEP, else smsweep
on the PATH. Without one (or when it does not answer) the scripts fall back
on what a file holds: the SMLP values present, named "SMLP <value>", in
descending order.
"""

import json
import os
import shutil
import subprocess


def add_argument(parser):
    parser.add_argument("--program", help="the smsweep whose --kinds names the policies and columns "
                                          "(default: $SMSWEEP, else smsweep on the PATH)")


def program_path(given=None):
    """The program to ask, or None: `given`, else $SMSWEEP, else smsweep on the PATH."""
    return given or os.environ.get("SMSWEEP") or shutil.which("smsweep")


def read(program=None):
    """The object `smsweep --kinds` prints; None when there is no program
    or it cannot tell (an older build without --kinds, say)."""
    path = program_path(program)
    if path is None:
        return None
    try:
        result = subprocess.run([path, "--kinds"], capture_output=True, text=True, timeout=30)
        return json.loads(result.stdout) if result.returncode == 0 else None
    except (OSError, ValueError, subprocess.SubprocessError):
        return None


def policies(values, known=None):
    """The SMLP values `values` (those of a file) as [(value, name)]: first
    those the program knows, in its order and with its names, then any other,
    in descending order, named "SMLP <value>". `known` is read()'s object."""
    present = {int(v) for v in values}
    ordered = [(p["value"], p["name"]) for p in (known or {}).get("policies", []) if p["value"] in present]
    listed = {value for value, _ in ordered}
    return ordered + [(v, "SMLP %d" % v) for v in sorted(present - listed, reverse=True)]


def base_columns(known, fallback):
    """The names of the columns every results file has, by the program; `fallback` without it."""
    if not known:
        return list(fallback)
    return [c["name"] for c in known["resultColumns"] if c["group"] is None]
