"""Runs dunmere-compare and reads back what it says, against the figures a run printed as
the hand-written templates of catalogue.py read them.

Configured by DUNMERE_COMPARE (the executable), which ctest sets.
"""
import json
import os
import shutil
import subprocess

from .catalogue import parse
from .running import check, lines, scratch_dir

COMPARE = os.environ.get("DUNMERE_COMPARE", "")
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "compare", "fixtures")
TESTS = ["file_handling", "low_write", "low_read", "high_read", "high_write"]
# The name the fixtures' runs gave their result file, newline and all.
FIXTURE_RESULT_NAME = "results_drives_Linux_x86 @ UTC time Fri Dec 18 22:55:09 2026\n.txt"


class Answer:
    pass


def compare(*arguments, stdin=b"", env_extra=None, cwd=None):
    env = dict(os.environ)
    env.update(env_extra or {})
    done = subprocess.run([COMPARE] + list(arguments), input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=env, cwd=cwd, timeout=120)
    a = Answer()
    a.rc, a.stdout, a.stderr = done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode(
        "utf-8", "replace")
    return a


def compare_json(*arguments, **kw):
    a = compare("--format", "json", *arguments, **kw)
    check(a.rc in (0, 1), "dunmere-compare %s: status %d, %s" % (arguments, a.rc, a.stderr))
    return json.loads(a.stdout)


def printed(text, console, n):
    """The figures of a complete run's sink: the 15 that the table shows, the single-thread
    times, and every thread's (time, rate) per test, as printed."""
    found, _ = parse(lines(text), console, n)
    figures = {
        "single.file_handling": found[3][1], "single.low_write": found[5][1], "single.low_read": found[6][1],
        "single.high_read": found[8][2], "single.high_write": found[9][2],
        "overall.file_handling": found[12][0], "improvement.file_handling": found[12][1],
        "overall.low_write": found[15][0], "improvement.low_write": found[15][2],
        "overall.low_read": found[15][3], "improvement.low_read": found[15][5],
        "overall.high_write": found[18][1], "improvement.high_write": found[18][2],
        "overall.high_read": found[19][1], "improvement.high_read": found[19][2],
    }
    spent = {"file_handling": found[3][0], "low_write": found[5][0], "low_read": found[6][0],
             "high_read": found[8][0], "high_write": found[9][0]}
    threads = {test: {} for test in TESTS}
    for t, v in found[11].items():
        threads["file_handling"][t] = (v[0], v[1])
    for t, v in found[14].items():
        threads["low_write"][t] = (v[0], v[1])
        threads["low_read"][t] = (v[3], v[4])
    for t, v in found[17].items():
        threads["high_write"][t] = (v[0], v[2])
        threads["high_read"][t] = (v[3], v[5])
    return figures, spent, threads


def check_reads_as_printed(path, text, console, n):
    """dunmere-compare reads exactly the printed figures back from path, flags nothing and
    calls the run complete."""
    figures, spent, threads = printed(text, console, n)
    document = compare_json("--threads", path)
    check(document["schema"] == 6, "schema %r" % document["schema"])
    (one,) = document["runs"]
    what = "%s (%s)" % (path, "transcript" if console else "result file")
    check(one["source"] == ("transcript" if console else "result file"), "%s read as %s" % (what, one["source"]))
    check(one["complete"] and one["flags"] == [], "%s: complete %s, flags %s" % (what, one["complete"], one["flags"]))
    check(one["threads"] == n and one["version"] == "2025.02.06", "%s: %s threads, version %s" % (
        what, one["threads"], one["version"]))
    for key, value in figures.items():
        check(one["figures"][key]["value"] == value, "%s: %s is %r, printed %r" % (
            what, key, one["figures"][key]["value"], value))
    for test, value in spent.items():
        check(one["single_thread"][test]["spent"]["value"] == value, "%s: single %s spent" % (what, test))
    (per_run,) = document["threads"]
    for test in TESTS:
        got = {line["thread"]: (line["spent"]["value"], line["rate"]["value"]) for line in per_run["tests"][test]["lines"]}
        check(got == threads[test], "%s: thread lines of %s %r, printed %r" % (what, test, got, threads[test]))
        rates = sorted(rate for _, rate in threads[test].values())
        check(per_run["tests"][test]["slowest"]["value"] == rates[0] and
              per_run["tests"][test]["fastest"]["value"] == rates[-1], "%s: slowest and fastest of %s" % (what, test))


def fixture(name):
    with open(os.path.join(FIXTURES, name)) as f:
        return f.read()


def write(directory, name, data):
    """data (text or bytes) into directory/name, making the directories on the way."""
    path = os.path.join(directory, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())
    return path


def scratch():
    return scratch_dir("dunmere-compare-")


def remove(directory):
    shutil.rmtree(directory, ignore_errors=True)
