"""A complete run on n threads: every line on both sinks, the figures' relations, the
result file, the work files and what reached the kernel; and dunmere-compare reading the
run back from its result file and its transcript.

usage: complete_run.py --list | CASE FIRST_CPU
The counted case goes through the counting library, which must see exactly one one-byte
write per byte put and flushed, and one whole-file read and write request in the high-speed
tests; it runs with --record, so that those counts and the whole run show the record adds
nothing to what the benchmark does, and its record is held to what a record on tmpfs says.
"""
import os

from lib.comparing import COMPARE, check_reads_as_printed
from lib.figures import check_complete_run
from lib.records import check_on_tmpfs, check_record, described, recorded_run
from lib.running import LOW_ACCESSES, MIB16, check, registry_main, run, team


def check_counts(r, n):
    singles = ["data-x86-64-Linux.tmp"] + ["data-x86-64-Linux-%d.tmp" % t for t in range(n)]
    copies = ["data-x86-64-Linux"] + ["data-x86-64-Linux-%d" % t for t in range(n)]
    for name in singles:
        c = r.counts.get(name)
        check(c is not None, "no counts for %s" % name)
        # The single-thread file-handling test's file number t has thread t's name too, and
        # its writer's close wrote its one byte there.
        expected = LOW_ACCESSES + (0 if name == singles[0] else 1)
        check(c["writes1"] == expected, "%s: %d one-byte writes" % (name, c["writes1"]))
        check(c["writes"] == 0 and c["writevs"] == 0, "%s: other writes %s" % (name, c))
        # The low-speed passes read through the stream's buffer (16 MiB + 8 MiB), the
        # high-speed test with a single request for the whole file.
        check(c["big_reads"] == 1, "%s: %d whole-file reads" % (name, c["big_reads"]))
        check(c["read_bytes"] == MIB16 * 2 + MIB16 // 2, "%s: %d bytes read" % (name, c["read_bytes"]))
    for name in copies:
        c = r.counts.get(name)
        check(c is not None, "no counts for %s" % name)
        requests = c["writes1"] + c["writes"] + c["writevs"]
        check(requests == 1 and c["writev_bytes"] + c["write_bytes"] == MIB16,
                "%s: %d write requests, %s" % (name, requests, c))


def complete_run(n, counting):
    def case(first):
        cpus, shown = team(first, n)
        counted = ["data-x86-64-Linux.tmp", "data-x86-64-Linux"] + \
            ["data-x86-64-Linux-%d%s" % (t, s) for t in range(n) for s in (".tmp", "")]
        if counting:
            r, record = recorded_run(cpus, shown=shown, count=counted)
        else:
            r = run(cpus, shown=shown)
        check_complete_run(r, n)
        if counting:
            check_counts(r, n)
            check_record(record, n, described(r.dir, cpus))
            check_on_tmpfs(record)
        if COMPARE:
            # The comparison tool reads this very run back, from both sinks.
            check_reads_as_printed(os.path.join(r.dir, r.result_name), r.result_text, False, n)
            transcript = os.path.join(r.dir, "transcript: run @ 1.txt")
            with open(transcript, "w") as f:
                f.write(r.stdout)
            check_reads_as_printed(transcript, r.stdout, True, n)
        return r
    return case


CASES = {"one_thread": (1, complete_run(1, False)), "two_threads_counted": (2, complete_run(2, True)),
         "three_threads": (3, complete_run(3, False))}

if __name__ == "__main__":
    registry_main(CASES)
