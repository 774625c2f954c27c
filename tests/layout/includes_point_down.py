"""Fails on an include of the program's own that points up or sideways across the levels
of src/, or up the rooms of src/compare/, and on files whose includes go round in a loop
(docs/layout.md). Before reading the tree it checks itself on a small tree with one fault
of each kind, so a check that has gone blind fails too.

usage: includes_point_down.py SRC_DIR
"""
import os
import re
import sys
import tempfile

# folder: the folders its files may include from. Within a level nothing crosses over:
# workloads and report know nothing of each other.
MAY_INCLUDE = {
    "state": {"state"},
    "workloads": {"state", "workloads"},
    "report": {"state", "report"},
    "record": {"state", "record"},
    "parallel": {"state", "workloads", "report", "parallel"},
    "driver": {"state", "workloads", "report", "record", "parallel", "driver"},
    "compare": {"compare"},
}
# Single files a folder may include beside its folders: the comparison tool shares the
# benchmark's names, its test catalogue and its line definitions, and nothing else.
MAY_ALSO_INCLUDE = {
    "compare": {"state/names.h", "state/catalogue.h", "report/lines.h"},
}
# Files that a second program includes on their own: the standard library and each other only.
SELF_CONTAINED = {"report/lines.h", "state/catalogue.h", "state/names.h"}
# The rooms of the comparison tool, lowest first: each includes from itself and below.
ROOMS = ["ground", "reading", "judging", "writing", "command"]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def program_files(src):
    """(path relative to src, text) of every source file, folders and rooms alike."""
    for top, _, names in os.walk(src):
        for name in sorted(names):
            if os.path.splitext(name)[1] not in (".h", ".cpp", ".c"):
                continue
            path = os.path.join(top, name)
            with open(path) as f:
                yield os.path.relpath(path, src).replace(os.sep, "/"), f.read()


def room_of(relative):
    parts = relative.split("/")
    return parts[1] if len(parts) == 3 and parts[0] == "compare" and parts[1] in ROOMS else None


def level_faults(relative, target):
    folder = relative.split("/")[0]
    target_folder = target.split("/")[0] if "/" in target else None
    if relative in SELF_CONTAINED:
        if target not in SELF_CONTAINED:
            return ['%s includes "%s": it must stand on the standard library and %s' % (
                relative, target, ", ".join(sorted(SELF_CONTAINED - {relative})))]
        return []
    if target_folder not in MAY_INCLUDE[folder] and target not in MAY_ALSO_INCLUDE.get(folder, ()):
        return ['%s includes "%s": %s may include only %s' % (
            relative, target, folder, ", ".join(sorted(MAY_INCLUDE[folder] | MAY_ALSO_INCLUDE.get(folder, set()))))]
    if folder == "compare" and target_folder == "compare":
        mine, theirs = room_of(relative), room_of(target)
        if theirs is None:
            return ['%s includes "%s": not a file of a room (%s)' % (relative, target, ", ".join(ROOMS))]
        if ROOMS.index(theirs) > ROOMS.index(mine):
            return ['%s includes "%s": %s is above %s' % (relative, target, theirs, mine)]
    return []


def loops(includes):
    """Includes that close a loop, a file's header and source counted as one: x.cpp's
    include of x.h is no edge."""
    module = lambda path: os.path.splitext(path)[0]
    edges = {}
    for relative, targets in includes.items():
        for target in targets:
            if module(target) != module(relative):
                edges.setdefault(module(relative), set()).add(module(target))
    found, state = [], {}

    def visit(node, trail):
        state[node] = "open"
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == "open":
                found.append(" -> ".join(trail[trail.index(nxt):] + [nxt]))
            elif nxt not in state:
                visit(nxt, trail + [nxt])
        state[node] = "done"

    for node in sorted(edges):
        if node not in state:
            visit(node, [node])
    return ["a loop of includes: %s" % loop for loop in found]


def faults(src):
    found, includes = [], {}
    for relative, text in program_files(src):
        folder = relative.split("/")[0]
        if "/" not in relative:
            continue
        if folder not in MAY_INCLUDE:
            found.append("%s: a folder with no level" % folder)
            continue
        if folder == "compare" and room_of(relative) is None:
            found.append("%s: outside the rooms of compare/ (%s)" % (relative, ", ".join(ROOMS)))
            continue
        includes[relative] = INCLUDE.findall(text)
        for target in includes[relative]:
            found.extend(level_faults(relative, target))
    return sorted(set(found)) + loops(includes)


def self_test():
    with tempfile.TemporaryDirectory() as src:
        planted = (
            ("state/a.h", '#include "workloads/low_speed.h"\n'),            # up a level
            ("workloads/a.h", '#include "state/x.h"\n'),                    # allowed
            ("compare/ground/a.h", '#include "state/test_table.h"\n'),           # not shared
            ("compare/reading/b.h", '#include "state/names.h"\n#include "compare/ground/a.h"\n'),  # allowed
            ("compare/reading/c.h", '#include "compare/writing/d.h"\n'),   # up a room
            ("compare/writing/d.h", '#include "compare/ground/e.h"\n'),     # allowed
            ("compare/ground/e.h", ""),
            ("compare/ground/e.cpp", '#include "compare/ground/e.h"\n#include "compare/ground/f.h"\n'),
            ("compare/ground/f.cpp", '#include "compare/ground/e.h"\n'),   # e -> f -> e
            ("compare/loose.h", ""),                                         # in no room
        )
        for relative, text in planted:
            os.makedirs(os.path.join(src, os.path.dirname(relative)), exist_ok=True)
            with open(os.path.join(src, relative), "w") as f:
                f.write(text)
        found = faults(src)
        wanted = ["compare/ground/a.h includes", "compare/loose.h: outside", "compare/reading/c.h includes",
                  "state/a.h includes", "a loop of includes: compare/ground/e -> compare/ground/f -> compare/ground/e"]
        if len(found) != len(wanted) or not all(f.startswith(w) for f, w in zip(found, wanted)):
            sys.exit("FAIL: the check does not see each planted fault: %r" % found)


def main():
    self_test()
    found = faults(sys.argv[1])
    for fault in found:
        print("FAIL: " + fault)
    if found:
        sys.exit(1)
    print("PASS: every include points down, and none goes round in a loop")


main()
