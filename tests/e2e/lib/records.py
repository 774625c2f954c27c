"""What every run record holds, whatever the storage it ran on: its keys, its figures, its
threads, and latencies in order."""
import json
import os
import shutil
import subprocess

from lib.running import EXE, FILES, LOW_ACCESSES, check, lines, run, scratch_dir

# Drive mode's line after the banner, on both sinks.
MODE_LINE = "Drive mode: every write reaches the drive, every read starts outside the page cache."

TESTS = ["file_handling", "low_write", "low_read", "high_read", "high_write"]
FIGURES = ["single." + t for t in TESTS] + ["overall." + t for t in TESTS]
TOP = ["schema", "version", "mode", "started", "ended", "threads", "latency_sample_every", "environment", "figures",
       "per_thread"]
ENTRY = ["spent_seconds", "rate", "rate_unit", "storage_read_bytes", "storage_write_bytes", "device",
         "device_read_bytes", "device_write_bytes"]
QUANTILES = ["p50", "p90", "p99", "p99_9", "max"]


def recorded_run(cpus, where=None, shown=None, count=None, args=()):
    """A run with --record (in where, else a scratch directory), its record in a directory of its
    own beside the run's: the run, the record."""
    holder = scratch_dir("dunmere-record-")
    record = os.path.join(holder, "run.json")
    try:
        r = run(cpus, directory=where, shown=shown, count=count, args=list(args) + ["--record", record])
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


def check_record(record, n, environment_of, mode="default"):
    """What every record holds, whatever the storage: its shape, its figures, its threads."""
    check(list(record) == TOP, "the record's keys: %r" % list(record))
    check(record["schema"] == 1 and record["mode"] == mode and record["threads"] == n, "head %r" % {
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


def check_on_tmpfs(record):
    """tmpfs has no drive: every test the page cache's, said so, with no device and its
    counters null, never 0."""
    for name, entry in list(record["figures"].items()) + [
            ("thread %d %s" % (p["thread"], t), p[t]) for p in record["per_thread"] for t in TESTS]:
        check(entry["served_by"] == "page cache" and entry["served_by_why"] == "tmpfs keeps no drive",
              "%s on tmpfs: %r" % (name, entry))
        check(entry["device"] is None and entry["device_read_bytes"] is None and
              entry["device_write_bytes"] is None and entry["why"], "%s: device %r" % (name, entry))
        # tmpfs pages are never sent towards storage: the counter is there and says 0.
        check(entry["storage_read_bytes"] == 0 and entry["storage_write_bytes"] == 0, "%s: %r" % (name, entry))


def without_mode_line(text):
    """A sink's lines with drive mode's line after the banner (and its blank line) taken out;
    fails unless it stands there, right after the banner's thread count and its blank line."""
    sink = lines(text)
    at = next(i for i, line in enumerate(sink) if line.startswith("Thread(s): ")) + 2
    check(sink[at:at + 2] == [MODE_LINE, ""], "after the banner: %r" % sink[at - 2:at + 2])
    return sink[:at] + sink[at + 2:]
