"""The module's files as the program's: the writers stage and lock theirs, so that a failure
leaves the old file byte for byte and no temporary file and a file another run holds is never
replaced; trace() keeps to -traceLimit and streams to its path; read_task_set keeps to the
reader's line limit; what a run keeps in memory is checked before it starts."""

import contextlib
import errno
import fcntl
import functools
import os
import resource
import signal
import subprocess
import sys
import threading
import time

import pandas
import pytest

import smsweep
from conftest import EXAMPLE

# The old file every failure must leave as it is.
OLD = b"cost,period,deadline\n1.000000,10.000000,10.000000\n"
TRACE = dict(cores=4, h=4, theta=25, seed=4, horizon=200)  # a trace of some 100 kB


@functools.lru_cache(maxsize=None)
def example():
    return smsweep.read_task_set(EXAMPLE)


@functools.lru_cache(maxsize=None)
def large_task_set():  # some 30 kB
    return smsweep.generate(cores=4, tasks=1000, utilization=0.5, period_min=10,
                            period_max=1000, seed=1)


@functools.lru_cache(maxsize=None)
def rows():  # some 24 kB
    return smsweep.sweep(example(), cores=4, h=(1, 8, 1), theta=(1, 40, 1), seed=3, horizon=100)


# (label, writer of the file at a path), each file larger than 16 kB
WRITERS = [
    ("write_task_set", lambda path: smsweep.write_task_set(large_task_set(), path)),
    ("write_results", lambda path: smsweep.write_results(rows(), path)),
    ("trace", lambda path: smsweep.trace(example(), path=path, **TRACE)),
]


def old_file(folder):
    path = folder / "old.out"
    path.write_bytes(OLD)
    return path


# Each failure makes the old file in the folder it is given and yields its path, the errno
# the writer's OSError carries, and the names it adds to the folder itself.

@contextlib.contextmanager
def file_size_limit(folder):
    """A write past 4 kB fails with EFBIG, as one on a full disk fails with ENOSPC."""
    path = old_file(folder)
    before = resource.getrlimit(resource.RLIMIT_FSIZE)
    resource.setrlimit(resource.RLIMIT_FSIZE, (4096, before[1]))  # Python ignores SIGXFSZ
    try:
        yield path, errno.EFBIG, set()
    finally:
        resource.setrlimit(resource.RLIMIT_FSIZE, before)


@contextlib.contextmanager
def full_disk(folder):
    """A file system of 16 kB (a tmpfs, which only root may mount)."""
    disk = folder / "disk"
    disk.mkdir()
    if os.geteuid() != 0:
        pytest.skip("mounting a tmpfs needs root")
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16k", "tmpfs", str(disk)],
                             capture_output=True)
    if mounted.returncode != 0:
        pytest.skip("cannot mount a tmpfs here: %s" % mounted.stderr.decode().strip())
    try:
        yield old_file(disk), errno.ENOSPC, set()
    finally:
        subprocess.run(["umount", str(disk)], check=True)


@contextlib.contextmanager
def lock_on_the_file(folder):
    """The lock a run of -s or -a holds on its results file."""
    path = old_file(folder)
    with open(path, "rb") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        yield path, errno.EAGAIN, set()


@contextlib.contextmanager
def lock_on_a_staged_file(folder):
    """The lock a shard holds on its results file staged as NAME.tmp.XXXXXX."""
    path = old_file(folder)
    staged = folder / "old.out.tmp.Ab12Cd"
    with open(staged, "wb") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        yield path, errno.EAGAIN, {staged.name}
    staged.unlink()  # still there: the writer left it alone


FAILURES = [("a file-size limit", file_size_limit), ("a full disk", full_disk),
            ("a lock on the file", lock_on_the_file),
            ("a lock on a staged file", lock_on_a_staged_file)]


@pytest.mark.parametrize("failure", [f[1] for f in FAILURES], ids=[f[0] for f in FAILURES])
@pytest.mark.parametrize("write", [w[1] for w in WRITERS], ids=[w[0] for w in WRITERS])
def test_a_failed_write_leaves_the_old_file_byte_for_byte(tmp_path, write, failure):
    with failure(tmp_path) as (path, error, made):
        with pytest.raises(OSError) as raised:
            write(path)
        assert path.read_bytes() == OLD
        assert set(os.listdir(path.parent)) == {path.name} | made  # no temporary file
        assert (raised.value.errno, raised.value.filename) == (error, str(path)), raised.value


@pytest.mark.parametrize("write", [w[1] for w in WRITERS], ids=[w[0] for w in WRITERS])
def test_a_written_file_replaces_the_old_one_whole_and_a_link_stays(tmp_path, write):
    path = old_file(tmp_path)
    write(path)
    written = path.read_bytes()
    assert written != OLD and len(written) > 16000
    link = tmp_path / "link.out"
    link.symlink_to(path.name)
    path.write_bytes(OLD)
    write(link)
    assert link.is_symlink() and path.read_bytes() == written
    assert sorted(os.listdir(tmp_path)) == ["link.out", "old.out"]


@pytest.mark.parametrize("write, error", [(WRITERS[0][1], errno.ENOSPC),
                                          (WRITERS[1][1], errno.ENOSPC),
                                          (WRITERS[2][1], errno.ENOTSUP)],
                         ids=[w[0] for w in WRITERS])
def test_a_device_is_written_as_it_is_and_a_trace_never_to_one(write, error):
    # As -t writes /dev/null, and -trace refuses a path it cannot rename a file onto.
    with pytest.raises(OSError) as raised:
        write("/dev/full")
    assert raised.value.errno == error
    assert not [name for name in os.listdir("/dev") if name.startswith("full.tmp.")]


def locks_held_by(pid):
    """The flock locks of /proc/locks that process `pid` holds, as (device, inode) text."""
    with open("/proc/locks") as locks:
        fields = [line.split() for line in locks]
    return {f[5] for f in fields if f[1] == "FLOCK" and f[4] == str(pid)}


def test_a_file_a_running_program_writes_is_never_replaced(tmp_path, program_path):
    busy = old_file(tmp_path)
    # Some 100000 runs one at a time: minutes, unless stopped.
    run = subprocess.Popen([program_path, "-s", "-i", str(EXAMPLE), "-o", str(busy), "-m", "4",
                            "-Hmin", "1", "-Hmax", "3000", "-Hstep", "1", "-Tmin", "1", "-Tmax",
                            "40", "-Tstep", "1", "-p", "0.5", "-seed", "3", "-threads", "1"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        for _ in range(600):  # its lock is taken once the run has started
            if locks_held_by(run.pid) or run.poll() is not None:
                break
            time.sleep(0.05)
        assert locks_held_by(run.pid), "the program took no lock"
        inode = busy.stat().st_ino
        for label, write in WRITERS:
            with pytest.raises(BlockingIOError, match="being written by another run"):
                write(busy)
            assert busy.stat().st_ino == inode, label
        assert run.poll() is None
    finally:
        run.send_signal(signal.SIGTERM)  # runs of a few ms: it stops at once
        _, err = run.communicate(timeout=60)
    # It put its rows in place, not one of the writers' files.
    assert run.returncode == 128 + signal.SIGTERM, err
    assert busy.read_bytes().startswith(b"TS,n,u,Tmin,Tmax,M,H,Theta,SMLP,wpiblock,dlmiss\n")


def test_an_interrupted_trace_leaves_the_old_file(tmp_path):
    path = old_file(tmp_path)
    # The traced H is the last of some 100000 runs: minutes, unless stopped.
    timer = threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            smsweep.trace(example(), path=path, cores=4, h=(1, 3000, 1), theta=(1, 40, 1),
                          seed=3, trace_h=3000, trace_theta=25)
    finally:
        timer.cancel()
    assert path.read_bytes() == OLD
    assert os.listdir(tmp_path) == [path.name]


def test_trace_refuses_above_the_limit_the_program_keeps(tmp_path, program_path):
    # A task of period 1 ms over a hyperperiod of 400000 ms: above the 1024 MiB of the default.
    one = pandas.DataFrame({"cost": [0.5, 1.0], "period": [1.0, 4e5], "deadline": [1.0, 4e5]})
    smsweep.write_task_set(one, tmp_path / "one.csv")
    done = subprocess.run([program_path, "-s", "-i", str(tmp_path / "one.csv"), "-o",
                           str(tmp_path / "rows.csv"), "-m", "1", "-Hmin", "1", "-Hmax", "1",
                           "-Hstep", "1", "-Tmin", "25", "-Tmax", "25", "-Tstep", "1", "-p",
                           "0.5", "-seed", "1", "-trace", str(tmp_path / "program.json")],
                          capture_output=True, text=True)
    assert done.returncode == 1
    for path in (None, tmp_path / "module.json"):
        with pytest.raises(ValueError) as raised:
            smsweep.trace(one, cores=1, h=1, theta=25, seed=1, path=path)
        assert done.stderr == "Error: %s\n" % raised.value
    assert "more than the 1024 MiB of -traceLimit" in done.stderr
    # trace_limit= is -traceLimit: a trace of some 15 MiB is refused under 1 MiB.
    with pytest.raises(ValueError, match=r"about 15 MiB, more than the 1 MiB of -traceLimit"):
        smsweep.trace(example(), cores=4, h=4, theta=25, seed=4, horizon=20000, trace_limit=1,
                      path=tmp_path / "small.json")
    assert sorted(os.listdir(tmp_path)) == ["one.csv"]


def run_python(code, data_limit=None):
    """Runs `code` in a Python of its own, with RLIMIT_DATA at `data_limit` bytes when given;
    returns its standard output, which must be all it says."""
    def limit():
        if data_limit is not None:
            resource.setrlimit(resource.RLIMIT_DATA, (data_limit, data_limit))

    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=300, preexec_fn=limit)
    assert done.returncode == 0 and done.stderr == "", done.stderr
    return done.stdout


def test_a_trace_written_to_its_path_is_never_held_in_memory(tmp_path):
    path = tmp_path / "trace.json"
    # On two CPUs, so that what the worker threads hold does not grow with the machine.
    code = ("import os, resource, smsweep, pandas\n"
            "os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:2])\n"
            "task_set = smsweep.read_task_set(%r)\n"
            "before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
            "smsweep.trace(task_set, cores=4, h=4, theta=25, seed=4, horizon=100000, path=%r)\n"
            "print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before)\n"
            % (str(EXAMPLE), str(path)))
    grown = int(run_python(code)) * 1024  # ru_maxrss is in kB
    size = path.stat().st_size
    assert size > 40e6
    # Kept in memory, the text alone would take its size twice over (its events and itself).
    assert grown < size / 2, (grown, size)


def test_read_task_set_refuses_a_line_over_1_mib_as_soon_as_it_is_read(tmp_path):
    longest = tmp_path / "longest.csv"
    line = b"1,10,10"
    longest.write_bytes(b"cost,period,deadline\n" + line + b" " * ((1 << 20) - len(line)) + b"\n")
    assert smsweep.read_task_set(longest).values.tolist() == [[1.0, 10.0, 10.0]]
    longer = tmp_path / "longer.csv"
    longer.write_bytes(longest.read_bytes().replace(b"\n1", b"\n 1"))
    with pytest.raises(ValueError, match=r":2: line longer than 1 MiB$"):
        smsweep.read_task_set(longer)
    # An endless line, within 256 MiB of data: refused once 1 MiB of it is read.
    code = ("import smsweep\n"
            "try:\n    smsweep.read_task_set('/dev/zero')\n"
            "except ValueError as error:\n    print(error)\n")
    assert run_python(code, data_limit=256 << 20) == "/dev/zero:1: line longer than 1 MiB\n"


# (label, call, data limit in MiB, what the MemoryError says) of runs that would keep more in
# memory than the usable share of the limit.
MEMORY_CASES = [
    # 10^4 task sets of 34 tasks (the count drawn for M 4), 640 runs each: a line of results
    # and 34 of task statistics per run.
    ("batch",
     "smsweep.batch(utilization=(0.5, 0.5, 0), cores=(4, 4, 1), periods=[(10, 100)], tasks=40,"
     " task_sets=10000, h=(1, 8, 1), theta=(1, 40, 1), horizon=1000, seed=1, task_stats=True)",
     2048, "batch(): up to 224000000 lines of results and task statistics kept in memory would "
     "need about 218750 MiB, more than the 1638 MiB"),
    # 2 policies x 8 H x 10^5 Theta values, a line of results and 12 of task statistics per run.
    ("sweep",
     "smsweep.sweep(smsweep.read_task_set(%r), cores=4, h=(1, 8, 1), theta=(1, 100000, 1),"
     " horizon=100, seed=1, task_stats=True)" % str(EXAMPLE),
     2048, "sweep(): up to 20800000 lines of results and task statistics kept in memory would "
     "need about 20312 MiB, more than the 1638 MiB"),
    # A trace of some 94 MiB by its estimate (8 times that as a dict) over the hyperperiod, 126000
    # ms; written to a path, it would take next to no memory.
    ("trace",
     "smsweep.trace(smsweep.read_task_set(%r), cores=4, h=4, theta=25, seed=4)" % str(EXAMPLE),
     512, "trace(): the trace kept in memory as a dict would need about 753 MiB, more than the "
     "410 MiB"),
]


@pytest.mark.parametrize("label, call, limit, said", MEMORY_CASES,
                         ids=[c[0] for c in MEMORY_CASES])
def test_what_would_not_fit_in_memory_is_refused_before_the_first_run(label, call, limit, said):
    code = "import smsweep\ntry:\n    %s\nexcept MemoryError as error:\n    print(error)\n" % call
    assert run_python(code, data_limit=limit << 20) == (
        "%s of memory available within the memory limit of %d MiB\n" % (said, limit))
