"""dunmere-compare reads the run records (dunmere-drives --record) beside runs: found by
their content whatever their names, matched to their runs, and said in every format when the
page cache served a figure; records that lie, are huge, deep, of another schema or a link are
a note or nothing, and their runs read as without them.

usage: compare_records.py --list | CASE FIRST_CPU
"""
import datetime
import json
import os
import shutil
import time

from lib.comparing import FIXTURES, compare, compare_json
from lib.running import check, registry_main, scratch_dir

KEPT = os.path.join(FIXTURES, "records")
RESULT = "results_drives_Linux_x86 @ UTC time Mon Jan  4 02:36:21 2027\n.txt"
FIGURES = ["single.file_handling", "single.low_write", "single.low_read", "single.high_read", "single.high_write",
           "overall.file_handling", "overall.low_write", "overall.low_read", "overall.high_read", "overall.high_write"]


def record_text(change=None):
    with open(os.path.join(KEPT, "ext4-2-threads.record.json")) as f:
        text = f.read()
    if change:
        record = json.loads(text)
        change(record)
        text = json.dumps(record)
    return text


def machine(d, name, record, record_name="kept.json", result_name=RESULT):
    """A directory holding the kept run (under its result file's name) and `record` beside it."""
    where = os.path.join(d, name)
    os.makedirs(where)
    shutil.copyfile(os.path.join(KEPT, "ext4-2-threads.result.txt"), os.path.join(where, result_name))
    if record is not None:
        with open(os.path.join(where, record_name), "w") as f:
            f.write(record)
    return where


def served(answer, group=0):
    return {key: answer["groups"][group]["figures"][key]["served_by"] for key in FIGURES}


def every_format(_):
    """The kept record's run on its own and beside a run whose record says the drive served
    its high-speed read: text marks the rows and says what the marks mean, JSON gives
    served_by per group and figure, HTML a badge, Prometheus an info sample per figure."""
    d = scratch_dir("dunmere-records-")
    try:
        cache = machine(d, "cache", record_text(), "run.json")
        device = machine(d, "device", record_text(
            lambda r: r["figures"]["single.high_read"].update(served_by="device")), "whatever-it-is-called")
        kept = json.loads(record_text())
        answer = compare_json(cache, device)
        check(served(answer, 0) == {k: kept["figures"][k]["served_by"] for k in FIGURES}, "cache's %r" % served(
            answer, 0))
        check(served(answer, 1)["single.high_read"] == "device", "device's %r" % served(answer, 1))
        check(all(answer["groups"][0]["figures"][k]["served_by"] is None for k in answer["groups"][0]["figures"]
                  if k.startswith("improvement.")), "an improvement was said to be served")
        text = compare(cache, device)
        rows = {line.split("  ")[0]: line for line in text.stdout.splitlines() if line.startswith(("single", "overall"))}
        check(rows["single high-speed read (mixed)"] and rows["single high-speed write (cache)"] and
              "overall low-speed write" in rows, "the rows' marks: %r" % list(rows))
        check("(cache): the run records say the page cache served this figure" in text.stdout and
              "(mixed): the page cache served this figure in some runs and the drive in others" in text.stdout,
              "what the marks mean is not said:\n%s" % text.stdout)
        check(max(len(line) for line in text.stdout.splitlines()) <= 120, "a line past 120 columns")
        html = compare("--format", "html", cache, device).stdout
        check('class="served"' in html and ">page cache in some runs</span>" in html, "no badge in the page")
        prometheus = compare("--format", "prometheus", cache).stdout
        check('dunmere_served_by_info{label="cache",test="high_read",scope="single",served_by="page cache"} 1'
              in prometheus, "no served_by info sample:\n%s" % prometheus[-600:])
        # Without records, every format is as it was: no mark, no badge, no sample, served_by null.
        bare = machine(d, "bare", None)
        check("(cache)" not in compare(bare).stdout and "served" not in compare("--format", "html", bare).stdout and
              "served_by" not in compare("--format", "prometheus", bare).stdout and
              set(served(compare_json(bare)).values()) == {None}, "a run without a record is marked")
    finally:
        shutil.rmtree(d)


# A record as a host may send it: (name, its text, the note that names it, or None when none is said).
HOSTILE = [
    ("lies", record_text(lambda r: r["figures"]["single.high_read"].update(served_by="<script>")), None),
    ("another schema", record_text(lambda r: r.update(schema=2)), "of a schema this program does not read"),
    ("no start", record_text(lambda r: r.update(started="yesterday")), "without its start time"),
    ("deep", "{" + '"a":[' * 40000 + "]" * 40000 + "}", "nested deeper than a run record is"),
    ("huge", '{"schema":1,"pad":"%s"}' % ("x" * (2 << 20)), "larger than 1024 KiB"),
    ("not a record", '{"schema":1,"owner":"someone else"}', None),
    ("a link", "link", None),
    ("a FIFO", "fifo", None),
]


def hostile(_):
    d = scratch_dir("dunmere-records-")
    try:
        for name, text, note in HOSTILE:
            where = machine(d, name.replace(" ", "-"), None)
            record = os.path.join(where, "run.json")
            if text == "link":
                outside = os.path.join(d, "outside.json")
                with open(outside, "w") as f:
                    f.write(record_text())
                os.symlink(outside, record)
            elif text == "fifo":
                os.mkfifo(record)
            else:
                with open(record, "w") as f:
                    f.write(text)
            a = compare("--format", "json", where)
            check(a.rc == 0, "%s: status %d, %r" % (name, a.rc, a.stderr))
            found = served(json.loads(a.stdout))
            if name == "lies":
                check(found["single.high_read"] is None and found["single.low_read"] == "page cache",
                      "%s: %r" % (name, found))
            else:
                check(set(found.values()) == {None}, "%s: read as served %r" % (name, found))
            said = note is not None and note in a.stderr and "its run is read as without one" in a.stderr
            check(said if note else "run.json" not in a.stderr, "%s: stderr %r" % (name, a.stderr[-300:]))
    finally:
        shutil.rmtree(d)


def matched_by_start(_):
    """Two runs and their records in one directory: each run takes the record that started
    when it did, not the other's."""
    d = scratch_dir("dunmere-records-")
    try:
        where = machine(d, "both", record_text(), "a.json")
        later = "results_drives_Linux_x86 @ UTC time Mon Jan  4 03:36:21 2027\n.txt"
        shutil.copyfile(os.path.join(where, RESULT), os.path.join(where, later))

        def later_device(r):
            r["started"] = "2027-01-04T03:36:21Z"
            for key in FIGURES:
                r["figures"][key]["served_by"] = "device"
        with open(os.path.join(where, "b.json"), "w") as f:
            f.write(record_text(later_device))
        answer = compare_json("--label", "early", os.path.join(where, RESULT), "--label", "late",
                              os.path.join(where, later))
        check(served(answer, 0)["single.high_read"] == "page cache" and
              set(served(answer, 1).values()) == {"device"}, "%r, %r" % (served(answer, 0), served(answer, 1)))
    finally:
        shutil.rmtree(d)


def history_across_a_change(_):
    """Six weekly collections of one machine, its high-speed read the page cache's in the first
    three and the drive's after: the history names the change as it names a change of
    environment, here with no change of figures."""
    d = scratch_dir("dunmere-records-")
    try:
        host = os.path.join(d, "host-01")
        for week in range(6):
            when = datetime.datetime(2026, 11, 17, 2, 36, 21) + datetime.timedelta(weeks=week)
            stamp = when.strftime("%Y%m%dT030000Z")
            name = "results_drives_Linux_x86 @ UTC time %s\n.txt" % time.asctime(when.timetuple())

            def served_then(r, week=week, when=when):
                r["started"] = when.strftime("%Y-%m-%dT%H:%M:%SZ")
                if week >= 3:
                    r["figures"]["single.high_read"]["served_by"] = "device"
            machine(host, stamp, record_text(served_then), "record.json", name)
        text = compare("history", d)
        check(text.rc == 0 and "host-01: 6 runs" in text.stdout, "history: status %d, %r\n%s" % (
            text.rc, text.stderr, text.stdout))
        check("single high-speed read: page cache → device" in text.stdout, "the change is not named:\n%s" % text.stdout)
        answer = compare_json("history", d)
        notes = answer["machines"][0]["environment_changes_without_figures"]
        check(any(c["key"] == "single high-speed read:" and c["before"] == "page cache" and c["after"] == "device"
                  for n in notes for c in n["changes"]), "the JSON's notes: %r" % notes)
    finally:
        shutil.rmtree(d)


def fleet_of_records(_):
    """A fleet of five machines each with the kept run and its record: the fleet's rows bear
    the page cache's mark, say what it means, and the JSON and the page say it too."""
    d = scratch_dir("dunmere-records-")
    try:
        for k in range(5):
            machine(d, "host-%02d" % k, record_text(), "record.json")
        text = compare("fleet", d)
        check(text.rc == 0 and "single high-speed read (cache)" in text.stdout and
              "(cache): the run records say the page cache served this figure" in text.stdout,
              "the fleet's text:\n%s" % text.stdout)
        figures = compare_json("fleet", d)["fleet"]["figures"]
        check(figures["single.high_read"]["served_by"] == "page cache" and
              figures["improvement.high_read"]["served_by"] is None, "the fleet's JSON: %r" % figures)
        check('class="served"' in compare("--format", "html", "fleet", d).stdout, "no badge on the fleet's page")
    finally:
        shutil.rmtree(d)


def latency_compared(_):
    """Two groups of three runs whose records differ in one figure's p99 by twice: with
    --latency the table shows every figure's p50, p99 and p99.9 and calls that p99 slower, in
    the rates' family; JSON always has the latencies, and the p99's change with --latency."""
    d = scratch_dir("dunmere-records-")
    try:
        groups = []
        for name, factor in (("before", 1.0), ("after", 2.0)):
            group = os.path.join(d, name)
            for k, jitter in enumerate((1.0, 1.03, 0.97)):
                def slowed(r, k=k, jitter=jitter, factor=factor):
                    r["started"] = "2027-01-04T0%d:36:21Z" % (2 + k)
                    for key in FIGURES:
                        for q in ("p50", "p99", "p99_9", "max"):
                            r["figures"][key]["latency_ns"][q] *= jitter * (factor if key == "single.high_read" else 1)
                where = os.path.join(group, "run-%d" % k)
                machine(group, "run-%d" % k, record_text(slowed), "record.json",
                        RESULT.replace("02:36", "0%d:36" % (2 + k)))
                groups.append(where)
        labels = ["--label", "before"] + groups[:3] + ["--label", "after"] + groups[3:]
        without = compare(*labels)
        check("Latency, from the runs' records" not in without.stdout, "latencies shown without --latency")
        text = compare("--latency", *labels)
        check(text.rc == 0, "--latency: status %d, %r" % (text.rc, text.stderr))
        block = text.stdout[text.stdout.index("Latency, from the runs' records"):]
        rows = block.splitlines()
        at = [i for i, line in enumerate(rows) if line.startswith("single high-speed read")][0]
        check("baseline" in rows[at] and "x2.000" in rows[at + 1] and "slower" in rows[at + 1],
              "the high-speed read's p99:\n%s" % "\n".join(rows[at:at + 2]))
        check(max(len(line) for line in text.stdout.splitlines()) <= 120, "a line past 120 columns")
        answer = compare_json("--latency", *labels)
        after = answer["groups"][1]["figures"]
        check(after["single.high_read"]["latency_ns"]["p99_verdict"] == "slower" and
              abs(after["single.high_read"]["latency_ns"]["p99_ratio"] - 2) < 1e-5 and
              after["single.low_read"]["latency_ns"]["p99_verdict"] != "slower", "the JSON: %r" % after)
        # In the rates' family: every figure's p99 and every rate is one comparison.
        plain = compare_json(*labels)
        check(answer["comparisons"] == plain["comparisons"] + 10, "comparisons %d against %d" % (
            answer["comparisons"], plain["comparisons"]))
        check("p99_ratio" not in plain["groups"][1]["figures"]["single.high_read"]["latency_ns"],
              "a p99 compared without --latency")
    finally:
        shutil.rmtree(d)


CASES = {"every_format": (1, every_format), "latency_compared": (1, latency_compared), "fleet_of_records": (1, fleet_of_records), "hostile": (1, hostile), "matched_by_start": (1, matched_by_start),
         "history_across_a_change": (1, history_across_a_change)}

if __name__ == "__main__":
    registry_main(CASES)
