"""The weekly schedule under a booted systemd: a minimal Debian 12 with systemd (debootstrap,
from the archive this machine's apt uses) on a tmpfs of its own, the project's Debian package
(cpack from this build) installed in it, booted with systemd-nspawn as a machine is. There
dunmere-drives@srv-data.service and, with the drop-in the manual page gives for a directory
under /var/tmp, dunmere-drives@var-tmp-bench.service are started: each runs under its sandbox
(no new privileges, a seccomp filter), ends in success and keeps its run as root's alone; the
metrics files are readable by node_exporter's user; the timer is listed; and the units'
journal holds no denial.

Everything happens in a mount and PID namespace of its own, so the tmpfs, the container and
every process in it go when the test ends, however it ends.

usage: booted.py --list | CASE FIRST_CPU
"""
import glob
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import time

from lib.running import BUILD, RESULT_NAME, check, registry_main, root_or_skip, shared_cpus

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "setup"))
from fresh_machine import SUITE, debian_archive  # noqa: E402

MANUAL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "man", "dunmere-drives.1")
# The measured directories, and their instances (systemd-escape --path).
MEASURED = {"srv-data": "/srv/data", "var-tmp-bench": "/var/tmp/bench"}
TEXTFILES = "/var/lib/prometheus/node-exporter"
# node_exporter's user, as Debian's prometheus-node-exporter makes it.
EXPORTER = "prometheus"
RUNS = "/var/lib/dunmere-drives/runs"
STAMP = re.compile(r"^\d{8}T\d{6}Z$")
# What a sandbox that got in the service's way would leave in its journal.
DENIAL = re.compile(r"denied|not permitted|Bad system call|SECCOMP|226/NAMESPACE|Failed with result", re.I)


def tool(command, what, timeout=900, **kw):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                          timeout=timeout, **kw)
    out = done.stdout.decode("utf-8", "replace")
    check(done.returncode == 0, "%s: status %d:\n%s" % (what, done.returncode, out[-4000:]))
    return out


def temporary_drop_in():
    """The drop-in the manual page gives a measured directory under /var/tmp, as it shows it."""
    text = open(MANUAL).read()
    found = re.search(r'systemctl edit dunmere-drives@var-tmp-bench\.service" :\n\.PP\n\.nf\n(.*?)\n\.fi\n', text,
                      re.S)
    check(found is not None, "the manual page gives no drop-in for dunmere-drives@var-tmp-bench.service")
    return "\n".join(line.strip() for line in found.group(1).split("\n")) + "\n"


def unit_under_systemd(first):
    for program, package in (("systemd-nspawn", "systemd-container"), ("debootstrap", "debootstrap"),
                             ("cpack", "cmake"), ("unshare", "util-linux")):
        check(shutil.which(program) is not None, "%s is not installed (Debian's %s)" % (program, package))
    root_or_skip("debootstrap and booting a container need root")
    cpus = sorted(set(shared_cpus(first, 2)))
    archive = debian_archive()
    check(archive is not None, "apt's sources name no archive of Debian 12 (%s main) to bootstrap from" % SUITE)
    work = tempfile.mkdtemp(prefix="dunmere-booted-")
    try:
        tool(["cpack", "-G", "DEB", "-B", os.path.join(work, "deb")], "cpack", cwd=BUILD)
        debs = glob.glob(os.path.join(work, "deb", "dunmere-drives_*_amd64.deb"))
        check(len(debs) == 1, "cpack made %r" % debs)
        # unshare's forked child is PID 1 of the new namespace: when it ends, the kernel ends the
        # container and all in it, and the tmpfs goes with the namespace. Its own /proc, for
        # systemd-nspawn finds its child's namespaces there by the child's number.
        done = subprocess.run(["unshare", "--mount", "--pid", "--fork", "--kill-child", "--mount-proc",
                               "--propagation", "private",
                               sys.executable, os.path.abspath(__file__), "--inside", work, archive, debs[0],
                               ",".join(str(c) for c in cpus)], stdin=subprocess.DEVNULL)
        check(done.returncode == 0, "the booted machine's checks failed (status %d)" % done.returncode)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def phase(name, started):
    print("%-56s %6.1f s" % (name, time.monotonic() - started), flush=True)


def inside(work, archive, deb, cpus):
    started = time.monotonic()
    root = os.path.join(work, "root")
    os.makedirs(root)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4g,mode=0755", "dunmere-booted", root], check=True)
    # With the package's libraries beside systemd: the package is installed by dpkg alone.
    tool(["debootstrap", "--variant=minbase", "--include=systemd,systemd-sysv,dbus,libgomp1", SUITE, root, archive],
         "debootstrap from %s" % archive, timeout=1800)
    phase("bootstrapped Debian 12 with systemd from %s" % archive, started)

    shutil.copy(deb, os.path.join(root, "root", "dunmere-drives.deb"))
    tool(["chroot", root, "sh", "-c", "dpkg -i /root/dunmere-drives.deb && rm /root/dunmere-drives.deb"],
         "the package's install", timeout=1800)
    setup = ("useradd --system --no-create-home %s && install -d -o %s -m 0755 %s && mkdir -p %s" %
             (EXPORTER, EXPORTER, TEXTFILES, " ".join(MEASURED.values())))
    tool(["chroot", root, "sh", "-c", setup], "the machine's setup")
    drop_in = os.path.join(root, "etc", "systemd", "system", "dunmere-drives@var-tmp-bench.service.d")
    os.makedirs(drop_in)
    with open(os.path.join(drop_in, "override.conf"), "w") as f:
        f.write(temporary_drop_in())
    phase("installed the package", started)

    # The console into a file: a pipe no one reads would stop the boot once full.
    console = open(os.path.join(work, "console.log"), "w+b")
    machine = subprocess.Popen(["taskset", "-c", cpus, "systemd-nspawn", "--keep-unit", "--register=no", "-b",
                                "--private-network", "--console=pipe", "-D", root],
                               stdin=subprocess.DEVNULL, stdout=console, stderr=subprocess.STDOUT)
    try:
        booted(machine, console, root, started)
    finally:
        machine.terminate()  # systemd-nspawn powers the container off
        try:
            machine.wait(timeout=60)
        except subprocess.TimeoutExpired:
            machine.kill()


def leader(machine, console):
    """The container's systemd: systemd-nspawn's child."""
    for _ in range(300):
        if machine.poll() is not None:
            console.seek(0)
            check(False, "systemd-nspawn ended: %s" % console.read()[-3000:].decode("utf-8", "replace"))
        for task in glob.glob("/proc/%d/task/*/children" % machine.pid):
            children = open(task).read().split()
            if children:
                return int(children[0])
        time.sleep(0.2)
    check(False, "systemd-nspawn started no container")
    return None


def booted(machine, console, root, started):
    pid = leader(machine, console)

    def inside_machine(*command, timeout=120):
        done = subprocess.run(["nsenter", "-t", str(pid), "-m", "-u", "-i", "-n", "-p", "--"] + list(command),
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                              timeout=timeout)
        return done.returncode, done.stdout.decode("utf-8", "replace")

    state = ""
    for _ in range(240):
        _, state = inside_machine("systemctl", "is-system-running")
        if state.strip() in ("running", "degraded"):
            break
        time.sleep(0.5)
    if state.strip() not in ("running", "degraded"):
        console.seek(0)
        shown = console.read()[-4000:].decode("utf-8", "replace")
        run_fs = subprocess.run(["findmnt", "-no", "FSTYPE", "-T", "/run"], stdout=subprocess.PIPE,
                                timeout=60).stdout.decode().strip()
        cause = ("this machine's /run is %s, not a tmpfs: systemd-nspawn needs one to boot a container" % run_fs
                 if run_fs != "tmpfs" else "see its console")
        check(False, "the container's systemd did not come up (%r): %s. Its console:\n%s" % (state.strip(), cause, shown))
    phase("booted", started)

    units = ["dunmere-drives@%s.service" % name for name in MEASURED]
    for unit in units:
        rc, out = inside_machine("systemctl", "start", "--no-block", unit)
        check(rc == 0, "systemctl start %s: %s" % (unit, out))
    # The sandbox, seen in each run's script while it runs.
    for unit in units:
        status = ""
        for _ in range(300):
            _, main = inside_machine("systemctl", "show", "-p", "MainPID", "--value", unit)
            if main.strip() not in ("", "0"):
                _, status = inside_machine("cat", "/proc/%s/status" % main.strip())
                # The script itself, not systemd's child still setting the sandbox up.
                if re.search(r"^Name:\s*scheduled-run$", status, re.M):
                    break
            time.sleep(0.1)
        fields = dict(re.findall(r"^(\w+):\s*(.*)$", status, re.M))
        check(fields.get("NoNewPrivs") == "1" and fields.get("Seccomp") == "2",
              "%s runs without its sandbox: NoNewPrivs %r, Seccomp %r" % (
                  unit, fields.get("NoNewPrivs"), fields.get("Seccomp")))
    for unit in units:
        active = ""
        for _ in range(3600):
            _, active = inside_machine("systemctl", "show", "-p", "ActiveState", "--value", unit)
            if active.strip() not in ("activating", "deactivating"):
                break
            time.sleep(0.5)
        _, shown = inside_machine("systemctl", "show", "-p", "Result", "-p", "ExecMainStatus", unit)
        _, journal = inside_machine("journalctl", "-u", unit, "--no-pager", "-o", "cat")
        check("Result=success" in shown and "ExecMainStatus=0" in shown,
              "%s: %s\n%s" % (unit, shown, journal[-4000:]))
        denied = [line for line in journal.split("\n") if DENIAL.search(line)]
        check(denied == [], "%s's journal: %r" % (unit, denied))
    phase("both services ran", started)

    for name, directory in MEASURED.items():
        kept = os.path.join(root, RUNS.lstrip("/"), name)
        stamps = os.listdir(kept)
        check(len(stamps) == 1 and STAMP.match(stamps[0]), "%s holds %r" % (kept, stamps))
        files = os.listdir(os.path.join(kept, stamps[0]))
        results = [f for f in files if RESULT_NAME.match(f)]
        check(len(results) == 1 and "transcript.txt" in files and "environment.json" in files,
              "%s/%s holds %r" % (kept, stamps[0], files))
        with open(os.path.join(kept, stamps[0], "environment.json")) as f:
            environment = json.load(f)
        check(environment["mount_point"] in ("/", directory) and environment["filesystem"] == "tmpfs",
              "%s's environment, under its sandbox: %r" % (name, environment))
        for f in files:
            one = os.lstat(os.path.join(kept, stamps[0], f))
            check(stat.S_ISREG(one.st_mode) and stat.S_IMODE(one.st_mode) == 0o600 and one.st_uid == 0,
                  "%s: mode %o, owner %d" % (f, one.st_mode, one.st_uid))
        left = os.listdir(os.path.join(root, directory.lstrip("/")))
        check(left == [], "%s was left holding %r" % (directory, left))
    for metrics in ("dunmere-drives.prom", "dunmere-drives-history.prom"):
        rc, out = inside_machine("runuser", "-u", EXPORTER, "--", "cat", os.path.join(TEXTFILES, metrics))
        check(rc == 0 and all('directory="%s"' % d in out for d in MEASURED.values()),
              "%s as %s: %d %s" % (metrics, EXPORTER, rc, out[-2000:]))

    rc, out = inside_machine("systemctl", "enable", "--now", "dunmere-drives@srv-data.timer")
    check(rc == 0, "systemctl enable --now the timer: %s" % out)
    _, timers = inside_machine("systemctl", "list-timers", "--all", "--no-pager")
    check("dunmere-drives@srv-data.timer" in timers, "the timer is not listed:\n%s" % timers)
    phase("PASS: the weekly schedule under a booted systemd", started)


CASES = {"unit_under_systemd": (2, unit_under_systemd, ["systemd-container", "debootstrap", "systemd"])}

if __name__ == "__main__":
    if sys.argv[1] == "--inside":
        inside(*sys.argv[2:6])
    else:
        registry_main(CASES)
