"""The checks of a run's figures and of what a complete run leaves behind."""
import os

from .catalogue import parse
from .running import FILES, LOW_ACCESSES, MIB16, RESULT_NAME, check, check_work_file, lines

def close(a, b, rel=2e-5):
    return abs(a - b) <= rel * max(abs(a), abs(b)) + 1e-300


def check_close(a, b, what, rel=2e-5):
    check(close(a, b, rel), "%s: %r against %r" % (what, a, b))


def check_figures(found, n):
    """The relations that make the printed figures true: each rate is its count over the
    printed time, the MB figure the same rate, each sum the sum of the printed per-thread
    rates and each improvement the ratio to the single-thread rate."""
    spent, rate = found[3]
    check_close(rate, FILES / spent, "single file-handling rate")
    singles = {}
    for block, count in ((5, LOW_ACCESSES), (6, LOW_ACCESSES), (8, MIB16), (9, MIB16)):
        spent, millions, mb = found[block]
        check_close(millions * 1e6, count / spent, "block %d rate" % block)
        check_close(mb, millions * 1e6 / 1048576, "block %d MB/sec." % block)
        singles[block] = millions * 1e6
    file_rates = []
    for t, (spent, rate) in found[11].items():
        check_close(rate, FILES / spent, "thread %d file-handling rate" % t)
        file_rates.append(rate)
    overall, improvement = found[12]
    check_close(overall, sum(file_rates), "file-handling sum", rel=2e-5 * n)
    check_close(improvement, overall / found[3][1], "file-handling improvement", rel=5e-5 * n)
    sums = {}
    for block, counts in ((14, (LOW_ACCESSES, LOW_ACCESSES)), (17, (MIB16, MIB16))):
        firsts, seconds = [], []
        for t, v in found[block].items():
            for (spent, millions, mb), count, into in ((v[0:3], counts[0], firsts), (v[3:6], counts[1], seconds)):
                check_close(millions * 1e6, count / spent, "thread %d block %d rate" % (t, block))
                check_close(mb, millions * 1e6 / 1048576, "thread %d block %d MB/sec." % (t, block))
                into.append(millions * 1e6)
        sums[block] = (sum(firsts), sum(seconds))
    interim = found[15]
    for (overall_m, mb, improvement), total, single in ((interim[0:3], sums[14][0], singles[5]),
                                                        (interim[3:6], sums[14][1], singles[6]),
                                                        (found[18], sums[17][0], singles[9]),
                                                        (found[19], sums[17][1], singles[8])):
        check_close(overall_m * 1e6, total, "summed rate", rel=2e-5 * n)
        check_close(mb, overall_m * 1e6 / 1048576, "summed MB/sec.")
        check_close(improvement, overall_m * 1e6 / single, "improvement", rel=5e-5 * n)


def check_closing(rest, r):
    """Block 20 on the console: the path (broken by the newline in the name), two blank
    lines and the prompt."""
    path = os.path.join(r.dir, r.result_name)
    expected = ("Results have been saved in a file and you can find it at: " + path).split("\n") + \
        ["", "", "Press Enter to Exit."]
    check(rest == expected, "closing lines %r, expected %r" % (rest, expected))


def check_complete_run(r, n):
    """Everything a complete run on n threads leaves on the sinks and on disk."""
    check(r.rc == 0, "exit status %d, stderr %r" % (r.rc, r.stderr))
    check(r.stderr == "", "error console not empty: %r" % r.stderr)
    check(r.result_name is not None and RESULT_NAME.match(r.result_name), "result file name %r" % r.result_name)
    console = lines(r.stdout)
    found, rest = parse(console, True, n)
    check(found[1] == [n], "banner thread count %r" % found[1])
    check_closing(rest, r)
    check(len(console) == 71 + 14 * n + 1, "console has %d lines" % len(console))
    file_lines = lines(r.result_text)
    check(len(file_lines) == 62 + 14 * n, "result file has %d lines" % len(file_lines))
    file_found, file_rest = parse(file_lines, False, n)
    check(file_rest == [], "result file has extra lines %r" % file_rest)
    check(file_found == found, "result file figures differ from the console's")
    check_figures(found, n)
    for name in ["data-x86-64-Linux.tmp", "data-x86-64-Linux"] + \
            ["data-x86-64-Linux-%d%s" % (t, s) for t in range(n) for s in (".tmp", "")]:
        check_work_file(r, name)
    expected_files = sorted(["data-x86-64-Linux.tmp", "data-x86-64-Linux", r.result_name] +
                            ["data-x86-64-Linux-%d%s" % (t, s) for t in range(n) for s in (".tmp", "")])
    check(r.files == expected_files, "directory holds %s" % r.files)
    return found
