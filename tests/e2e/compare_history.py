"""dunmere-compare's history on 36 real runs of this machine, dated a week apart: unchanged,
it finds no change; with the last third of the runs 0.85 as fast in two tests, it names
exactly the figures those tests move, dates the change within a run of the first slower
one, and its interval holds 0.85. The runs are put in an order drawn at random (seed 1): in
the order they were made they hold the machine's own changes (lib/history.py says which).
Over many random orders, an unchanged machine raises a false alarm (any figure called) no
more often than alpha allows, and the slowdown is found, dated and held by its intervals.

usage: compare_history.py --list | CASE FIRST_CPU
"""
import os

from lib.comparing import COMPARE, compare, remove, scratch
from lib.history import changed_figures, history, in_order, machine, orders, weekly_runs, within_a_week
from lib.running import check, registry_main
from lib.verdicts import FIGURES, binomial_slack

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


CASES = {"history_of_real_runs": (1, in_one_order), "history_over_random_orders": (1, random_orders)}

if __name__ == "__main__":
    registry_main(CASES)
