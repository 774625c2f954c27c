"""Hostile directories and odd environments: names planted at the work files and the result
file, a missing /dev/null, memory that cannot be had, a zone abbreviation with a "/" and
OpenMP told to run other teams. Each run goes only as far as the step it is about, ends in
bounded time, and must leave every planted target byte for byte as it was.

Every case is one entry of CASES, which ctest reads (hostile.py --list).

usage: hostile.py CASE FIRST_CPU
       hostile.py --list      one line per case: its name and the processors it keeps busy
"""
import os
import shutil
import stat
import subprocess
import tempfile
import time

from lib.catalogue import parse
from lib.running import (
    CANNOT_OPEN, FAILED, LOW_FILE, UNOPENED, check, lines, pick_cpus, registry_main, root_or_skip, run,
    scratch_dir, team)

VICTIM = 1000     # runs the benchmark
ATTACKER = 65534  # owns what is planted in the shared directory
PRECIOUS = b"the victim's own file\n"

FH_FILE = "data-x86-64-Linux-0.tmp"  # the single-thread file-handling test's first file
COPY = "data-x86-64-Linux"
THREAD_FH_FILE = "data-x86-64-Linux-0-0.tmp"  # thread 0's first file in region 1
THREAD_COPY = "data-x86-64-Linux-0"
RESULT = "results"  # stands for the result file's names of the next half minute


def result_names(seconds=40):
    """The names the result file will have if the run starts within the next seconds."""
    names = []
    now = time.time()
    for s in range(-1, seconds):
        t = time.localtime(now + s)
        stamp = "%s %s %2d %02d:%02d:%02d %d\n" % (
            time.strftime("%a", t), time.strftime("%b", t), t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_year)
        names.append("results_drives_Linux_x86 @ %s time %s.txt" % (time.strftime("%Z", t), stamp))
    return names


class Setup:
    """A shared sticky directory like /tmp, with the victim's own file beside it."""

    def __init__(self):
        self.dir = scratch_dir("dunmere-hostile-")
        os.chmod(self.dir, 0o1777)
        self.home = scratch_dir("dunmere-victim-")
        os.chown(self.home, VICTIM, VICTIM)
        self.target = os.path.join(self.home, "precious")
        with open(self.target, "wb") as f:
            f.write(PRECIOUS)
        os.chown(self.target, VICTIM, VICTIM)
        self.planted = []

    def plant(self, owner, kind, names):
        uid = VICTIM if owner == "self" else ATTACKER
        for name in (result_names() if names == RESULT else [names]):
            path = os.path.join(self.dir, name)
            if kind == "link":
                os.symlink(self.target, path)
            elif kind == "zero":
                os.symlink("/dev/zero", path)
            elif kind == "fifo":
                os.mkfifo(path)
                os.chmod(path, 0o666)  # anybody may open it: only its kind must stop the run
            elif kind == "dir":
                os.mkdir(path, 0o755)
            os.lchown(path, uid, uid)
            self.planted.append((name, kind, owner))

    def check_untouched(self):
        with open(self.target, "rb") as f:
            check(f.read() == PRECIOUS, "the planted link's target was written")
        for name, kind, owner in self.planted:
            path = os.path.join(self.dir, name)
            if owner == "other" or kind == "dir":
                # Another user's name must stay as it was; so must a directory.
                st = os.lstat(path)
                expected = {"link": stat.S_ISLNK, "zero": stat.S_ISLNK, "fifo": stat.S_ISFIFO, "dir": stat.S_ISDIR}
                check(expected[kind](st.st_mode), "%s is no longer the planted %s" % (name, kind))
                if kind == "dir":
                    check(os.listdir(path) == [], "something was written into the directory %s" % name)
            elif os.path.lexists(path):
                # The victim's own name: replaced by a file of the run, or not reached.
                st = os.lstat(path)
                reached = stat.S_ISREG(st.st_mode)
                check(reached or st.st_uid == VICTIM, "%s is neither a file of the run nor what was planted" % name)

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)
        shutil.rmtree(self.home, ignore_errors=True)


def planted(owner, kind, names, stop_at=None, rc=None, stderr=(), upto=None, console_after=None, check_run=None):
    """A case that plants kind at names (owned by the victim, "self", or the attacker,
    "other"), runs the victim's benchmark until stop_at (or to its end, expecting rc), and
    checks the messages on standard error, the console up to block upto and the target."""
    def case(first):
        cpus = pick_cpus(first, 1)
        s = Setup()
        try:
            for name in names:
                s.plant(owner, kind, name)
            r = run(cpus, user=VICTIM, directory=s.dir, stop_at=stop_at, timeout=900)
            check(r.rc == rc, "exit status %r, expected %r; stderr %r" % (r.rc, rc, r.stderr))
            if stderr is not None:
                check(lines(r.stderr) == list(stderr), "error console %r, expected %r" % (r.stderr, list(stderr)))
            if upto is not None:
                found, rest = parse(lines(r.stdout), True, 1, upto)
                check(rest == (console_after or []), "console after block %d: %r" % (upto, rest[:4]))
            if check_run:
                check_run(r)
            s.check_untouched()
            return r
        finally:
            s.remove()
    return case


def single_copy_credited_nothing(r):
    found, _ = parse(lines(r.stdout), True, 1, 9)
    check(found[9][1] == 0, "a copy that was never written is credited: %r" % found[9])


def thread_zero_handled_no_file(r):
    found, _ = parse(lines(r.stdout), True, 1, 11)
    check(found[11][0][1] == 0, "thread 0 is credited with files it never handled: %r" % found[11])


def late_names_fail_alone(r):
    """The thread's copy and the result file were somebody else's names: the copy is
    credited nothing, the report says the results were not saved, and the run completes."""
    found, rest = parse(lines(r.stdout), True, 1, 19)
    write = found[17][0]
    check(write[1] == 0, "thread 0's copy is credited: %r" % write)
    check(rest == ["", "", "Press Enter to Exit."], "closing lines %r" % rest)
    unsaved = lines(r.stderr)
    check(len(unsaved) == 2 and unsaved[0].startswith("The results could not be saved in a file at: " + r.dir) and
          unsaved[1] == ".txt", "error console %r" % r.stderr)


def result_file_is_the_runs_own(r):
    made = [f for f in r.files if f.startswith("results_drives") and
            stat.S_ISREG(os.lstat(os.path.join(r.dir, f)).st_mode)]
    check(len(made) == 1, "result files made: %r" % made)
    with open(os.path.join(r.dir, made[0])) as f:
        parse(lines(f.read()), False, 1, 1)  # the banner, at least, is there


SINGLE_PHASE_END = "Multi-Thread Enabled:"  # the first line after the single-thread phase

HOSTILE = {
    # Another user's names in a sticky directory: the create fails, the existing path follows.
    "other_link_file_handling": ("other", "link", [FH_FILE], dict(rc=255, stderr=[CANNOT_OPEN], upto=2)),
    "other_link_low_file": ("other", "link", [LOW_FILE],
                            dict(rc=255, stderr=[CANNOT_OPEN], upto=5, console_after=[UNOPENED])),
    "other_link_copy": ("other", "link", [COPY], dict(stop_at=SINGLE_PHASE_END, check_run=single_copy_credited_nothing)),
    "other_link_thread_file_handling": ("other", "link", [THREAD_FH_FILE],
                                        dict(stop_at="Overall, The system could process: ", stderr=[CANNOT_OPEN],
                                             check_run=thread_zero_handled_no_file)),
    "other_link_thread_copy_and_result_file": ("other", "link", [THREAD_COPY, RESULT],
                                               dict(rc=0, stderr=None, check_run=late_names_fail_alone)),
    "other_fifo_file_handling": ("other", "fifo", [FH_FILE], dict(rc=255, stderr=[CANNOT_OPEN], upto=2)),
    "other_fifo_low_file": ("other", "fifo", [LOW_FILE], dict(rc=255, stderr=[FAILED], upto=5,
                                                                 console_after=[UNOPENED])),
    "other_zero_low_file": ("other", "zero", [LOW_FILE], dict(rc=255, stderr=[CANNOT_OPEN], upto=5,
                                                                 console_after=[UNOPENED])),
    # The same user's names (a slip, or what an earlier run left): replaced, the run goes on.
    "own_link_file_handling": ("self", "link", [FH_FILE], dict(stop_at="Low writing and reading speeds:")),
    "own_link_low_file": ("self", "link", [LOW_FILE], dict(stop_at="High writing and reading speeds:")),
    "own_link_result_file": ("self", "link", [RESULT], dict(stop_at="Power of Handling Files.",
                                                                  check_run=result_file_is_the_runs_own)),
    "own_fifo_low_file": ("self", "fifo", [LOW_FILE], dict(stop_at="High writing and reading speeds:")),
    "own_zero_low_file": ("self", "zero", [LOW_FILE], dict(stop_at="High writing and reading speeds:")),
    # A directory is never removed: the open fails.
    "own_directory_file_handling": ("self", "dir", [FH_FILE], dict(rc=255, stderr=[CANNOT_OPEN], upto=2)),
    "own_directory_low_file": ("self", "dir", [LOW_FILE], dict(rc=255, stderr=[CANNOT_OPEN], upto=5,
                                                                  console_after=[UNOPENED])),
}


def no_dev_null_and_closed_standard_output(first):
    """In a mount namespace without /dev/null, standard output closed: the console's
    descriptor must not go to the result file, which holds its own lines and no others.
    A failing first file ends the run early."""
    r = run(pick_cpus(first, 1), rules=["open:%s:1" % FH_FILE], close_stdout=True,
            prefix=["unshare", "--mount", "--propagation", "private", "sh", "-c",
                    'mount -t tmpfs none /dev && ! test -e /dev/null && exec "$0" "$@"'])
    check(r.rc == 255, "exit status %r, stderr %r" % (r.rc, r.stderr))
    check(lines(r.stderr) == [CANNOT_OPEN], "error console %r" % r.stderr)
    _, rest = parse(lines(r.result_text), False, 1, 2)
    check(rest == [], "the result file holds more than its own lines: %r" % rest)
    return r


def single_block_refused(first):
    """Too little address space for the single-thread read's 16 MiB block: "FAILED." and
    status 255 after block 7, not a rate of nothing."""
    r = run(pick_cpus(first, 1), prefix=["prlimit", "--as=%d" % (48 << 20)])
    check(r.rc == 255, "exit status %r, stderr %r" % (r.rc, r.stderr))
    check(lines(r.stderr) == [FAILED], "error console %r" % r.stderr)
    _, rest = parse(lines(r.stdout), True, 1, 7)
    check(rest == [], "console goes on after the refused block: %r" % rest)
    return r


def thread_blocks_refused(first):
    """At 4 threads with room for the single-thread block but not for every thread's: each
    thread refused says "FAILED.", is credited nothing for reading and copying, and makes
    no copy; the run completes."""
    cpus, shown = team(first, 4)
    r = run(cpus, prefix=["prlimit", "--as=%d" % (64 << 20)], shown=shown)
    check(r.rc == 0, "exit status %r, stderr %r" % (r.rc, r.stderr))
    found, _ = parse(lines(r.stdout), True, 4, 19)
    refused = [t for t, v in found[17].items() if v[4] == 0]
    check(refused, "no thread was refused its block: the limit no longer bites here")
    check(lines(r.stderr) == [FAILED] * len(refused), "error console %r for threads %s" % (r.stderr, refused))
    for t in refused:
        check(found[17][t][1] == 0, "thread %d's copy of nothing is credited: %r" % (t, found[17][t]))
        check("data-x86-64-Linux-%d" % t not in r.files, "thread %d made a copy without a block" % t)
    return r


def zone_with_a_slash(first):
    """A zone file whose abbreviation is x/../../escaped, with the directory that would let
    the name climb two levels: the result file is made here, its "/" turned into "_"."""
    zones = scratch_dir("dunmere-zone-")
    with open(os.path.join(zones, "zone.txt"), "w") as f:
        f.write("Rule\tEsc\t1970\tmax\t-\tJan\t1\t0:00\t1:00\t/../../escaped\n"
                "Rule\tEsc\t1970\tmax\t-\tDec\t31\t23:59\t1:00\t/../../escaped\n"
                "Zone\tTest/Escape\t0:00\tEsc\tx%s\n")
    subprocess.run(["zic", "-d", zones, os.path.join(zones, "zone.txt")], check=True, stderr=subprocess.DEVNULL)
    work = tempfile.mkdtemp(prefix="dunmere-", dir=tempfile.mkdtemp(prefix="dunmere-up-", dir=zones))
    os.mkdir(os.path.join(work, "results_drives_Linux_x86 @ x"))
    r = run(pick_cpus(first, 1), directory=work, env_extra={"TZ": os.path.join(zones, "Test", "Escape")},
            stop_at="Power of Handling Files.")
    made = [f for f in os.listdir(work) if f.startswith("results_drives_Linux_x86 @ x_.._.._escaped time ")]
    check(len(made) == 1, "no result file in the working directory: %r" % os.listdir(work))
    climbed = [os.path.join(root, f) for root, _, files in os.walk(zones) for f in files if "escaped time" in f]
    check(len(climbed) == 1, "result files outside the working directory: %r" % climbed)
    shutil.rmtree(zones)
    r.dir = work
    return r


def omp_settings(name, env):
    def case(first):
        """OpenMP told otherwise at 4 processors: the banner states the team that runs, and
        every sum covers exactly its threads."""
        cpus, shown = team(first, 4)
        r = run(cpus, env_extra=env, shown=shown)
        check(r.rc == 0, "exit status %r, stderr %r" % (r.rc, r.stderr))
        banner = int(lines(r.stdout)[7].split()[-1])
        expected = 2 if "OMP_THREAD_LIMIT" in env else 4
        check(banner == expected, "%s: the banner says %d threads, %d run" % (name, banner, expected))
        found, _ = parse(lines(r.stdout), True, banner, 19)
        for block, summary, index in ((11, 12, 1), (14, 15, 1), (14, 15, 4), (17, 18, 1), (17, 19, 4)):
            total = sum(v[index] for v in found[block].values())
            shown = found[summary][0 if (summary != 15 or index == 1) else 3]
            check(abs(shown - total) <= 1e-4 * abs(total), "%s: block %d says %r, its threads sum to %r" % (
                name, summary, shown, total))
        return r
    return case


# name: (processors the case keeps busy, the case run with its first CPU)
CASES = {name: (1, planted(owner, kind, names, **expect)) for name, (owner, kind, names, expect) in HOSTILE.items()}
CASES.update({
    "no_dev_null_and_closed_standard_output": (1, no_dev_null_and_closed_standard_output),
    "single_block_refused": (1, single_block_refused),
    "thread_blocks_refused": (4, thread_blocks_refused),
    "zone_with_a_slash": (1, zone_with_a_slash),
    "omp_nested_thread_count": (4, omp_settings("OMP_NUM_THREADS=4,1", {"OMP_NUM_THREADS": "4,1"})),
    "omp_thread_limit": (4, omp_settings("OMP_THREAD_LIMIT=2", {"OMP_THREAD_LIMIT": "2"})),
})


def needs_root():
    root_or_skip("planting another user's names needs root")


registry_main(CASES, needs_root)
