"""The README's two commands on a fresh machine: a minimal Debian 12 (debootstrap's minbase
variant, from the archive this machine's apt uses) is bootstrapped on a tmpfs of its own,
the project is cloned into /root (which only root may enter, as Debian makes it), and one of
the commands, read from the README as it stands there, is run inside it as root with standard
input from /dev/null. The tmpfs is the root itself (pivot_root, not a chroot), with /proc,
/sys and the whole of /dev, as a booted machine has them.

- run: on two CPUs, it must install what it lacks (saying what, and nothing once it is
  there), build the benchmark and dunmere-compare alone and complete a run on two threads:
  exit 0, one result file, the work files of one and two threads and nothing else; and
  dunmere-compare must read that run back.
- tests: on half the machine's CPUs, and on both of a two-processor machine (sharing them
  with the tests around it), it must install every package the tests call and pass every
  test, none skipped; the fresh-machine tests themselves are left out there (ctest -LE
  fresh_machine), or each would start again inside.

Everything happens in a mount and PID namespace of its own, so the tmpfs, the mounts under it
and every process started in it go when the test ends, however it ends.

The clone is of the project's committed state, as a stranger would get it.

- nothing-left: after both, neither root they recorded in RECORDS is left, nor mounted here.

usage: fresh_machine.py PROJECT_DIR FIRST_CPU run|tests|nothing-left RECORDS
"""
import glob
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from lib.running import RESULT_NAME, check, fail, pick_cpus  # noqa: E402

SUITE = "bookworm"  # Debian 12
PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"


def debian_archive():
    """The URI of the first source of apt's that serves Debian 12's main component."""
    entries = []
    for name in glob.glob("/etc/apt/sources.list.d/*.sources"):
        for stanza in re.split(r"\n\s*\n", open(name).read()):
            fields = dict(re.findall(r"^([A-Za-z-]+):[ \t]*(.*)$", stanza, re.M))
            if "deb" in fields.get("Types", "").split() and fields.get("Enabled", "yes") != "no":
                for uri in fields.get("URIs", "").split():
                    entries.append((uri, fields.get("Suites", "").split(), fields.get("Components", "").split()))
    for name in ["/etc/apt/sources.list"] + glob.glob("/etc/apt/sources.list.d/*.list"):
        if os.path.exists(name):
            for line in open(name):
                words = re.sub(r"\[[^]]*\]", "", line.split("#")[0]).split()
                if len(words) >= 4 and words[0] == "deb":
                    entries.append((words[1], [words[2]], words[3:]))
    for uri, suites, components in entries:
        if SUITE in suites and "main" in components:
            return uri
    return None


def processors(which):
    """How many CPUs the command runs on: the run command's two threads, and for the test
    command half the machine, but at least two (the inner suite's own two-thread runs)."""
    return 2 if which == "run" else max(2, len(os.sched_getaffinity(0)) // 2)


# What the test calls out here, with the Debian package that has it: it does not wait on the
# suite's prerequisite tests (tests/CMakeLists.txt says why), so it names a missing one itself.
TOOLS = {"debootstrap": "debootstrap", "git": "git", "unshare": "util-linux", "taskset": "util-linux",
         "mount": "mount"}


def outside(project, first, which, records):
    check(os.geteuid() == 0, "bootstrapping a Debian, mounting in it and entering it need root")
    for tool, package in TOOLS.items():
        check(shutil.which(tool) is not None, "%s is not installed (Debian's %s)" % (tool, package))
    cpus = pick_cpus(first, processors(which))
    check(cpus is not None, "this machine has fewer than %d processors" % processors(which))
    archive = debian_archive()
    check(archive is not None, "apt's sources name no archive of Debian 12 (%s main) to bootstrap from" % SUITE)
    try:
        urllib.request.urlopen("%s/dists/%s/Release" % (archive.rstrip("/"), SUITE), timeout=30).close()
    except OSError as e:
        fail("the archive %s cannot be reached: %s" % (archive, e))
    command = subprocess.run([os.path.join(project, "scripts", "readme-command"), which], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    check(command.returncode == 0, "the README's run command cannot be read: %s" % command.stderr)
    root = tempfile.mkdtemp(prefix="dunmere-fresh-")
    os.makedirs(records, exist_ok=True)
    with open(os.path.join(records, which), "w") as f:
        f.write(root + "\n")
    try:
        # unshare's forked child is PID 1 of the new namespace: when it ends, the kernel ends
        # everything the bootstrap and the build left running, and the last mount goes with them.
        done = subprocess.run(["unshare", "--mount", "--pid", "--fork", "--kill-child", "--propagation", "private",
                               sys.executable, os.path.abspath(__file__), "--inside", root, archive, project,
                               ",".join(str(c) for c in cpus), command.stdout.rstrip("\n"), which],
                              stdin=subprocess.DEVNULL)
        sys.exit(done.returncode)
    finally:
        os.rmdir(root)  # empty out here: the tmpfs was the namespace's


def phase(name, started):
    print("%-46s %6.1f s" % (name, time.monotonic() - started), flush=True)


def as_root_of(root, cpus, script, env):
    """script run by bash with root as the root of a mount namespace of its own (the old root
    taken away), on the given CPUs, standard input from /dev/null: (status, output)."""
    enter = ('cd "$1" && mkdir -p .old-root && pivot_root . .old-root && exec chroot . /usr/bin/env -i %s '
             '/bin/bash -c \'umount -l /.old-root && rmdir /.old-root && cd /root/dunmere-drives && eval "$0"\' "$2"'
             % " ".join(env))
    done = subprocess.run(["taskset", "-c", cpus, "unshare", "--mount", "--propagation", "private", "sh", "-c", enter,
                           "sh", root, script], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT)
    return done.returncode, done.stdout.decode("utf-8", "replace")


def inside(root, archive, project, cpus, command, which):
    started = time.monotonic()
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16g,mode=0755", "dunmere-fresh", root], check=True)
    # Unnamed: in this namespace every run of the test is PID 1.
    with tempfile.TemporaryFile("w+") as out:
        done = subprocess.run(["debootstrap", "--variant=minbase", SUITE, root, archive], stdout=out,
                              stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        out.seek(0)
        tail = out.read()[-3000:]
    check(done.returncode == 0, "debootstrap from %s failed: %s" % (archive, tail))
    phase("bootstrapped a minimal Debian 12 from %s" % archive, started)

    home = os.path.join(root, "root", "dunmere-drives")
    done = subprocess.run(["git", "-c", "safe.directory=*", "clone", "--quiet", "--no-local", project, home],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    check(done.returncode == 0, "git clone %s failed: %s" % (project, done.stdout))
    shutil.copy("/etc/resolv.conf", os.path.join(root, "etc", "resolv.conf"))
    subprocess.run(["mount", "-t", "proc", "proc", os.path.join(root, "proc")], check=True)
    # /sys and /dev whole, with what is mounted below them (the cgroups, /dev/shm, /dev/pts),
    # as a booted machine has them: podman and runc need the cgroups.
    for target in ("sys", "dev"):
        subprocess.run(["mount", "--rbind", "/" + target, os.path.join(root, target)], check=True)

    mode = os.stat(os.path.join(root, "root")).st_mode & 0o777
    check(mode == 0o700, "the fresh Debian's /root is %o, not 0700 as Debian makes it" % mode)
    env = ["HOME=/root", "PATH=" + PATH, "USER=root", "LOGNAME=root"]
    if which == "tests":
        tests(root, cpus, command, env, started)
        return
    print("running, as root in /root/dunmere-drives: %s" % command, flush=True)
    begun = time.monotonic()
    rc, out = as_root_of(root, cpus, command, env)
    check(rc == 0, "the run command ended with %d:\n%s" % (rc, out[-6000:]))
    phase("the run command: installed, built and ran", begun)
    said = re.search(r"^setup: installing (.*)$", out, re.M)
    build_group = {"cmake", "ninja-build", "g++", "libcli11-dev", "nlohmann-json3-dev", "libboost-dev"}
    check(said and set(said.group(1).split()) == build_group,
          "the setup did not say it installs %s:\n%s" % (", ".join(sorted(build_group)), out[:3000]))
    again = as_root_of(root, cpus, "scripts/setup build", env)
    check(again == (0, "setup: every package for the build is installed\n"),
          "the setup, once more, did not find everything there: %r" % (again,))

    left = os.listdir(home)
    results = [name for name in left if RESULT_NAME.match(name)]
    check(len(results) == 1, "the run left %d result files: %r" % (len(results), left))
    # The work files stay, as after every run: the single thread's and each of the two threads'.
    work = {"data-x86-64-Linux" + t + tmp for t in ["", "-0", "-1"] for tmp in ["", ".tmp"]}
    left_over = {name for name in left if name.startswith("data-")}
    check(left_over == work, "the run left the work files %r, not %r" % (sorted(left_over), sorted(work)))
    report = open(os.path.join(home, results[0])).read()
    check("Thread(s): 2" in report, "the result file holds no two-thread figures: %r" % report[:500])
    built = os.listdir(os.path.join(home, "build"))
    check("asan" not in built and "tsan" not in built, "the run command built the sanitized trees too: %r" % built)
    check("dunmere-compare" in built, "the run command did not build dunmere-compare: %r" % built)
    rc, out = as_root_of(root, cpus, "build/dunmere-compare --format json %s" % shlex.quote(results[0]), env)
    check(rc == 0 and '"threads":2' in out, "dunmere-compare did not read the run back: %s" % out[-2000:])
    # What a reader does next: install what was built, manual pages and all.
    rc, out = as_root_of(root, cpus, "cmake --install build --prefix /tmp/installed && "
                         "ls /tmp/installed/bin /tmp/installed/share/man/man1", env)
    check(rc == 0 and "dunmere-compare.1.gz" in out and "dunmere-drives.1.gz" in out,
          "cmake --install after the run command: %s" % out[-2000:])
    phase("PASS: the README's run command on a fresh Debian 12", started)


def tests(root, cpus, command, env, started):
    # Inside, the fresh-machine tests would bootstrap a Debian of their own and start again.
    command += " -LE fresh_machine"
    print("running, as root in /root/dunmere-drives: %s" % command, flush=True)
    begun = time.monotonic()
    rc, out = as_root_of(root, cpus, command, env)
    summary = out[out.rfind("tests passed"):][:4000] if "tests passed" in out else out[-8000:]
    # A failed test's own output follows its line, wherever in the long run it came: the tail
    # alone would miss one that failed early.
    failed = re.findall(r"^.*\*\*\*(?:Failed|Timeout|Exception).*\n(?:(?!\s*\d+/\d+ Test +#|\s*Start +\d+:).*\n){0,80}",
                        out, re.M)
    check(rc == 0, "the test command ended with %d:\n%s\n%s" % (rc, "".join(failed)[-12000:], out[-4000:]))
    passed = re.search(r"^100% tests passed, 0 tests failed out of (\d+)$", out, re.M)
    check(passed and int(passed.group(1)) > 100, "the test command's summary:\n%s" % summary)
    skipped = re.findall(r"^.*(?:\*\*\*Skipped|Not Run).*$", out, re.M)
    check(not skipped and "did not run" not in out, "tests were skipped:\n%s" % "\n".join(skipped or [summary]))
    phase("the test command: installed, built, %s tests passed" % passed.group(1), begun)
    # Where the inner suite's time went, for whoever makes the suite cheaper.
    times = re.findall(r"^\s*\d+/\d+ Test +#\d+: (\S+) \.+ +Passed +([\d.]+) sec$", out, re.M)
    for name, seconds in sorted(times, key=lambda t: -float(t[1]))[:12]:
        print("  %-70s %7.1f s" % (name, float(seconds)), flush=True)
    phase("PASS: the README's test command on a fresh Debian 12", started)


def nothing_left(records):
    roots = []
    for which in ("run", "tests"):
        path = os.path.join(records, which)
        check(os.path.isfile(path), "the fresh machine of the %s command recorded no root in %s" % (which, records))
        with open(path) as f:
            roots.append(f.read().rstrip("\n"))
    left = [root for root in roots if os.path.lexists(root)]
    check(left == [], "the fresh machines left their roots behind: %r" % left)
    with open("/proc/self/mountinfo") as f:
        mounted = [line for line in f if any(" %s " % root in line for root in roots)]
    check(mounted == [], "a fresh machine is still mounted here: %r" % mounted)
    print("PASS: nothing of the fresh machines is left")


if __name__ == "__main__":
    if sys.argv[1] == "--inside":
        inside(*sys.argv[2:8])
    elif sys.argv[3] == "nothing-left":
        nothing_left(sys.argv[4])
    else:
        outside(sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4])
