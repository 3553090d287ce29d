"""How runs behave: silent unless asked, without the GIL, stopped by a signal,
and the module needs no plotting package."""

import os
import pty
import select
import signal
import subprocess
import sys
import threading
import time

import pytest

import smsweep
from conftest import EXAMPLE, ROOT

SMALL_SWEEP = dict(cores=4, h=(1, 2, 1), theta=(10, 20, 5), seed=3, horizon=1000)
SMALL_BATCH = dict(utilization=(0.5, 0.5, 0), cores=(2, 2, 1), periods=[(10, 100)], tasks=4,
                   task_sets=10, h=(1, 2, 1), theta=(5, 10, 5), horizon=1000, seed=1)
# Some 100000 runs of a few ms each: minutes, unless stopped.
LONG_SWEEP = dict(cores=4, h=(1, 3000, 1), theta=(1, 40, 1), seed=3, threads=2)


def test_nothing_is_printed_unless_progress_is_asked_for(capfd):
    task_set = smsweep.read_task_set(EXAMPLE)
    smsweep.sweep(task_set, **SMALL_SWEEP)
    smsweep.batch(**SMALL_BATCH)
    # What the program says on standard error of such a task set is a warning.
    fractional = task_set.assign(period=task_set["period"] + 0.5)
    with pytest.warns(UserWarning, match="^Warning: the task set has periods that are not whole"):
        smsweep.sweep(fractional, **SMALL_SWEEP)
    assert capfd.readouterr() == ("", "")


def test_progress_shows_the_program_progress_line_on_a_terminal():
    # Standard error a terminal, as the program's live line needs.
    main, terminal = pty.openpty()
    code = "import smsweep; smsweep.batch(progress=True, **%r)" % (SMALL_BATCH,)
    done = subprocess.run([sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=terminal)
    os.close(terminal)
    shown = b""
    while select.select([main], [], [], 0)[0]:
        try:
            shown += os.read(main, 65536)
        except OSError:
            break
    os.close(main)
    assert done.returncode == 0 and done.stdout == b""
    assert b"/10 task sets" in shown and shown.endswith(b"\r\033[K"), shown


def test_the_progress_of_a_batch_counts_the_jobs_of_its_rows(capfd, monkeypatch):
    monkeypatch.setenv("SMSWEEP_PROGRESS_INTERVAL_MS", "0")  # a line at every step
    rows = smsweep.batch(progress=True, jobs=True, **SMALL_BATCH)
    jobs = int(rows["jobs"].sum())
    lines = capfd.readouterr().err.splitlines()
    assert len(lines) > 10 and all(line.startswith("Progress: ") for line in lines), lines
    assert all(" jobs (" in line for line in lines), lines
    assert lines[-1].startswith("Progress: %d/%d jobs (10/10 task sets), " % (jobs, jobs)), lines


def test_a_signal_stops_a_long_sweep_between_runs_with_no_frame():
    task_set = smsweep.read_task_set(EXAMPLE)
    ticks = []
    running = threading.Event()
    running.set()

    def count():  # runs only while the sweep has released the GIL
        while running.is_set():
            ticks.append(None)
            time.sleep(0.001)

    counter = threading.Thread(target=count)
    counter.start()
    timer = threading.Timer(1.0, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    start = time.monotonic()
    frame = None
    try:
        with pytest.raises(KeyboardInterrupt):
            frame = smsweep.sweep(task_set, **LONG_SWEEP)
    finally:
        running.clear()
        timer.cancel()
        counter.join()
    elapsed = time.monotonic() - start
    assert frame is None
    # Stopped within the runs going at the signal, long before the sweep's end.
    assert 1.0 <= elapsed < 10.0, elapsed
    assert len(ticks) > 100, "the sweep held the GIL"


def test_the_module_imports_and_runs_without_matplotlib():
    code = ("import sys; sys.modules['matplotlib'] = None\n"
            "import smsweep\n"
            "print(len(smsweep.sweep(smsweep.read_task_set(%r), cores=4, p=0.5, seed=3)))"
            % str(EXAMPLE))
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert int(done.stdout) > 0


def test_the_study_example_saves_its_figure(tmp_path):
    figure = tmp_path / "study.svg"
    done = subprocess.run([sys.executable, str(ROOT / "examples" / "study.py"), str(figure)],
                          capture_output=True, text=True, env={**os.environ, "MPLBACKEND": "Agg"})
    assert done.returncode == 0, done.stderr
    assert figure.read_text().lstrip().startswith("<?xml")
    assert len((ROOT / "examples" / "study.py").read_text().splitlines()) < 40
