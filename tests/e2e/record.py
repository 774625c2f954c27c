"""dunmere-drives --record FILE: the run as always, and a run record that says what reached
the storage and the drive. A whole run on the ext4 disk of /var/tmp (the default high-speed
read is the page cache's there too, fetching nothing from storage; the run on tmpfs, where
every test is the page cache's, is complete_run's counted one); records refused before
anything is measured; a record that cannot be written at the end.

usage: record.py --list | CASE FIRST_CPU
"""
import json
import os
import shutil
import stat
import subprocess
import tempfile
import time

from lib.figures import check_complete_run
from lib.catalogue import parse
from lib.records import check_record, described, recorded_run, without_mode_line
from lib.running import EXE, FAILED, FAULT_LIB, MIB16, check, registry_main, run, scratch_dir, shared_cpus

NOBODY = 65534


def on_the_disk(first):
    """One thread on the ext4 disk: the disk's counters, and the high-speed read served by the
    page cache, which had the file the test wrote just before."""
    cpus = sorted(set(shared_cpus(first, 1)))
    where = tempfile.mkdtemp(prefix="dunmere-record-", dir="/var/tmp")
    r, record = recorded_run(cpus, where)
    check_complete_run(r, 1)
    environment = described(where, cpus)
    check_record(record, 1, environment)
    for name, entry in record["figures"].items():
        check(entry["device"] == environment["device"], "%s: device %r" % (name, entry))
        for key in ("storage_read_bytes", "storage_write_bytes", "device_read_bytes", "device_write_bytes"):
            known = entry[key] is not None
            check(known == (environment["device"] is not None or key.startswith("storage")),
                  "%s: %s %r on %r" % (name, key, entry[key], environment["device"]))
            check(not known or (isinstance(entry[key], int) and entry[key] >= 0), "%s: %s %r" % (name, key, entry))
    high_read = record["figures"]["single.high_read"]
    check(high_read["storage_read_bytes"] == 0 and high_read["served_by"] == "page cache",
          "the high-speed read on the disk: %r" % high_read)
    # The write tests dirtied their pages: the kernel counts each test's 16 MiB at least, where
    # there is storage to count towards (a fresh machine's root, /var/tmp too, is a tmpfs).
    in_memory = environment["filesystem"] in ("tmpfs", "ramfs")
    for t in ("low_write", "high_write"):
        written = record["figures"]["single." + t]["storage_write_bytes"]
        check(written == 0 if in_memory else written >= MIB16, "%s on %s: %r" % (
            t, environment["filesystem"], record["figures"]["single." + t]))
    return r


def refused(first):
    """A record that could not be written is refused before anything is measured: status 2, a
    message naming the file and why, nothing in the directory."""
    cpus = sorted(set(shared_cpus(first, 1)))
    holder = scratch_dir("dunmere-record-")
    os.chmod(holder, 0o755)  # another user reaches the closed directory inside
    try:
        os.symlink(os.path.join(holder, "elsewhere.json"), os.path.join(holder, "link.json"))
        os.mkfifo(os.path.join(holder, "fifo.json"))
        os.mkdir(os.path.join(holder, "directory.json"))
        others = os.path.join(holder, "others.json")
        open(others, "w").close()
        os.chown(others, NOBODY, NOBODY)
        closed = os.path.join(holder, "closed")
        os.mkdir(closed, 0o755)
        cases = [
            (["--record"], None, "--record needs a file name"),
            (["--record", ""], None, "--record needs a file name"),
            (["--record", os.path.join(holder, "no-such", "run.json")], None, "is not there"),
            (["--record", os.path.join(holder, "link.json")], None, "symbolic link"),
            (["--record=" + os.path.join(holder, "fifo.json")], None, "not a regular file"),
            (["--record", os.path.join(holder, "directory.json")], None, "not a regular file"),
            (["--record", others], None, "another user's file"),
            (["--record", os.path.join(closed, "run.json")], NOBODY, "not writable"),
        ]
        for args, user, why in cases:
            where = scratch_dir()
            os.chmod(where, 0o777)
            r = run(cpus, directory=where, user=user, args=args, timeout=60)
            check(r.rc == 2 and why in r.stderr and "nothing was measured" in r.stderr,
                  "%r: status %r, %r" % (args, r.rc, r.stderr))
            check(r.stdout == "" and r.files == [], "%r: printed %r, left %r" % (args, r.stdout[:80], r.files))
            shutil.rmtree(where)
        check(not os.path.exists(os.path.join(holder, "elsewhere.json")), "a record was written through the link")
        check(stat.S_ISFIFO(os.lstat(os.path.join(holder, "fifo.json")).st_mode), "the FIFO was replaced")
        check(os.listdir(closed) == [], "in the closed directory: %r" % os.listdir(closed))
    finally:
        shutil.rmtree(holder)


def lost_at_the_end(first):
    """The record's directory taken away while the run measures: the run completes, its result
    file is kept, standard error says the record was not written, and the status is 1. The
    same run is one of drive mode whose thread 0 cannot make its high-speed copy durable: the
    thread says so and goes on, its copy credited nothing, and that changes no status."""
    cpus = sorted(set(shared_cpus(first, 1)))
    holder = scratch_dir("dunmere-record-")
    where = scratch_dir()
    command = ["taskset", "-c", ",".join(map(str, cpus)), EXE, "--drive", "--record", os.path.join(holder, "run.json")]
    env = dict(os.environ, LD_PRELOAD=FAULT_LIB, FAULT_RULES="fdatasync:data-x86-64-Linux-0:1")
    p = subprocess.Popen(command, cwd=where, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         env=env)
    deadline = time.monotonic() + 60
    while not any(n.startswith("data-") for n in os.listdir(where)) and time.monotonic() < deadline:
        time.sleep(0.05)
    os.rmdir(holder)
    out, err = p.communicate(timeout=3600)
    err = err.decode()
    check(p.returncode == 1 and "the record %s/run.json could not be written" % holder in err and
          "the result file is kept" in err, "status %d, %r" % (p.returncode, err))
    check(err.split("\n")[:2] == [FAILED, "dunmere-drives: drive mode could not take data-x86-64-Linux-0 to the "
                                           "drive or out of the page cache: fdatasync: Input/output error"],
          "the thread's failure: %r" % err)
    found, _ = parse(without_mode_line(out.decode()), True, 1)
    check(found[17][0][2] == 0, "the thread's copy is credited %r" % found[17][0])
    results = [n for n in os.listdir(where) if n.startswith("results_drives")]
    check(len(results) == 1 and os.path.getsize(os.path.join(where, results[0])) > 0, "result files %r" % results)
    check(out.decode().count("\n") > 70, "the console stopped short: %r" % out[-200:])
    shutil.rmtree(where)


PROJECT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
KEPT = os.path.join(PROJECT, "tests", "compare", "fixtures", "records", "ext4-2-threads.record.json")


def docs_show_a_real_record(_):
    """docs/records.md shows lines of the record kept from a real run on the disk, and that
    record has every key and figure a record has."""
    with open(KEPT) as f:
        text = f.read()
    record = json.loads(text)
    check_record(record, 2, record["environment"])
    check(record["environment"]["filesystem"] == "ext4" and record["environment"]["device"], "kept on %r" % record[
        "environment"])
    with open(os.path.join(PROJECT, "docs", "records.md")) as f:
        doc = f.read()
    shown = doc[doc.index("```\n\"figures\"") + 4:]
    shown = shown[:shown.index("```")]
    whole, at = text.split("\n"), 0
    for line in shown.splitlines():
        if line == "...":
            continue
        check(line in whole[at:], "docs/records.md shows a line the kept record does not have: %r" % line[:80])
        at = whole.index(line, at) + 1


CASES = {"on_the_disk": (1, on_the_disk), "refused": (1, refused, ["util-linux"]),
         "lost_at_the_end": (1, lost_at_the_end), "docs_show_a_real_record": (1, docs_show_a_real_record)}

if __name__ == "__main__":
    registry_main(CASES)
