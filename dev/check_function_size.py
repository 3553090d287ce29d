#!/usr/bin/env python3
"""Fails when a function of src/ (or of each FOLDER) is longer than LIMIT
lines (default 60).

A function is a definition clang-format starts in column 0 of a .cc or .h
file: its signature line (not a preprocessor line, comment, namespace,
record, enumeration, alias or variable) up to the "}" in column 0 that ends
it. Its length is the lines from the opening "{" to that "}", both
included: one more than clang-tidy's readability-function-size counts, so
the LineThreshold 59 of .clang-tidy is this script's 60. Functions inside
records are indented and not measured here; clang-tidy measures them.

Usage: dev/check_function_size.py [LIMIT] [-v] [FOLDER...]
  -v  lists every function with its length, longest first
"""
import pathlib
import re
import sys

NOT_A_FUNCTION = re.compile(
    r"^(#|//|/\*|namespace\b|struct\b|class\b|enum\b|union\b|using\b|extern\b|"
    r"static_assert\b|typedef\b|\}|template\s*<[^>]*>\s*$)")


def functions(path):
    """(name, first line, length) of each function defined in column 0."""
    lines = path.read_text().splitlines()
    i = 0
    while i < len(lines):
        line = lines[i]
        if not line or line[0].isspace() or NOT_A_FUNCTION.match(line) or "(" not in line:
            i += 1
            continue
        # The signature runs to the first line ending in "{" or ";".
        j = i
        while j < len(lines) and not re.search(r"[{;]\s*(//.*)?$", lines[j]):
            j += 1
        if j >= len(lines) or not re.search(r"\{\s*(//.*)?$", lines[j]) or "=" in line.split("(")[0]:
            i = j + 1
            continue
        if re.search(r"\}\s*;?\s*$", lines[j]) and lines[j].count("{") == lines[j].count("}"):
            i = j + 1  # one line: "{ ... }"
            continue
        k = j + 1
        while k < len(lines) and not lines[k].startswith("}"):
            k += 1
        name = re.search(r"([~\w:]+)\s*\(", line)
        yield (name.group(1) if name else line.strip()), i + 1, k - j + 1
        i = k + 1


def main(argv):
    limit = next((int(a) for a in argv if a.isdigit()), 60)
    verbose = "-v" in argv
    root = pathlib.Path(__file__).resolve().parent.parent
    folders = [pathlib.Path(a) for a in argv if not a.isdigit() and a != "-v"] or [root / "src"]
    found = []
    for folder in folders:
        for path in sorted(folder.rglob("*")):
            if path.suffix in (".cc", ".h"):
                for name, line, length in functions(path):
                    where = path.relative_to(root) if path.is_relative_to(root) else path
                    found.append((length, f"{where}:{line}", name))
    found.sort(reverse=True)
    if verbose:
        for length, where, name in found:
            print(f"{length:4d} {where} {name}")
    over = [f for f in found if f[0] > limit]
    for length, where, name in over:
        print(f"{where}: {name} is {length} lines, more than {limit}", file=sys.stderr)
    return 1 if over else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
