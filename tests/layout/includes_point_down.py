"""Fails on an include of the program's own that points up or sideways across the levels
of src/ (docs/layout.md). Before reading the tree it checks itself on a small tree with
one up-pointing include, so a check that has gone blind fails too.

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
    "parallel": {"state", "workloads", "report", "parallel"},
    "driver": {"state", "workloads", "report", "parallel", "driver"},
    "compare": {"compare"},
}
# Single files a folder may include beside its folders: the comparison tool shares the
# benchmark's names, its test catalogue and its line definitions, and nothing else.
MAY_ALSO_INCLUDE = {
    "compare": {"state/names.h", "state/catalogue.h", "report/lines.h"},
}
# Files that a second program includes on their own: the standard library and each other only.
SELF_CONTAINED = {"report/lines.h", "state/catalogue.h", "state/names.h"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def faults(src):
    found = []
    for folder in sorted(os.listdir(src)):
        path = os.path.join(src, folder)
        if not os.path.isdir(path):
            continue
        if folder not in MAY_INCLUDE:
            found.append("%s: a folder with no level" % folder)
            continue
        for name in sorted(os.listdir(path)):
            relative = folder + "/" + name
            with open(os.path.join(path, name)) as f:
                text = f.read()
            for target in INCLUDE.findall(text):
                target_folder = target.split("/")[0] if "/" in target else None
                if relative in SELF_CONTAINED:
                    if target not in SELF_CONTAINED:
                        found.append('%s includes "%s": it must stand on the standard library and %s' % (
                            relative, target, ", ".join(sorted(SELF_CONTAINED - {relative}))))
                elif target_folder not in MAY_INCLUDE[folder] and target not in MAY_ALSO_INCLUDE.get(folder, ()):
                    found.append('%s includes "%s": %s may include only %s' % (
                        relative, target, folder,
                        ", ".join(sorted(MAY_INCLUDE[folder] | MAY_ALSO_INCLUDE.get(folder, set())))))
    return found


def self_test():
    with tempfile.TemporaryDirectory() as src:
        # One include up, one of a file compare may not share, and two that are allowed.
        for folder, name, text in (("state", "a.h", '#include "workloads/low_speed.h"\n'),
                                   ("workloads", "a.h", '#include "state/x.h"\n'),
                                   ("compare", "a.h", '#include "state/tests.h"\n'),
                                   ("compare", "b.h", '#include "state/names.h"\n#include "compare/a.h"\n')):
            os.makedirs(os.path.join(src, folder), exist_ok=True)
            with open(os.path.join(src, folder, name), "w") as f:
                f.write(text)
        found = sorted(faults(src))
        if len(found) != 2 or not found[0].startswith("compare/a.h") or not found[1].startswith("state/a.h"):
            sys.exit("FAIL: the check does not see an up-pointing or unshared include: %r" % found)


def main():
    self_test()
    found = faults(sys.argv[1])
    for fault in found:
        print("FAIL: " + fault)
    if found:
        sys.exit(1)
    print("PASS: every include points down")


main()
