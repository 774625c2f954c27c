"""dunmere-drives --drive: the same run, each test reaching the drive. On tmpfs (no drive:
said at the end, never failed) with everything else the default run's, line for line, and
dunmere-compare reading the mode; on the ext4 disk of /var/tmp, where the record proves every
figure served by the device; and the failures of drive mode's own calls, fdatasync and
posix_fadvise, through the fault-injection library.

usage: drive.py --list | CASE FIRST_CPU
"""
import copy
import os
import tempfile

from lib.catalogue import parse
from lib.comparing import COMPARE, check_reads_as_printed, compare, compare_json, fixture, remove, scratch, write
from lib.figures import check_complete_run
from lib.records import TESTS, check_on_tmpfs, check_record, described, recorded_run, without_mode_line
from lib.running import FAILED, LOW_FILE, check, check_work_file, lines, registry_main, run, shared_cpus

NAMES = {"file_handling": "file handling", "low_write": "low-speed write", "low_read": "low-speed read",
         "high_read": "high-speed read", "high_write": "high-speed write"}
# What a drive-mode run on tmpfs says at its end: a line a test, none of them the drive's.
TMPFS_DOUBTS = ["the %s was served by the page cache: tmpfs keeps no drive" % NAMES[t] for t in TESTS]
FH_FILE = "data-x86-64-Linux-5.tmp"  # the sixth file of the single-thread file-handling test
HIGH_COPY = "data-x86-64-Linux"


def as_the_default(r, doubts):
    """The run as the default run would have left it: the mode line out of both sinks, and
    the console's closing doubts (which must be these) out of the console."""
    default = copy.copy(r)
    console = without_mode_line(r.stdout)
    closing = next(i for i, line in enumerate(console) if line.startswith("Results have been saved"))
    check(console[closing - len(doubts):closing] == doubts, "the doubts at the end: %r, not %r" % (
        console[closing - len(doubts) - 1:closing], doubts))
    default.stdout = "\n".join(console[:closing - len(doubts)] + console[closing:]) + "\n"
    default.result_text = "\n".join(without_mode_line(r.result_text)) + "\n"
    return default


def on_tmpfs(first):
    """One thread on tmpfs: every figure the page cache's, said once a test at the end and
    in the record; otherwise the default run's lines, files and status; dunmere-compare reads
    the mode, refuses to mix it with the default mode, and mixes them when allowed."""
    cpus = sorted(set(shared_cpus(first, 1)))
    r, record = recorded_run(cpus, args=["--drive"])
    check_complete_run(as_the_default(r, TMPFS_DOUBTS), 1)
    check(record["mode"] == "drive", "the record's mode %r" % record["mode"])
    check_record(record, 1, described(r.dir, cpus), mode="drive")
    check_on_tmpfs(record)
    if COMPARE:
        result = os.path.join(r.dir, r.result_name)
        check_reads_as_printed(result, "\n".join(without_mode_line(r.result_text)) + "\n", False, 1)
        read = compare_json(result)
        check(read["mode"] == "drive" and read["runs"][0]["mode"] == "drive", "read as %r" % read["mode"])
        # Every view's header says the mode: text, the page, Prometheus.
        for view in ([], ["--threads"], ["history"], ["fleet"]):
            shown = compare(*(view + [result]))
            check(shown.stdout.startswith("drive mode (dunmere-drives --drive): every write reached the drive"),
                  "%r's header: %r" % (view, shown.stdout[:120]))
        page = compare("--format", "html", result).stdout
        check('<p class="mode"><strong>drive mode (dunmere-drives --drive)' in page, "the page: %r" % page[:600])
        metrics = compare("--format", "prometheus", result).stdout
        check('\ndunmere_drive_mode{label="' in metrics and '"} 1\n' in metrics.split("dunmere_drive_mode{")[1][:200],
              "the metrics: %r" % metrics[:600])
        where = scratch()
        try:
            default = write(where, "default/run.txt", fixture("run-1-thread.result.txt"))
            refused = compare("--label", "drive", result, "--label", "default", default)
            check(refused.rc == 2 and "the runs differ in mode: " in refused.stderr and
                  "has drive mode; " in refused.stderr and "has the default mode;" in refused.stderr and
                  refused.stdout == "", "mixed modes: status %d, %r" % (refused.rc, refused.stderr))
            allowed = compare("--allow-mismatch", "--label", "drive", result, "--label", "default", default)
            check(allowed.rc == 0 and allowed.stdout.startswith("modes differ: runs of drive mode and of the default"),
                  "allowed: status %d, %r" % (allowed.rc, allowed.stdout[:120]))
            transcript = write(where, "transcript/console.txt", r.stdout)
            both = compare_json(transcript)
            check(both["runs"][0]["mode"] == "drive" and both["runs"][0]["complete"] and
                  both["runs"][0]["flags"] == [], "the console transcript read as %r" % both["runs"][0])
        finally:
            remove(where)
    return r


def on_the_disk(first):
    """One thread on the ext4 disk: the record shows every figure served by the device (each
    read test's file fetched from storage, each write test's pages written back within it)
    and the console doubts none. On a fresh machine, whose /var/tmp is a tmpfs, the tmpfs
    facts instead."""
    cpus = sorted(set(shared_cpus(first, 1)))
    where = tempfile.mkdtemp(prefix="dunmere-drive-", dir="/var/tmp")
    try:
        r, record = recorded_run(cpus, where, args=["--drive"])
        environment = described(where, cpus)
        check_record(record, 1, environment, mode="drive")
        if environment["filesystem"] in ("tmpfs", "ramfs"):
            check_complete_run(as_the_default(r, TMPFS_DOUBTS), 1)
            check_on_tmpfs(record)
            return r
        check_complete_run(as_the_default(r, []), 1)
        for name, entry in record["figures"].items():
            check(entry["served_by"] == "device", "%s in drive mode on %s: %r" % (name, environment["device"], entry))
        for t in ("low_read", "high_read"):
            fetched = record["figures"]["single." + t]["storage_read_bytes"]
            check(fetched >= 16777216 * 0.9, "%s fetched %r bytes from storage" % (t, fetched))
        return r
    finally:
        remove(where)


# Drive mode's calls failing in a single-thread test: (rule, the file named, the call, the
# last block printed, files left beside the result file). As the benchmark's own failures:
# "FAILED.", status 255, nothing printed after, the failed iteration's file kept.
FATAL = {
    "file_handling_fdatasync": ("fdatasync:%s:1" % FH_FILE, FH_FILE, "fdatasync", 2, [FH_FILE]),
    "low_write_fdatasync": ("fdatasync:%s:1" % LOW_FILE, LOW_FILE, "fdatasync", 4, [LOW_FILE]),
    "low_read_fadvise": ("fadvise:%s:1" % LOW_FILE, LOW_FILE, "posix_fadvise", 5, [LOW_FILE]),
    "high_read_fadvise": ("fadvise:%s:2" % LOW_FILE, LOW_FILE, "posix_fadvise", 7, [LOW_FILE]),
    "high_write_fdatasync": ("fdatasync:%s:1" % HIGH_COPY, HIGH_COPY, "fdatasync", 8, [LOW_FILE, HIGH_COPY]),
}


def fatal_case(rule, name, call, upto, left):
    def case(first):
        r = run(sorted(set(shared_cpus(first, 1))), rules=[rule], args=["--drive"])
        check(r.rc == 255, "exit status %d, %r" % (r.rc, r.stderr))
        why = "dunmere-drives: drive mode could not take %s to the drive or out of the page cache: %s: " % (name, call)
        message = lines(r.stderr)
        check(len(message) == 2 and message[0] == FAILED and message[1].startswith(why), "error console %r" % r.stderr)
        found, rest = parse(without_mode_line(r.stdout), True, 1, upto)
        check(rest == [], "the console goes on after the failure: %r" % rest)
        file_found, file_rest = parse(without_mode_line(r.result_text), False, 1, upto)
        check(file_rest == [] and file_found == found, "the result file differs: %r" % file_rest)
        check(r.files == sorted(left + [r.result_name]), "the directory holds %s" % r.files)
        if LOW_FILE in left:
            check_work_file(r, LOW_FILE)
        return r
    return case


# A thread's failure of drive mode is record.py's lost_at_the_end, whose run is of drive mode.
CASES = {"on_tmpfs": (1, on_tmpfs), "on_the_disk": (1, on_the_disk)}
CASES.update({name: (1, fatal_case(*row)) for name, row in FATAL.items()})

if __name__ == "__main__":
    registry_main(CASES)
