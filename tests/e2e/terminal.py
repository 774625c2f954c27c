"""What a person at a terminal sees: --help and --version, and the progress line.

usage: terminal.py options FIRST_CPU
       terminal.py progress FIRST_CPU   (under tmux, two runs side by side on 2 threads each)
       terminal.py --list
"""
import os
import re
import shutil
import subprocess
import time

from lib.catalogue import parse
from lib.running import EXE, check, pick_cpus, registry_main, run, scratch_dir, shared_cpus

VERSION = "dunmere-drives 2025.02.06\n"
PROGRESS = re.compile(r"^(File handling|Low-speed write|Low-speed read|High-speed read|High-speed write), "
                      r"(single thread|\d+ threads): \d+ of \d+ (files|accesses|bytes), ")


def bare(arguments):
    work = scratch_dir("dunmere-")
    p = subprocess.run([EXE] + arguments, cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=60)
    left = os.listdir(work)
    shutil.rmtree(work)
    return p.returncode, p.stdout.decode(), p.stderr.decode(), left


def options(first):
    """Each option answers and exits 0 with nothing on disk; any other argument is still
    ignored and starts the benchmark."""
    for arguments in (["--help"], ["-h"], ["--frobnicate", "-h"], ["--version", "--help"]):
        rc, out, err, left = bare(arguments)
        check(rc == 0 and err == "" and left == [], "%s: status %d, stderr %r, files %r" % (arguments, rc, err, left))
        if arguments[0] == "--version":
            check(out == VERSION, "%s printed %r" % (arguments, out))
        else:
            check(out.startswith("Usage: dunmere-drives") and "man dunmere-drives" in out, "%s: %r" % (arguments, out))
    for arguments in (["--version"], ["-V"]):
        rc, out, err, left = bare(arguments)
        check((rc, out, err, left) == (0, VERSION, "", []), "%s: %r" % (arguments, (rc, out, err, left)))
    r = run(pick_cpus(first, 1), stop_at="Thread(s): ", timeout=120)
    check(r.rc is None, "a run with no arguments ended at once: %r" % r.stderr)
    # Any other argument: still the benchmark, banner and all.
    work = scratch_dir("dunmere-")
    p = subprocess.Popen([EXE, "--frobnicate", "x"], cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL)
    banner = [p.stdout.readline().decode() for _ in range(8)]
    p.kill()
    p.wait()
    shutil.rmtree(work)
    check(banner[7].startswith("Thread(s): "), "other arguments did not start a run: %r" % banner)
    shutil.rmtree(r.dir, ignore_errors=True)


class Pane:
    def __init__(self, socket, name, command, config, columns=230):
        self.socket, self.name, self.config = socket, name, config
        self.tmux("new-session", "-d", "-s", name, "-x", str(columns), "-y", "50", command)

    def tmux(self, *arguments):
        # The options come from the configuration, so they hold before the command starts:
        # a run that ends at once still leaves its pane to be read.
        return subprocess.run(["tmux", "-L", self.socket, "-f", self.config] + list(arguments),
                              stdout=subprocess.PIPE, check=True, timeout=30).stdout.decode()

    def screen(self, history=False):
        """The visible lines; with history, everything since the start, for the last look."""
        return self.tmux("capture-pane", "-p", "-J", *(["-S", "-"] if history else []), "-t", self.name).split("\n")


def progress(first):
    """A run on a terminal shows the progress line, naming the tests in turn, and
    leaves the report alone on the screen; beside it a run whose standard error is a file
    shows no line and writes nothing there."""
    if not shutil.which("tmux"):
        check(False, "tmux is not installed")
    # Two CPUs a pane; on a smaller machine the panes share two.
    cpus = shared_cpus(first, 4)
    socket = "dunmere-%d" % os.getpid()
    shown, quiet = scratch_dir("dunmere-"), scratch_dir("dunmere-")
    errors = os.path.join(scratch_dir("dunmere-"), "stderr")
    config = os.path.join(os.path.dirname(errors), "tmux.conf")
    with open(config, "w") as f:
        f.write("set-option -g remain-on-exit on\nset-option -g history-limit 5000\n")
    command = "cd %s && exec taskset -c %s %s"
    # The line is shown on a terminal of 80 columns, the narrowest common one.
    panes = [Pane(socket, "shown", command % (shown, "%d,%d" % tuple(cpus[:2]), EXE), config, columns=80),
             Pane(socket, "quiet", command % (quiet, "%d,%d" % tuple(cpus[2:]), EXE) + " 2>" + errors, config)]
    seen = [set(), set()]
    lines_seen = []
    done = [False, False]
    deadline = time.time() + 1800
    try:
        while not all(done):
            check(time.time() < deadline, "the runs did not end in 30 minutes")
            for i, pane in enumerate(panes):
                if done[i]:
                    continue
                lines = pane.screen()
                for line in lines:
                    m = PROGRESS.match(line)
                    if m:
                        seen[i].add((m.group(1), m.group(2)))
                        lines_seen.append(line.rstrip())
                if any(line == "Press Enter to Exit." for line in lines):
                    pane.tmux("send-keys", "-t", pane.name, "Enter")
                    time.sleep(1)
                    done[i] = True
            time.sleep(0.05)
        screens = [pane.screen(history=True) for pane in panes]
    finally:
        subprocess.run(["tmux", "-L", socket, "kill-server"], stderr=subprocess.DEVNULL)
    # File handling and the one-byte writes last seconds in each phase and must be named in
    # both; the one-byte reads last about half a second and the line's process runs at the
    # lowest priority, so on a loaded machine one of their two phases may pass unseen.
    for test in ("File handling", "Low-speed write"):
        for phase in ("single thread", "2 threads"):
            check((test, phase) in seen[0], "the progress line never named %s on %s; seen %s" % (test, phase, seen[0]))
    check(any(test == "Low-speed read" for test, _ in seen[0]), "the progress line never named Low-speed read")
    check(not seen[1], "a progress line with standard error redirected: %s" % seen[1])
    # It fits the 80 columns, one short of the edge so it never wraps, and keeps the time left.
    too_wide = [line for line in lines_seen if len(line) > 79]
    check(not too_wide, "progress lines wider than 79 columns: %s" % too_wide[:3])
    check(any(line.endswith(" left") for line in lines_seen), "no progress line kept the time left: %s" % lines_seen[-5:])
    cut = [line for line in lines_seen if not line.endswith(" left") and not line.endswith("/s")]
    check(not cut, "progress lines cut short: %s" % cut[:3])
    check(os.path.getsize(errors) == 0, "standard error got %r" % open(errors).read())
    for directory, screen in zip((shown, quiet), screens):
        while screen and screen[-1] == "":
            screen.pop()
        found, rest = parse(screen, True, 2)
        results = [f for f in os.listdir(directory) if f.startswith("results_drives")]
        path = os.path.join(directory, results[0])
        expected = ("Results have been saved in a file and you can find it at: " + path).split("\n") + \
            ["", "", "Press Enter to Exit."]
        check(rest[:len(expected)] == expected, "the screen ends %r, expected %r" % (rest, expected))
        check(all(line.strip() == "" or line.startswith("Pane is dead") for line in rest[len(expected):]),
              "more on the screen after the report: %r" % rest[len(expected):])
        shutil.rmtree(directory)
    shutil.rmtree(os.path.dirname(errors))


CASES = {"options": (1, options), "progress": (4, progress, ["tmux"])}


registry_main(CASES)
