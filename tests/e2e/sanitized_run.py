"""A complete run of a sanitized build, which must report nothing.

usage: sanitized_run.py --list | CASE FIRST_CPU
The builds are the trees asan/ and tsan/ of the build directory (DUNMERE_BUILD).
race_check: the ThreadSanitizer build runs with LLVM's OpenMP race-checking tool (archer),
which gives the sanitizer the happens-before edges of OpenMP's barriers and critical
sections; without it every barrier would look like a race. The tool must say that it is
active. On a machine with fewer processors than the team, the team shares those there are.
"""
import glob
import os

from lib.figures import check_complete_run
from lib.running import BUILD, check, lines, registry_main, run, team


def sanitized(kind, tree, n, first):
    cpus, shown = team(first, n)
    # The processors shown come from a library loaded ahead of AddressSanitizer's runtime,
    # which is then not first; the order is safe, as that library allocates nothing.
    env = {"ASAN_OPTIONS": "detect_leaks=1:abort_on_error=0:exitcode=66" +
           (":verify_asan_link_order=0" if shown else ""),
           "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1:exitcode=66"}
    if kind == "thread":
        archer = sorted(glob.glob("/usr/lib/llvm-*/lib/libarcher.so"))
        check(archer, "libarcher.so not found (libomp-14-dev)")
        env = {"OMP_TOOL_LIBRARIES": archer[-1], "ARCHER_OPTIONS": "verbose=1",
               "TSAN_OPTIONS": "ignore_noninstrumented_modules=1:exitcode=66"}
        if shown:
            # LLVM's OpenMP reads the affinity mask by a system call of its own; without its
            # affinity it counts the processors sysconf gives, which the library shows.
            env["KMP_AFFINITY"] = "disabled"
    r = run(cpus, env_extra=env, exe=os.path.join(BUILD, tree, "dunmere-drives"), shown=shown)
    if kind == "thread":
        # The tool announces itself on standard output, before the banner.
        active = [line for line in lines(r.stdout) if line.startswith("Archer detected OpenMP application")]
        check(active, "the race-checking tool did not load: %r" % r.stdout[:2000])
        r.stdout = "".join(line + "\n" for line in lines(r.stdout) if line not in active)
    check("Sanitizer" not in r.stderr and "runtime error" not in r.stderr, "sanitizer report:\n" + r.stderr[:20000])
    check_complete_run(r, n)
    return r


CASES = {"address_undefined": (2, lambda first: sanitized("address", "asan", 2, first)),
         "race_check": (4, lambda first: sanitized("thread", "tsan", 4, first))}

if __name__ == "__main__":
    registry_main(CASES)
