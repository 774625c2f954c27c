"""The weekly schedule as it is installed: the systemd units pass `systemd-analyze verify`
without a word, and the command line the service runs, run here outside systemd on tmpfs,
leaves the drive's directory as it found it, keeps the run's result file and transcript in a
time-stamped directory of the state directory, and writes node_exporter's textfile.

usage: schedule.py --list | CASE FIRST_CPU
"""
import os
import re
import shutil
import signal
import subprocess
import time

from lib.comparing import remove, scratch, write
from lib.running import BUILD, FAULT_LIB, RESULT_NAME, check, check_room, cpus_or_skip, fail, registry_main
from lib.verdicts import repeated_runs

INSTANCE = "dev-shm-drive"  # systemd-escape --path /dev/shm/drive
STAMP = re.compile(r"^\d{8}T\d{6}Z$")
# An earlier week's run, kept as the service keeps one.
EARLIER = "20261212T030000Z"
EARLIER_NAME = "results_drives_Linux_x86 @ UTC time Sat Dec 12 03:00:00 2026\n.txt"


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


def scheduled(script, drive, state, textfile, cpus, env_extra=None):
    # TZ as the unit sets it.
    env = dict(os.environ, STATE_DIRECTORY=state, DUNMERE_TEXTFILE_DIR=textfile, TZ="UTC", **(env_extra or {}))
    done = subprocess.run(["taskset", "-c", ",".join(str(c) for c in cpus), script, drive, INSTANCE], env=env,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=3000)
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
    cpus = cpus_or_skip(first, 2)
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
    check(len(files) == 2 and "transcript.txt" in files and any(RESULT_NAME.match(f) for f in files),
          "the run kept %r, not its result file and transcript" % files)
    result = [f for f in files if f != "transcript.txt"][0]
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
    check('dunmere_runs{machine="%s"} 2\n' % INSTANCE in text, "the metrics do not count both runs: %s" % text[:800])
    stamp = re.search(r'^dunmere_run_timestamp_seconds\{machine="%s"\} (\S+)$' % INSTANCE, text, re.M)
    check(stamp and started - 5 <= float(stamp.group(1)) <= time.time() + 5,
          "the newest run's time is not this run's: %s" % (stamp.group(0) if stamp else text[:800]))
    # The journal gets the machine's history.
    check(INSTANCE in out and "2 runs" in out, "the history printed: %s %s" % (out[:800], err[:400]))
    remove(d)


def failed_run(first):
    cpus = cpus_or_skip(first, 1)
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


def stopped_run(first):
    """Stopped while its work files are being written (as systemctl stop does: SIGTERM to every
    process of the service), the run leaves nothing in the drive's directory."""
    cpus = cpus_or_skip(first, 1)
    d = scratch()
    _, script = installed(d)
    drive, state, textfile = prepared(d)
    env = dict(os.environ, STATE_DIRECTORY=state, DUNMERE_TEXTFILE_DIR=textfile, TZ="UTC")
    runner = subprocess.Popen(["taskset", "-c", str(cpus[0]), script, drive, INSTANCE], env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                              start_new_session=True)
    deadline = time.time() + 60
    work = []
    while time.time() < deadline and not any(os.listdir(os.path.join(drive, w)) for w in work):
        time.sleep(0.05)
        work = [w for w in os.listdir(drive) if w.startswith(".dunmere-drives-run.")]
    check(work, "no work directory appeared in %s" % drive)
    os.killpg(runner.pid, signal.SIGTERM)
    try:
        runner.wait(timeout=60)
    except subprocess.TimeoutExpired:
        os.killpg(runner.pid, signal.SIGKILL)
        fail("the stopped run did not end")
    check(runner.returncode != 0, "a stopped run ended with status 0")
    check(os.listdir(drive) == ["notes.txt"], "a stopped run left %s" % os.listdir(drive))
    remove(d)


def refused_arguments(_):
    d = scratch()
    _, script = installed(d)
    drive, state, textfile = prepared(d)
    for arguments in ([drive, "../up"], [drive, ".hidden"], [drive, "a/b"], [drive, ""],
                      [os.path.join(d, "gone"), INSTANCE], [drive]):
        done = subprocess.run([script] + arguments, env=dict(os.environ, STATE_DIRECTORY=state),
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=60)
        check(done.returncode == 2 and done.stderr, "%r: status %d: %s" % (arguments, done.returncode, done.stderr))
    check(sorted(os.listdir(os.path.join(state, "runs"))) == [INSTANCE] and list(kept_runs(state)) == [EARLIER],
          "a refused run made directories: %s" % os.listdir(os.path.join(state, "runs")))
    check(os.listdir(drive) == ["notes.txt"] and os.listdir(textfile) == [], "a refused run left files")
    remove(d)


CASES = {
    "units_verify": (1, units_verify, ["systemd"]),
    "run_command": (2, run_command, ["prometheus"]),
    "failed_run": (1, failed_run),
    "stopped_run": (1, stopped_run),
    "refused_arguments": (1, refused_arguments),
}

if __name__ == "__main__":
    registry_main(CASES)
