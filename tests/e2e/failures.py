"""Each way a run can fail, through the fault-injection library or an unwritable
directory: the message and its sink, the exit status, the lines that reached each sink
before it and what stays in the directory.

Every case is one entry of CASES, which ctest reads (failures.py --list), so a new case
touches this file alone.

usage: failures.py CASE FIRST_CPU
       failures.py --list      one line per case: its name and the processors it keeps busy
"""
import os

from lib.catalogue import parse
from lib.figures import check_close, check_closing
from lib.running import (
    CANNOT_OPEN, FAILED, FILES, LOW_ACCESSES, LOW_FILE, UNOPENED, check, check_work_file, file_bytes,
    lines, pick_cpus, registry_main, run, scratch_dir, team)

FH_FILE = "data-x86-64-Linux-5.tmp"  # the sixth file of the single-thread file-handling test

# Fatal failures of a single-thread test: (rules, messages on the error console, last
# block printed, files left beside the result file). The low- and high-speed read tests'
# mapping checks are the first and the second check of LOW_FILE; a fatal failure always
# means status 255 and no closing lines.
FATAL = {
    "file_handling_open": (["open:%s:1" % FH_FILE], [CANNOT_OPEN], 2, [FH_FILE]),
    "file_handling_fstat": (["fstat:%s:1" % FH_FILE], [FAILED], 2, [FH_FILE]),
    "file_handling_mmap": (["mmap:%s:1" % FH_FILE], [FAILED], 2, [FH_FILE]),
    "file_handling_munmap": (["munmap:%s:1" % FH_FILE], [FAILED], 2, [FH_FILE]),
    "low_read_open": (["open:%s:1" % LOW_FILE], [CANNOT_OPEN], 5, [LOW_FILE]),
    "low_read_fstat": (["fstat:%s:1" % LOW_FILE], [FAILED], 5, [LOW_FILE]),
    "low_read_mmap": (["mmap:%s:1" % LOW_FILE], [FAILED], 5, [LOW_FILE]),
    # A failed unmapping lets the low-speed read test go on, but ends the high-speed one.
    "low_and_high_read_munmap": (["munmap:%s:1" % LOW_FILE, "munmap:%s:2" % LOW_FILE], [FAILED, FAILED], 7,
                                 [LOW_FILE]),
    "high_read_open": (["open:%s:2" % LOW_FILE], [CANNOT_OPEN], 7, [LOW_FILE]),
    "high_read_mmap": (["mmap:%s:2" % LOW_FILE], [FAILED], 7, [LOW_FILE]),
}


def check_fatal(r, messages, upto, left):
    check(r.rc == 255, "exit status %d" % r.rc)
    check(lines(r.stderr) == messages, "error console %r" % r.stderr)
    found, rest = parse(lines(r.stdout), True, 1, upto)
    check(rest == [], "console goes on after the failure: %r" % rest)
    file_found, file_rest = parse(lines(r.result_text), False, 1, upto)
    check(file_rest == [] and file_found == found, "result file differs: %r" % file_rest)
    check(r.files == sorted(left + [r.result_name]), "directory holds %s" % r.files)
    if FH_FILE in left:
        check(file_bytes(r, FH_FILE) == b" ", "the failed iteration's file holds %r" % file_bytes(r, FH_FILE))
    if LOW_FILE in left:
        check_work_file(r, LOW_FILE)
    if upto >= 6:
        spent, millions, _ = found[6]
        check_close(millions * 1e6, LOW_ACCESSES / spent, "low-speed read rate")


def unwritable_directory(cpus):
    """As an unprivileged user in a directory it cannot write: no result file and no
    message for it, the banner and headers still shown, then the first file fails."""
    work = scratch_dir("dunmere-ro-")
    os.chmod(work, 0o755)
    r = run(cpus, user=65534, directory=work)
    check(r.rc == 255, "exit status %d, stderr %r" % (r.rc, r.stderr))
    check(lines(r.stderr) == [CANNOT_OPEN], "error console %r" % r.stderr)
    found, rest = parse(lines(r.stdout), True, 1, 2)
    check(rest == [], "console goes on: %r" % rest)
    check(r.files == [], "directory holds %s" % r.files)
    return r


def unsaved_results_and_unopened_read_stream(cpus):
    """The result file cannot be created and the low-speed read stream does not open: the
    run still completes, says "Unable to open file" where the read test runs, credits that
    test with no accesses and, at the end, says on the error console that the results
    were not saved instead of claiming a file that is not there."""
    r = run(cpus, rules=["fopen:results_drives_Linux_x86*:1", "fopen:%s:2" % LOW_FILE])
    check(r.rc == 0, "exit status %d" % r.rc)
    check(r.result_name is None, "a result file exists: %s" % r.files)
    console = lines(r.stdout)
    found, rest = parse(console, True, 1, 5)
    check(rest[0] == UNOPENED, "no read-stream message after block 5: %r" % rest[:2])
    later, rest = parse(rest[1:], True, 1, 19, first=6)
    spent, millions, mb = later[6]
    check(millions == 0 and mb == 0, "a read that delivered nothing is credited: %r" % later[6])
    check(later[15][5] == float("inf"), "low-speed read improvement over a zero rate: %r" % later[15])
    check(rest == ["", "", "Press Enter to Exit."], "closing lines %r" % rest)
    name = "results_drives_Linux_x86 @ "
    message = lines(r.stderr)
    check(len(message) == 2 and message[0].startswith("The results could not be saved in a file at: " +
                                                      os.path.join(r.dir, name)) and message[1] == ".txt",
            "error console %r" % r.stderr)
    return r


def thread_file_handling_open(first):
    """Thread 1's very first file cannot be opened in a two-thread run: its message comes
    once, both threads' blocks are printed, thread 1 is credited with no files, the sum
    is thread 0's rate alone and the run completes."""
    cpus, shown = team(first, 2)
    failing = "data-x86-64-Linux-1-0.tmp"
    r = run(cpus, rules=["open:%s:1" % failing], shown=shown)
    check(r.rc == 0, "exit status %d" % r.rc)
    check(lines(r.stderr) == [CANNOT_OPEN], "error console %r" % r.stderr)
    found, rest = parse(lines(r.stdout), True, 2)
    check_closing(rest, r)
    file_found, file_rest = parse(lines(r.result_text), False, 2)
    check(file_rest == [] and file_found == found, "result file differs")
    check(found[11][1][1] == 0, "thread 1 is credited with files it never handled: %r" % found[11][1])
    check_close(found[11][0][1], FILES / found[11][0][0], "thread 0's file-handling rate")
    check(found[12][0] == found[11][0][1], "sum %r is not thread 0's rate %r" % (found[12][0], found[11][0][1]))
    check(file_bytes(r, failing) == b" ", "the failed iteration's file is not left as it was")
    for t in range(2):
        check_work_file(r, "data-x86-64-Linux-%d.tmp" % t)
        check_work_file(r, "data-x86-64-Linux-%d" % t)
    return r


def closed_standard_output(cpus):
    """Started with standard output closed, the program must not hand that descriptor to
    the result file: the console lines would land in it. The run is ended early by a
    failing file, so the result file must hold blocks 1 and 2 as the file has them."""
    r = run(cpus, rules=["open:%s:1" % FH_FILE], close_stdout=True)
    check(r.rc == 255, "exit status %d" % r.rc)
    file_found, file_rest = parse(lines(r.result_text), False, 1, 2)
    check(file_rest == [], "result file holds more than its own lines: %r" % file_rest)
    return r


def fatal_case(rules, messages, upto, left):
    def case(first):
        r = run(pick_cpus(first, 1), rules=rules)
        check_fatal(r, messages, upto, left)
        return r
    case.__doc__ = "fatal failure through %s" % ", ".join(rules)
    return case


def on_one_cpu(check_case):
    def case(first):
        return check_case(pick_cpus(first, 1))
    case.__doc__ = check_case.__doc__
    return case


# name: (processors the case keeps busy, the case run with its first CPU)
CASES = {name: (1, fatal_case(*row)) for name, row in FATAL.items()}
CASES.update({
    "unwritable_directory": (1, on_one_cpu(unwritable_directory)),
    "closed_standard_output": (1, on_one_cpu(closed_standard_output)),
    "unsaved_results_and_unopened_read_stream": (1, on_one_cpu(unsaved_results_and_unopened_read_stream)),
    "thread_file_handling_open": (2, thread_file_handling_open),
})


registry_main(CASES)
