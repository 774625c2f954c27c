"""The floor benchmark, at a small scale, runs both forms and prints a figure for each
workload, so that bench/against-floor keeps working.

usage: floor_small.py FLOOR_EXE FIRST_CPU
"""
import os
import subprocess
import sys
import tempfile

from running import MIB16, check, pick_cpus

WORKLOADS = ["file_handling", "low_write", "low_read", "high_read", "high_write"]


def figures(command, cwd):
    out = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, check=True, timeout=600).stdout.decode()
    result = {}
    for line in out.splitlines():
        name, value = line.split()
        result[name] = float(value)
    return result


def main():
    floor, first = sys.argv[1], int(sys.argv[2])
    cpus = pick_cpus(first, 2) or pick_cpus(0, 1)
    work = tempfile.mkdtemp(prefix="dunmere-floor-", dir="/dev/shm")
    single = figures(["taskset", "-c", str(cpus[0]), floor, "--scale", "256"], work)
    check(sorted(single) == sorted(WORKLOADS + ["low_read_get_sync_loop"]), "single-thread figures %r" % single)
    multi = figures(["taskset", "-c", ",".join(map(str, cpus)), floor, "--scale", "256", "--threads", str(len(cpus))],
                    work)
    check(sorted(multi) == sorted(WORKLOADS), "per-thread figures %r" % multi)
    for name, value in list(single.items()) + list(multi.items()):
        check(value > 0, "%s figure %r" % (name, value))
    check(os.path.getsize(os.path.join(work, "floor-copy")) == MIB16 // 256, "the floor's copy has the wrong size")
    check(not [f for f in os.listdir(work) if f.startswith("floor-fh-")], "the floor left small files")
    subprocess.run(["rm", "-rf", work], check=True)
    print("PASS: floor at 1/256 scale")


main()
