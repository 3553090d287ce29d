#!/usr/bin/python3
"""dev/check_function_size.py: the functions it measures and their lengths."""

import os
import unittest

from script_test_support import ScriptTest


def body(lines):
    return "".join(f"  x += {i};\n" for i in range(lines - 2))


# (label, source, the lengths -v lists): a length counts the lines from "{"
# to "}", both included.
CASES = [
    ("one-line signature", "int f(int x) {\n" + body(5) + "}\n", [5]),
    ("signature over two lines", "int g(int x,\n      int y) {\n" + body(4) + "}\n", [4]),
    ("template", "template <typename T>\nT h(T x) {\n" + body(3) + "}\n", [3]),
    ("records, variables and one-line bodies are no functions",
     "struct S {\n  int f() {\n" + body(9) + "  }\n};\n"
     "constexpr int kTable[] = {\n  f(1),\n};\n"
     "int one(int x) { return x; }\n", []),
    ("two functions, longest first", "void a() {\n" + body(3) + "}\n\nvoid b() {\n" + body(7) + "}\n",
     [7, 3]),
]


class FunctionSizeTest(ScriptTest):
    def test_lengths(self):
        for number, (label, source, lengths) in enumerate(CASES):
            with self.subTest(label):
                folder = self.path(f"case{number}")
                os.mkdir(folder)
                self.write(os.path.join(folder, "code.cc"), source)
                result = self.run_script("check_function_size.py", "-v", folder)
                listed = [int(line.split()[0]) for line in result.stdout.splitlines()]
                self.assertEqual(listed, lengths, result.stdout)

    def test_a_function_over_the_limit_fails_and_is_named(self):
        self.write("code.cc", "void small() {\n" + body(3) + "}\n" + "void large() {\n" + body(6) + "}\n")
        self.run_script("check_function_size.py", "6", self.dir)
        result = self.run_script("check_function_size.py", "5", self.dir, status=1)
        self.assertIn("code.cc:4: large is 6 lines, more than 5", result.stderr)
        self.assertNotIn("small", result.stderr)


if __name__ == "__main__":
    unittest.main()
