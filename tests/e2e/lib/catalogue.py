"""The report's blocks as templates, written out by hand from the wording users see and
not from the program's own definitions, and the walk that matches a sink's lines against
them."""
import re

from .running import check

# "{N}" stands for a number, "{T}" for a thread number.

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
