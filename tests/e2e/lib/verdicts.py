"""dunmere-compare's verdicts on real repeated runs of one machine: the runs split at random
into two groups many times, as an A/A test (both groups from one machine: any "slower" or
"faster" is a false alarm) and with a known slowdown (one group's rates of some tests scaled
by a factor and their times divided by it, so every figure of the file still agrees).
Shared by tests/e2e/compare_verdicts.py, which holds the rates to their claims, and
bench/verdict_rates, which prints them for docs/statistics.md.
"""
import json
import math
import os
import random
import re
import subprocess

REPEATED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "compare", "fixtures", "repeated")
TESTS = ["file_handling", "low_write", "low_read", "high_read", "high_write"]
KINDS = ["single", "overall", "improvement"]
FIGURES = ["%s.%s" % (k, t) for k in KINDS for t in TESTS]

NUMBER = re.compile(r"\d+(?:\.\d+)?(?:e[+-]\d+)?")
THREAD = re.compile(r"^Thread:\d+ ")
SECTIONS = {"Power of Handling Files.": "files", "Low writing and reading speeds:": "low",
            "High writing and reading speeds:": "high"}


def repeated_runs():
    """The checked-in runs, by name: run-01.result.txt, ..."""
    names = sorted(n for n in os.listdir(REPEATED) if n.endswith(".result.txt"))
    return [os.path.join(REPEATED, n) for n in names]


def slowed(text, tests, factor):
    """The run as if the given tests had gone at factor × their speed: every rate of theirs
    times factor, every time divided by it, as the benchmark prints numbers (6 significant
    digits). Improvements, a ratio of two rates of one test, stay as they are."""
    out, section, test = [], None, None
    for line in text.split("\n"):
        prefix = THREAD.match(line)
        rest = line[prefix.end():] if prefix else line
        section = SECTIONS.get(rest, section)
        if rest.startswith("Multi-Thread") or section is None:
            out.append(line)
            continue
        if section == "files":
            test = "file_handling" if ("spent" in rest or "Files/sec" in rest) else None
        elif "to Write" in rest or "writing speed" in rest:
            test = section + "_write"
        elif "to Read" in rest or "reading speed" in rest:
            test = section + "_read"
        elif not ("It was:" in rest or "Conventionally, it was:" in rest):
            test = None  # a heading or a blank line; the lines after a time keep its test
        if test in tests:
            time = "spent" in rest
            rest = NUMBER.sub(lambda m: "%g" % (float(m.group()) / factor if time else float(m.group()) * factor),
                              rest, count=1)
        out.append((prefix.group() if prefix else "") + rest)
    return "\n".join(out)


def labelled(a_files, b_files):
    """The arguments that make group "a" (the baseline) of some runs and "b" of others."""
    arguments = []
    for label, files in (("a", a_files), ("b", b_files)):
        for f in files:
            arguments += ["--label", label, f]
    return arguments


def compare_groups(compare, a_files, b_files, extra=()):
    """dunmere-compare's JSON of group "a" (the baseline) against group "b"."""
    arguments = [compare, "--format", "json"] + list(extra) + labelled(a_files, b_files)
    done = subprocess.run(arguments, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    if done.returncode not in (0, 1, 3):
        raise RuntimeError("dunmere-compare: status %d: %s" % (done.returncode, done.stderr.decode()[-500:]))
    (b,) = [g for g in json.loads(done.stdout)["groups"] if g["label"] == "b"]
    return b["figures"]


def slowed_copies(files, tests, factor, into):
    """Each run with the tests slowed, written into the directory `into`."""
    os.makedirs(into, exist_ok=True)
    copies = []
    for f in files:
        with open(f) as source:
            text = source.read()
        path = os.path.join(into, os.path.basename(f))
        with open(path, "w") as out:
            out.write(slowed(text, tests, factor))
        copies.append(path)
    return copies


class Rates:
    """What many splits found: per figure, how often each verdict came and how often the
    interval held the true ratio; and how often any figure was called a change."""

    def __init__(self):
        self.splits, self.any_change = 0, 0
        self.said = {f: {} for f in FIGURES}
        self.held = {f: 0 for f in FIGURES}

    def add(self, figures, true_ratio):
        self.splits += 1
        changed = False
        for f in FIGURES:
            one = figures[f]
            verdict = one["verdict"]
            self.said[f][verdict] = self.said[f].get(verdict, 0) + 1
            changed = changed or verdict in ("slower", "faster")
            low, high = one["ratio_ci"]
            truth = true_ratio(f)
            if low is not None and low <= truth <= high:
                self.held[f] += 1
        self.any_change += changed

    def rate(self, f, verdict):
        return self.said[f].get(verdict, 0) / self.splits

    def coverage(self, f):
        return self.held[f] / self.splits


def splits(compare, runs, n_a, n_b, count, seed, slow=None, truth=lambda f: 1.0):
    """count random splits of the runs into n_a + n_b, distinct runs each time. With slow
    (a list of the same runs slowed), group b is taken from the slowed copies, and truth
    gives each figure's true ratio."""
    rng = random.Random(seed)
    rates = Rates()
    for _ in range(count):
        chosen = rng.sample(range(len(runs)), n_a + n_b)
        a = [runs[i] for i in chosen[:n_a]]
        b = [(slow or runs)[i] for i in chosen[n_a:]]
        rates.add(compare_groups(compare, a, b), truth)
    return rates


def slowdown_truth(tests, factor):
    """The true ratio of each figure when the tests are slowed by factor."""
    def truth(f):
        kind, test = f.split(".", 1)
        return factor if test in tests and kind != "improvement" else 1.0
    return truth


def slowdown_splits(compare, runs, slow, tests, factor, n_a, n_b, count, seed):
    """splits with group b from the runs slowed: the tests at factor × their speed."""
    return splits(compare, runs, n_a, n_b, count, seed, slow=slow, truth=slowdown_truth(tests, factor))


def variation(compare, runs):
    """Each figure's coefficient of variation over the runs, as dunmere-compare reads them."""
    done = subprocess.run([compare, "--format", "json"] + runs, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=120)
    values = {f: [] for f in FIGURES}
    for run in json.loads(done.stdout)["runs"]:
        for f in FIGURES:
            values[f].append(run["figures"][f]["value"])
    cv = {}
    for f, v in values.items():
        mean = sum(v) / len(v)
        cv[f] = math.sqrt(sum((x - mean) ** 2 for x in v) / (len(v) - 1)) / mean
    return cv


def binomial_slack(p, n, sds=3):
    """How far a rate measured over n splits may stray from p by chance alone."""
    return sds * math.sqrt(p * (1 - p) / n)
