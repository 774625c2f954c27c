"""dunmere-compare says exactly what it said before: every view in every format, on the
checked-in runs and on a generated fleet of many files, against outputs written by an
earlier build and kept in tests/compare/golden/fixtures and .../many. A change of the
reader, the walk or a writer that alters one byte of any output, its errors or its status
fails here, and shows as a diff.

Each case is two files: CASE.EXT, its standard output as the program wrote it (EXT its
format's: txt, csv, json, html, prom), and CASE.status, its exit status and then its
standard error.

The fleet is generated from the fixtures with a fixed seed: machines with one run, with
several runs below them, with runs cut short, with a `failed` file and nothing else; the
runs' threads finish in shuffled orders so that every file differs.

usage: compare_golden.py --list | CASE FIRST_CPU | --write
  --write   runs DUNMERE_COMPARE and stores its outputs as the new golden files (only
            when a change of output is meant; say so in the commit)
"""
import difflib
import os
import random
import re
import shutil
import subprocess
import sys

from lib.comparing import COMPARE, FIXTURE_RESULT_NAME, FIXTURES, fixture, remove, scratch, write
from lib.running import check, registry_main
from lib.history import stepped_weeks
from lib.verdicts import repeated_runs, slowed

GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "compare", "golden")
FORMATS = ["text", "csv", "json", "html"]
THREAD = re.compile(r"^Thread:(\d+) ")


def shuffled(text, rng):
    """The same run with its threads finishing in another order: the lines of one thread stay
    together and in order, so the run still fits and its figures still agree."""
    out, block, thread, pending = [], None, None, []
    def flush():
        rng.shuffle(pending)
        for b in pending:
            out.extend(b)
        pending.clear()
    for line in text.split("\n"):
        m = THREAD.match(line)
        if m and m.group(1) != thread:
            block, thread = [line], m.group(1)
            pending.append(block)
        elif block is not None and (m or line.startswith("Conventionally, it was:")):
            block.append(line)
        else:
            flush()
            out.append(line)
            block, thread = None, None
    flush()
    return "\n".join(out)


def fixture_inputs(d):
    """The fixtures as the invocations below name them, relative to d."""
    for name in sorted(os.listdir(FIXTURES)):
        if os.path.isfile(os.path.join(FIXTURES, name)):  # the repeated runs have a test of their own
            write(d, os.path.join("runs", name), fixture(name))
    two, two_t = fixture("run-2-threads.result.txt"), fixture("run-2-threads.transcript.txt")
    write(d, os.path.join("fleet", "alpha", FIXTURE_RESULT_NAME), two)
    write(d, os.path.join("fleet", "beta", "week1", FIXTURE_RESULT_NAME), two)
    write(d, os.path.join("fleet", "beta", "week2", FIXTURE_RESULT_NAME), two_t.replace("e+08", "e+07", 1))
    write(d, os.path.join("fleet", "gamma", "failed"), "the disk is full\n")
    write(d, os.path.join("fleet", "delta", "notes.txt"), "no result here\n")
    lines = two.split("\n")
    write(d, os.path.join("damaged", "cut.txt"), "\n".join(lines[:30]) + "\n")
    write(d, os.path.join("damaged", "wrong.txt"), two.replace("The system could process", "The system did", 1))
    write(d, os.path.join("damaged", "slow.txt"), two.replace("\nIt was: ", "\nIt was: 0", 1))
    # Two groups of seven real runs, the second slower in two tests and one of its runs cut
    # short: a table whose columns do not fit beside each other in 120.
    for i, path in enumerate(repeated_runs()[:14]):
        text = fixture(os.path.join("repeated", os.path.basename(path)))
        if i >= 7:
            text = slowed(text, ["file_handling", "low_write"], 0.7)
        if i == 7:
            text = "\n".join(text.split("\n")[:60]) + "\n"
        write(d, os.path.join("groups", "a" if i < 7 else "b", "%02d.txt" % i), text)
    # A machine's twelve weeks with a step down at the seventh, and a machine of three weeks.
    stepped_weeks(two, os.path.join(d, "history", "m"))
    stepped_weeks(two, os.path.join(d, "history", "new"), weeks=3)


def fixture_invocations():
    r1, r2, r16 = "runs/run-1-thread.result.txt", "runs/run-2-threads.result.txt", "runs/run-16-threads.result.txt"
    t2, t16 = "runs/run-2-threads.transcript.txt", "runs/run-16-threads.transcript.txt"
    cases = {}
    for f in FORMATS:
        cases["table-%s" % f] = ["--format", f, "--label", "file", r2, "--label", "console", t2]
        cases["mismatch-%s" % f] = ["--format", f, "--allow-mismatch", r1, r2, r16, t16]
        cases["threads-%s" % f] = ["--format", f, "--threads", "--allow-mismatch", r16, t2]
        cases["fleet-%s" % f] = ["--format", f, "fleet", "fleet"]
        cases["history-%s" % f] = ["--format", f, "history", "history"]
        cases["gate-%s" % f] = ["--format", f, "--fail-below", "0.97", "--baseline", "b", "--label", "a", r2,
                                "--label", "b", "damaged/slow.txt"]
    cases["directory"] = ["fleet", "--allow-mismatch"]
    # A label names every input after it; those before any keep their directories' names.
    cases["labels-name-what-follows"] = ["--allow-mismatch", r16, "--label", "two", r2, t2, "--label", "one", r1]
    cases["history-fleet"] = ["--history", "./fleet"]
    cases["no-result-file"] = ["fleet/delta"]
    # The fixtures keep the benchmark's runs under names of their own: found by their banner.
    cases["renamed-runs"] = ["--allow-mismatch", "runs"]
    cases["threads-alone"] = ["--threads", r16]
    cases["keep-going"] = ["--keep-going", r2, "damaged/cut.txt", "damaged/wrong.txt", "missing.txt"]
    cases["stops-at-wrong"] = [r2, "damaged/wrong.txt", t2]
    cases["differ"] = [r1, r2]
    cases["no-baseline"] = ["--baseline", "nobody", r2]
    cases["standard-input"] = ["-", r2]
    cases["incomplete-group"] = ["--label", "a", "groups/a", "--label", "b", "groups/b"]
    cases["wide-two-groups"] = ["--wide", "--label", "a", "groups/a", "--label", "b", "groups/b"]
    cases["fleet-stragglers"] = ["fleet", "--straggler", "0.99", "--standout", "1", "fleet"]
    return cases


def many_inputs(d, machines=700):
    """A fleet of about 2,000 files from the fixtures, the same on every run."""
    rng = random.Random(20261219)
    # Twenty real runs of one machine, so that a machine's several runs are several runs.
    repeated = os.path.join(FIXTURES, "repeated")
    sources = [fixture("run-2-threads.result.txt"), fixture("run-2-threads.transcript.txt")]
    for name in sorted(os.listdir(repeated)):
        if name.endswith(".result.txt"):
            with open(os.path.join(repeated, name)) as f:
                sources.append(f.read())
    sixteen = fixture("run-16-threads.result.txt")
    for i in range(machines):
        host = os.path.join(d, "many", "host-%04d" % i)
        kind = rng.random()
        if kind < 0.05:
            write(host, "failed", "run %d: cannot write\n" % i)
            continue
        for k in range(1 if kind < 0.5 else rng.randint(2, 5)):
            text = shuffled(rng.choice(sources), rng)
            if rng.random() < 0.03:
                cut = text.split("\n")
                text = "\n".join(cut[:rng.randint(5, len(cut) - 2)]) + "\n"
            place = FIXTURE_RESULT_NAME if k == 0 else os.path.join("run-%d" % k, FIXTURE_RESULT_NAME)
            write(host, place, text)
    write(d, os.path.join("wide", FIXTURE_RESULT_NAME), shuffled(sixteen, rng))


def many_invocations():
    cases = {}
    for f in FORMATS:
        cases["many-fleet-%s" % f] = ["--format", f, "fleet", "many"]
    cases["many-table-text"] = ["many/host-0001", "many/host-0002", "many/host-0003", "many/host-0009"]
    cases["many-table-json"] = ["--format", "json", "--keep-going", "many"]
    cases["many-threads-json"] = ["--format", "json", "--threads", "--allow-mismatch", "wide",
                                    "many/host-0004"]
    return cases


EXTENSIONS = {"text": "txt", "csv": "csv", "json": "json", "html": "html", "prometheus": "prom"}


def extension(arguments):
    """The file name's ending for what the invocation writes: its format's."""
    at = arguments.index("--format") + 1 if "--format" in arguments else None
    return EXTENSIONS[arguments[at]] if at is not None else "txt"


def outputs(d, invocations):
    """Each invocation's files as kept: its standard output as the program wrote it, byte
    for byte, and beside it its exit status and standard error."""
    found = {}
    for name, arguments in invocations.items():
        stdin = fixture("run-2-threads.transcript.txt").encode() if "-" in arguments else b""
        env = dict(os.environ, NO_COLOR="1")
        done = subprocess.run([COMPARE] + arguments, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              cwd=d, env=env, timeout=300)
        found["%s.%s" % (name, extension(arguments))] = done.stdout
        found["%s.status" % name] = b"exit %d\n" % done.returncode + done.stderr
    return found


def kept(golden_set):
    folder = os.path.join(GOLDEN, golden_set)
    files = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            files[name] = f.read()
    return files


def against_golden(found, golden_set):
    golden = kept(golden_set)
    check(sorted(golden) == sorted(found), "files %s, golden %s" % (sorted(found), sorted(golden)))
    differing = []
    for name, now in sorted(found.items()):
        if now == golden[name]:
            continue
        before = golden[name].decode("utf-8", "replace").splitlines(True)
        after = now.decode("utf-8", "replace").splitlines(True)
        # A diff of a whole large output can take minutes: the lines around the first change say enough.
        first = next((i for i, (x, y) in enumerate(zip(before, after)) if x != y), min(len(before), len(after)))
        start = max(0, first - 2)
        diff = "".join(difflib.unified_diff(before[start:first + 40], after[start:first + 40],
                                            "golden/%s/%s" % (golden_set, name), "now", n=1))
        differing.append(diff[:3000] if diff else "%s: differs in bytes the text does not show" % name)
    check(not differing, "dunmere-compare's output changed:\n" + "\n".join(differing))


def within_a_terminal(found):
    """Every text view fits 120 columns, its long words folded onto lines of their own."""
    for name, content in sorted(found.items()):
        if not name.endswith(".txt"):
            continue
        wide = [line for line in content.decode("utf-8", "replace").splitlines() if len(line) > 120]
        check(not wide, "%s: %d lines past 120 columns, the first: %r" % (name, len(wide), wide[:1]))


def on_fixtures(_):
    d = scratch()
    fixture_inputs(d)
    found = outputs(d, fixture_invocations())
    against_golden(found, "fixtures")
    within_a_terminal(found)
    remove(d)


def on_many_files(_):
    d = scratch()
    many_inputs(d)
    found = outputs(d, many_invocations())
    against_golden(found, "many")
    within_a_terminal(found)
    remove(d)


def write_golden():
    d = scratch()
    fixture_inputs(d)
    many_inputs(d)
    for golden_set, invocations in (("fixtures", fixture_invocations()), ("many", many_invocations())):
        folder = os.path.join(GOLDEN, golden_set)
        if os.path.isdir(folder):
            shutil.rmtree(folder)
        os.makedirs(folder)
        for name, content in outputs(d, invocations).items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(content)
    remove(d)


CASES = {
    "golden_on_fixtures": (1, on_fixtures),
    "golden_on_many_files": (1, on_many_files),
}

if __name__ == "__main__":
    if sys.argv[1:] == ["--write"]:
        write_golden()
    else:
        registry_main(CASES)
