"""dunmere-compare's HTML page of each view, opened as a person would: in headless Chromium
read back from its DOM (one bar in every row, nothing fetched from
anywhere) and from a screenshot taken with scripts off (the bars are drawn, in their colours).

usage: compare_page.py --list | CASE FIRST_CPU
"""
import math
import os
import re
import struct
import subprocess
import zlib
from html.parser import HTMLParser

from lib.comparing import FIXTURES, FIXTURE_RESULT_NAME as RESULT_NAME
from lib.comparing import compare, fixture, remove, scratch, write
from lib.running import check, registry_main
from lib.history import stepped_weeks
from lib.verdicts import TESTS, slowed

BAR = (0x4a, 0x7a, 0xb5)        # .bar.same: a figure within noise, a machine or thread like the others
WORSE = (0xd0, 0x80, 0x20)      # a change for the worse, a straggler, a machine that stands out
BASE = (0x77, 0x77, 0x77)       # the baseline's bars
INTERVAL = (0x22, 0x22, 0x22)   # a group's confidence interval, across its bar's end
BAND = (0xe4, 0xe4, 0xe4)       # the forest plot's band of --min-change around 1


def chromium(*arguments, home):
    command = ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--user-data-dir=" + home] + list(arguments)
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120,
                          env=dict(os.environ, HOME=home))
    check(done.returncode == 0, "chromium %s: %s" % (arguments, done.stderr.decode()[-500:]))
    return done.stdout.decode()


class Rows(HTMLParser):
    """The rows of class "row", each with the classes of the rects in it; every tag and
    attribute that could reach outside the page."""

    def __init__(self):
        super().__init__()
        self.rows, self.outside, self.in_row = [], [], False

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "script" or tag == "link" or tag in ("img", "iframe", "object", "embed"):
            self.outside.append(tag)
        for name in ("src", "href", "xlink:href", "srcset", "action"):
            if name in attrs:
                self.outside.append("%s=%s" % (name, attrs[name]))
        if tag == "tr" and "row" in (attrs.get("class") or "").split():
            self.rows.append([])
        if tag == "rect" and self.rows:
            self.rows[-1].append(attrs.get("class"))


class HistoryRows(HTMLParser):
    """The rows of class "history-row": each one's circles (by class), and its marks of a change."""

    def __init__(self):
        super().__init__()
        self.rows, self.outside, self.scripts = [], [], 0

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag in ("script", "link", "img", "iframe", "object", "embed"):
            self.outside.append(tag)
        for name in ("src", "href", "xlink:href", "srcset", "action"):
            if name in attrs:
                self.outside.append("%s=%s" % (name, attrs[name]))
        if tag == "tr" and attrs.get("class") == "history-row":
            self.rows.append({"circles": [], "changes": 0, "levels": 0, "charts": 0})
        elif self.rows:
            row = self.rows[-1]
            if tag == "circle":
                row["circles"].append(attrs.get("class"))
            elif tag == "path" and attrs.get("class") in ("change", "level"):
                row[attrs["class"] + "s"] += 1
            elif tag == "svg":
                row["charts"] += 1


def png_pixels(path):
    """The RGB pixels of an 8-bit, non-interlaced PNG (what Chromium writes), as a set."""
    data = open(path, "rb").read()
    check(data[:8] == b"\x89PNG\r\n\x1a\n", "%s is not a PNG" % path)
    at, idat, width, height, channels = 8, b"", 0, 0, 0
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            check(depth == 8 and interlace == 0 and colour in (2, 6), "PNG form %d/%d/%d" % (depth, colour, interlace))
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw, stride, previous, seen = zlib.decompress(idat), width * channels, bytearray(width * channels), set()
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up, corner = previous[i], previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        for x in range(0, stride, channels):
            seen.add(tuple(line[x:x + 3]))
        previous = line
    return seen, width, height


class RawText(HTMLParser):
    """Text that holds a < or > of its own: every one the page prints must be escaped."""

    def __init__(self):
        super().__init__(convert_charrefs=False)
        self.raw = []

    def handle_data(self, data):
        if "<" in data or ">" in data:
            self.raw.append(data)


BAR_WIDTH = 240.0
INTERVAL_PATH = re.compile(r'<path class="interval" d="M([\d.]+) 7H([\d.]+)M[\d.]+ 3V11(M[\d.]+ 3V11)?"/>'
                           r'(<path class="interval-cut")?')


def check_written(name, text):
    """The page as its writer made it: no raw < or > in its text, and each table bar's interval
    either ends in a tick inside the chart or, cut at its edge, in an arrow."""
    raw = RawText()
    raw.feed(text)
    check(raw.raw == [], "%s: text with a raw < or >: %s" % (name, raw.raw[:5]))
    for start, end, tick, cut in INTERVAL_PATH.findall(text):
        at_edge = float(end) >= BAR_WIDTH and float(start) < BAR_WIDTH
        check((bool(cut), bool(tick)) == (at_edge, not at_edge),
              "%s: an interval from %s to %s ends in %s" % (name, start, end, "an arrow" if cut else "a tick"))


def check_page(name, page, rows_expected, colours, d):
    with open(page) as f:
        text = f.read()
    check_written(name, text)
    check(not re.search(r"(https?:|//|url\()", text.replace("<!DOCTYPE html>", "")),
          "%s: the page refers to something outside itself" % name)
    home = os.path.join(d, "chromium-" + name)
    dom = chromium("--dump-dom", "file://" + page, home=home)
    rows = Rows()
    rows.feed(dom)
    check(rows.outside == [], "%s: references outside the page: %s" % (name, rows.outside))
    check(len(rows.rows) == rows_expected, "%s: %d rows, expected %d" % (name, len(rows.rows), rows_expected))
    check(all(len(r) == 1 and "bar" in r[0].split() for r in rows.rows), "%s: rows without one bar each" % name)
    shot = os.path.join(d, name + ".png")
    # The screenshot is taken with scripts off (the DOM dump needs them on, to serialise the page).
    chromium("--screenshot=" + shot, "--window-size=1000,4000", "--hide-scrollbars",
             "--disable-javascript", "file://" + page, home=home)
    seen, width, height = png_pixels(shot)
    check(width == 1000 and height == 4000, "%s: screenshot %dx%d" % (name, width, height))
    for colour in colours:
        check(colour in seen, "%s: no pixel of %s in the screenshot" % (name, colour))


def forest(text, min_change, name):
    """The forest plot's coordinates, as the page gives them: each figure's dot at its ratio on
    the axis of powers of 2 around 1, the line at 1, the band of --min-change around it, and
    every interval either ending in a tick within the axis or in an arrow at its edge."""
    svg = re.search(r'<svg class="forest" width="(\d+)" height="\d+" role="img" data-reach="(\d+)">(.*?)</svg>',
                    text, re.S)
    check(svg is not None, "%s: no forest plot" % name)
    reach = float(svg.group(2))
    body = svg.group(3)
    left, width = 230.0, 360.0

    def x_of(ratio):
        return left + (max(-reach, min(reach, math.log2(ratio))) + reach) / (2 * reach) * width

    marks = re.findall(r'<circle class="mark (\w+)" data-figure="(\d+)" data-ratio="([^"]+)" cx="([^"]+)"', body)
    check(len(marks) == 15, "%s: %d dots, one a figure expected" % (name, len(marks)))
    for tone, figure, ratio, x in marks:
        check(abs(float(x) - x_of(float(ratio))) < 0.11, "%s: figure %s at x %s, ratio %s" % (name, figure, x, ratio))
    unity = re.search(r'<path class="unity" d="M([\d.]+) ', body)
    check(unity and abs(float(unity.group(1)) - x_of(1)) < 0.11, "%s: the line at 1: %s" % (name, unity))
    band = re.search(r'<rect class="band" x="([\d.]+)" y="\d+" width="([\d.]+)"', body)
    check(band and abs(float(band.group(1)) - x_of(1 - min_change)) < 0.11
          and abs(float(band.group(1)) + float(band.group(2)) - x_of(1 + min_change)) < 0.2,
          "%s: the band of %g: %s" % (name, min_change, band.groups() if band else None))
    ends = len(re.findall(r'<path class="end ', body)) + len(re.findall(r'<path class="arrow ', body))
    check(ends == 2 * len(re.findall(r'<path class="ci ', body)), "%s: an interval without its two ends" % name)
    for m in re.finditer(r'<path class="arrow \w+" d="M([\d.]+) [\d.]+L([\d.]+) ', body):
        edge = float(m.group(2))
        check(abs(edge - left) < 0.11 or abs(edge - left - width) < 0.11, "%s: an arrow inside the axis" % name)
    return marks


def views(_):
    d = scratch()
    two = fixture("run-2-threads.result.txt")
    # Two groups of two runs: "new" a third slower in file handling.
    slower = two.replace("process  30431.5 Files", "process  20431.5 Files")
    write(d, "old/1/" + RESULT_NAME, two)
    write(d, "old/2/" + RESULT_NAME, two.replace("process  30431.5 Files", "process  30531.5 Files"))
    write(d, "new/1/" + RESULT_NAME, slower)
    write(d, "new/2/" + RESULT_NAME, slower.replace("process  20431.5 Files", "process  20531.5 Files"))
    page = os.path.join(d, "table.html")
    a = compare("--format", "html", "-o", page, "--label", "old", os.path.join(d, "old"), "--label", "new",
                os.path.join(d, "new"))
    check(a.rc == 0, "table page: %s" % a.stderr)
    check_page("table", page, 15 * 2, [BASE, WORSE, BAR, INTERVAL], d)
    text = open(page).read()
    check(text.count('class="interval"') == 15, "the table page draws %d intervals, one per figure of \"new\"" %
          text.count('class="interval"'))
    check("slower" in text and "within noise" in text, "the table page's verdicts")
    forest(text, 0.01, "table")
    # Two real runs a side: intervals at Holm's level go far past the axis, and end in arrows.
    repeated = sorted(os.path.join(FIXTURES, "repeated", n) for n in os.listdir(os.path.join(FIXTURES, "repeated"))
                      if n.endswith(".txt"))
    page = os.path.join(d, "real.html")
    a = compare("--format", "html", "-o", page, "--label", "a", *repeated[:2], "--label", "b", *repeated[2:4])
    check(a.rc == 0, "real page: %s" % a.stderr)
    real = open(page).read()
    forest(real, 0.01, "real")
    check('<path class="arrow ' in real, "two real runs a side: no interval ends in an arrow")
    check_written("real", real)
    check('<path class="interval-cut"' in real, "two real runs a side: no table bar's interval ends in an arrow")
    # Runs a thousand times apart: intervals past what is printed ("< 0.001", "> 1000").
    wild = []
    for i, factor in enumerate((1, 1.001, 1000, 0.0001)):
        wild += ["--label", "steady" if i < 2 else "wild", write(d, "wild/%d.txt" % i, slowed(two, TESTS, factor))]
    page = os.path.join(d, "wild.html")
    a = compare("--format", "html", "-o", page, *wild)
    wild_page = open(page).read()
    check(a.rc == 0 and "&lt; 0.001" in wild_page and "&gt; 1000" in wild_page,
          "the wild page: %s %s" % (a.stderr, re.findall(r"<td>[^<]*–[^<]*</td>", wild_page)[:3]))
    check_written("wild", wild_page)
    # With --min-change at 25 % the band around 1 is wide enough to be seen.
    page = os.path.join(d, "band.html")
    a = compare("--format", "html", "--min-change", "25%", "-o", page, "--label", "old", os.path.join(d, "old"),
                "--label", "new", os.path.join(d, "new"))
    check(a.rc == 0, "band page: %s" % a.stderr)
    forest(open(page).read(), 0.25, "band")
    check_page("band", page, 15 * 2, [BAND, BASE], d)

    page = os.path.join(d, "threads.html")
    a = compare("--threads", "--format", "html", "-o", page, os.path.join(d, "new", "1"))
    check(a.rc == 0, "threads page: %s" % a.stderr)
    check_page("threads", page, 5 * 2, [BAR], d)

    # Three weekly collections a machine, so that each has a noise of its own; the slow
    # machine was as the others until its newest week.
    fleet = os.path.join(d, "fleet")
    weeks = ["20261201T030000Z", "20261208T030000Z", "20261215T030000Z"]
    for host in ("alpha", "bravo", "charlie", "delta", "echo", "slow"):
        for week in weeks:
            write(fleet, "%s/%s/%s" % (host, week, RESULT_NAME), slower if (host, week) == ("slow", weeks[-1]) else two)
    write(fleet, "broken/failed", "the directory /srv/bench is not writable\n")
    page = os.path.join(d, "fleet.html")
    a = compare("fleet", "--format", "html", "-o", page, fleet)
    check(a.rc == 0, "fleet page: %s" % a.stderr)
    check_page("fleet", page, 15 * 6, [BAR, WORSE], d)
    text = open(page).read()
    check("broken: FAILED: the directory /srv/bench is not writable" in text, "the failed machine is not named")
    check("slow (stands out: z " in text, "the slow machine does not stand out")
    remove(d)


def history_page(_):
    """A machine of twelve weeks whose low-speed write fell to 0.8 from the seventh on: the
    page's fifteen charts each have a point per run, the two changed figures a dashed line
    and a level each side, in the DOM and in a screenshot taken with scripts off."""
    d = scratch()
    stepped_weeks(fixture("run-2-threads.result.txt"), os.path.join(d, "history", "node-7"))
    page = os.path.join(d, "history.html")
    a = compare("history", "--format", "html", "-o", page, os.path.join(d, "history"))
    check(a.rc == 0, "history page: %s" % a.stderr)
    with open(page) as f:
        text = f.read()
    check_written("history", text)
    check(not re.search(r"(https?:|//|url\()", text.replace("<!DOCTYPE html>", "")),
          "the history page refers to something outside itself")
    home = os.path.join(d, "chromium-history")
    rows = HistoryRows()
    rows.feed(chromium("--dump-dom", "file://" + page, home=home))
    check(rows.outside == [], "references outside the history page: %s" % rows.outside)
    check(len(rows.rows) == 15, "%d history rows, expected 15" % len(rows.rows))
    check(all(r["charts"] == 1 and len(r["circles"]) == 12 for r in rows.rows),
          "rows without one chart of 12 points: %s" % [(r["charts"], len(r["circles"])) for r in rows.rows])
    changed = [i for i, r in enumerate(rows.rows) if r["changes"]]
    check(changed == [1, 6], "the changed figures' rows are %s, not single and overall low-speed write" % changed)
    for i in changed:
        r = rows.rows[i]
        # One dashed line, and a level for each of the two stretches it parts.
        check(r["changes"] == 1 and r["levels"] == 2 and r["circles"] == ["point"] * 6 + ["point after worse"] * 6,
              "row %d: the change's marks: %s" % (i, r))
    said = re.findall(r'<td class="said">([^<]*)', text)
    # Of the 13 unchanged, those whose runs vary show what a change they would find.
    check(len(said) == 15 and sum(w.startswith("no change found") for w in said) == 13
          and sum(bool(re.fullmatch(r"no change found; its runs find [1-9][0-9.]* %", w)) for w in said) >= 3
          and said[1].startswith("slower since 2026-10-19T03:00:00Z"),
          "the page's words: %s" % said)
    shot = os.path.join(d, "history.png")
    chromium("--screenshot=" + shot, "--window-size=1100,2200", "--hide-scrollbars", "--disable-javascript",
             "file://" + page, home=home)
    seen, width, height = png_pixels(shot)
    check((width, height) == (1100, 2200), "history screenshot %dx%d" % (width, height))
    for colour, what in ((BAR, "the points"), (WORSE, "the points after a change for the worse")):
        check(colour in seen, "no pixel of %s in the history screenshot" % what)
    remove(d)


CASES = {"html_pages_in_chromium": (1, views), "history_page_in_chromium": (1, history_page)}

if __name__ == "__main__":
    registry_main(CASES)
