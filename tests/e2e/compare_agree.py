"""Every writer of dunmere-compare formats one finding per figure: on a table of real runs and
histories, the gate's state and the verdict's words of each figure are the same in the text,
the JSON, the CSV and the HTML (its words and the tone its bar is drawn in). A writer that
decides a figure again, from something other than what judging handed it, disagrees here.

usage: compare_agree.py --list | CASE FIRST_CPU
"""
import csv
import html.parser
import io
import json
import os

from lib.comparing import compare, remove, scratch, write
from lib.comparing import fixture
from lib.history import in_order, machine, stepped_weeks, weekly_runs
from lib.running import check, registry_main
from lib.verdicts import FIGURES, TESTS, repeated_runs, slowed

NAMES = {"file_handling": "file handling", "low_write": "low-speed write", "low_read": "low-speed read",
         "high_read": "high-speed read", "high_write": "high-speed write"}


def figure_name(key):
    kind, test = key.split(".")
    return "%s %s" % (kind, NAMES[test])


def table_inputs(d):
    """Four real runs against four others with file handling at half speed."""
    runs = repeated_runs()
    arguments = []
    for label, files, tests in (("a", runs[:4], []), ("b", runs[4:8], ["file_handling"])):
        for i, f in enumerate(files):
            path = write(os.path.join(d, label), "%d.txt" % i, slowed(open(f).read(), tests, 0.5).encode())
            arguments += ["--label", label, path]
    return arguments


def history_inputs(d, slow_weeks):
    """18 real runs a week apart, every test at 0.6 of its speed in the weeks given."""
    texts = in_order(weekly_runs(), 1)[:18]
    texts = [slowed(t, TESTS, 0.6) if i in slow_weeks else t for i, t in enumerate(texts)]
    machine(os.path.join(d, "node"), texts)
    return [os.path.join(d, "node")]


class Rows(html.parser.HTMLParser):
    """The page's rows of figures: each row's cells as text, and the tones of its bars."""

    def __init__(self):
        super().__init__()
        self.rows, self.cell = [], None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "tr" and a.get("class") in ("row", "history-row"):
            self.rows.append({"cells": [], "tones": []})
        elif tag in ("td", "th") and self.rows:
            self.cell = ""
        elif tag == "rect" and self.rows and "bar" in (a.get("class") or "").split():
            self.rows[-1]["tones"] += [c for c in a["class"].split() if c != "bar"]

    def handle_data(self, data):
        if self.cell is not None:
            self.cell += data

    def handle_endtag(self, tag):
        if tag in ("td", "th") and self.cell is not None:
            self.rows[-1]["cells"].append(self.cell)
            self.cell = None


def text_words(text, key):
    """The text view's words of a figure's row: its last column, folded lines joined."""
    lines = text.split("\n")
    name = figure_name(key)
    (at,) = [i for i, line in enumerate(lines) if line.lstrip().startswith(name + " ")]
    # The last column's heading: "verdict" in the table, "change" in the history.
    header = [line for line in lines[:at] if line.rstrip().endswith(("verdict", "change"))][-1].rstrip()
    column = len(header) - len(header.split()[-1])
    words = [lines[at][column:].strip()]
    for line in lines[at + 1:]:
        if not line.startswith(" " * column) or not line.strip():
            break
        words.append(line.strip())
    return " ".join(words)


def findings(arguments, history):
    """Per figure, what each writer says: {writer: (gate, verdict words)}."""
    view = ["history"] if history else []
    outputs = {}
    for fmt in ("text", "json", "csv", "html"):
        done = compare(*(view + ["--format", fmt] + arguments), env_extra={"NO_COLOR": "1"})
        check(done.rc in (0, 1, 3), "%s: status %d: %s" % (fmt, done.rc, done.stderr))
        outputs[fmt] = done
    statuses = {fmt: done.rc for fmt, done in outputs.items()}
    check(len(set(statuses.values())) == 1, "the writers' statuses differ: %s" % statuses)
    document = json.loads(outputs["json"].stdout)
    if history:
        (one,) = document["machines"]
    else:
        (one,) = [g for g in document["groups"] if g["label"] == "b"]
    rows = list(csv.DictReader(io.StringIO(outputs["csv"].stdout, newline="")))
    page = Rows()
    page.feed(outputs["html"].stdout)
    said = {}
    for i, key in enumerate(FIGURES):
        figure = one["figures"][key]
        gate = figure["gate"] or ""
        if history:
            csv_rows = [r for r in rows if r["figure"] == key]
            row = page.rows[i]
            html_words, html_below = row["cells"][3], False
        else:
            csv_rows = [r for r in rows if r["figure"] == key and r["label"] == "b"]
            # A figure's rows: the baseline's, then the group's.
            row = page.rows[2 * i + 1]
            html_words, html_below = row["cells"][8], row["tones"] == ["below"]
        below = gate == "below"
        csv_gates = {r["gate"] for r in csv_rows}
        words = text_words(outputs["text"].stdout, key)
        said[key] = {"json": (gate, figure["verdict"]), "csv": csv_gates, "text": words, "html": html_words}
        agree = (csv_gates == {gate} and words.startswith(figure["verdict"])
                 and html_words.startswith(figure["verdict"]) and words.endswith(" BELOW") == below
                 and html_words.endswith(" BELOW") == below and (history or html_below == below))
        if not history:
            agree = agree and {r["verdict"] for r in csv_rows} == {figure["verdict"]}
        # A figure within noise says what its runs find, even runs that never vary.
        if figure["verdict"] in ("no change found", "within noise"):
            found = figure["smallest_change_percent"]
            agree = agree and found is not None and 0 <= found < 100
            if history:
                agree = agree and "; its runs find " in words and "; its runs find " in html_words
        check(agree, "the writers disagree on %s: %s (HTML tones %s)" % (key, said[key], row["tones"]))
    # A gate that fails says which figures failed it, where a script's log keeps it.
    below = [key for key, s in said.items() if s["json"][0] == "below"]
    stderr = outputs["text"].stderr
    if below:
        named = [key for key in FIGURES if '"%s" %s' % (one["label"], figure_name(key)) in stderr
                 or ("(%s" % figure_name(key)) in stderr or (", %s" % figure_name(key)) in stderr]
        count = "%d figure%s of" % (len(below), "" if len(below) == 1 else "s")
        check(statuses["text"] == 1 and count in stderr and set(named) <= set(below)
              and len(named) == min(3, len(below)), "status 1 names %s, not the figures below %s: %s" % (
                  named, below, stderr))
    else:
        check(statuses["text"] != 1 and "below " not in stderr.replace("at or above", ""),
              "no figure below, yet: %s" % stderr)
    return said


def every_writer_one_finding(_):
    d = scratch()
    table = table_inputs(d)
    slow_then_back = history_inputs(os.path.join(d, "back"), range(6, 12))
    slow_at_the_end = history_inputs(os.path.join(d, "end"), range(13, 18))
    # one run repeated: most figures never vary, the low-speed write steps to 0.8
    stepped_weeks(fixture("run-2-threads.result.txt"), os.path.join(d, "steps", "node"))
    cases = [
        ([os.path.join(d, "steps", "node"), "--fail-below", "0.9"], True, {"below", "not below"}),
        # the table: below, unshown, not below, and no gate at all
        (table + ["--fail-below", "0.9"], False, {"below", "unshown"}),
        (table + ["--fail-below", "0.8"], False, {"not below", "unshown"}),
        (table, False, {""}),
        # slower for six weeks, then back: the gate holds the newest change, not the first
        (slow_then_back + ["--fail-below", "0.9"], True, {"not below", "unshown"}),
        (slow_at_the_end + ["--fail-below", "0.9"], True, {"below"}),
    ]
    for arguments, history, gates in cases:
        said = findings(arguments, history)
        seen = {s["json"][0] for s in said.values()}
        check(gates <= seen, "%s: the gate states %s, expected among them %s" % (arguments[-2:], seen, gates))
    remove(d)


def fleet_csv_carries_the_fleet(_):
    """The fleet's CSV carries what its JSON holds: each machine's gate state, the fleet's
    median and noise of each figure, the stand-outs with their scores, and the FAILED machines
    with their reasons, so that a fleet too large to read is read from a spreadsheet."""
    d = scratch()
    place = os.path.join(d, "results")
    one = open(repeated_runs()[0]).read()
    for m, factor in enumerate((1.0, 1.01, 0.99, 1.02, 0.3, 0.98, 1.0, 1.01)):
        write(place, "m%02d/20261207T030000Z/run.txt" % m, slowed(one, TESTS, factor))
    write(place, "broken/failed", "the disk is full\n")
    arguments = ["fleet", "--fail-below", "0.8", place]
    document = json.loads(compare(*(["--format", "json"] + arguments)).stdout)["fleet"]
    rows = list(csv.DictReader(io.StringIO(compare(*(["--format", "csv"] + arguments)).stdout, newline="")))
    failed = [(r["label"], r["reason"]) for r in rows if r["source"] == "FAILED"]
    check(failed == [(m["label"], m["reason"]) for m in document["without_result"]] and failed,
          "the CSV's FAILED machines: %s" % failed)
    for key, figure in document["figures"].items():
        mine = [r for r in rows if r["figure"] == key]
        standing = {r["label"]: float(r["standout_score"]) for r in mine if r["standout_score"]}
        check(standing.keys() == {s["label"] for s in figure["standouts"]} and all(
            abs(standing[s["label"]] - s["score"]) < 1e-3 * s["score"] for s in figure["standouts"]),
              "%s: the CSV's stand-outs %s, the JSON's %s" % (key, standing, figure["standouts"]))
        check({float(r["fleet_median"]) for r in mine} == {figure["median"]}, "%s: the fleet's median" % key)
        for r in mine:
            gate = "below" if r["label"] in figure["below_threshold"] else (
                "unshown" if r["label"] in figure["unshown"] else "not below")
            check(r["gate"] == gate, "%s of %s: the CSV's gate %r, the JSON's %r" % (key, r["label"], r["gate"], gate))
    check(any(r["standout_score"] for r in rows), "no stand-out in the fleet's CSV")
    remove(d)


CASES = {"every_writer_one_finding": (1, every_writer_one_finding),
         "fleet_csv_carries_the_fleet": (1, fleet_csv_carries_the_fleet)}

if __name__ == "__main__":
    registry_main(CASES)
