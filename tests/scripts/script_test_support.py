"""What the tests of the scripts (scripts/, the user's tools, and dev/, the
developers' checks) share: the program, the scripts, a temporary folder per
test, and runs of either."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPTS = os.path.join(ROOT, "scripts")
DEV = os.path.join(ROOT, "dev")
EXAMPLE = os.path.join(ROOT, "examples", "taskset.csv")
# The program under test: set by CTest, else the default build.
SMSWEEP = os.environ.get("SMSWEEP", os.path.join(ROOT, "build", "src", "smsweep"))


class ScriptTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="smsweep-scripts-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, text):
        with open(self.path(name), "w") as f:
            f.write(text)
        return self.path(name)

    def run_program(self, *args, status=0):
        result = subprocess.run([SMSWEEP, *args], cwd=self.dir, capture_output=True, text=True)
        self.assertEqual(result.returncode, status, result.stdout + result.stderr)
        return result

    def run_script(self, script, *args, status=0):
        """Runs `script` of scripts/, or of dev/ when scripts/ has none."""
        environment = dict(os.environ, MPLBACKEND="Agg")
        path = os.path.join(SCRIPTS, script)
        if not os.path.exists(path):
            path = os.path.join(DEV, script)
        result = subprocess.run([sys.executable, path, *args], cwd=self.dir,
                                capture_output=True, text=True, env=environment)
        self.assertEqual(result.returncode, status, result.stdout + result.stderr)
        self.assertNotIn("Warning", result.stderr)
        return result

    def sweep(self, taskset, output, cores, sms, theta, probability, seed, *extra):
        """-s over one H and one Theta."""
        return self.run_program("-s", "-i", taskset, "-o", output, "-m", str(cores), "-Hmin", str(sms),
                                "-Hmax", str(sms), "-Hstep", "1", "-Tmin", str(theta), "-Tmax", str(theta),
                                "-Tstep", "1", "-p", str(probability), "-seed", str(seed), *extra)
