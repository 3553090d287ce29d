#!/usr/bin/env python3
"""The include graph of src/ by folder: the files of each folder, and the
#include "..." lines from the files of one folder to the headers of another
(or of its own), with any that run back up the layers
cli -> experiment -> sim -> analysis -> workload -> common. A folder outside the layers
(python/, the module, a client of cli/) may include any layer; nothing may
include it. Exit status 1 when an include runs back up.

Usage: scripts/include-graph.py [SRC]   (default: the src/ of this checkout)
"""
import collections
import pathlib
import re
import sys

LAYERS = ["common", "workload", "analysis", "sim", "experiment", "cli"]  # lowest first
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def main(argv):
    src = pathlib.Path(argv[0]) if argv else pathlib.Path(__file__).resolve().parent.parent / "src"
    files = collections.Counter()
    edges = collections.Counter()
    upward = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".cc", ".h"):
            continue
        folder = path.relative_to(src).parts[0]
        files[folder] += 1
        for included in INCLUDE.findall(path.read_text()):
            target = included.split("/")[0]
            if "/" not in included or not (src / included).exists():
                continue  # generated or not under src/
            edges[(folder, target)] += 1
            low = LAYERS.index(folder) if folder in LAYERS else len(LAYERS)
            high = LAYERS.index(target) if target in LAYERS else len(LAYERS) + 1
            if high > low:
                upward.append(f"{path.relative_to(src)} includes {included}")
    print("folder      files")
    for folder in sorted(files, key=lambda f: LAYERS.index(f) if f in LAYERS else len(LAYERS)):
        print(f"{folder:<11} {files[folder]:5d}")
    print(f"{'total':<11} {sum(files.values()):5d}")
    print("\nincludes (from -> to: count)")
    for (a, b), count in sorted(edges.items(), key=lambda e: (-e[1], e[0])):
        print(f"{a} -> {b}: {count}")
    print(f"total: {sum(edges.values())}")
    print(f"\nrunning back up: {len(upward)}")
    for line in upward:
        print("  " + line)
    return 1 if upward else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
