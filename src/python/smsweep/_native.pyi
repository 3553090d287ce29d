"""The native part of smsweep: checks, runs and formats as the program does.

Options are (option, text) pairs as the command line has them, ("-m", "4");
times are in ms. A refused value raises ValueError, work that would not fit
in memory MemoryError, a file that cannot be read or written the OSError of
its errno with its path.
"""

from typing import Dict, List, Mapping, Optional, Sequence, Tuple

# (option, text) pairs, in command-line order.
_Options = Sequence[Tuple[str, str]]
# The columns cost, period and deadline (ms) of a task set.
_Columns = Tuple[List[float], List[float], List[float]]

def version() -> str:
    """The git describe of the tree the module was built from."""

def is_option(name: str) -> bool:
    """Whether NAME is an option of the command line."""

def generate(options: _Options) -> Tuple[int, _Columns]:
    """The seed used and the columns of the task set -t writes (as read back
    from its file)."""

def read_task_set(path: str) -> _Columns:
    """The columns of the task-set file at `path`, read as -s -i reads it."""

def write_task_set(cost: Sequence[float], period: Sequence[float], deadline: Sequence[float],
                   path: str) -> None:
    """Writes the task set of the columns (ms) to `path` as -t writes it, staged and locked."""

def write_file(path: str, data: bytes) -> None:
    """Writes `data` to `path` staged and locked, as the program writes its files."""

def sweep(cost: Sequence[float], period: Sequence[float], deadline: Sequence[float],
          options: _Options, traced: bool, progress: bool,
          trace_path: Optional[str]) -> Tuple[int, bytes, List[str], bytes, Dict[str, int]]:
    """The sweep of -s: its seed, its results file (with `traced` its trace,
    or nothing when written to `trace_path`), the lines the program prints on
    standard error, the -taskStats file (empty without it) and the skips by
    reason."""

def batch(options: _Options, progress: bool) -> Tuple[int, bytes, bytes, Dict[str, int], bytes]:
    """The batch of -a: its seed, its results file, the -taskStats file
    (empty without it), the task sets skipped by reason and the -analysisFile
    file (empty without -analysis)."""

def analysis(cost: Sequence[float], period: Sequence[float], deadline: Sequence[float],
             cores: int, tests: str) -> Tuple[bytes, List[float]]:
    """The analysis file of the task set on `cores` cores under the tests of
    `tests` (as -analysis takes them), and with rta each task's response-time
    bound (ms, inf where none was found)."""

def result_columns() -> List[Tuple[str, str, Optional[str]]]:
    """(name, "int64" or "float64", its group or None) of every column of a
    results file, in file order."""

def task_stats_columns() -> List[Tuple[str, str, bool]]:
    """(name, "int64" or "float64", written by a batch only) of every column
    of a task-statistics file, in file order."""

def sm_policies() -> List[Tuple[int, str]]:
    """(SMLP column value, name) of every SM policy, in the order a sweep
    writes their rows."""

def format_results(values: Mapping[str, Sequence[float]], groups: Sequence[str]) -> bytes:
    """The results file of the columns `values` (every column written with
    the column groups `groups`), as the program writes it."""
