#!/usr/bin/python3
"""dev/include_graph.py: files and includes per folder, and the includes
that run back up the layers."""

import os
import unittest

from script_test_support import ScriptTest


class IncludeGraphTest(ScriptTest):
    def tree(self, files):
        for name, text in files.items():
            os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
            self.write(name, text)
        return self.dir

    def test_counts_files_and_includes_per_folder_pair(self):
        src = self.tree({
            "common/a.h": "",
            "sim/b.h": '#include "common/a.h"\n#include <vector>\n',
            "sim/b.cc": '#include "sim/b.h"\n#include "common/a.h"\n#include "generated/v.h"\n',
            "cli/c.cc": '#include "sim/b.h"\n',
            "python/m.cc": '#include "cli/c.h"\n#include "sim/b.h"\n',
        })
        out = self.run_script("include_graph.py", src).stdout
        for line in ("common          1", "sim             2", "cli             1", "python          1",
                     "total           5", "sim -> common: 2", "sim -> sim: 1", "cli -> sim: 1",
                     "python -> sim: 1", "total: 5", "running back up: 0"):
            self.assertIn(line, out)
        self.assertNotIn("python -> cli", out)  # cli/c.h does not exist: not counted

    def test_an_include_back_up_fails_and_is_named(self):
        cases = [
            ("a lower layer includes a higher", {"sim/b.h": "", "workload/w.cc": '#include "sim/b.h"\n'},
             "workload/w.cc includes sim/b.h"),
            ("a layer includes the module", {"python/p.h": "", "cli/c.cc": '#include "python/p.h"\n'},
             "cli/c.cc includes python/p.h"),
            ("the analysis includes the simulator", {"sim/b.h": "", "analysis/a.cc": '#include "sim/b.h"\n'},
             "analysis/a.cc includes sim/b.h"),
            ("the task sets include the analysis",
             {"analysis/a.h": "", "workload/w.cc": '#include "analysis/a.h"\n'},
             "workload/w.cc includes analysis/a.h"),
        ]
        for number, (label, files, named) in enumerate(cases):
            with self.subTest(label):
                src = os.path.join(self.tree({f"case{number}/{k}": v for k, v in files.items()}),
                                   f"case{number}")
                out = self.run_script("include_graph.py", src, status=1).stdout
                self.assertIn("running back up: 1\n  " + named, out)

    def test_a_circle_of_units_fails_and_is_named(self):
        # One folder, so no include runs back up: b.cc and c.cc each use the
        # other's header, which makes units b and c one circle; d only uses b.
        src = self.tree({
            "batch/b.h": "", "batch/c.h": "", "batch/d.h": "",
            "batch/b.cc": '#include "batch/b.h"\n#include "batch/c.h"\n',
            "batch/c.cc": '#include "batch/c.h"\n#include "batch/b.h"\n',
            "batch/d.cc": '#include "batch/d.h"\n#include "batch/b.h"\n',
        })
        out = self.run_script("include_graph.py", src, status=1).stdout
        self.assertIn("running back up: 0", out)
        self.assertIn("circles of units: 1\n  batch/b -> batch/c\n", out)


if __name__ == "__main__":
    unittest.main()
