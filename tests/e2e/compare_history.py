"""dunmere-compare's history on 36 real runs of this machine, dated a week apart: unchanged,
it finds no change; with the last third of the runs 0.85 as fast in two tests, it names
exactly the figures those tests move, dates the change within a run of the first slower
one, and its interval holds 0.85. The runs are put in an order drawn at random (seed 1): in
the order they were made they hold the machine's own changes (lib/history.py says which).
Over many random orders, an unchanged machine raises a false alarm (any figure called) no
more often than alpha allows, and the slowdown is found, dated and held by its intervals. A
drive at half speed is "slower" three weeks on, in 8 weeks drawn at random from the runs, and
its gate fails; six unchanged weeks pass no gate they cannot show.

usage: compare_history.py --list | CASE FIRST_CPU
"""
import datetime
import json
import math
import os
import random
import re
import shutil
import subprocess

from lib.comparing import COMPARE, FIXTURES, compare, fixture, remove, scratch
from lib.comparing import write as write_file
from lib.history import (PEER_MODELS, changed_figures, collections, history, in_order, iso, machine, orders,
                         peer_fleet, week, weekly_runs, within_a_week)
from lib.running import check, registry_main
from lib.verdicts import FIGURES, binomial_slack, slowed

# The two tests this machine measures most steadily (bench/history_rates prints each figure's
# noise): a change in a noisy test needs more runs than a fixture keeps.
SLOWED = ("file_handling", "low_write")
FACTOR = 0.85
ALPHA = 0.05
NAMES = {"file_handling": "file handling", "low_write": "low-speed write", "low_read": "low-speed read",
         "high_read": "high-speed read", "high_write": "high-speed write"}


def in_one_order(_):
    d = scratch()
    texts = in_order(weekly_runs(), 1)
    place = os.path.join(d, "node-1")
    machine(place, texts)
    unchanged = history(COMPARE, place)
    called = [f for f in FIGURES if unchanged[f]["change"] is not None]
    check(called == [], "an unchanged machine has changes: %s" % {f: unchanged[f]["change"] for f in called})
    text = compare("history", place)
    check(text.rc == 0 and text.stdout.count("  no change") == 15, "the text of no change: %s" % text.stdout)

    since = machine(place, texts, SLOWED, FACTOR)
    slower = history(COMPARE, place)
    moved = changed_figures(SLOWED)
    called = {f for f in FIGURES if slower[f]["change"] is not None}
    check(called == moved, "the changed figures are %s, not %s" % (sorted(called), sorted(moved)))
    for f in moved:
        change = slower[f]["change"]
        low, high = change["ratio_ci"]
        check(within_a_week(change["since"], since) and low <= FACTOR <= high and slower[f]["verdict"] == "slower",
              "%s: %s, not slower since %s (within a run) with %g in its interval" % (f, change, since, FACTOR))
    lines = compare("history", place).stdout.splitlines()
    for f in FIGURES:
        kind, test = f.split(".")
        (line,) = [line for line in lines if line.startswith("  %s %s " % (kind, NAMES[test]))]
        said = "slower since %s: " % slower[f]["change"]["since"] if f in moved else "no change"
        check(said in line, "the line of %s: %r" % (f, line))
    remove(d)


def random_orders(_):
    d = scratch()
    files = weekly_runs()
    count = 100
    slack = ALPHA + binomial_slack(ALPHA, count)
    same = orders(COMPARE, files, count, seed=1, scratch=d)
    check(same.any_change / count <= slack,
          "an unchanged machine raised a false alarm in %d of %d orders" % (same.any_change, count))
    slower = orders(COMPARE, files, count, seed=2, tests=SLOWED, factor=FACTOR, scratch=d)
    for f in changed_figures(SLOWED):
        found = slower.found[f]
        check(found >= 0.8 * count and slower.held[f] >= 0.85 * found and slower.dated_near[f] >= 0.6 * found,
              "%s slowed to %g: found in %d of %d orders, dated within a run in %d, its interval held it in %d" % (
                  f, FACTOR, found, count, slower.dated_near[f], slower.held[f]))
    check(slower.any_false / count <= slack,
          "a figure not slowed was called a change in %d of %d orders" % (slower.any_false, count))
    remove(d)


def halved_in_three_weeks(_):
    d = scratch()
    count = 40
    slower = orders(COMPARE, weekly_runs(), count, seed=3, tests=SLOWED, factor=0.5, scratch=d, take=8,
                    slowed_last=3)
    for f in changed_figures(SLOWED):
        check(slower.found[f] >= 0.9 * count and slower.dated_near[f] >= 0.9 * count,
              "%s at half speed in the last 3 of 8 weeks: found in %d of %d orders, dated within a run in %d" % (
                  f, slower.found[f], count, slower.dated_near[f]))
    # One such machine: every figure's verdict, p-value and interval agree, and the gate held
    # on the quiet figures fails it.
    place = os.path.join(d, "node-1")
    texts = random.Random(4).sample([open(f).read() for f in weekly_runs()], 8)
    machine(place, texts, SLOWED, 0.5, changed_from=5)
    figures = history(COMPARE, place)
    for f, v in figures.items():
        called = v["change"] is not None
        check(called == (v["verdict"] in ("slower", "faster")) and called == (v["p_value"] <= ALPHA),
              "%s: verdict %s, p %s, change %s" % (f, v["verdict"], v["p_value"], v["change"]))
        if called:
            low, high = v["change"]["ratio_ci"]
            check(high < 1 or low > 1, "%s is called with %r" % (f, v["change"]["ratio_ci"]))
        else:
            check(v["verdict"] == "no change found" and v["smallest_change_percent"] > 0,
                  "%s: %s, what its runs find: %s" % (f, v["verdict"], v["smallest_change_percent"]))
    quiet = ",".join(sorted(changed_figures(SLOWED)))
    gate = compare("history", "--fail-below", "0.9", "--figures", quiet, place)
    check(gate.rc == 1 and "Slower, and surely below 0.9 x the runs before it." in gate.stdout,
          "the gate on half speed: status %d: %s" % (gate.rc, gate.stdout[-300:]))
    # Six unchanged weeks show no figure at or above 0.9 of the weeks before: status 3, and
    # the figures named.
    machine(place, texts[:6])
    gate = compare("history", "--fail-below", "0.9", place)
    check(gate.rc == 3 and 'not shown at or above 0.9 x the runs before: 15 figures of "node-1" (' in gate.stderr,
          "the gate on six unchanged weeks: status %d: %s" % (gate.rc, gate.stderr[-300:]))
    remove(d)


def noisy_weeks(rng, weeks, noise, tests=(), factor=1.0, changed_from=None):
    """A machine's weeks made from one real run, every test of each week at its own speed
    drawn around 1 with the given noise (lognormal); from week changed_from on, the tests
    also factor as fast."""
    base = fixture("run-2-threads.result.txt")
    texts = []
    for i in range(weeks):
        text = base
        for test in NAMES:
            speed = math.exp(rng.gauss(0, noise)) * (factor if test in tests and i >= changed_from else 1.0)
            text = slowed(text, [test], speed)
        texts.append(text)
    return texts


def within_weeks(_):
    """Twelve weekly runs at 3 % noise, the last four 0.85 as fast in two tests: the drop is
    found in 9 series of 10 or more, dated within a run and held by its interval; the same
    series unchanged call a change no more often than alpha allows."""
    d = scratch()
    place = os.path.join(d, "node")
    count = 200
    rng = random.Random(7)
    unchanged = random.Random(8)
    moved = changed_figures(SLOWED)
    found = {f: 0 for f in moved}
    dated = {f: 0 for f in moved}
    held = {f: 0 for f in moved}
    false = 0
    quiet = 0
    for _ in range(count):
        since = machine(place, noisy_weeks(rng, 12, 0.03, SLOWED, FACTOR, 8), changed_from=8)
        figures = history(COMPARE, place)
        for f in FIGURES:
            change = figures[f]["change"]
            if f not in moved:
                false += change is not None
                continue
            if change is not None and figures[f]["verdict"] == "slower":
                found[f] += 1
                dated[f] += within_a_week(change["since"], since)
                held[f] += change["ratio_ci"][0] <= FACTOR <= change["ratio_ci"][1]
        machine(place, noisy_weeks(unchanged, 12, 0.03))
        quiet += any(v["change"] is not None for v in history(COMPARE, place).values())
    for f in moved:
        check(found[f] >= 0.9 * count and dated[f] >= 0.9 * found[f] and held[f] >= 0.9 * found[f],
              "%s: found in %d of %d series, dated within a run in %d, its interval held %g in %d" % (
                  f, found[f], count, dated[f], FACTOR, held[f]))
    slack = ALPHA + binomial_slack(ALPHA, count)
    check(false / count <= slack, "a figure not slowed was called a change %d times in %d series" % (false, count))
    check(quiet / count <= slack, "an unchanged series called a change in %d of %d" % (quiet, count))
    remove(d)


RULES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fleet", "prometheus")


def promtool(*arguments, cwd=None):
    done = subprocess.run(["promtool"] + list(arguments), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=cwd,
                          timeout=120)
    return done.returncode, done.stdout.decode("utf-8", "replace")


def alerts_on_the_history(_):
    """The alert rules shipped with the project, checked and tested by promtool on their own
    input series, then on the history's own gauges of real weekly runs slowed to 0.85 from a
    week on: the slower-than-its-history alert fires for exactly the figures that changed,
    with the ratio the history found."""
    check(shutil.which("promtool") is not None, "promtool is not installed (Debian's prometheus)")
    rc, said = promtool("check", "rules", "dunmere-drives.rules.yml", cwd=RULES)
    check(rc == 0, "promtool check rules: %s" % said)
    rc, said = promtool("test", "rules", "dunmere-drives.rules.test.yml", cwd=RULES)
    check(rc == 0, "promtool test rules: %s" % said)

    d = scratch()
    place = os.path.join(d, "node-1")
    machine(place, in_order(weekly_runs(), 1), SLOWED, FACTOR)
    metrics = os.path.join(d, "history.prom")
    done = compare("history", "--format", "prometheus", "--host", "host-1", "--label", "/srv/data", place,
                   "-o", metrics)
    check(done.rc == 0, "dunmere-compare history --format prometheus: %d %s" % (done.rc, done.stderr))
    text = open(metrics).read()
    lint = subprocess.run(["promtool", "check", "metrics"], input=text.encode(), stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=60)
    check(lint.returncode == 0 and lint.stdout == b"", "promtool check metrics: %s" % lint.stdout.decode())
    # Every sample of the file as a constant series, and the alerts expected from the history's
    # own JSON: one per changed figure, the ratio of its change in the description.
    series = re.findall(r"^(dunmere_\w+\{[^}]*\}) (\S+)$", text, re.M)
    slower = history(COMPARE, place)
    expected = []
    for f in sorted(changed_figures(SLOWED)):
        kind, test = f.split(".")
        expected.append({"exp_labels": {"severity": "warning", "machine": "host-1", "directory": "/srv/data",
                                        "test": test, "scope": kind},
                         "exp_annotations": {
                             "summary": "host-1 /srv/data: %s %s is slower than its history" % (kind, test),
                             "description": "Its runs since the change are %.3g times as fast as before it "
                                            "(dunmere-compare history)." % slower[f]["change"]["ratio"]}})
    tests = {"rule_files": [os.path.join(RULES, "dunmere-drives.rules.yml")], "evaluation_interval": "1m",
             "tests": [{"interval": "1m",
                        "input_series": [{"series": name, "values": "%sx10" % value} for name, value in series],
                        "alert_rule_test": [{"eval_time": "5m", "alertname": "DunmereDriveSlowerThanItsHistory",
                                             "exp_alerts": expected}]}]}
    with open(os.path.join(d, "history.test.json"), "w") as f:
        json.dump(tests, f)  # JSON is YAML
    check(expected, "no figure changed")
    rc, said = promtool("test", "rules", os.path.join(d, "history.test.json"), cwd=d)
    check(rc == 0, "the alert on the history's gauges: %s" % said)
    remove(d)


def environment_of(kernel, options):
    return {"schema": 1, "version": "2025.02.06", "kernel": kernel, "filesystem": "ext4", "mount_options": options,
            "device_model": "Samsung SSD 870", "processors": 2}


def what_changed(_):
    """8 weekly collections, each with its environment.json: the kernel updated with the
    halving at week 5, the mount options changed at week 2 with no change of figures. Each
    change of the halved figures names the kernel, the mount options are a note of their own;
    without the files every verdict, p-value and interval is the same and nothing is named."""
    d = scratch()
    place = os.path.join(d, "node-1")
    texts = random.Random(4).sample([open(f).read() for f in weekly_runs()], 8)
    old, new = "6.1.0-13-amd64", "6.1.0-15-amd64"
    environments = [environment_of(old if i < 5 else new, "rw,relatime" if i < 2 else "rw,noatime")
                    for i in range(8)]
    collections(place, texts, environments, SLOWED, 0.5, changed_from=5)
    done = compare("history", "--format", "json", place)
    check(done.rc == 0, "the history: status %d: %s" % (done.rc, done.stderr))
    (described,) = json.loads(done.stdout)["machines"]
    kernel = [{"key": "kernel", "before": old, "after": new}]
    for f, v in described["figures"].items():
        if f in changed_figures(SLOWED):
            check(v["change"] is not None and v["change"]["changed_with"] == kernel,
                  "%s's change does not name the kernel: %r" % (f, v["change"]))
        check(all(c["changed_with"] in ([], kernel) for c in v["changes"]), "%s: %r" % (f, v["changes"]))
    check(described["environment_changes_without_figures"] == [
        {"since": iso(week(2)), "changes": [{"key": "mount_options", "before": "rw,relatime", "after": "rw,noatime"}]}],
        "the change of figures' environment: %r" % described["environment_changes_without_figures"])
    shown = compare("history", place).stdout
    text = " ".join(shown.split())  # as read, across the folds of the change column
    check(", then: kernel %s → %s" % (old, new) in text and
          "Its environment since %s, with no change of figures: mount_options rw,relatime → rw,noatime" % iso(week(2))
          in text, "the history's text:\n%s" % shown)
    page = compare("history", "--format", "html", place).stdout
    check("<title>slower since %s, then: kernel %s → %s</title>" % (iso(week(5)), old, new) in page,
          "the page's change marks do not name the kernel")
    # For Prometheus, the newest run's environment as the labels of an info metric.
    metrics = compare("fleet", "--format", "prometheus", place).stdout
    info = 'dunmere_environment_info{machine="node-1",version="2025.02.06",kernel="%s",processors="2",' \
           'filesystem="ext4",mount_options="rw,noatime",device_model="Samsung SSD 870"} 1\n' % new
    check(info in metrics, "the info metric: %s" % metrics[-600:])
    # And the history's: what changed with each latest change, one sample a key.
    changes = compare("history", "--format", "prometheus", place).stdout
    check('dunmere_history_change_environment_info{machine="node-1",test="file_handling",scope="single",'
          'key="kernel",before="%s",after="%s"} 1\n' % (old, new) in changes, "the history's metrics: %s" % changes[-600:])
    for text in (metrics, changes):
        lint = subprocess.run(["promtool", "check", "metrics"], input=text.encode(), stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=60)
        check(lint.returncode == 0, "promtool on the info metrics: %s" % lint.stdout.decode())

    collections(place, texts, [None] * 8, SLOWED, 0.5, changed_from=5)
    (bare,) = json.loads(compare("history", "--format", "json", place).stdout)["machines"]
    check(bare["environment_changes_without_figures"] == [] and
          all(c["changed_with"] == [] for v in bare["figures"].values() for c in v["changes"]), "named without files")
    for f, v in bare["figures"].items():
        with_files = described["figures"][f]
        same = ["verdict", "p_value", "smallest_change_percent"]
        check([v[k] for k in same] == [with_files[k] for k in same] and
              [(c["ratio"], c["ratio_ci"], c["since"]) for c in v["changes"]] ==
              [(c["ratio"], c["ratio_ci"], c["since"]) for c in with_files["changes"]],
              "%s differs with environment files: %r, %r" % (f, v, with_files))
    remove(d)


def fleet_among_peers(_):
    """12 machines of 8 weeks each, drawn from the real weekly runs: 8 of one device model, 4 of
    a model at 0.6 of its speed, and one of the 8 with its newest week's quiet tests halved.
    Among its peers that machine stands out, and none other; the 4 are too few to call; as one
    fleet (--peers none) the slower model's spread hides it."""
    d = scratch()
    peer_fleet(d, [open(f).read() for f in weekly_runs()], SLOWED)
    fast, slow = PEER_MODELS

    def standouts(*extra):
        fleet = json.loads(compare("fleet", "--format", "json", *extra, d).stdout)["fleet"]
        return fleet, {(s["label"], f, s["peers"]) for f, v in fleet["figures"].items() for s in v["standouts"]}

    fleet, among_peers = standouts()
    quiet = changed_figures(SLOWED)
    check({f for _, f, _ in among_peers} == quiet and {(m, p) for m, _, p in among_peers} == {("m00", fast)},
          "stand-outs among peers: %r" % sorted(among_peers))
    groups = fleet["peers"]["groups"]
    check(fleet["peers"]["key"] == "device_model" and
          [(g["value"], g["machines"], g["standouts_called"]) for g in groups] == [(fast, 8, True), (slow, 4, False)] and
          groups[1]["medians"]["single.file_handling"] < 0.7 * groups[0]["medians"]["single.file_handling"],
          "the peer groups: %r" % groups)
    text = compare("fleet", d).stdout
    check('"%s" 8 machines; "%s" 4 machines (too few to call stand-outs).' % (fast, slow) in " ".join(text.split()) and
          max(len(line) for line in text.splitlines()) <= 120, "the fleet's text:\n%s" % text)
    fleet, as_one = standouts("--peers", "none")
    check(fleet["peers"] == {"key": None, "groups": []} and not any(m == "m00" for m, _, _ in as_one),
          "as one fleet: %r, %r" % (fleet["peers"], sorted(as_one)))
    metrics = compare("fleet", "--format", "prometheus", d).stdout
    check('dunmere_environment_info{machine="m08",kernel="6.1.0-13-amd64",device_model="%s"} 1\n' % slow in metrics,
          "the info metric: %s" % metrics[-400:])
    remove(d)


def every_figure_on_real_runs(_):
    """With all 15 figures, on each set of real runs (weekly, tmpfs, ext4), 8 unchanged runs
    drawn in random orders call a change of any figure in at most 0.07 of a thousand orders; with the last
    3 at half speed in every test, some figure is found slower (dated within a run of the first
    slower run, none faster) in 9 orders of 10, and the low-speed write in 7 of 10."""
    d = scratch()
    # 200 orders measure a rate near 0.06 within 0.017 either way: a thousand tell 0.07 apart.
    unchanged, count = 1000, 200
    for name in ("weekly", "tmpfs-runs", "ext4-runs"):
        folder = os.path.join(FIXTURES, name)
        texts = [open(os.path.join(folder, n)).read() for n in sorted(os.listdir(folder)) if n.endswith(".result.txt")]
        rng = random.Random(16)
        place = os.path.join(d, name)
        false = found = low_write = 0
        for _ in range(unchanged):
            machine(place, rng.sample(texts, 8))
            figures = history(COMPARE, place)
            false += any(figures[f]["change"] is not None for f in FIGURES)
        for _ in range(count):
            since = machine(place, rng.sample(texts, 8), list(NAMES), 0.5, changed_from=5)
            figures = history(COMPARE, place)
            slower = {f for f in FIGURES if figures[f]["verdict"] == "slower" and
                      within_a_week(figures[f]["change"]["since"], since)}
            faster = {f for f in FIGURES if figures[f]["verdict"] == "faster"}
            found += bool(slower) and not faster
            low_write += bool(slower & {"single.low_write", "overall.low_write"})
        check(false / unchanged <= 0.07 and found >= 0.9 * count and low_write >= 0.7 * count,
              "%s: unchanged, a change called in %d of %d orders; halved, found in %d of %d, the low-speed write in "
              "%d" % (name, false, unchanged, found, count, low_write))
    remove(d)


def collections_date_their_runs(_):
    """Transcripts kept in weekly collections, as the recipes keep them, written in another
    order than their weeks (their closing lines name the times they were written, and their
    file names sort another way again): the history dates and orders each by its collection."""
    d = scratch()
    two = fixture("run-2-threads.transcript.txt")
    weeks = ["20261005T030000Z", "20261012T030000Z", "20261019T030000Z", "20261026T030000Z"]
    written = ["Mon Dec 28 03:00:00 2026", "Mon Dec 21 03:00:00 2026", "Mon Dec 14 03:00:00 2026",
               "Mon Dec  7 03:00:00 2026"]
    for i, (collection, when) in enumerate(zip(weeks, written)):
        text = re.sub(r"UTC time \w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}", "UTC time " + when, two)
        text = slowed(text, ["low_write"], 1 + 0.01 * i)  # week i's own low-speed write
        write_file(os.path.join(d, "node", collection), "transcript-%d.txt" % (9 - i), text)
    # Two runs of one collection alike in every figure but written at other times (node-run's
    # --runs 2 of a steady drive): two runs, not one given twice, though both have its time.
    write_file(os.path.join(d, "node", weeks[0]), "transcript-2.txt",
               re.sub(r"UTC time \w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}", "UTC time Tue Dec 29 03:00:00 2026",
                      slowed(two, ["low_write"], 1.0)))
    done = compare("history", "--format", "json", os.path.join(d, "node"))
    (one,) = json.loads(done.stdout)["machines"]
    check(one["runs"] == 5 and "counted once" not in done.stderr, "the collection's two runs: %d runs, %s" % (
        one["runs"], done.stderr))
    series = [p for p in one["figures"]["single.low_write"]["series"] if not p["path"].endswith("transcript-2.txt")]
    check([p["time"] for p in series] == [iso(datetime.datetime.strptime(w, "%Y%m%dT%H%M%SZ")) for w in weeks],
          "the runs are dated %s, not by their collections" % [p["time"] for p in series])
    values = [p["value"] for p in series]
    check(values == sorted(values), "the runs are not in their collections' order: %s" % values)
    remove(d)


CASES = {"history_of_real_runs": (1, in_one_order), "every_figure_on_real_runs": (1, every_figure_on_real_runs), "collections_date_their_runs": (1, collections_date_their_runs), "history_over_random_orders": (1, random_orders),
         "halved_drive_in_three_weeks": (1, halved_in_three_weeks),
         "history_within_weeks": (1, within_weeks), "alerts_on_the_history": (1, alerts_on_the_history, ["prometheus"]),
         "what_changed_with_a_change": (1, what_changed, ["prometheus"]),
         "fleet_among_peers": (1, fleet_among_peers)}

if __name__ == "__main__":
    registry_main(CASES)
