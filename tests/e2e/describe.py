"""dunmere-drives --describe: the environment of the drive behind the current directory, as
one JSON object, told as findmnt, lsblk and the kernel tell it, in a fresh directory on tmpfs,
in one on the build tree's disk, and on a mount whose path holds a newline, quotes, a
backslash and a byte that is not UTF-8. Nothing is written in the directory.

usage: describe.py --list | CASE FIRST_CPU
"""
import json
import re
import os
import shutil
import subprocess
import tempfile

from lib.running import BUILD, EXE, check, registry_main, root_or_skip, scratch_dir, shared_cpus

KEYS = ["schema", "version", "kernel", "os", "cpu_model", "processors", "memory_bytes", "filesystem",
        "mount_point", "mount_source", "mount_options", "device", "device_model", "device_firmware", "rotational",
        "scheduler", "device_bytes"]
DEVICE_KEYS = KEYS[KEYS.index("device"):]


def described(where, cpus):
    """--describe run in `where` on cpus, standard input closed: its object, and the
    directory's listing and times before and after, which must not differ."""
    before = (sorted(os.listdir(where)), os.stat(where).st_mtime_ns)
    done = subprocess.run(["taskset", "-c", ",".join(map(str, cpus)), EXE, "--describe"], cwd=where,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    check(done.returncode == 0 and done.stderr == b"", "--describe ended with %d: %r" % (done.returncode, done.stderr))
    text = done.stdout.decode("utf-8")
    check(text.endswith("}\n") and text.count("\n") == 1, "--describe printed more than one line: %r" % text)
    found = json.loads(text)
    check(list(found) == KEYS, "--describe's keys: %r" % list(found))
    after = (sorted(os.listdir(where)), os.stat(where).st_mtime_ns)
    check(after == before, "--describe changed %s: %r, then %r" % (where, before, after))
    return found


def findmnt(where, column):
    """findmnt's column for the mount that holds where: the last it lists, when one is
    mounted over another."""
    return subprocess.run(["findmnt", "-no", column, "-T", where], stdout=subprocess.PIPE, check=True,
                          timeout=60).stdout.decode().strip().split("\n")[-1]


def the_machine(found, cpus):
    """What every description says of the machine, whatever the directory."""
    version = subprocess.run([EXE, "--version"], stdout=subprocess.PIPE, check=True, timeout=60).stdout.decode()
    memory = [int(line.split()[1]) * 1024 for line in open("/proc/meminfo") if line.startswith("MemTotal:")]
    pretty = [line.split("=", 1)[1].strip().strip('"') for line in open("/etc/os-release")
              if line.startswith("PRETTY_NAME=")]
    check(found["schema"] == 1 and "dunmere-drives %s\n" % found["version"] == version, "version %r" % found)
    check(found["kernel"] == os.uname().release and found["os"] == pretty[0] and
          found["processors"] == len(cpus) and found["memory_bytes"] == memory[0], "the machine: %r" % found)
    models = [line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo") if line.startswith("model name")]
    check(found["cpu_model"] == (models[0] if models else None), "cpu_model %r" % found["cpu_model"])


def the_mount(found, where):
    # Of a bind mount findmnt writes the source with the bound directory after it,
    # "/dev/vda[/var/tmp/x]"; the description names the source itself, as mountinfo does.
    source = re.sub(r"\[[^\]]*\]$", "", findmnt(where, "SOURCE"))
    told = {"filesystem": findmnt(where, "FSTYPE"), "mount_source": source, "mount_point": findmnt(where, "TARGET")}
    differ = {k: (found[k], v) for k, v in told.items() if found[k] != v}
    check(not differ, "the mount of %s: the description and findmnt differ in %s" % (where, differ))
    options = findmnt(where, "OPTIONS").split(",")
    check(sorted(found["mount_options"].split(",")) == sorted(options), "mount_options %r, findmnt %r" % (
        found["mount_options"], options))


def on_tmpfs(first):
    cpus = sorted(set(shared_cpus(first, 2)))
    where = scratch_dir("dunmere-describe-")
    try:
        found = described(where, cpus)
        the_machine(found, cpus)
        the_mount(found, where)
        check(found["filesystem"] == "tmpfs" and all(found[k] is None for k in DEVICE_KEYS),
              "tmpfs has no device: %r" % found)
    finally:
        shutil.rmtree(where)


def lsblk(device, column):
    done = subprocess.run(["lsblk", "-bdno", column, device], stdout=subprocess.PIPE, timeout=60)
    return done.stdout.decode().strip() if done.returncode == 0 else None


def on_disk(first):
    """In the build tree, on whatever holds it: the disk lsblk names for its mount's source."""
    cpus = sorted(set(shared_cpus(first, 1)))
    where = tempfile.mkdtemp(prefix="dunmere-describe-", dir=BUILD)
    try:
        found = described(where, cpus)
        the_machine(found, cpus)
        the_mount(found, where)
        source = found["mount_source"]
        kind = lsblk(source, "TYPE") if source.startswith("/dev/") else None
        if kind not in ("disk", "part"):
            # No one disk behind it (tmpfs, overlay, several members): nothing is guessed.
            check(found["device"] is None or kind is not None, "a device for %s: %r" % (source, found))
            return
        disk = "/dev/" + (lsblk(source, "PKNAME") if kind == "part" else os.path.basename(source))
        check(found["device"] == os.path.basename(disk), "device %r for %s" % (found["device"], disk))
        check(found["device_bytes"] == int(lsblk(disk, "SIZE")) and
              found["rotational"] == (lsblk(disk, "ROTA") == "1") and
              found["scheduler"] == (lsblk(disk, "SCHED") or None) and
              found["device_model"] == (lsblk(disk, "MODEL") or None), "the disk %s: %r" % (disk, found))
    finally:
        shutil.rmtree(where)


def odd_mount_point(first):
    """A tmpfs mounted (in a mount namespace of its own) on a path no name should hold: the
    description is one valid JSON object, the path as the kernel has it."""
    root_or_skip("the mount is made in a mount namespace of its own")
    cpus = sorted(set(shared_cpus(first, 1)))
    base = scratch_dir("dunmere-describe-")
    try:
        odd = os.path.join(base.encode(), b'a "b\\c\nd\xff e')
        os.makedirs(odd)
        script = 'mount -t tmpfs -o size=1m,mode=0755 "odd\\tsource" "$0" && cd "$0" && exec "$@"'  # a backslash, then t
        done = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", script, odd, "taskset", "-c",
                               ",".join(map(str, cpus)), EXE, "--describe"], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        check(done.returncode == 0, "--describe on the odd mount: %d %r" % (done.returncode, done.stderr))
        found = json.loads(done.stdout.decode("utf-8"))
        check(found["mount_point"] == odd.decode("utf-8", "replace") and found["mount_source"] == "odd\\tsource" and
              found["filesystem"] == "tmpfs", "the odd mount: %r" % found)
        check(os.listdir(odd) == [], "the mount point was written to")
    finally:
        shutil.rmtree(base)


def behind_many_mounts(first):
    """A host of 9,000 mounts (in a mount namespace of the test's own), the measured one made
    last, so that it stands past the first mebibyte of mountinfo: the description still finds
    its mount, as findmnt does."""
    root_or_skip("the mounts are made in a mount namespace of root's")
    cpus = shared_cpus(first, 1)
    d = tempfile.mkdtemp(prefix="dunmere-mounts-")
    # Mount points of a length real hosts' have, so that 9,000 of them pass a mebibyte.
    script = ('set -e; mkdir -p "$0/many" "$0/measured"; for i in $(seq 9000); do '
              'm="$0/many/a-mount-point-named-at-length-as-a-real-fleet-host-names-them-$i"; mkdir "$m"; '
              'mount -t tmpfs -o size=4k none "$m"; done; mount -t tmpfs -o size=1m measured "$0/measured"; '
              'wc -c < /proc/self/mountinfo; cd "$0/measured"; exec taskset -c "$1" "$2" --describe')
    done = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", script, d, str(cpus[0]), EXE],
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
    shutil.rmtree(d, ignore_errors=True)
    check(done.returncode == 0, "status %d: %s" % (done.returncode, done.stderr.decode()[-600:]))
    size, text = done.stdout.decode().split("\n", 1)
    check(int(size) > 1 << 20, "mountinfo is only %s bytes" % size)
    found = json.loads(text)
    check(found["filesystem"] == "tmpfs" and found["mount_source"] == "measured" and
          found["mount_point"] == os.path.join(os.path.realpath(d), "measured"),
          "a mountinfo of %s bytes: %r" % (size, found))


CASES = {"on_tmpfs": (2, on_tmpfs), "on_the_disk": (1, on_disk), "odd_mount_point": (1, odd_mount_point),
         "behind_many_mounts": (1, behind_many_mounts)}

if __name__ == "__main__":
    registry_main(CASES)
