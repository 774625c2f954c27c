"""The weekly schedule as it is installed: the systemd units pass `systemd-analyze verify`
without a word and the service is hardened (`systemd-analyze security`), and the command line
the service runs, run here outside systemd on tmpfs, leaves the drive's directory as it found
it, keeps the run's result file and transcript in a time-stamped directory of the state
directory, and writes node_exporter's textfile. In a drive's directory other users can write
to, another user (setpriv) who swaps the work directory gets nothing written, moved or removed
at their say.

usage: schedule.py --list | CASE FIRST_CPU
"""
import fcntl
import json
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import time

from lib.comparing import remove, scratch, write
from lib.running import (BUILD, FAULT_LIB, RESULT_NAME, check, check_room, fail, other_user, pick_cpus,
                         registry_main, root_or_skip, shared_cpus)
from lib.verdicts import repeated_runs

INSTANCE = "dev-shm-drive"  # systemd-escape --path /dev/shm/drive
# The metrics' labels of its runs: the host is the machine, the directory its own label.
LABELS = 'machine="%s",directory="/dev/shm/drive"' % os.uname().nodename
STAMP = re.compile(r"^\d{8}T\d{6}Z$")
# An earlier week's run, kept as the service keeps one.
EARLIER = "20261212T030000Z"
EARLIER_NAME = "results_drives_Linux_x86 @ UTC time Sat Dec 12 03:00:00 2026\n.txt"
WORK_PREFIX = ".dunmere-drives-run."
ATTACKER = 65534  # another local user, who may write to the drive's directory
EXPOSURE = 2.0  # systemd-analyze security's exposure the service may have at most


def installed(d):
    """The build installed under d/prefix as cmake --install puts it, and the paths of the units
    and of the service's script."""
    prefix = os.path.join(d, "prefix")
    done = subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=120)
    check(done.returncode == 0, "cmake --install: %s" % done.stdout.decode())
    units = os.path.join(prefix, "lib", "systemd", "system")
    script = os.path.join(prefix, "libexec", "dunmere-drives", "scheduled-run")
    for path in (os.path.join(units, "dunmere-drives@.service"), os.path.join(units, "dunmere-drives@.timer")):
        check(os.path.isfile(path), "cmake --install put no %s" % path)
    check(os.access(script, os.X_OK), "cmake --install put no executable %s" % script)
    return units, script


def verify(unit_path):
    done = subprocess.run(["systemd-analyze", "verify", "--man=no", unit_path], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, timeout=60)
    return done.returncode, done.stdout.decode("utf-8", "replace")


def units_verify(_):
    check(shutil.which("systemd-analyze") is not None, "systemd-analyze is not installed (Debian's systemd)")
    d = scratch()
    units, script = installed(d)
    service = open(os.path.join(units, "dunmere-drives@.service")).read()
    check("ExecStart=%s %%f %%i\n" % script in service, "the service does not run the installed script: %s" % service)
    for unit in ("dunmere-drives@%s.service" % INSTANCE, "dunmere-drives@%s.timer" % INSTANCE):
        rc, said = verify(os.path.join(units, unit))
        check(rc == 0 and said == "", "systemd-analyze verify %s: status %d: %s" % (unit, rc, said))
    check_exposure(os.path.join(units, "dunmere-drives@%s.service" % INSTANCE))
    # The check speaks when a unit is wrong: copies with one fault each.
    broken = os.path.join(d, "broken")
    faults = {"an unknown key": ("Type=oneshot", "Typ=oneshot"),
              "a script that is not there": ("ExecStart=" + script, "ExecStart=" + script + "-gone")}
    for fault, (old, new) in faults.items():
        shutil.rmtree(broken, ignore_errors=True)
        shutil.copytree(units, broken)
        path = os.path.join(broken, "dunmere-drives@.service")
        write(broken, "dunmere-drives@.service", service.replace(old, new))
        rc, said = verify(os.path.join(broken, "dunmere-drives@%s.service" % INSTANCE))
        check(said != "", "systemd-analyze verify says nothing of %s in %s" % (fault, path))
    remove(d)


def exposure(unit_path):
    done = subprocess.run(["systemd-analyze", "security", "--offline=yes", "--no-pager", unit_path],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, timeout=60)
    said = done.stdout.decode("utf-8", "replace")
    level = re.search(r"Overall exposure level for \S+: ([0-9.]+)", said)
    check(done.returncode == 0 and level, "systemd-analyze security: status %d: %s" % (done.returncode, said))
    return float(level.group(1)), said


def check_exposure(unit_path):
    level, said = exposure(unit_path)
    check(level <= EXPOSURE, "the service's exposure is %.1f, more than %.1f:\n%s" % (
        level, EXPOSURE, "\n".join(line for line in said.split("\n") if not line.startswith("\u2713"))))
    # The measure tells a bare service from a hardened one: without its protections the same
    # unit scores far worse.
    service = open(unit_path.replace(INSTANCE, "")).read()
    bare = os.path.join(os.path.dirname(os.path.dirname(unit_path)), "bare")
    os.makedirs(bare, exist_ok=True)
    kept = [line for line in service.split("\n") if line.split("=")[0] in (
        "[Unit]", "Description", "[Service]", "Type", "ExecStart", "Environment", "StateDirectory")]
    write(bare, "dunmere-drives@.service", "\n".join(kept) + "\n")
    level, said = exposure(os.path.join(bare, "dunmere-drives@%s.service" % INSTANCE))
    check(level > 9, "a service without its protections scores %.1f: %s" % (level, said[-300:]))


def scheduled(script, drive, state, textfile, cpus, env_extra=None, umask=None):
    # TZ as the unit sets it.
    env = dict(os.environ, STATE_DIRECTORY=state, DUNMERE_TEXTFILE_DIR=textfile, TZ="UTC", **(env_extra or {}))
    done = subprocess.run(["taskset", "-c", ",".join(str(c) for c in cpus), script, drive, INSTANCE], env=env,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=3000,
                          preexec_fn=None if umask is None else lambda: os.umask(umask))  # the unit's UMask=
    return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")


def kept_runs(state):
    machine = os.path.join(state, "runs", INSTANCE)
    return {stamp: sorted(os.listdir(os.path.join(machine, stamp))) for stamp in sorted(os.listdir(machine))}


def prepared(d):
    """A drive's directory with a file of the user's, a state directory with last week's run,
    and a collector's directory."""
    drive, state, textfile = (os.path.join(d, name) for name in ("drive", "state", "textfile"))
    write(drive, "notes.txt", "the user's own file\n")
    write(state, os.path.join("runs", INSTANCE, EARLIER, EARLIER_NAME), open(repeated_runs()[0]).read())
    os.makedirs(textfile)
    return drive, state, textfile


def run_command(first):
    check(shutil.which("promtool") is not None, "promtool is not installed (Debian's prometheus)")
    cpus = shared_cpus(first, 2)
    check_room(2)
    d = scratch()
    _, script = installed(d)
    drive, state, textfile = prepared(d)
    started = time.time()
    rc, out, err = scheduled(script, drive, state, textfile, cpus)
    check(rc == 0, "the scheduled run: status %d: %s" % (rc, err))
    check(os.listdir(drive) == ["notes.txt"] and open(os.path.join(drive, "notes.txt")).read() ==
          "the user's own file\n", "the drive's directory after the run: %s" % os.listdir(drive))
    runs = kept_runs(state)
    new = [stamp for stamp in runs if stamp != EARLIER]
    check(len(new) == 1 and STAMP.match(new[0]), "the run's directory: %s" % list(runs))
    files = runs[new[0]]
    check(len(files) == 4 and "transcript.txt" in files and "environment.json" in files and "record.json" in files and
          any(RESULT_NAME.match(f) for f in files),
          "the run kept %r, not its result file, transcript, environment and record" %
          files)
    with open(os.path.join(state, "runs", INSTANCE, new[0], "record.json")) as f:
        record = json.load(f)
    check(record["schema"] == 1 and record["mode"] == "default", "the run's record: %r" % list(record))
    result = [f for f in files if RESULT_NAME.match(f)][0]
    kept = os.path.join(state, "runs", INSTANCE, new[0])
    environment = json.load(open(os.path.join(kept, "environment.json")))
    check(isinstance(environment["filesystem"], str) and os.path.realpath(drive).startswith(environment["mount_point"]),
          "the run's environment is not its drive's: %r" % environment)
    check(" @ UTC time " in result, "the result file's name is not in UTC: %r" % result)
    transcript = open(os.path.join(state, "runs", INSTANCE, new[0], "transcript.txt")).read()
    check(transcript.lstrip().startswith("Veltorin :: Dunmere Benchmark Drives") and "Multi-Thread" in transcript,
          "the transcript: %s" % transcript[:300])

    metrics = os.path.join(textfile, "dunmere-drives.prom")
    check(os.path.isfile(metrics), "no %s: %s" % (metrics, err))
    text = open(metrics).read()
    lint = subprocess.run(["promtool", "check", "metrics"], input=text.encode(), stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=60)
    check(lint.returncode == 0 and lint.stdout == b"", "promtool check metrics: %s" % lint.stdout.decode())
    # Each week's run is a collection of its own: the metrics show the newest, the history both.
    check('dunmere_runs{%s} 1\n' % LABELS in text, "the metrics are not the newest run's: %s" % text[:800])
    stamp = re.search(r'^dunmere_run_timestamp_seconds\{%s\} (\S+)$' % re.escape(LABELS), text, re.M)
    check(stamp and started - 5 <= float(stamp.group(1)) <= time.time() + 5,
          "the newest run's time is not this run's: %s" % (stamp.group(0) if stamp else text[:800]))
    # The history's gauges, which the shipped alert rules read, beside them: both runs.
    history_text = open(os.path.join(textfile, "dunmere-drives-history.prom")).read()
    lint = subprocess.run(["promtool", "check", "metrics"], input=history_text.encode(), stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=60)
    check(lint.returncode == 0 and lint.stdout == b"", "promtool check metrics, the history: %s" % lint.stdout.decode())
    check('dunmere_history_runs{%s} 2\n' % LABELS in history_text, "the history's metrics: %s" % history_text[-800:])
    # The journal gets the machine's history.
    check(INSTANCE in out and "2 runs" in out, "the history printed: %s %s" % (out[:800], err[:400]))
    remove(d)


def failed_run(first):
    cpus = pick_cpus(first, 1)
    d = scratch()
    _, script = installed(d)
    drive, state, textfile = prepared(d)
    # The sixth file of the single-thread file handling cannot be opened: the benchmark stops
    # with status 255 and leaves its work files behind.
    rc, _, err = scheduled(script, drive, state, textfile, cpus,
                           {"LD_PRELOAD": FAULT_LIB, "FAULT_RULES": "open:data-x86-64-Linux-5.tmp:1"})
    check(rc == 255, "a failed run's status is passed on: %d: %s" % (rc, err))
    check(os.listdir(drive) == ["notes.txt"], "the work files were left: %s" % os.listdir(drive))
    new = {stamp: files for stamp, files in kept_runs(state).items() if stamp != EARLIER}
    check(len(new) == 1 and "transcript.txt" in list(new.values())[0], "the failed run's transcript: %s" % new)
    check("status 255" in err, "the journal is not told: %s" % err)
    remove(d)


def living_in_group(group):
    """The processes of a process group still running (an orphan this test's PID 1 never reaps
    stays a zombie, which has ended)."""
    living = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            fields = open("/proc/%s/stat" % pid).read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if fields[0] != "Z" and int(fields[2]) == group:
            living.append(int(pid))
    return living


def stopped_run(first):
    """Stopped (as systemctl stop does: SIGTERM to every process of the service) the moment its
    work directory appears, before the benchmark has started, or while its work files are being
    written, the run leaves nothing in the drive's directory."""
    cpus = pick_cpus(first, 1)
    d = scratch()
    _, script = installed(d)
    drive, state, textfile = prepared(d)
    env = dict(os.environ, STATE_DIRECTORY=state, DUNMERE_TEXTFILE_DIR=textfile, TZ="UTC")

    def work_directory_made(work):
        return work

    def work_files_written(work):
        return any(f.startswith("data-") for w in work for f in os.listdir(os.path.join(drive, w)))

    for moment in (work_directory_made, work_files_written):
        runner = subprocess.Popen(["taskset", "-c", str(cpus[0]), script, drive, INSTANCE], env=env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                  start_new_session=True)
        deadline = time.time() + 60
        seen = False
        while time.time() < deadline and not seen:
            time.sleep(0.002)
            # The file-handling test's files last a moment: what was seen once is the moment.
            try:
                seen = moment([w for w in os.listdir(drive) if w.startswith(".dunmere-drives-run.")])
            except FileNotFoundError:
                pass
        check(seen, "%s: not seen in %s" % (moment.__name__, drive))
        os.killpg(runner.pid, signal.SIGTERM)
        try:
            runner.wait(timeout=60)
        except subprocess.TimeoutExpired:
            os.killpg(runner.pid, signal.SIGKILL)
            fail("%s: the stopped run did not end" % moment.__name__)
        check(runner.returncode != 0, "%s: a stopped run ended with status 0" % moment.__name__)
        # systemctl stop waits for every process of the service, not only the first.
        while time.time() < deadline and living_in_group(runner.pid):
            time.sleep(0.01)
        check(not living_in_group(runner.pid), "%s: the stopped run's processes did not end" % moment.__name__)
        check(os.listdir(drive) == ["notes.txt"], "%s: a stopped run left %s" % (moment.__name__, os.listdir(drive)))
    remove(d)


def refused_arguments(_):
    d = scratch()
    _, script = installed(d)
    drive, state, textfile = prepared(d)
    for arguments, mode in (([drive, "../up"], "default"), ([drive, ".hidden"], "default"), ([drive, "a/b"], "default"),
                            ([drive, ""], "default"), ([os.path.join(d, "gone"), INSTANCE], "default"),
                            ([drive], "default"), ([drive, INSTANCE], "fast")):
        done = subprocess.run([script] + arguments, env=dict(os.environ, STATE_DIRECTORY=state, DUNMERE_MODE=mode),
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=60)
        check(done.returncode == 2 and done.stderr, "%r: status %d: %s" % (arguments, done.returncode, done.stderr))
    check(sorted(os.listdir(os.path.join(state, "runs"))) == [INSTANCE] and list(kept_runs(state)) == [EARLIER],
          "a refused run made directories: %s" % os.listdir(os.path.join(state, "runs")))
    check(os.listdir(drive) == ["notes.txt"] and os.listdir(textfile) == [], "a refused run left files")
    remove(d)

# A stand-in for the benchmark, for the cases about the script alone: it writes a result file
# as the benchmark names it (now, in UTC), prints a line, then lets the other user act; asked
# to describe, it describes as the benchmark would, touching nothing.
STAND_IN = """#!/usr/bin/python3
import os, shutil, subprocess, sys, time
if sys.argv[1:2] in (["--work-directory"], ["--remove-killed"]):  # the program's own steps, not a run
    os.execv(sys.argv[0] + ".real", sys.argv)
if sys.argv[1:] == ["--describe"]:
    sys.exit(print('{"schema":1,"filesystem":"tmpfs"}'))
shutil.copyfile(os.environ["STAND_IN_RESULT"], "results_drives_Linux_x86 @ UTC time %s\\n.txt" % time.asctime(time.gmtime()))
print("stand-in run", *sys.argv[1:])
sys.stdout.flush()
if os.environ.get("STAND_IN_THEN"):
    subprocess.run(os.environ["STAND_IN_THEN"], shell=True, check=True)
"""
# The other user's moves, as that user: WHAT DRIVE [FORGED_RESULT].
ATTACK = r"""
import os, sys
what, drive = sys.argv[1], sys.argv[2]
for name in [n for n in os.listdir(drive) if n.startswith("%s")]:
    path = os.path.join(drive, name)
    os.rename(path, os.path.join(drive, "moved-aside"))
    if what == "link":
        os.symlink(sys.argv[3], path)
    elif what == "root":  # root's own empty 0700 directory beside it (lost+found) put in its place
        os.rename(sys.argv[3], path)
    else:
        os.mkdir(path, 0o777)
        if what == "forged":
            forged = "results_drives_Linux_x86 @ UTC time Fri Jan  1 00:00:00 2100\\n.txt"
            with open(os.path.join(path, forged), "w") as f:
                f.write(open(sys.argv[3]).read())
""" % WORK_PREFIX


class SharedDrive:
    """An installed schedule whose drive's directory any user may write to, without the sticky
    bit, a root-only directory of root's files beside it, and the other user's moves."""

    def __init__(self):
        self.d = scratch()
        os.chmod(self.d, 0o755)  # the other user reaches the drive's directory
        _, self.script = installed(self.d)
        self.drive, self.state, self.textfile = prepared(self.d)
        os.chmod(self.drive, 0o777)
        self.private = os.path.join(self.d, "root-only")
        os.makedirs(self.private, 0o700)
        self.precious = {"data-x86-64-Linux": b"root's own file\n", "notes": b"root's notes\n"}
        for name, data in self.precious.items():
            with open(os.path.join(self.private, name), "wb") as f:
                f.write(data)
        bindir = os.path.join(self.d, "prefix", "bin")
        os.rename(os.path.join(bindir, "dunmere-drives"), os.path.join(bindir, "dunmere-drives.real"))
        write(bindir, "dunmere-drives", STAND_IN)
        os.chmod(os.path.join(bindir, "dunmere-drives"), 0o755)
        write(self.d, "attack.py", ATTACK)
        # A result file the other user can read, to forge one from.
        self.result = os.path.join(self.d, "a-result.txt")
        shutil.copyfile(repeated_runs()[1], self.result)
        os.chmod(self.result, 0o644)
        # Root's empty 0700 directory right inside the drive's, as lost+found is at a mount's top.
        self.lost_found = os.path.join(self.drive, "lost+found")
        os.mkdir(self.lost_found, 0o700)
        self.lost_found_inode = os.lstat(self.lost_found).st_ino

    def check_lost_found_untouched(self):
        """lost+found is still there, root's, empty, under whatever name the other user gave it."""
        found = [n for n in os.listdir(self.drive) if os.lstat(os.path.join(self.drive, n)).st_ino ==
                 self.lost_found_inode]
        check(len(found) == 1, "root's lost+found was removed")
        status = os.lstat(os.path.join(self.drive, found[0]))
        check(stat.S_ISDIR(status.st_mode) and status.st_uid == 0 and stat.S_IMODE(status.st_mode) == 0o700 and
              os.listdir(os.path.join(self.drive, found[0])) == [],
              "root's lost+found changed: %o, %r" % (status.st_mode, os.listdir(os.path.join(self.drive, found[0]))))
        return found[0]

    def attack(self, what, *arguments):
        """The shell command with which the other user makes the move."""
        return " ".join(other_user(ATTACKER) + [sys.executable, os.path.join(self.d, "attack.py"), what, self.drive] +
                        ["'%s'" % a for a in arguments])

    def run(self, env_extra=None, path_first=None):
        env = {"STAND_IN_RESULT": self.result}
        env.update(env_extra or {})
        if path_first:
            env["PATH"] = path_first + os.pathsep + os.environ["PATH"]
        return scheduled(self.script, self.drive, self.state, self.textfile, [0], env, umask=0o077)

    def check_private_untouched(self):
        held = {name: open(os.path.join(self.private, name), "rb").read() for name in os.listdir(self.private)}
        check(held == self.precious, "the root-only directory now holds %r" % sorted(held))

    def new_runs(self):
        return {stamp: files for stamp, files in kept_runs(self.state).items() if stamp != EARLIER}


def swapped_before_entering(_):
    """The other user renames the fresh work directory and puts in its place a link to a
    root-only directory, a directory of their own, or root's own empty 0700 directory beside it
    (lost+found), right after it is made and before the run can open it (the test library runs
    the move inside mkdirat, so the race is won every time): nothing runs, nothing is written,
    moved or removed there, and the run says why and how to make the directory safe."""
    root_or_skip("the other user is made with setpriv")
    shared = SharedDrive()
    for what, target in (("link", shared.private), ("own", None), ("root", shared.lost_found)):
        rc, out, err = shared.run({"LD_PRELOAD": FAULT_LIB, "FAULT_AFTER_MKDIR": WORK_PREFIX + "*",
                                   "FAULT_AFTER_MKDIR_RUN": shared.attack(what, *([target] if target else []))})
        check(rc == 2 and "replaced by another user" in err and "chmod +t %s" % os.path.realpath(shared.drive) in err,
              "%s: status %d: %s" % (what, rc, err))
        check("stand-in run" not in out and shared.new_runs() == {}, "%s: the run went ahead: %s" % (what, out))
        shared.check_private_untouched()
        planted = os.path.join(shared.drive, [n for n in os.listdir(shared.drive) if n.startswith(WORK_PREFIX)][0])
        if what == "link":
            check(os.readlink(planted) == shared.private, "the other user's link was changed")
            os.unlink(planted)
        elif what == "own":
            status = os.lstat(planted)
            check(status.st_uid == ATTACKER and os.listdir(planted) == [],
                  "the other user's directory: owner %d, %r" % (status.st_uid, os.listdir(planted)))
            os.rmdir(planted)
        else:
            check(shared.check_lost_found_untouched() == os.path.basename(planted), "lost+found is not where it was put")
            os.rename(planted, shared.lost_found)
        # The run's own directory, made with no permissions and renamed aside: it is empty.
        os.rmdir(os.path.join(shared.drive, "moved-aside"))
    remove(shared.d)


# The other user's swapper, as that user: for as long as it runs, every new work directory is
# renamed aside the moment it is seen, and in its place goes, by turns, a link to root's
# private directory or root's own lost+found.
SWAPPER = r"""
import os, stat, sys, time
drive, private, lost_found, until = sys.argv[1], sys.argv[2], sys.argv[3], time.time() + float(sys.argv[4])
lost_found_inode = os.lstat(lost_found).st_ino
turn = 0
while time.time() < until:
    for name in os.listdir(drive):
        if not name.startswith("%s") or name.endswith(".aside"):
            continue
        path = os.path.join(drive, name)
        try:
            status = os.lstat(path)
            if stat.S_ISLNK(status.st_mode) or status.st_ino == lost_found_inode:
                continue
            os.rename(path, path + ".aside")
            turn += 1
            if turn %% 2 and os.path.lexists(lost_found):
                os.rename(lost_found, path)
            else:
                os.symlink(private, path)
        except OSError:
            pass
""" % WORK_PREFIX


def swapped_by_a_tight_loop(_):
    """Another user's swapper runs through 20 scheduled runs, renaming each new work directory
    aside as soon as it appears and putting a link to root's private directory or root's empty
    lost+found in its place: every run either refuses (status 2) or runs in its own directory
    and removes it; root's private directory and lost+found are untouched through all of them."""
    root_or_skip("the other user is made with setpriv")
    shared = SharedDrive()
    write(shared.d, "swapper.py", SWAPPER)
    swapper = subprocess.Popen(other_user(ATTACKER) + [sys.executable, os.path.join(shared.d, "swapper.py"),
                                                       shared.drive, shared.private, shared.lost_found, "600"])
    statuses = []
    try:
        for _ in range(20):
            rc, _, err = shared.run()
            statuses.append(rc)
            check(rc in (0, 2), "status %d: %s" % (rc, err[-600:]))
            shared.check_private_untouched()
            shared.check_lost_found_untouched()
    finally:
        swapper.kill()
        swapper.wait()
    print("20 runs against the swapper: %d ran, %d refused" % (statuses.count(0), statuses.count(2)))
    for name in os.listdir(shared.drive):
        path = os.path.join(shared.drive, name)
        status = os.lstat(path)
        if stat.S_ISDIR(status.st_mode) and status.st_ino != shared.lost_found_inode:
            check(os.listdir(path) == [], "a run left its work files in %s: %r" % (name, os.listdir(path)))
    remove(shared.d)


def swapped_during_the_run(_):
    """During the run the other user renames the work directory and puts one of their own with
    a forged result file, dated 2100, in its place: the run keeps its own result file, removes
    its own work directory by the name it has now, and touches nothing of the other user's."""
    root_or_skip("the other user is made with setpriv")
    shared = SharedDrive()
    # In drive mode, as a drop-in's Environment=DUNMERE_MODE=drive sets it.
    rc, _, err = shared.run({"STAND_IN_THEN": shared.attack("forged", shared.result), "DUNMERE_MODE": "drive"})
    check(rc == 0, "status %d: %s" % (rc, err))
    runs = shared.new_runs()
    check(len(runs) == 1, "the runs kept: %r" % runs)
    files = list(runs.values())[0]
    kept = os.path.join(shared.state, "runs", INSTANCE, list(runs)[0])
    said = open(os.path.join(kept, "transcript.txt")).read()
    check(said.startswith("stand-in run --drive --record "), "the run was not asked for drive mode: %r" % said)
    check(sorted(files) == sorted(["transcript.txt", "environment.json", [f for f in files if RESULT_NAME.match(f)][0]]) and
          not any("2100" in f for f in files), "the run kept %r" % files)
    kept = os.path.join(shared.state, "runs", INSTANCE, list(runs)[0])
    check(all(os.lstat(os.path.join(kept, f)).st_uid == 0 for f in files), "a kept file is not root's")
    left = sorted(n for n in os.listdir(shared.drive) if n != "lost+found")
    check(len(left) == 2 and "notes.txt" in left and left[0].startswith(WORK_PREFIX),
          "the run's own work directory, renamed, is still there: %r" % left)
    forged = os.path.join(shared.drive, [n for n in left if n.startswith(WORK_PREFIX)][0])
    check(os.lstat(forged).st_uid == ATTACKER and len(os.listdir(forged)) == 1, "the other user's directory changed")
    metrics = open(os.path.join(shared.textfile, "dunmere-drives.prom")).read()
    stamp = re.search(r'^dunmere_run_timestamp_seconds\{%s\} (\S+)$' % re.escape(LABELS), metrics, re.M)
    check(stamp and float(stamp.group(1)) < time.time() + 60, "the newest run is the forged one: %s" % metrics[:600])
    check(stat.S_IMODE(os.stat(os.path.join(shared.textfile, "dunmere-drives.prom")).st_mode) == 0o644,
          "node_exporter cannot read the metrics")
    remove(shared.d)


# SIGKILL to every process of the run, as a killed service gets: from the stand-in up, the
# script's inner part, the program that made the work directory, and the script.
KILL_THE_SERVICE = ("inner=$(ps -o ppid= -p $PPID); maker=$(ps -o ppid= -p $inner); "
                    "script=$(ps -o ppid= -p $maker); kill -KILL $script $maker $inner $PPID")


def killed_run_inode_reused(_):
    """A killed run's work directory is removed by someone else, and root's next directory in
    the drive's directory gets its inode (on a small ext4 of the test's own, loop-mounted,
    the next one made does): the next run leaves that directory and what it holds alone, and
    drops the record."""
    root_or_skip("the small ext4 is a loop mount")
    shared = SharedDrive()
    image = os.path.join(shared.d, "ext4.img")
    with open(image, "wb") as f:
        f.truncate(16 << 20)
    subprocess.run(["/usr/sbin/mkfs.ext4", "-q", "-F", image], check=True, timeout=120)
    shutil.rmtree(shared.drive)
    os.makedirs(shared.drive)
    subprocess.run(["mount", "-o", "loop", image, shared.drive], check=True, timeout=120)
    try:
        os.chmod(shared.drive, 0o777)
        write(shared.drive, "notes.txt", "the user's own file\n")
        rc, _, err = shared.run({"STAND_IN_THEN": KILL_THE_SERVICE})
        check(rc == -9, "the killed run: status %d: %s" % (rc, err))
        (killed,) = [n for n in os.listdir(shared.drive) if n.startswith(WORK_PREFIX)]
        inode = os.lstat(os.path.join(shared.drive, killed)).st_ino
        shutil.rmtree(os.path.join(shared.drive, killed))
        later = os.path.join(shared.drive, killed)  # the same name too: nothing of it is the record's
        os.mkdir(later, 0o700)
        check(os.lstat(later).st_ino == inode, "ext4 gave the new directory another inode: the case shows nothing")
        write(later, "kept.txt", "root's own\n")
        rc, _, err = shared.run()
        check(rc == 0 and "left by a run that was killed" not in err, "status %d: %s" % (rc, err))
        check(os.listdir(later) == ["kept.txt"], "the later directory now holds %r" % os.listdir(later))
        check(os.listdir(os.path.join(shared.state, "work")) == [], "the record was kept")
        check(os.listdir(os.path.join(shared.drive, "lost+found")) == [], "lost+found changed")
    finally:
        subprocess.run(["umount", shared.drive], timeout=120)
    remove(shared.d)


def killed_runs_cleared(_):
    """The work directory of a run that was killed is removed by the next run, unless another
    run holds the state directory; nothing else is, whatever its name, owner or mode: root's
    own 0700 directory renamed by the other user to a work directory's name, one kept for its
    result file, the other user's directory and link. 20,000 names planted by the other user
    cost the next run's start a few seconds at most."""
    root_or_skip("the other user is made with setpriv")
    shared = SharedDrive()
    # A run killed while its benchmark ran: neither its work directory nor its record goes.
    rc, _, err = shared.run({"STAND_IN_THEN": KILL_THE_SERVICE})
    check(rc == -9, "the killed run: status %d: %s" % (rc, err))
    names = lambda: sorted(n for n in os.listdir(shared.drive) if n.startswith(WORK_PREFIX))  # noqa: E731
    (killed,) = names()
    # Root's own private directory, renamed into the drive by the other user.
    evil = os.path.join(shared.drive, WORK_PREFIX + "evil")
    os.rename(shared.private, evil)
    kept = os.path.join(shared.drive, WORK_PREFIX + "KeptIt")
    os.makedirs(kept, 0o700)
    write(kept, ".kept-for-its-result", "")
    write(kept, "results_drives_Linux_x86 @ UTC time Sat Dec 12 03:00:00 2026\n.txt", "a result\n")
    for command in (["mkdir", "-m", "0777", os.path.join(shared.drive, WORK_PREFIX + "Bait")],
                    ["ln", "-s", evil, os.path.join(shared.drive, WORK_PREFIX + "Link")]):
        subprocess.run(other_user(ATTACKER) + command, check=True, timeout=30)
    before = names()

    # Another run holds the state directory: nothing is removed.
    with open(os.path.join(shared.state, ".runs.lock"), "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_SH)
        rc, _, err = shared.run()
    check(rc == 0 and names() == before, "with another run going: status %d, left %r: %s" % (rc, names(), err))

    rc, _, err = shared.run()
    check(rc == 0 and names() == sorted(n for n in before if n != killed),
          "status %d, left %r: %s" % (rc, names(), err))
    check("removed %s, left by a run that was killed" % killed in err, "not said: %s" % err)
    check(os.listdir(kept) != [] and os.lstat(os.path.join(shared.drive, WORK_PREFIX + "Bait")).st_uid == ATTACKER,
          "the kept or the other user's directory changed")
    os.rename(evil, shared.private)
    shared.check_private_untouched()
    check(os.listdir(os.path.join(shared.state, "work")) == [], "records left: %r" %
          os.listdir(os.path.join(shared.state, "work")))

    # 20,000 names planted by the other user, directories named like work directories.
    subprocess.run(other_user(ATTACKER) + [sys.executable, "-c",
                   "import os\nfor i in range(20000): os.mkdir(os.path.join(%r, %r + str(i)))" % (
                       shared.drive, WORK_PREFIX)], check=True, timeout=120)
    rc, _, err = shared.run({"STAND_IN_THEN": KILL_THE_SERVICE})
    started = time.monotonic()
    rc, _, err = shared.run()
    took = time.monotonic() - started
    check(rc == 0 and err.count("left by a run that was killed") == 1, "status %d: %s" % (rc, err[-600:]))
    print("a run beside 20,000 planted names, removing one killed run's directory: %.1f s" % took)
    remove(shared.d)


CASES = {
    "units_verify": (1, units_verify, ["systemd"]),
    "run_command": (2, run_command, ["prometheus", "systemd"]),
    "failed_run": (1, failed_run),
    "stopped_run": (1, stopped_run),
    "refused_arguments": (1, refused_arguments),
    "swapped_before_entering": (1, swapped_before_entering),
    "swapped_by_a_tight_loop": (1, swapped_by_a_tight_loop),
    "swapped_during_the_run": (1, swapped_during_the_run, ["systemd"]),
    "killed_runs_cleared": (1, killed_runs_cleared),
    "killed_run_inode_reused": (1, killed_run_inode_reused, ["e2fsprogs"]),
}

if __name__ == "__main__":
    registry_main(CASES)
