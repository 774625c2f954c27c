"""dunmere-drives --record FILE: the run as always, and a run record that says what reached
the storage and the drive. Whole runs on tmpfs (no drive: every test the page cache's) and
on the ext4 disk of /var/tmp (the default high-speed read is the page cache's there too,
fetching nothing from storage); records refused before anything is measured; a record that
cannot be written at the end.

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
from lib.running import EXE, FILES, LOW_ACCESSES, MIB16, check, registry_main, run, scratch_dir, shared_cpus, team

TESTS = ["file_handling", "low_write", "low_read", "high_read", "high_write"]
FIGURES = ["single." + t for t in TESTS] + ["overall." + t for t in TESTS]
TOP = ["schema", "version", "mode", "started", "ended", "threads", "latency_sample_every", "environment", "figures",
       "per_thread"]
ENTRY = ["spent_seconds", "rate", "rate_unit", "storage_read_bytes", "storage_write_bytes", "device",
         "device_read_bytes", "device_write_bytes"]
QUANTILES = ["p50", "p90", "p99", "p99_9", "max"]
NOBODY = 65534


def recorded_run(cpus, where, shown=None):
    """A run with --record into a directory of its own beside the run's: the run, the record."""
    holder = scratch_dir("dunmere-record-")
    record = os.path.join(holder, "run.json")
    try:
        r = run(cpus, directory=where, shown=shown, args=["--record", record])
        with open(record) as f:
            text = f.read()
        check(os.listdir(holder) == ["run.json"], "beside the record: %r" % os.listdir(holder))
    finally:
        shutil.rmtree(holder)
    return r, json.loads(text)


def check_entry(entry, test, what, samples):
    """One test's entry: its keys, its latencies in order, the samples its test takes."""
    check(list(entry)[:len(ENTRY)] == ENTRY, "%s: keys %r" % (what, list(entry)))
    check(entry["served_by"] in ("device", "page cache", "both", None), "%s: served_by %r" % (what, entry))
    latency = entry["latency_ns"]
    values = [latency[q] for q in QUANTILES]
    check(values == sorted(values) and values[0] > 0, "%s: latencies out of order %r" % (what, latency))
    check(latency["samples"] in samples, "%s: %d samples, not %r" % (what, latency["samples"], samples))
    if test.startswith("high"):
        # One request: its one latency is its time.
        check(abs(latency["max"] - entry["spent_seconds"] * 1e9) <= 1e3, "%s: %r" % (what, entry))


def check_record(record, n, environment_of):
    """What every record holds, whatever the storage: its shape, its figures, its threads."""
    check(list(record) == TOP, "the record's keys: %r" % list(record))
    check(record["schema"] == 1 and record["mode"] == "default" and record["threads"] == n, "head %r" % {
        k: record[k] for k in TOP[:7]})
    check(record["started"] <= record["ended"] and record["ended"].endswith("Z"), "times %r" % record["ended"])
    check(record["environment"] == environment_of, "environment %r" % record["environment"])
    check(list(record["figures"]) == FIGURES, "figures %r" % list(record["figures"]))
    per_file = {FILES}
    accesses = LOW_ACCESSES // record["latency_sample_every"]
    per_access = {accesses, accesses + 1}  # the read that meets the end of the file is timed too
    samples = {"file_handling": per_file, "low_write": per_access, "low_read": per_access, "high_read": {1},
               "high_write": {1}}
    for kind, count in (("single", 1), ("overall", n)):
        for t in TESTS:
            wanted = {s * count for s in samples[t]} if count == 1 or not t.startswith("low") else \
                set(range(min(samples[t]) * count, max(samples[t]) * count + 1))
            check_entry(record["figures"]["%s.%s" % (kind, t)], t, "%s.%s" % (kind, t), wanted)
    check([p["thread"] for p in record["per_thread"]] == list(range(n)), "threads %r" % record["per_thread"])
    for t in TESTS:
        rates = [p[t]["rate"] for p in record["per_thread"]]
        overall = record["figures"]["overall." + t]["rate"]
        check(abs(sum(rates) - overall) <= 1e-6 * overall, "overall %s %r, threads %r" % (t, overall, rates))
        for p in record["per_thread"]:
            check_entry(p[t], t, "thread %d %s" % (p["thread"], t), samples[t])


def described(where, cpus):
    done = subprocess.run(["taskset", "-c", ",".join(map(str, cpus)), EXE, "--describe"], cwd=where,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, check=True, timeout=60)
    return json.loads(done.stdout)


def on_tmpfs(first):
    """Two threads on tmpfs: the run exactly as without --record, and every test the page
    cache's, said so, with no device and its counters null, never 0."""
    cpus, shown = team(first, 2)
    r, record = recorded_run(cpus, scratch_dir(), shown)
    check_complete_run(r, 2)
    check_record(record, 2, described(r.dir, cpus))
    for name, entry in list(record["figures"].items()) + [
            ("thread %d %s" % (p["thread"], t), p[t]) for p in record["per_thread"] for t in TESTS]:
        check(entry["served_by"] == "page cache" and entry["served_by_why"] == "tmpfs keeps no drive",
              "%s on tmpfs: %r" % (name, entry))
        check(entry["device"] is None and entry["device_read_bytes"] is None and
              entry["device_write_bytes"] is None and entry["why"], "%s: device %r" % (name, entry))
        # tmpfs pages are never sent towards storage: the counter is there and says 0.
        check(entry["storage_read_bytes"] == 0 and entry["storage_write_bytes"] == 0, "%s: %r" % (name, entry))
    return r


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
    file is kept, standard error says the record was not written, and the status is 1."""
    cpus = sorted(set(shared_cpus(first, 1)))
    holder = scratch_dir("dunmere-record-")
    where = scratch_dir()
    command = ["taskset", "-c", ",".join(map(str, cpus)), EXE, "--record", os.path.join(holder, "run.json")]
    p = subprocess.Popen(command, cwd=where, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 60
    while not any(n.startswith("data-") for n in os.listdir(where)) and time.monotonic() < deadline:
        time.sleep(0.05)
    os.rmdir(holder)
    out, err = p.communicate(timeout=3600)
    err = err.decode()
    check(p.returncode == 1 and "the record %s/run.json could not be written" % holder in err and
          "the result file is kept" in err, "status %d, %r" % (p.returncode, err))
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


CASES = {"on_tmpfs": (2, on_tmpfs), "on_the_disk": (1, on_the_disk), "refused": (1, refused, ["util-linux"]),
         "lost_at_the_end": (1, lost_at_the_end), "docs_show_a_real_record": (1, docs_show_a_real_record)}

if __name__ == "__main__":
    registry_main(CASES)
