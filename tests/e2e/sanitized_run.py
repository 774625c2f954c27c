"""A complete run of a sanitized build, which must report nothing.

usage: sanitized_run.py address|thread THREADS FIRST_CPU
thread: the ThreadSanitizer build runs with LLVM's OpenMP race-checking tool (archer),
which gives the sanitizer the happens-before edges of OpenMP's barriers and critical
sections; without it every barrier would look like a race. The tool must say that it is
active. On a machine with fewer processors than asked, the run uses all there are.
"""
import glob
import os
import sys

from figures import check_complete_run
from running import check, cleanup, lines, pick_cpus, run


def main():
    kind, n, first = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    cpus = pick_cpus(first, n) or pick_cpus(0, len(os.sched_getaffinity(0)))
    n = len(cpus)
    env = {"ASAN_OPTIONS": "detect_leaks=1:abort_on_error=0:exitcode=66",
           "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1:exitcode=66"}
    if kind == "thread":
        archer = sorted(glob.glob("/usr/lib/llvm-*/lib/libarcher.so"))
        check(archer, "libarcher.so not found (libomp-14-dev)")
        env = {"OMP_TOOL_LIBRARIES": archer[-1], "ARCHER_OPTIONS": "verbose=1",
               "TSAN_OPTIONS": "ignore_noninstrumented_modules=1:exitcode=66"}
    r = run(cpus, env_extra=env)
    if kind == "thread":
        # The tool announces itself on standard output, before the banner.
        active = [line for line in lines(r.stdout) if line.startswith("Archer detected OpenMP application")]
        check(active, "the race-checking tool did not load: %r" % r.stdout[:2000])
        r.stdout = "".join(line + "\n" for line in lines(r.stdout) if line not in active)
    check("Sanitizer" not in r.stderr and "runtime error" not in r.stderr, "sanitizer report:\n" + r.stderr[:20000])
    check_complete_run(r, n)
    cleanup(r)
    print("PASS: %s-sanitized complete run on %d threads" % (kind, n))


main()
