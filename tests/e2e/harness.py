"""Runs the real benchmark in a fresh directory on tmpfs and reads what it left behind.

Configured by the environment that ctest sets: DUNMERE_EXE (the executable) and
FAULT_LIB (the LD_PRELOAD fault-injection library).
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

EXE = os.environ.get("DUNMERE_EXE", "")
FAULT_LIB = os.environ.get("FAULT_LIB", "")
SKIP = 77  # ctest's SKIP_RETURN_CODE for these tests

FILL = b"\x0b"
MIB16 = 16777216
LOW_ACCESSES = 25165824
FILES = 131072
RESULT_NAME = re.compile(
    r"^results_drives_Linux_x86 @ ([A-Za-z0-9+-]+) time "
    r"(Mon|Tue|Wed|Thu|Fri|Sat|Sun) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
    r"[ 123]\d \d\d:\d\d:\d\d \d{4}\n\.txt$")


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


def pick_cpus(first, count):
    """count CPUs of this process's affinity mask, from index first on (wrapping), so that
    parallel tests spread over the machine; None when the machine has too few."""
    cpus = sorted(os.sched_getaffinity(0))
    if count > len(cpus):
        return None
    return [cpus[(first + i) % len(cpus)] for i in range(count)]


class Run:
    pass


def run(cpus, rules=None, count=None, user=None, env_extra=None, timeout=3600, directory=None, close_stdout=False):
    """Runs the program under taskset on the given CPUs with standard input closed (with
    close_stdout: standard output closed instead, and standard input empty)."""
    work = directory or tempfile.mkdtemp(prefix="dunmere-", dir="/dev/shm")
    env = dict(os.environ)
    if env_extra:
        env.update(env_extra)
    report = None
    if rules or count:
        report = os.path.join(tempfile.mkdtemp(prefix="dunmere-report-", dir="/dev/shm"), "counts")
        env["LD_PRELOAD"] = FAULT_LIB
        env["FAULT_RULES"] = ",".join(rules or [])
        env["FAULT_COUNT"] = " ".join(count or [])
        env["FAULT_REPORT"] = report
    command = ["taskset", "-c", ",".join(str(c) for c in cpus), EXE]
    if user is not None:
        command = ["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups"] + command
    completed = subprocess.run(command, cwd=work, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE,
                               preexec_fn=lambda: os.close(1 if close_stdout else 0),
                               timeout=timeout)
    r = Run()
    r.dir = work
    r.rc = completed.returncode
    r.stdout = completed.stdout.decode("utf-8", "replace")
    r.stderr = completed.stderr.decode("utf-8", "replace")
    r.files = sorted(os.listdir(work))
    r.counts = {}
    if report and os.path.exists(report):
        for line in open(report):
            name, *fields = line.split()
            r.counts[name] = {k: int(v) for k, v in (f.split("=") for f in fields)}
    if report:
        shutil.rmtree(os.path.dirname(report))
    results = [f for f in r.files if f.startswith("results_drives")]
    r.result_name = results[0] if len(results) == 1 else None
    r.result_text = open(os.path.join(work, r.result_name)).read() if r.result_name else None
    return r


def cleanup(r):
    shutil.rmtree(r.dir, ignore_errors=True)


def lines(text):
    """Lines of a sink; every line there ends in a newline."""
    check(text == "" or text.endswith("\n"), "output does not end with a newline: %r" % text[-40:])
    return text.split("\n")[:-1]


def file_bytes(r, name):
    with open(os.path.join(r.dir, name), "rb") as f:
        return f.read()


def check_work_file(r, name, size=MIB16):
    data = file_bytes(r, name)
    check(len(data) == size, "%s holds %d bytes, not %d" % (name, len(data), size))
    check(data == FILL * size, "%s holds bytes other than 0x0B" % name)


# ---- The report text. "{N}" stands for a number, "{T}" for a thread number. ----

def banner(console):
    if console:
        return ["", "Veltorin :: Dunmere Benchmark Drives for Linux on x86 64bit system 2025.02.06.",
                "{NOTICE}", "For Support: {ADDRESS}", "", "", "", "Thread(s): {T}", ""]
    return ["Veltorin :: Dunmere Benchmark Drives for Linux on x86 64bit system 2025.02.06.", "",
            "Thread(s): {T}", ""]


SINGLE_HEADER = ["Force to be single thread.", "", "Power of Handling Files.", ""]


def single_file_handling(console):
    gap = " " if console else "  "
    return ["The system spent: {N} Secs.", "The system could process" + gap + "{N} Files/sec.", ""]


LOW_HEADER = ["Low writing and reading speeds:", ""]
HIGH_HEADER = ["High writing and reading speeds:", ""]


def single_access(tail):
    return ["The system spent: {N}" + tail, "It was: {N} Millions Accesses/sec.",
            "Conventionally, it was: {N} MB/sec."]


SINGLE_LOW_WRITE = single_access(" Secs. to Write.")
SINGLE_LOW_READ = single_access(" Secs. to Read:") + ["", ""]
SINGLE_HIGH_READ = single_access(" Secs. to Read:")
SINGLE_HIGH_WRITE = single_access(" Secs. to Write.") + ["", ""]

REGION1_HEADER = ["Multi-Thread Enabled:", "Power of Handling Files.", ""]
THREAD_FILE_HANDLING = ["Thread:{T} The system spent: {N} Secs.", "Thread:{T} The system could process {N} Files/sec."]
REGION1_SUMMARY = ["", "", "Overall, The system could process: {N} Files/sec.", "Multi-Thread Improvements: {N} times.", ""]
REGION2_LOW_HEADER = ["Multi-Thread Enabled:", "Low writing and reading speeds:", ""]
REGION2_HIGH_HEADER = ["Multi-Thread Enabled:", "High writing and reading speeds:", ""]


def thread_access(console, first, second):
    unit = " Millions Access/sec." if console else " Millions Accesses/sec."
    block = []
    for tail in (first, second):
        block += ["Thread:{T} The system spent: {N}" + tail, "Thread:{T} It was: {N}" + unit,
                  "Conventionally, it was: {N} MB/sec."]
    return block


def summary(verb, noun):
    return ["Overall, It was: {N} Millions Accesses/sec.to " + verb,
            "Conventionally, total " + noun + " speed was: {N} MB/sec.", "Multi-Thread Improvements: {N} times."]


INTERIM = ["", ""] + summary("Write", "writing") + summary("Read", "reading") + [""]
HIGH_WRITE_SUMMARY = [""] + summary("Write", "writing")
HIGH_READ_SUMMARY = summary("Read", "reading") + [""]


def blocks(console, n, upto=20, first=1):
    """The blocks of a run on n threads, as (number, lines, per-thread) in printing order;
    a per-thread block comes once for each thread. With upto, the run stops after it."""
    per_thread = thread_access(console, " Secs. to Write.", " Secs. to Read.")
    seq = [(1, banner(console), False), (2, SINGLE_HEADER, False), (3, single_file_handling(console), False),
           (4, LOW_HEADER, False), (5, SINGLE_LOW_WRITE, False), (6, SINGLE_LOW_READ, False),
           (7, HIGH_HEADER, False), (8, SINGLE_HIGH_READ, False), (9, SINGLE_HIGH_WRITE, False),
           (10, REGION1_HEADER, False), (11, THREAD_FILE_HANDLING, True), (12, REGION1_SUMMARY, False),
           (13, REGION2_LOW_HEADER, False), (14, per_thread, True), (15, INTERIM, False),
           (16, REGION2_HIGH_HEADER, False), (17, per_thread, True), (18, HIGH_WRITE_SUMMARY, False),
           (19, HIGH_READ_SUMMARY, False)]
    return [b for b in seq if first <= b[0] <= upto]


NUMBER = r"(-?[0-9.]+(?:e[+-][0-9]+)?|-?inf|-?nan)"


def number_form_ok(text):
    """Whether text is a double as the stream's defaults print it (%g, 6 digits)."""
    try:
        return "%g" % float(text) == text
    except ValueError:
        return False


def match_line(template, line):
    """The numbers and thread numbers of a line that has the template's form, or None."""
    pattern = re.escape(template)
    pattern = pattern.replace(re.escape("{N}"), NUMBER).replace(re.escape("{T}"), r"(0|[1-9][0-9]*)")
    pattern = pattern.replace(re.escape("{NOTICE}"), r"(.*Veltorin.*)").replace(re.escape("{ADDRESS}"),
                                                                              r"(\S+@\S+\.example)")
    m = re.fullmatch(pattern, line)
    if not m:
        return None
    values = []
    marks = re.findall(r"\{(N|T|NOTICE|ADDRESS)\}", template)
    for mark, text in zip(marks, m.groups()):
        if mark == "N":
            check(number_form_ok(text), "number %r in %r is not in the default form" % (text, line))
            values.append(float(text))
        elif mark == "T":
            values.append(int(text))
    return values


def parse(sink_lines, console, n, upto=20, first=1):
    """Walks the lines of one sink against the expected blocks. Returns {block: [values
    per occurrence]} where a per-thread block's values are keyed by thread number. Fails
    on any line out of place, a thread missing or repeated, or a block cut in two."""
    found = {}
    i = 0
    for number, template, per_thread in blocks(console, n, upto, first):
        occurrences = {} if per_thread else []
        for _ in range(n if per_thread else 1):
            values = []
            for t in template:
                check(i < len(sink_lines), "sink ends inside block %d, expecting %r" % (number, t))
                got = match_line(t, sink_lines[i])
                check(got is not None, "block %d line %r does not match %r" % (number, sink_lines[i], t))
                values += got
                i += 1
            if per_thread:
                thread_numbers = [v for v, t in zip(values, _marks(template)) if t == "T"]
                check(len(set(thread_numbers)) == 1, "block %d mixes threads %s" % (number, thread_numbers))
                thread = thread_numbers[0]
                check(thread not in occurrences, "thread %d prints block %d twice" % (thread, number))
                occurrences[thread] = [v for v, t in zip(values, _marks(template)) if t == "N"]
            else:
                occurrences = values
        if per_thread:
            check(sorted(occurrences) == list(range(n)), "block %d threads %s" % (number, sorted(occurrences)))
        found[number] = occurrences
    return found, sink_lines[i:]


def _marks(template_lines):
    return [m for t in template_lines for m in re.findall(r"\{(N|T)\}", t)]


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
