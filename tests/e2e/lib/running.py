"""Runs the real benchmark in a fresh directory on tmpfs and reads what it left behind;
the checks every test uses to fail with a message.

Configured by the environment that ctest sets: DUNMERE_EXE (the executable), FAULT_LIB (the
LD_PRELOAD fault-injection library), PROCESSORS_LIB (the LD_PRELOAD library that shows the
program more processors than it runs on), DUNMERE_BUILD (the build tree, for the sanitized builds
and the floor); and by DUNMERE_SCRATCH, the one directory every test makes its own
directories in (default /dev/shm, a tmpfs).
"""
import atexit
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading

EXE = os.environ.get("DUNMERE_EXE", "")
FAULT_LIB = os.environ.get("FAULT_LIB", "")
PROCESSORS_LIB = os.environ.get("PROCESSORS_LIB", "")
BUILD = os.environ.get("DUNMERE_BUILD", "")
SCRATCH = os.environ.get("DUNMERE_SCRATCH", "/dev/shm")
SKIP = 77  # ctest's SKIP_RETURN_CODE for these tests

# The messages of a failed test, as the benchmark prints them on its consoles.
CANNOT_OPEN = "The File Cannot Be Opened."
FAILED = "FAILED."
UNOPENED = "Unable to open file"
LOW_FILE = "data-x86-64-Linux.tmp"  # the single-thread low-speed work file

FILL = b"\x0b"
MIB16 = 16777216
LOW_ACCESSES = 25165824
FILES = 131072
RESULT_NAME = re.compile(
    r"^results_drives_Linux_x86 @ ([A-Za-z0-9+-]+) time "
    r"(Mon|Tue|Wed|Thu|Fri|Sat|Sun) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
    r"[ 123]\d \d\d:\d\d:\d\d \d{4}\n\.txt$")


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


def shared_cpus(first, count):
    """count CPUs of this process's affinity mask, from index first on (wrapping), so that
    parallel tests spread over the machine; on a machine with fewer, the same CPUs again: for
    things that each want a processor of their own (a host, a node, a pane) and can share one."""
    cpus = sorted(os.sched_getaffinity(0))
    return [cpus[(first + i) % len(cpus)] for i in range(count)]


def pick_cpus(first, count):
    """count different CPUs as shared_cpus gives them; None when the machine has too few."""
    return shared_cpus(first, count) if count <= len(os.sched_getaffinity(0)) else None


def team(first, threads):
    """(cpus, shown) for a run whose team must be `threads` strong. The benchmark runs one
    thread per processor it is shown, so with enough CPUs the run gets that many of its own and
    shown is None; on a smaller machine it gets every CPU there is and is shown `threads`
    processors (run's shown), its threads sharing the real ones."""
    cpus = pick_cpus(first, threads)
    if cpus is not None:
        return cpus, None
    cpus = sorted(os.sched_getaffinity(0))
    print("a team of %d threads on the %d processors there are (the program is shown %d)" % (
        threads, len(cpus), threads), flush=True)
    return cpus, threads


def scratch_dir(prefix="dunmere-"):
    """A fresh directory of the test's own in the scratch directory."""
    return tempfile.mkdtemp(prefix=prefix, dir=SCRATCH)


_reachable = {}


def reachable(path):
    """A copy of the program or library at path that any user can read and run, in the
    scratch directory: a test that runs it as another user must not depend on where the
    checkout is (under /root, which only root may enter, the build itself is out of reach)."""
    if path not in _reachable:
        d = tempfile.mkdtemp(prefix="dunmere-reachable-", dir=SCRATCH)
        os.chmod(d, 0o755)
        copy = os.path.join(d, os.path.basename(path))
        shutil.copyfile(path, copy)
        os.chmod(copy, 0o755)
        atexit.register(shutil.rmtree, d, True)
        _reachable[path] = copy
    return _reachable[path]


def other_user(user):
    """The command prefix that runs what follows as user, with no groups."""
    return ["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups"]


def as_user(user, command, env=None):
    """command run as user (setpriv, with no groups), its program a copy that user can
    reach, and so are env's LD_PRELOAD libraries, which env is changed to name."""
    if env is not None and env.get("LD_PRELOAD"):
        env["LD_PRELOAD"] = ":".join(reachable(library) for library in env["LD_PRELOAD"].split(":"))
    return other_user(user) + [reachable(command[0])] + list(command[1:])


def check_room(threads):
    """Fails, saying so, when the scratch directory cannot hold a run on `threads` threads: its
    work files are 32 MiB for the single thread and 32 MiB per thread (a container's default
    64 MiB /dev/shm holds no two-thread run)."""
    st = os.statvfs(SCRATCH)
    free, needed = st.f_bavail * st.f_frsize, (32 + 32 * threads + 16) << 20
    check(free >= needed, "%s has %d MiB free, and a run on %d thread(s) needs about %d MiB: point DUNMERE_SCRATCH "
                          "at a larger tmpfs" % (SCRATCH, free >> 20, threads, needed >> 20))


class Run:
    pass


def run(cpus, rules=None, count=None, user=None, env_extra=None, timeout=3600, directory=None, close_stdout=False,
        stop_at=None, prefix=None, exe=None, shown=None, args=()):
    """Runs the program under taskset on the given CPUs with standard input closed (with
    close_stdout: standard output closed instead, and standard input empty). With stop_at
    the run is killed once a line beginning so has reached standard output, and rc is None; prefix
    is a command (unshare, prlimit) that the run goes through. A run that outlives timeout
    fails the test. exe, if given, runs in place of DUNMERE_EXE; shown, if given, is how many
    processors the program is shown (team's); args are the program's arguments."""
    if directory is None:
        check_room(shown or len(cpus))
    work = directory or scratch_dir()
    env = dict(os.environ)
    if env_extra:
        env.update(env_extra)
    preload = []
    if shown:
        preload.append(PROCESSORS_LIB)
        env["SHOWN_PROCESSORS"] = str(shown)
    report = None
    if rules or count:
        report = os.path.join(scratch_dir("dunmere-report-"), "counts")
        preload.append(FAULT_LIB)
        env["FAULT_RULES"] = ",".join(rules or [])
        env["FAULT_COUNT"] = " ".join(count or [])
        env["FAULT_REPORT"] = report
    if preload:
        env["LD_PRELOAD"] = ":".join(preload)
    command = ["taskset", "-c", ",".join(str(c) for c in cpus), exe or EXE] + list(args)
    if user is not None:
        command = command[:3] + as_user(user, command[3:], env)
    command = (prefix or []) + command
    r = Run()
    if stop_at is None:
        try:
            completed = subprocess.run(command, cwd=work, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE,
                                       preexec_fn=lambda: os.close(1 if close_stdout else 0),
                                       timeout=timeout)
        except subprocess.TimeoutExpired:
            fail("the run did not end within %d s" % timeout)
        r.rc, out, err = completed.returncode, completed.stdout, completed.stderr
    else:
        r.rc, out, err = _run_until(command, work, env, stop_at, timeout)
    r.dir = work
    r.stdout = out.decode("utf-8", "replace")
    r.stderr = err.decode("utf-8", "replace")
    r.files = sorted(os.listdir(work))
    r.counts = {}
    if report and os.path.exists(report):
        for line in open(report):
            name, *fields = line.split()
            r.counts[name] = {k: int(v) for k, v in (f.split("=") for f in fields)}
    if report:
        shutil.rmtree(os.path.dirname(report))
    results = [f for f in r.files if f.startswith("results_drives") and os.path.isfile(os.path.join(work, f))]
    r.result_name = results[0] if len(results) == 1 else None
    r.result_text = open(os.path.join(work, r.result_name)).read() if r.result_name else None
    return r


def _run_until(command, cwd, env, stop_at, timeout):
    """(None, stdout, stderr) once stop_at has been printed, killing the run's process
    group; (status, stdout, stderr) if the run ends before it."""
    with tempfile.TemporaryFile() as err_file:
        p = subprocess.Popen(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=err_file, start_new_session=True)
        timer = threading.Timer(timeout, os.killpg, (p.pid, signal.SIGKILL))
        timer.start()
        out, stopped = b"", False
        for raw in p.stdout:
            out += raw
            if raw.decode("utf-8", "replace").startswith(stop_at):
                stopped = True
                os.killpg(p.pid, signal.SIGKILL)
                break
        p.stdout.close()
        rc = p.wait()
        timed_out = not timer.is_alive() and not stopped
        timer.cancel()
        check(not timed_out, "the run did not end within %d s" % timeout)
        err_file.seek(0)
        return (None if stopped else rc), out, err_file.read()


def cleanup(r):
    shutil.rmtree(r.dir, ignore_errors=True)


def lines(text):
    """Lines of a sink; every line there ends in a newline."""
    check(text == "" or text.endswith("\n"), "output does not end with a newline: %r" % text[-40:])
    return text.split("\n")[:-1]


def file_bytes(r, name):
    with open(os.path.join(r.dir, name), "rb") as f:
        return f.read()


def check_work_file(r, name, size=MIB16):
    data = file_bytes(r, name)
    check(len(data) == size, "%s holds %d bytes, not %d" % (name, len(data), size))
    check(data == FILL * size, "%s holds bytes other than 0x0B" % name)


def root_or_skip(why):
    """The case skipped, saying why it needs root, when it runs as another user."""
    if os.geteuid() != 0:
        print("SKIP: " + why)
        sys.exit(SKIP)


def registry_main(cases, before=None):
    """The command line of a script whose cases are a registry {name: (processors, case)},
    or (processors, case, packages) for a case that calls Debian packages of scripts/packages
    beyond its script's: --list prints one line per case for ctest (name, processors,
    packages); CASE FIRST_CPU runs one. A case on a machine with fewer processors than it
    keeps busy shares what there is (team, shared_cpus). before, if given, runs ahead of
    every case (a skip for what the machine cannot do)."""
    if sys.argv[1] == "--list":
        for name, (processors, *rest) in cases.items():
            print(" ".join([name, str(processors)] + (rest[1] if len(rest) > 1 else [])))
        return
    case, first = sys.argv[1], int(sys.argv[2])
    if before:
        before()
    r = cases[case][1](first)
    if r is not None:
        cleanup(r)
    print("PASS: " + case)
