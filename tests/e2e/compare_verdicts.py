"""dunmere-compare's verdicts held to what they claim, on real repeated runs of one machine
(tests/compare/fixtures/repeated: 2 threads on tmpfs, one run after another in one
directory, while the machine did other work). Split at random into two groups from the same
machine, no figure may be called slower or faster more often than alpha allows for the
whole family of 15; with a test made slower in one group, its figures must be found slower
in 9 splits of 10, the unchanged ones stay quiet, and the intervals must hold the true ratio
as often as their confidence says. The gate's four statuses and the options' checks are
tried as a user meets them. A fleet of identical machines kept as the recipes keep it (one
run a week, a collection each), its runs drawn from real runs of this machine on tmpfs, shows
about one stand-out a fleet at most, and a machine whose newest week is at half speed stands
out on its quiet figures; a machine of one run in all is of unknown noise and not called.

usage: compare_verdicts.py --list | CASE FIRST_CPU
"""
import json
import os
import shutil

import random

from lib.comparing import FIXTURES, compare, remove, scratch, write
from lib.history import changed_figures, standouts, weekly_fleet
from lib.running import check, registry_main
from lib.verdicts import (FIGURES, TESTS, binomial_slack, labelled, repeated_runs, slowdown_splits, slowed,
                          slowed_copies, splits)

ALPHA = 0.05
SPLITS = 200
# The test made slower, and by how much: the quietest test of these runs (a coefficient of
# variation of 8 %), by the drop that 8 + 8 of them can find. A 10 % drop is within this
# machine's noise: bench/verdict_rates measures how often each drop is found at each count,
# and docs/statistics.md states it.
SLOWED = ["low_write"]
FACTOR = 0.8


def runs_enough():
    runs = repeated_runs()
    check(len(runs) >= 16, "tests/compare/fixtures/repeated holds %d runs, 8 + 8 need 16" % len(runs))
    return runs


def a_against_a(_):
    runs = runs_enough()
    found = []
    for n in (3, 5, 8):
        rates = splits(compare_exe(), runs, n, n, SPLITS, seed=n)
        rate = rates.any_change / rates.splits
        found.append("%d + %d: %.3f" % (n, n, rate))
        check(rate <= ALPHA + binomial_slack(ALPHA, SPLITS),
              "A/A at %d + %d runs: a figure was called a change in %.3f of %d splits, more than alpha %g allows "
              "(%s)" % (n, n, rate, SPLITS, ALPHA, "; ".join(found)))
    print("family-wise false alarms: " + "; ".join(found))


def known_slowdown(_):
    runs = runs_enough()
    d = scratch()
    slow = slowed_copies(runs, SLOWED, FACTOR, os.path.join(d, "slow"))
    rates = slowdown_splits(compare_exe(), runs, slow, SLOWED, FACTOR, 8, 8, SPLITS, seed=88)
    report = []
    for f in FIGURES:
        kind, test = f.split(".", 1)
        scaled = test in SLOWED and kind != "improvement"
        report.append("%s: slower %.2f, faster %.2f, held %.2f" % (f, rates.rate(f, "slower"), rates.rate(f, "faster"),
                                                                   rates.coverage(f)))
        if scaled:
            check(rates.rate(f, "slower") >= 0.9, "%s made %g x slower was found slower in %.2f of 8 + 8 splits:\n%s" % (
                f, FACTOR, rates.rate(f, "slower"), "\n".join(report)))
        else:
            check(rates.rate(f, "slower") + rates.rate(f, "faster") <= ALPHA + binomial_slack(ALPHA, SPLITS),
                  "%s, unchanged, was called a change in %.2f of the splits" % (
                      f, rates.rate(f, "slower") + rates.rate(f, "faster")))
        level = 1 - ALPHA
        check(rates.coverage(f) >= level - binomial_slack(level, SPLITS),
              "%s: the %g %% interval held the true ratio in %.2f of the splits:\n%s" % (
                  f, level * 100, rates.coverage(f), "\n".join(report)))
    print("\n".join(report))
    remove(d)


def gate(_):
    runs = runs_enough()
    d = scratch()
    slow = slowed_copies(runs, SLOWED, 0.8, os.path.join(d, "slow"))

    # One run a side: nothing can be decided, and the gate says what each side needs.
    one = compare("--fail-below", "0.9", *labelled(runs[:1], slow[:1]))
    check(one.rc == 3, "one run a side: status %d, expected 3: %s" % (one.rc, one.stderr))
    check('too few runs to decide 15 figures of "b" against "a": the test needs 2 runs a side with the figure; '
          '"b" has 1 (1 more needed), "a" has 1 (1 more needed)' in one.stderr, "the reason: %r" % one.stderr)
    check("too few runs" in one.stdout and "Nothing surely below 0.9 x the baseline, but not every figure shown at or"
          " above it." in one.stdout, "the table: %s" % one.stdout)
    # Eight a side, 20 % slower: below 0.95 surely (the interval is at Holm's level, 99.7 %
    # here, so it reaches past 0.9), status 1, on the slowed tests only.
    eight = compare("--fail-below", "0.95", "--format", "json", *labelled(runs[:8], slow[8:16]))
    check(eight.rc == 1, "8 + 8 at 0.8: status %d: %s" % (eight.rc, eight.stderr))
    document = json.loads(eight.stdout)
    check(document["schema"] == 6 and document["below_threshold"] and not document["undecided"],
          "the document: %r" % {k: document[k] for k in ("schema", "below_threshold", "undecided")})
    (b,) = [g for g in document["groups"] if g["label"] == "b"]
    below = sorted(f for f, v in b["figures"].items() if v["below_threshold"])
    slowed_figures = ["%s.%s" % (k, t) for k in ("single", "overall") for t in SLOWED]
    check(below and set(below) <= set(slowed_figures), "below: %r, only %r were slowed" % (below, slowed_figures))
    for f in below:
        check(b["figures"][f]["verdict"] == "slower" and b["figures"][f]["ratio_ci"][1] < 0.95
              and b["figures"][f]["gate"] == "below", "%s is below the gate, but %r" % (f, b["figures"][f]))
    for f, v in b["figures"].items():
        check(set(v) >= {"ratio", "ratio_ci", "p_value", "p_value_raw", "verdict", "median", "beyond_noise"},
              "%s lacks a field: %r" % (f, sorted(v)))
        check(v["p_value"] >= v["p_value_raw"], "%s: the adjusted p-value is below the raw one" % f)
        low, high = v["ratio_ci"]
        check(low <= v["ratio"] <= high, "%s: the ratio %g is outside its interval %r" % (f, v["ratio"], v["ratio_ci"]))
    # The same machine's runs against themselves pass only what they show. At 2 + 2 nothing
    # is shown at or above 0.95: every interval at Holm's level reaches far below it.
    two = compare("--fail-below", "0.95", "--format", "json", *labelled(runs[:2], runs[8:10]))
    document = json.loads(two.stdout)
    (b,) = [g for g in document["groups"] if g["label"] == "b"]
    check(two.rc == 3 and document["undecided"] and not document["below_threshold"]
          and {v["gate"] for v in b["figures"].values()} == {"unshown"},
          "A/A at 2 + 2: status %d: %s" % (two.rc, two.stderr[-400:]))
    check('not shown at or above 0.95 x "a": 15 figures of "b" (' in two.stderr, "the reason: %s" % two.stderr)
    # At 8 + 8 all figures at 0.95: the noisy ones still reach below it.
    same = compare("--fail-below", "0.95", *labelled(runs[:8], runs[8:16]))
    check(same.rc == 3 and "but not every figure shown at or above it" in same.stdout,
          "A/A at 8 + 8: status %d: %s" % (same.rc, same.stdout[-400:]))
    # Held on the quiet test alone, at the drop its runs can show, the same runs pass; what
    # is not judged is shown without a verdict.
    quiet_figures = ",".join("%s.%s" % (k, t) for k in ("single", "overall") for t in SLOWED)
    held = compare("--fail-below", "0.85", "--figures", quiet_figures, "--format", "json",
                   *labelled(runs[:8], runs[8:16]))
    document = json.loads(held.stdout)
    (b,) = [g for g in document["groups"] if g["label"] == "b"]
    check(held.rc == 0 and document["figures_judged"] == quiet_figures.split(",") and document["comparisons"] == 2,
          "A/A at 8 + 8 on %s: status %d: %s %s" % (quiet_figures, held.rc, held.stderr, document["figures_judged"]))
    for f, v in b["figures"].items():
        judged = f in quiet_figures.split(",")
        check((v["gate"] == "not below") == judged and (v["verdict"] is None) != judged and v["ratio"] > 0,
              "%s: judged %s, but %r" % (f, judged, v))
    for listed in ("single.file_handling,nothing", "", "single"):
        wrong = compare("--figures", listed, runs[0])
        check(wrong.rc == 2 and "the figures are single.file_handling, " in wrong.stderr,
              "--figures %r: status %d: %s" % (listed, wrong.rc, wrong.stderr))
    # The options are checked as numbers of their kind.
    for option, value in (("--alpha", "0"), ("--alpha", "1"), ("--alpha", "nan"), ("--min-change", "-1"),
                          ("--min-change", "101%"), ("--min-change", "x%")):
        bad = compare(option, value, runs[0])
        check(bad.rc == 2 and option in bad.stderr, "%s %s: status %d, %s" % (option, value, bad.rc, bad.stderr))
    # --min-change in per cent or as a fraction says the same; a large one quiets a real
    # change, which then is not below the gate, and not shown above it either.
    for value in ("25%", "0.25", "25 %"):
        quiet = compare("--fail-below", "0.95", "--min-change", value, *labelled(runs[:8], slow[8:16]))
        check(quiet.rc == 3 and "changes from 25 %" in quiet.stdout and "slower" not in quiet.stdout,
              "--min-change %s: status %d: %s" % (value, quiet.rc, quiet.stdout[:400]))
    remove(d)


def fleet_of_weeks(_):
    d = scratch()
    place = os.path.join(d, "results")
    runs = os.path.join(FIXTURES, "tmpfs-runs")
    texts = [open(os.path.join(runs, n)).read() for n in sorted(os.listdir(runs)) if n.endswith(".txt")]
    rng = random.Random(5)
    fleets = 10
    quiet = changed_figures(("file_handling", "low_write"))
    alike = []
    found = 0
    for _ in range(fleets):
        weekly_fleet(place, texts, rng, 20, 6)
        alike.append(standouts(compare_exe(), place))
        weekly_fleet(place, texts, rng, 20, 6, halved="m07", tests=("file_handling", "low_write"))
        found += quiet <= {f for label, f in standouts(compare_exe(), place) if label == "m07"}
    check(sum(len(s) for s in alike) <= fleets, "identical machines: %s" % alike)
    check(found >= 0.9 * fleets, "the halved machine stood out on all its quiet figures in %d of %d fleets" % (
        found, fleets))
    # A machine of one run in all, like the others: its noise is unknown, and it is held to the
    # fleet's spread, within which it lies.
    shutil.rmtree(os.path.join(place, "m07"))
    os.makedirs(os.path.join(place, "m07", "20260601T030000Z"))
    shutil.copy(os.path.join(runs, "run-01.result.txt"), os.path.join(place, "m07", "20260601T030000Z"))
    view = compare("fleet", "--format", "json", place)
    document = json.loads(view.stdout)
    check(document["fleet"]["unknown_noise"] == ["m07"], "unknown noise: %s" % document["fleet"]["unknown_noise"])
    text = compare("fleet", place).stdout
    check("1 machine of unknown noise (one run a week and fewer than two earlier), called only past twice the"
          " others' span: m07" in " ".join(text.split()), "the fleet's header: %s" % text[:400])
    check("m07" not in {label for label, _ in standouts(compare_exe(), place)}, "a run like the others stood out")
    remove(d)


REAL_RUNS = ("weekly", "tmpfs-runs", "ext4-runs", "repeated")


def real_runs(name):
    folder = os.path.join(FIXTURES, name)
    return [open(os.path.join(folder, n)).read() for n in sorted(os.listdir(folder)) if n.endswith(".result.txt")]


def fleet_of_one_run_each(_):
    """Machines of one run each have no noise of their own: the fleet's spread is what there
    is. Ten machines within 3 % of each other and one at 0.3 of them: it stands out on every
    figure the slowdown moves, marked as one run. Fleets of 20 identical machines of one real
    run each: at most one stand-out a fleet, on the runs of every set."""
    d = scratch()
    place = os.path.join(d, "results")
    one = real_runs("repeated")[0]
    rng = random.Random(7)
    for m in range(10):
        factor = 0.3 if m == 4 else 1 + rng.uniform(-0.03, 0.03)
        write(place, "m%02d/20261207T030000Z/run.txt" % m, slowed(one, TESTS, factor))
    called = standouts(compare_exe(), place)
    moved = {f for f in FIGURES if not f.startswith("improvement.")}
    check({f for label, f in called if label == "m04"} == moved and {label for label, _ in called} == {"m04"},
          "the machine at 0.3 stands out on %s" % called)
    text = compare("fleet", place).stdout
    check(text.count("m04 (one run)") == len(moved), "the stand-outs are not marked as one run: %s" % text[-1500:])
    fleets = 25
    for name in REAL_RUNS:
        texts = real_runs(name)
        counts = []
        for _ in range(fleets):
            weekly_fleet(place, texts, rng, 20, 1)
            counts.append(len(standouts(compare_exe(), place)))
        check(sum(counts) <= fleets, "%s: identical one-run fleets of 20 show %s stand-outs" % (name, counts))
    remove(d)


def fleet_gate_under_control(_):
    """The fleet's gate answers under the stand-outs' control: fleets of 12 unchanged machines
    of 6 real weekly runs each exit 1 (some machine surely below --fail-below 0.8) no more often
    than alpha allows, and one machine's newest week at half speed in its quiet tests fails the
    gate on those figures, by name, in 9 fleets of 10 or more."""
    d = scratch()
    place = os.path.join(d, "results")
    rng = random.Random(11)
    fleets = 30
    quiet = ["single.low_write", "overall.low_write"]
    for name in REAL_RUNS[:3]:
        texts = real_runs(name)
        failed = found = 0
        for _ in range(fleets):
            weekly_fleet(place, texts, rng, 12, 6)
            failed += compare("fleet", "--fail-below", "0.8", place).rc == 1
            weekly_fleet(place, texts, rng, 12, 6, halved="m07", tests=("file_handling", "low_write"))
            gate = compare("fleet", "--fail-below", "0.8", "--format", "json", place)
            figures = json.loads(gate.stdout)["fleet"]["figures"]
            found += gate.rc == 1 and all(figures[f]["below_threshold"] == ["m07"] for f in quiet) and all(
                '"m07" %s' % f.replace(".", " ").replace("low_write", "low-speed write") in gate.stderr
                for f in quiet[:1])
        check(failed / fleets <= ALPHA + binomial_slack(ALPHA, fleets),
              "%s: %d of %d unchanged fleets failed the gate" % (name, failed, fleets))
        check(found >= 0.9 * fleets, "%s: the halved machine failed the gate by name in %d of %d fleets" % (
            name, found, fleets))
    remove(d)


def compare_exe():
    from lib.comparing import COMPARE
    check(COMPARE != "", "DUNMERE_COMPARE is not set")
    return COMPARE


CASES = {
    "a_against_a_stays_quiet": (1, a_against_a),
    "a_known_slowdown_is_found": (1, known_slowdown),
    "gate_statuses_and_options": (1, gate),
    "fleet_of_weekly_collections": (1, fleet_of_weeks),
    "fleet_of_one_run_each": (1, fleet_of_one_run_each),
    "fleet_gate_under_control": (1, fleet_gate_under_control),
}

if __name__ == "__main__":
    registry_main(CASES)
