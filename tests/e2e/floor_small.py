"""The floor benchmark, at a small scale, runs both forms and prints a figure for each
workload, so that bench/against-floor keeps working.

usage: floor_small.py --list | CASE FIRST_CPU
The floor is bench/floor of the build directory (DUNMERE_BUILD).
"""
import os
import subprocess

from lib.running import BUILD, MIB16, check, pick_cpus, registry_main, scratch_dir

WORKLOADS = ["file_handling", "low_write", "low_read", "high_read", "high_write"]


def figures(command, cwd):
    out = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, check=True, timeout=600).stdout.decode()
    result = {}
    for line in out.splitlines():
        name, value = line.split()
        result[name] = float(value)
    return result


def small_scale(first):
    floor = os.path.join(BUILD, "bench", "floor")
    cpus = pick_cpus(first, 2) or pick_cpus(0, 1)
    work = scratch_dir("dunmere-floor-")
    single = figures(["taskset", "-c", str(cpus[0]), floor, "--scale", "256"], work)
    check(sorted(single) == sorted(WORKLOADS + ["low_read_get_sync_loop"]), "single-thread figures %r" % single)
    multi = figures(["taskset", "-c", ",".join(map(str, cpus)), floor, "--scale", "256", "--threads", str(len(cpus))],
                    work)
    check(sorted(multi) == sorted(WORKLOADS + ["low_read_get_sync_loop"]), "per-thread figures %r" % multi)
    for name, value in list(single.items()) + list(multi.items()):
        check(value > 0, "%s figure %r" % (name, value))
    check(os.path.getsize(os.path.join(work, "floor-copy")) == MIB16 // 256, "the floor's copy has the wrong size")
    check(not [f for f in os.listdir(work) if f.startswith("floor-fh-")], "the floor left small files")
    subprocess.run(["rm", "-rf", work], check=True)


CASES = {"small_scale": (2, small_scale)}

if __name__ == "__main__":
    registry_main(CASES)
