"""What the tests of the Python module share: the program, the examples and
a runner of the program. PYTHONPATH names the module's folder in the build
tree and SMSWEEP the program (CTest sets both)."""

import os
import pathlib
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXAMPLE = ROOT / "examples" / "taskset.csv"


@pytest.fixture(scope="session")
def program_path():
    """The path of the program."""
    path = os.environ.get("SMSWEEP", str(ROOT / "build" / "src" / "smsweep"))
    if not os.access(path, os.X_OK):
        pytest.fail("no program at %s; set SMSWEEP" % path)
    return path


@pytest.fixture(scope="session")
def program(program_path):
    path = program_path

    def run(*arguments):
        """Runs the program, which must succeed, and returns its standard output."""
        done = subprocess.run([path, *map(str, arguments)], capture_output=True, text=True)
        assert done.returncode == 0, done.stdout + done.stderr
        return done.stdout

    return run
