#!/usr/bin/env python3
"""The include graph of src/ by folder: the files of each folder, and the
#include "..." lines from the files of one folder to the headers of another
(or of its own), with any that run back up the layers
cli -> shards -> batch -> sweep -> output -> sim -> analysis -> workload
-> memory -> ranges -> common, and any circle of units (a header and its
source are one unit) that include each other. A folder outside the layers
(python/, the module, a client of cli/) may include any layer; nothing may
include it. Exit status 1 when an include runs back up or a circle exists.

Usage: dev/include_graph.py [SRC]   (default: the src/ of this checkout)
"""
import collections
import pathlib
import re
import sys

LAYERS = ["common", "ranges", "memory", "workload", "analysis", "sim", "output", "sweep", "batch",
          "shards", "cli"]  # lowest first
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def read_graph(src):
    """Files per folder, includes per folder pair, the includes that run back
    up, and the includes between units (path without its suffix)."""
    files = collections.Counter()
    edges = collections.Counter()
    upward = []
    units = collections.defaultdict(set)
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".cc", ".h"):
            continue
        name = path.relative_to(src)
        folder = name.parts[0]
        files[folder] += 1
        for included in INCLUDE.findall(path.read_text()):
            target = included.split("/")[0]
            if "/" not in included or not (src / included).exists():
                continue  # generated or not under src/
            edges[(folder, target)] += 1
            low = LAYERS.index(folder) if folder in LAYERS else len(LAYERS)
            high = LAYERS.index(target) if target in LAYERS else len(LAYERS) + 1
            if high > low:
                upward.append(f"{name} includes {included}")
            unit, included_unit = str(name.with_suffix("")), included.rsplit(".", 1)[0]
            if unit != included_unit:
                units[unit].add(included_unit)
    return files, edges, upward, units


def circles(units):
    """The strongly connected groups of more than one unit (Tarjan), each
    sorted, in order of their first unit."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(unit):
        index[unit] = low[unit] = len(index)
        stack.append(unit)
        on_stack.add(unit)
        for other in sorted(units.get(unit, ())):
            if other not in index:
                visit(other)
                low[unit] = min(low[unit], low[other])
            elif other in on_stack:
                low[unit] = min(low[unit], index[other])
        if low[unit] == index[unit]:
            group = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                group.append(member)
                if member == unit:
                    break
            if len(group) > 1:
                found.append(sorted(group))

    for unit in sorted(units):
        if unit not in index:
            visit(unit)
    return sorted(found)


def main(argv):
    src = pathlib.Path(argv[0]) if argv else pathlib.Path(__file__).resolve().parent.parent / "src"
    files, edges, upward, units = read_graph(src)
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
    found = circles(units)
    print(f"\ncircles of units: {len(found)}")
    for group in found:
        print("  " + " -> ".join(group))
    return 1 if upward or found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
