"""dunmere-compare's history on real runs of one machine, dated a week apart by their result
files' names: unchanged, and with the last third of them made slower (some tests' rates
scaled by a factor, their times divided by it), in random orders. Random, because the runs
were made one after another over two hours of a shared machine, and in that order they hold
changes of their own (its memory got busier: the high-speed write fell to a quarter in the
last hour), which a history rightly finds, and which would stand in for the one made here. Shared by tests/e2e/compare_history.py, which holds the
history to its claims, and bench/history_rates, which prints the rates for docs/over-time.md.
"""
import datetime
import json
import os
import random
import shutil
import subprocess

from .running import SCRATCH
from .verdicts import FIGURES, slowed

WEEKLY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "compare", "fixtures", "weekly")
FIRST = datetime.datetime(2026, 6, 1, 3, 0, 0)  # a Monday, 03:00 UTC


def weekly_runs():
    """The checked-in runs, in the order they were made: run-01.result.txt, ..."""
    names = sorted(n for n in os.listdir(WEEKLY) if n.endswith(".result.txt"))
    return [os.path.join(WEEKLY, n) for n in names]


def week(i):
    return FIRST + datetime.timedelta(weeks=i)


def iso(when):
    return when.strftime("%Y-%m-%dT%H:%M:%SZ")


def stepped_weeks(text, directory, weeks=12, step_at=6):
    """One run repeated as a machine's weeks from 2026-09-07: from week step_at on, its low-speed
    write at 0.8 of its speed; each week's file handling, low-speed write and high-speed read a
    little apart (0, +1, +2 %, over and over), so that there is noise to weigh the step against."""
    os.makedirs(directory, exist_ok=True)
    for i in range(weeks):
        one = slowed(text, ["low_write"], 0.8) if i >= step_at else text
        one = slowed(one, ["file_handling", "low_write", "high_read"], 1 + 0.01 * (i % 3))
        name = (datetime.datetime(2026, 9, 7, 3) + datetime.timedelta(weeks=i)).strftime(
            "results_drives_Linux_x86 @ UTC time %a %b %e %H:%M:%S %Y\n.txt")
        with open(os.path.join(directory, name), "w") as f:
            f.write(one)


def in_order(files, seed):
    """The runs' texts in the order a seed draws."""
    texts = [open(f).read() for f in files]
    random.Random(seed).shuffle(texts)
    return texts


def machine(directory, texts, tests=(), factor=1.0, changed_from=None):
    """The runs as one machine's directory, run i dated week i; from run changed_from on
    (default: the last third), the tests made factor as fast. Returns the first changed run's
    date, as the history gives it."""
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)
    if changed_from is None:
        changed_from = len(texts) - len(texts) // 3
    for i, text in enumerate(texts):
        if tests and i >= changed_from:
            text = slowed(text, list(tests), factor)
        name = week(i).strftime("results_drives_Linux_x86 @ UTC time %a %b %e %H:%M:%S %Y\n.txt")
        with open(os.path.join(directory, name), "w") as f:
            f.write(text)
    return iso(week(changed_from))


def collections(directory, texts, environments, tests=(), factor=1.0, changed_from=None):
    """The runs as one machine's weekly collections, directory/<UTC time>/, run i dated week i,
    each with environment.json from environments[i] (None: without one); from run
    changed_from on, the tests made factor as fast."""
    shutil.rmtree(directory, ignore_errors=True)
    for i, text in enumerate(texts):
        if tests and i >= changed_from:
            text = slowed(text, list(tests), factor)
        place = os.path.join(directory, week(i).strftime("%Y%m%dT%H%M%SZ"))
        os.makedirs(place)
        with open(os.path.join(place, week(i).strftime("results_drives_Linux_x86 @ UTC time %a %b %e %H:%M:%S %Y\n.txt")),
                  "w") as f:
            f.write(text)
        if environments[i] is not None:
            with open(os.path.join(place, "environment.json"), "w") as f:
                json.dump(environments[i], f)


def history(compare, directory, *extra):
    """The history's JSON of the one machine in directory."""
    done = subprocess.run([compare, "history", "--format", "json"] + list(extra) + [directory],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    if done.returncode != 0:
        raise RuntimeError("dunmere-compare history: status %d: %s" % (done.returncode, done.stderr.decode()[-500:]))
    (one,) = json.loads(done.stdout)["machines"]
    return one["figures"]


def changed_figures(tests):
    """The figures a slowdown of the tests moves: their single and overall rates (an
    improvement is a ratio of the two and stays)."""
    return {f for f in FIGURES if f.split(".")[1] in tests and not f.startswith("improvement.")}


def within_a_week(said, truth):
    parse = lambda text: datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%SZ")
    return abs(parse(said) - parse(truth)) <= datetime.timedelta(weeks=1)


class Rates:
    """What many orders found: how often any figure was called a change, and any figure that
    was not changed; per figure, how often it was called, dated right, and its interval held
    the true ratio."""

    def __init__(self):
        self.orders, self.any_change, self.any_false = 0, 0, 0
        self.found = {f: 0 for f in FIGURES}
        self.dated = {f: 0 for f in FIGURES}
        self.dated_near = {f: 0 for f in FIGURES}  # within a run of it
        self.held = {f: 0 for f in FIGURES}

    def add(self, figures, since, truth):
        self.orders += 1
        called = falsely = False
        for f in FIGURES:
            change = figures[f]["change"]
            if change is None:
                continue
            called = True
            falsely = falsely or truth(f) == 1.0
            self.found[f] += 1
            self.dated[f] += change["since"] == since
            self.dated_near[f] += within_a_week(change["since"], since)
            low, high = change["ratio_ci"]
            self.held[f] += low <= truth(f) <= high
        self.any_change += called
        self.any_false += falsely


def orders(compare, files, count, seed, tests=(), factor=1.0, scratch=SCRATCH, take=None, slowed_last=None,
           extra=()):
    """count random orders of the runs, each as one machine's weeks, the last third slowed;
    with take, each order a random draw of that many of the runs, and with slowed_last, that
    many of the last weeks slowed; extra, options for the history."""
    rng = random.Random(seed)
    texts = [open(f).read() for f in files]
    moved = changed_figures(tests)
    rates = Rates()
    directory = os.path.join(scratch, "machine")
    for _ in range(count):
        weeks = rng.sample(texts, take) if take else (rng.shuffle(texts) or texts)
        changed_from = len(weeks) - slowed_last if slowed_last else None
        since = machine(directory, weeks, tests, factor, changed_from)
        rates.add(history(compare, directory, *extra), since, lambda f: factor if f in moved else 1.0)
    shutil.rmtree(directory, ignore_errors=True)
    return rates


def weekly_fleet(directory, texts, rng, machines, weeks, halved=None, tests=()):
    """A fleet as the recipes keep it, results/<machine>/<UTC time>/: machines of one run a
    week for weeks weeks, each machine's runs drawn from texts; the machine named halved has
    its newest week's tests at half speed."""
    shutil.rmtree(directory, ignore_errors=True)
    for m in range(machines):
        label = "m%02d" % m
        for i, text in enumerate(rng.sample(texts, weeks)):
            when = week(i)
            if label == halved and i == weeks - 1:
                text = slowed(text, list(tests), 0.5)
            place = os.path.join(directory, label, when.strftime("%Y%m%dT%H%M%SZ"))
            os.makedirs(place)
            name = when.strftime("results_drives_Linux_x86 @ UTC time %a %b %e %H:%M:%S %Y\n.txt")
            with open(os.path.join(place, name), "w") as f:
                f.write(text)


PEER_MODELS = ("Fast NVMe 1TB", "Slow SATA 2TB")


def peer_fleet(directory, texts, tests):
    """12 machines of 8 weekly collections each, drawn from texts (seed 5), each collection
    with its environment.json: m00-m07 of the first model, m08-m11 of the second at 0.6 of its
    speed, and m00's newest week with the tests at half speed."""
    shutil.rmtree(directory, ignore_errors=True)
    rng = random.Random(5)
    every_test = ["file_handling", "low_write", "low_read", "high_read", "high_write"]
    for m in range(12):
        for i, text in enumerate(rng.sample(texts, 8)):
            if m >= 8:
                text = slowed(text, every_test, 0.6)
            if m == 0 and i == 7:
                text = slowed(text, list(tests), 0.5)
            place = os.path.join(directory, "m%02d" % m, week(i).strftime("%Y%m%dT%H%M%SZ"))
            os.makedirs(place)
            name = week(i).strftime("results_drives_Linux_x86 @ UTC time %a %b %e %H:%M:%S %Y\n.txt")
            with open(os.path.join(place, name), "w") as f:
                f.write(text)
            with open(os.path.join(place, "environment.json"), "w") as f:
                json.dump({"schema": 1, "device_model": PEER_MODELS[0] if m < 8 else PEER_MODELS[1],
                           "kernel": "6.1.0-13-amd64"}, f)


def standouts(compare, directory):
    """The fleet's stand-outs, (machine, figure) each."""
    done = subprocess.run([compare, "fleet", "--format", "json", directory], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=120)
    if done.returncode != 0:
        raise RuntimeError("dunmere-compare fleet: status %d: %s" % (done.returncode, done.stderr.decode()[-500:]))
    figures = json.loads(done.stdout)["fleet"]["figures"]
    return [(s["label"], f) for f, v in figures.items() for s in v["standouts"]]

