"""dunmere-compare --format prometheus as Prometheus reads it: the fleet view of real runs
(a machine of one run, one of two, one FAILED, one whose directory name holds a quote, a
backslash and a line break) written with -o into a directory, checked by Debian's promtool,
then served by Debian's node_exporter with only its textfile collector, on 127.0.0.1 at a
free port: every sample of the file is scraped with its value, and the collector reports no
error; a damaged file beside it makes the collector say so. The exporter is stopped by its
process id.

usage: compare_prometheus.py --list | CASE FIRST_CPU
"""
import os
import re
import shutil
import socket
import subprocess
import time
import urllib.request

from lib.comparing import compare, remove, scratch, write
from lib.running import check, registry_main
from lib.verdicts import repeated_runs

SAMPLE = re.compile(r"^(\w+)(?:\{(.*)\})? (\S+)$")
LABEL = re.compile(r'(\w+)="((?:[^"\\]|\\.)*)"')


def result_name(day, clock):
    return "results_drives_Linux_x86 @ UTC time %s Dec %2d %s 2026\n.txt" % (
        ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"][(day - 14) % 7], day, clock)


def samples(text, ordered=True):
    """{(name, labels): value} of the text format, comments left out; with ordered=False the
    labels are a set, as an exporter may sort them."""
    found = {}
    for line in text.splitlines():
        m = SAMPLE.match(line)
        if m:
            labels = m.group(2) or ""
            found[(m.group(1), labels if ordered else frozenset(LABEL.findall(labels)))] = float(m.group(3))
    return found


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def scrape(port, deadline):
    while True:
        try:
            with urllib.request.urlopen("http://127.0.0.1:%d/metrics" % port, timeout=5) as answer:
                return answer.read().decode()
        except OSError:
            if time.time() > deadline:
                raise
            time.sleep(0.2)


def fleet_into_node_exporter(_):
    for tool, package in (("promtool", "prometheus"), ("prometheus-node-exporter", "prometheus-node-exporter")):
        check(shutil.which(tool) is not None, "%s is not installed (Debian's %s)" % (tool, package))
    d = scratch()
    runs = repeated_runs()
    texts = [open(r).read() for r in runs[:4]]
    write(d, "fleet/alpha/" + result_name(18, "22:55:09"), texts[0])
    write(d, "fleet/beta/week1/" + result_name(11, "22:55:09"), texts[1])
    write(d, "fleet/beta/week2/" + result_name(18, "21:00:00"), texts[2])
    odd = 'od"d\\na\nme'
    write(d, os.path.join("fleet", odd, result_name(17, "08:00:00")), texts[3])
    write(d, "fleet/gamma/failed", "the disk is full\n")
    collected = os.path.join(d, "textfile")
    os.makedirs(collected)
    prom = os.path.join(collected, "dunmere.prom")
    a = compare("fleet", "--format", "prometheus", "-o", prom, os.path.join(d, "fleet"))
    check(a.rc == 0, "the fleet as Prometheus text: status %d: %s" % (a.rc, a.stderr))
    text = open(prom).read()
    lint = subprocess.run(["promtool", "check", "metrics"], input=text.encode(), stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=60)
    check(lint.returncode == 0 and lint.stdout == b"", "promtool check metrics: %s" % lint.stdout.decode())
    ours = samples(text)
    # The newest run of beta is week2's, and it has a median of two; its time is its name's.
    beta = 'machine="beta",test="file_handling",scope="single",threads="2",statistic="%s"'
    check(("dunmere_files_per_second", beta % "median") in ours, "beta's median: %s" % text[:600])
    check(ours[("dunmere_run_timestamp_seconds", 'machine="beta"')] == 1797627600, "beta's newest run's time")
    check(ours[("dunmere_machine_failed", 'machine="gamma"')] == 1, "gamma is not FAILED")
    # The name's own bytes, escaped once for the format: \" \\ and \n.
    check(any(labels.startswith(r'machine="od\"d\\na\nme",') for _, labels in ours),
          "the odd name's label: %s" % [labels for _, labels in ours if "od" in labels][:1])
    check(all(not line or line.startswith("#") or SAMPLE.match(line) for line in text.splitlines()),
          "a line that is no sample")

    port = free_port()
    exporter = subprocess.Popen(["prometheus-node-exporter", "--web.listen-address=127.0.0.1:%d" % port,
                                 "--collector.disable-defaults", "--collector.textfile",
                                 "--collector.textfile.directory=" + collected],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    try:
        served = scrape(port, time.time() + 30)
        got = samples(served, ordered=False)
        expected = samples(text, ordered=False)
        missing = [key for key in expected if got.get(key) != expected[key]]
        check(not missing, "node_exporter serves %d of %d samples; missing or changed: %r" % (
            len(expected) - len(missing), len(expected), missing[:3]))
        check(got.get(("node_textfile_scrape_error", frozenset())) == 0,
              "node_textfile_scrape_error: %s" % [line for line in served.splitlines() if "scrape_error" in line])
        with open(os.path.join(collected, "damaged.prom"), "w") as f:
            f.write("dunmere_files_per_second{machine=\"x\" 1\n")
        served = scrape(port, time.time() + 30)
        check("node_textfile_scrape_error 1" in served, "a damaged file does not raise node_textfile_scrape_error")
    finally:
        exporter.terminate()
        try:
            exporter.wait(timeout=20)
        except subprocess.TimeoutExpired:
            exporter.kill()
            exporter.wait()
    # The per-thread view has no Prometheus form.
    refused = compare("--threads", "--format", "prometheus", os.path.join(d, "fleet", "alpha"))
    check(refused.rc == 2 and "per-thread" in refused.stderr, "--threads --format prometheus: %d %s" % (
        refused.rc, refused.stderr))
    remove(d)


CASES = {"fleet_into_node_exporter": (1, fleet_into_node_exporter, ["prometheus", "prometheus-node-exporter"])}

if __name__ == "__main__":
    registry_main(CASES)
