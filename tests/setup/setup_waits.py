"""scripts/setup while another apt-get holds the package manager (two set-ups at once, a fresh
cloud machine's upgrades at boot): it says that it waits, waits for the package lists' lock
and then for dpkg's, and installs once both are free, status 0.

The set-up is a copy of scripts/setup beside a package list of one package the machine has
(coreutils), with a dpkg-query that calls it missing, so that apt-get really updates and
installs, and changes nothing. The locks are taken as apt takes them (fcntl), by a process
that lets the lists go after LISTS_HELD seconds and dpkg after DPKG_HELD.

usage: setup_waits.py PROJECT_SOURCE_DIR
"""
import fcntl
import os
import shutil
import subprocess
import sys
import tempfile
import time

LISTS_HELD = 4
DPKG_HELD = 10


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def held(path, seconds):
    fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o640)
    fcntl.lockf(fd, fcntl.LOCK_EX)
    return fd, time.time() + seconds


def main():
    if os.geteuid() != 0:
        fail("the package manager's locks are root's")  # the suite runs as root
    source = sys.argv[1]
    d = tempfile.mkdtemp(prefix="dunmere-setup-")
    try:
        os.makedirs(os.path.join(d, "scripts"))
        os.makedirs(os.path.join(d, "bin"))
        shutil.copy(os.path.join(source, "scripts", "setup"), os.path.join(d, "scripts", "setup"))
        with open(os.path.join(d, "scripts", "packages"), "w") as f:
            f.write("tests coreutils\n")
        stub = os.path.join(d, "bin", "dpkg-query")
        with open(stub, "w") as f:
            f.write("#!/bin/sh\nprintf not-installed\n")
        os.chmod(stub, 0o755)
        ready_r, ready_w = os.pipe()
        holder = os.fork()
        if holder == 0:
            locks = [held("/var/lib/apt/lists/lock", LISTS_HELD), held("/var/lib/dpkg/lock-frontend", DPKG_HELD)]
            os.write(ready_w, b"x")
            for fd, until in sorted(locks, key=lambda lock: lock[1]):
                time.sleep(max(0, until - time.time()))
                os.close(fd)
            os._exit(0)
        os.read(ready_r, 1)
        started = time.time()
        done = subprocess.run(["bash", os.path.join(d, "scripts", "setup"), "tests"], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=900,
                              env=dict(os.environ, PATH=os.path.join(d, "bin") + ":" + os.environ["PATH"]))
        took = time.time() - started
        os.waitpid(holder, 0)
        out = done.stdout.decode("utf-8", "replace")
        if done.returncode != 0:
            fail("setup ended with status %d while the locks were held: %s" % (done.returncode, out[-1500:]))
        if out.count("waiting for it") != 1:
            fail("setup did not say once that it waits for the package lists: %s" % out[-1500:])
        if "Waiting for cache lock" not in out and "lock-frontend" not in out:
            fail("apt did not say that it waits for dpkg's lock: %s" % out[-1500:])
        if took < DPKG_HELD - 1:
            fail("setup took %.1f s, though dpkg's lock was held %d s" % (took, DPKG_HELD))
    finally:
        shutil.rmtree(d, ignore_errors=True)
    print("PASS: setup waits for the package manager")


if __name__ == "__main__":
    main()
