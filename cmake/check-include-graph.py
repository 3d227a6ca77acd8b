#!/usr/bin/env python3
"""Checks the include graph between the tree's folders.

Every quoted #include is resolved to a file of the tree; the folder that
holds the including file then depends on the folder that holds the included
one. The check fails when
  - two folders depend on each other, directly or through others (a cycle);
  - a layer rule below is broken.
Folders are the directories that hold sources (src/gal/clock, sim/machine,
...); a folder's own sub-folders are folders of their own.
"""
import os
import re
import sys

# (including folder prefix, included folder prefix, why it is refused,
#  including folders exempt from the rule)
FORBIDDEN = [
    ("src/gal", "src/driver", "the engine library sits below the UEFI face", ()),
    ("src/display", "src/driver", "display records sit below the UEFI face", ()),
    ("src/display", "src/gal", "display records sit below the engine library", ()),
    ("src/base", "src/gal", "freestanding helpers sit below the engine library", ()),
    ("src/base", "src/driver", "freestanding helpers sit below the UEFI face", ()),
    ("src/uefi", "src/base", "the UEFI ABI layer is the bottom", ()),
    ("sim/machine", "src/display", "machine models are written from the hardware, not from the driver", ()),
    # Only the tooling layer runs the driver: the rest of the simulator shares
    # the UEFI ABI headers and the display records with it, nothing else.
    ("sim", "src/driver", "only sim/tooling runs the driver's code", ("sim/tooling",)),
    ("sim", "src/gal", "only sim/tooling runs the driver's code", ("sim/tooling",)),
    ("sim", "src/base", "only sim/tooling runs the driver's code", ("sim/tooling",)),
    ("sim", "platform/host", "only sim/tooling depends on the host glue", ("sim/tooling",)),
    ("sim", "sim/tooling", "the tooling layer sits above the rest of the simulator", ("sim/tooling",)),
]

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
SOURCE_DIRS = ["src", "platform", "sim", "tools", "tests", "bench", "fuzz"]
EXTENSIONS = (".h", ".hpp", ".cpp", ".cc")


# Folders that count as one node of the graph: the engine library's blocks
# are ordered by its own orchestration code (core/ holds both the register
# layer under every block and the sequences over them), and the machine's
# device models belong to the machine.
COMPONENTS = ["src/gal", "sim/machine"]


def within(folder, prefix):
    return (folder + "/").startswith(prefix + "/")


def folder_of(path):
    folder = os.path.dirname(path)
    for component in COMPONENTS:
        if (folder + "/").startswith(component + "/"):
            return component
    return folder


def main(top):
    files = []
    for root_name in SOURCE_DIRS:
        for root, _, names in os.walk(os.path.join(top, root_name)):
            for name in names:
                if name.endswith(EXTENSIONS):
                    files.append(os.path.relpath(os.path.join(root, name), top))
    known = set(files)
    roots = ["", "src/", "platform/", "tests/", "tests/unit/"]
    edges = {}
    problems = []
    for path in files:
        with open(os.path.join(top, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for inc in INCLUDE.findall(text):
            candidates = [os.path.normpath(os.path.join(folder_of(path), inc))] + [r + inc for r in roots]
            target = next((c for c in candidates if c in known), None)
            if target is None:
                continue  # generated or system header
            a, b = folder_of(path), folder_of(target)
            if a == b:
                continue
            for src_prefix, dst_prefix, why, exempt in FORBIDDEN:
                if within(a, src_prefix) and within(b, dst_prefix) and not any(within(a, e) for e in exempt):
                    problems.append(f"{path}: includes {inc}: {why}")
            edges.setdefault(a, {}).setdefault(b, path)

    # Cycle search over the folder graph (depth-first, colours).
    colour = {}
    stack = []

    def visit(node):
        colour[node] = 1
        stack.append(node)
        for nxt in sorted(edges.get(node, {})):
            if colour.get(nxt) == 1:
                cycle = stack[stack.index(nxt):] + [nxt]
                hops = [f"{x} -> {y} ({edges[x][y]})" for x, y in zip(cycle, cycle[1:])]
                problems.append("folder cycle: " + "; ".join(hops))
            elif colour.get(nxt) is None:
                visit(nxt)
        stack.pop()
        colour[node] = 2

    for node in sorted(edges):
        if colour.get(node) is None:
            visit(node)

    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.getcwd()))
