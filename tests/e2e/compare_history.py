"""dunmere-compare's history on real runs of this machine, dated a week apart: unchanged,
it finds no change; with the last third of the runs 0.85 as fast in two tests, it names
exactly the figures those tests move, dates the change at the first slower run, and its
interval holds 0.85. Over many random orders of the same runs, an unchanged machine raises
a false alarm (any figure called) no more often than alpha allows, and the slowdown is found.

usage: compare_history.py --list | CASE FIRST_CPU
"""
import os

from lib.comparing import COMPARE, compare, remove, scratch
from lib.history import changed_figures, history, machine, orders, weekly_runs
from lib.running import check, registry_main
from lib.verdicts import FIGURES, binomial_slack

# The two tests this machine measures most steadily (bench/history_rates prints each figure's
# noise): a change in a noisy test needs more runs than a fixture keeps.
SLOWED = ("file_handling", "low_write")
FACTOR = 0.85
ALPHA = 0.05


def as_made(_):
    d = scratch()
    texts = [open(f).read() for f in weekly_runs()]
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
        check(change["since"] == since and low <= FACTOR <= high and slower[f]["verdict"] == "slower",
              "%s: %s, not slower since %s with %g in its interval" % (f, change, since, FACTOR))
    lines = compare("history", place).stdout.splitlines()
    for f in FIGURES:
        kind, test = f.split(".")
        name = "%s %s" % (kind, {"file_handling": "file handling", "low_write": "low-speed write",
                                 "low_read": "low-speed read", "high_read": "high-speed read",
                                 "high_write": "high-speed write"}[test])
        (line,) = [line for line in lines if line.startswith("  " + name + " ")]
        said = "slower since %s: " % since if f in moved else "no change"
        check(said in line, "the line of %s: %r" % (f, line))
    remove(d)


def random_orders(_):
    d = scratch()
    files = weekly_runs()
    count = 60
    same = orders(COMPARE, files, count, seed=1, scratch=d)
    rate = same.any_change / same.orders
    check(rate <= ALPHA + binomial_slack(ALPHA, count),
          "an unchanged machine raised a false alarm in %d of %d orders" % (same.any_change, count))
    slower = orders(COMPARE, files, count, seed=2, tests=SLOWED, factor=FACTOR, scratch=d)
    moved = changed_figures(SLOWED)
    for f in moved:
        check(slower.found[f] >= 0.8 * count and slower.held[f] >= 0.8 * slower.found[f],
              "%s slowed to %g: found in %d of %d orders, its interval held it in %d" % (
                  f, FACTOR, slower.found[f], count, slower.held[f]))
    check(slower.any_false / count <= ALPHA + binomial_slack(ALPHA, count),
          "a figure not slowed was called a change in %d of %d orders" % (slower.any_false, count))
    remove(d)


CASES = {"history_of_real_runs": (1, as_made), "history_over_random_orders": (1, random_orders)}

if __name__ == "__main__":
    registry_main(CASES)
