"""dunmere-compare on inputs that are not whole runs: cut after every block, lines that do
not fit, figures that disagree, and the names and places inputs come from. The inputs
are the checked-in real runs of this machine, damaged one way each.

usage: compare_inputs.py --list | CASE FIRST_CPU
"""
import json
import os
import re
import shutil
import subprocess
import sys

from lib.catalogue import blocks
from lib.comparing import FIXTURE_RESULT_NAME as RESULT_NAME
from lib.comparing import COMPARE, FIXTURES, compare, compare_json, fixture, remove, scratch, write
from lib.running import check, registry_main
from lib.verdicts import slowed

TWO = {False: fixture("run-2-threads.result.txt"), True: fixture("run-2-threads.transcript.txt")}
ONE = fixture("run-1-thread.result.txt")

# What each block is called where an input ends in it, and the figures it completes.
BLOCK_NAMES = {
    1: "the banner", 2: "the single-thread heading", 3: "the single-thread file handling",
    4: "the single-thread low-speed heading", 5: "the single-thread low-speed write",
    6: "the single-thread low-speed read", 7: "the single-thread high-speed heading",
    8: "the single-thread high-speed read", 9: "the single-thread high-speed write",
    10: "the multi-thread file-handling heading", 11: "the threads' file handling", 12: "the file-handling sum",
    13: "the multi-thread low-speed heading", 14: "the threads' low-speed write and read",
    15: "the low-speed sums", 16: "the multi-thread high-speed heading",
    17: "the threads' high-speed write and read", 18: "the high-speed write sum", 19: "the high-speed read sum",
}
COMPLETES = {
    3: ["single.file_handling"], 5: ["single.low_write"], 6: ["single.low_read"], 8: ["single.high_read"],
    9: ["single.high_write"], 12: ["overall.file_handling", "improvement.file_handling"],
    15: ["overall.low_write", "improvement.low_write", "overall.low_read", "improvement.low_read"],
    18: ["overall.high_write", "improvement.high_write"], 19: ["overall.high_read", "improvement.high_read"],
}


def block_ends(console, n):
    """Line count of the sink after each block of a complete run on n threads."""
    ends, count = {}, 0
    for number, template, per_thread in blocks(console, n, upto=19):
        count += len(template) * (n if per_thread else 1)
        ends[number] = count
    return ends


def cut_after_each_block(_):
    d = scratch()
    for console in (False, True):
        text = TWO[console]
        whole = compare_json("--allow-mismatch", write(d, "whole", text))["runs"][0]["figures"]
        lines = text.split("\n")
        for block, end in block_ends(console, 2).items():
            if block == 19:
                continue
            for partial in ("", "The system sp"):  # at the block's end, and in the middle of a line after it
                path = write(d, "cut-%d-%d%s" % (console, block, "-partial" if partial else ""),
                             "\n".join(lines[:end]) + "\n" + partial)
                a = compare("--format", "json", path)
                what = "%s cut after block %d%s" % ("transcript" if console else "result file", block,
                                                    " and part of a line" if partial else "")
                check(a.rc == 0, "%s: status %d, %s" % (what, a.rc, a.stderr))
                (one,) = json.loads(a.stdout)["runs"]
                check(not one["complete"], "%s read as complete" % what)
                expected = "incomplete: the input ends at line %d, in %s" % (end + 1, BLOCK_NAMES[block + 1])
                check(one["flags"] == [expected], "%s: flags %r, expected %r" % (what, one["flags"], expected))
                there = [key for b, keys in COMPLETES.items() if b <= block for key in keys]
                for key, figure in one["figures"].items():
                    want = whole[key]["value"] if key in there else None
                    check(figure["value"] == want, "%s: %s is %r, expected %r" % (what, key, figure["value"], want))
        # An incomplete run is compared on what it has, and shown as such.
        path = os.path.join(d, "cut-%d-9" % console)
        table = compare("--label", "whole", os.path.join(d, "whole"), "--label", "cut", path)
        check(table.rc == 0 and "(1 run, incomplete)" in table.stdout, "table of a cut run: %s" % table.stdout)
        row = [l for l in table.stdout.split("\n") if l.startswith("overall file handling")]
        check(len(row) == 1 and row[0].split()[-3:] == ["-", "-", "-"], "a missing figure shows as -: %r" % row)
    remove(d)


def replace(text, old, new):
    check(text.count(old) >= 1, "fixture lacks %r" % old)
    return text.replace(old, new, 1)


def line_of(text, fragment):
    return text[:text.index(fragment)].count("\n") + 1


def not_fitting(_):
    """Each input is refused with the place and the exact reason, status 2; the message
    names the file as one line even when its name holds a newline."""
    R, T = TWO[False], TWO[True]
    product = '"Veltorin :: Dunmere Benchmark Drives for Linux on x86 64bit system <version>."'
    cases = [
        ("a bad number", R, "The system spent: 4.30711 Secs.", "The system spent: 4.3O711 Secs.",
         'expected "The system spent: <number> Secs.", found "The system spent: 4.3O711 Secs."'),
        ("a number with a plus", R, "It was: 1.26837 Millions", "It was: +1.26837 Millions",
         'expected "It was: <number> Millions Accesses/sec.", found "It was: +1.26837 Millions Accesses/sec."'),
        ("a missing thread line", R, "Thread:1 The system could process 30815.7 Files/sec.\n", "",
         'expected "Thread:1 The system could process <number> Files/sec.", '
         'found "Thread:0 The system spent: 4.38624 Secs."'),
        ("a thread line of the wrong form", T, "Thread:0 It was: 1.14713 Millions Access/sec.",
         "Thread:0 It was: 1.14713 Millions Accesses/sec.",
         'expected "Thread:0 It was: <number> Millions Access/sec.", '
         'found "Thread:0 It was: 1.14713 Millions Accesses/sec."'),
        ("a result file's line in a transcript", T, "The system could process 30431.5", "The system could process  30431.5",
         'expected "The system could process <number> Files/sec.", found "The system could process  30431.5 Files/sec."'),
        ("a line after the end", R, "", "", None),
        ("text after the end without a newline", R, "", "", None),
        ("an empty file", "", "", "", "expected %s, found end of file" % product),
        ("a binary file", b"\x7fELF\x02\x01\x01\x00\x00\n\x00\x00", b"", b"",
         'expected %s, found "\\x7fELF\\x02\\x01\\x01\\x00\\x00"' % product),
        ("a binary file without a newline", b"\x00\x01\xfe", b"", b"",
         'expected %s, found "\\x00\\x01\\xfe" and no newline' % product),
        ("text that is not a run", "hello, world\n", "", "", 'expected %s, found "hello, world"' % product),
    ]
    d = scratch()
    for name, text, old, new, message in cases:
        damaged = replace(text, old, new) if old else text
        if name == "a line after the end":
            damaged, message = text + "Thread(s): 2\n", 'expected the end of the run, found "Thread(s): 2"'
        if name == "text after the end without a newline":
            damaged, message = text + "2", 'expected the end of the run, found "2" and no newline'
        # The line that does not fit stands where the damage was; a whole input that is
        # not a run fails on its first line.
        line = 1
        if old:
            line = line_of(text, old)
        elif name in ("a line after the end", "text after the end without a newline"):
            line = text.count("\n") + 1
        path = write(d, "host\n%s/%s" % (name.replace(" ", "_"), RESULT_NAME), damaged)
        a = compare(path)
        shown = path.replace("\n", "\\n")
        expected = "%s:%d: %s\n" % (shown, line, message)
        check(a.rc == 2 and a.stdout == "" and a.stderr == expected,
              "%s: status %d, stderr %r, expected %r" % (name, a.rc, a.stderr, expected))
    remove(d)


def disagreeing(_):
    """Figures that do not agree with each other are read and flagged, status 0."""
    R, T = TWO[False], TWO[True]
    cases = [
        ("a wrong thread count", R, "Thread(s): 2", "Thread(s): 3",
         ["Thread(s): 3, but 2 threads printed the threads' %s" % b
          for b in ("file handling", "low-speed write and read", "high-speed write and read")]),
        ("an overall that is not the sum", R, "process: 60698.3 Files", "process: 70698.3 Files",
         ["overall file handling: 70698.3 printed, the threads' lines sum to 60698.2",
          "improvement file handling: 1.99458 printed, overall ÷ single is %g" % (70698.3 / 30431.5)]),
        ("an improvement that is not the ratio", R, "Multi-Thread Improvements: 1.8155 times.",
         "Multi-Thread Improvements: 1.9155 times.",
         ["improvement low-speed write: 1.9155 printed, overall ÷ single is %g" % (2.30273 / 1.26837)]),
        ("a time that is not the work over the rate", R, "Thread:0 The system spent: 4.38624 Secs.",
         "Thread:0 The system spent: 5.38624 Secs.",
         ["thread 0 file handling: 5.38624 s at 29882.5 files/s is %g, not the test's 131072" % (5.38624 * 29882.5)]),
        ("MB that are not the millions", R, "Conventionally, it was: 1.20961 MB/sec.",
         "Conventionally, it was: 1.30961 MB/sec.",
         ["single low-speed write: 1.26837 millions a second is %g MB/s, printed 1.30961" % (1.26837e6 / 1048576)]),
        ("a thread that printed twice", R, "Thread:1 The system spent: 4.25341 Secs.\n"
         "Thread:1 The system could process", "Thread:0 The system spent: 4.25341 Secs.\n"
         "Thread:0 The system could process", ["thread 0 printed the threads' file handling twice"]),
        ("a failure the run reported", T, "Thread:0 The system spent: 21.9381", "FAILED.\nThread:0 The system spent: 21.9381",
         ["the run reported: FAILED."]),
    ]
    d = scratch()
    for name, text, old, new, flags in cases:
        path = write(d, name.replace(" ", "_"), replace(text, old, new))
        a = compare("--format", "json", path)
        check(a.rc == 0, "%s: status %d, %s" % (name, a.rc, a.stderr))
        (one,) = json.loads(a.stdout)["runs"]
        check(one["flags"] == flags, "%s: flags %r, expected %r" % (name, one["flags"], flags))
        text_view = compare(path).stdout
        # The text folds a long flag at 120 columns: its words are what must be there.
        check("Flagged:" in text_view and " ".join(flags[0].split()) in " ".join(text_view.split()),
              "%s: the table does not show the flag" % name)
    remove(d)


def names_and_places(_):
    d = scratch()
    odd = "host: a@b c\nd"
    result = write(d, os.path.join("fleet", odd, RESULT_NAME), TWO[False])
    write(d, os.path.join("fleet", odd, "transcript.txt"), TWO[True])  # a directory yields its result files only
    document = compare_json(os.path.join(d, "fleet"))
    check([(r["path"], r["label"]) for r in document["runs"]] == [(result, odd)], "runs %r" % document["runs"])
    # Standard input, a bare name (labelled by its time stamp) and a label given for each argument.
    bare = compare_json("-", RESULT_NAME, stdin=TWO[True].encode(), cwd=os.path.dirname(result))
    check([(r["path"], r["label"], r["source"]) for r in bare["runs"]] ==
          [("-", "stdin", "transcript"), (RESULT_NAME, "UTC time Fri Dec 18 22:55:09 2026", "result file")],
          "standard input and a bare name: %r" % bare["runs"])
    labelled = compare_json("--label", "new", result, "--label", "old", "-", "--baseline", "old",
                            stdin=TWO[True].encode())
    check([g["label"] for g in labelled["groups"]] == ["new", "old"] and labelled["baseline"] == "old",
          "labels %r" % labelled["groups"])
    # A file that does not fit stops the reading, unless --keep-going; the status is 2 either way.
    bad = write(d, "bad", "hello\n")
    stopped = compare(bad, result)
    check(stopped.rc == 2 and stopped.stdout == "", "no --keep-going: %d %r" % (stopped.rc, stopped.stdout))
    going = compare("--keep-going", "--format", "json", bad, result)
    check(going.rc == 2 and [r["label"] for r in json.loads(going.stdout)["runs"]] == [odd],
          "--keep-going: %d %r" % (going.rc, going.stdout[:200]))
    absent = compare(os.path.join(d, "absent"))
    check(absent.rc == 2 and absent.stderr == "dunmere-compare: %s: No such file or directory\n" % os.path.join(
        d, "absent"), "an absent file: %r" % absent.stderr)
    # A directory of console transcripts, as people keep them (`dunmere-drives > run-3.txt`):
    # each is found by its content, the blank line and the banner, as a renamed result file is;
    # a file that only looks so after more blank lines, or not at all, is passed over.
    write(d, "transcripts/run-1.txt", TWO[True])
    write(d, "transcripts/run-2.log", slowed(TWO[True], ["low_read"], 0.9))  # another run, not a copy
    write(d, "transcripts/two-blank-lines.txt", "\n" + TWO[True])
    write(d, "transcripts/notes.txt", "tried on the new disk\n")
    kept = compare_json(os.path.join(d, "transcripts"))
    check([(os.path.basename(r["path"]), r["source"]) for r in kept["runs"]] ==
          [("run-1.txt", "transcript"), ("run-2.log", "transcript")], "a directory of transcripts: %r" % kept["runs"])
    empty_dir = os.path.join(d, "empty")
    os.mkdir(empty_dir)
    none = compare(empty_dir)
    check(none.rc == 2 and "no result file in it" in none.stderr, "an empty directory: %r" % none.stderr)
    # Runs that measured different things are refused by name unless asked.
    one = write(d, "one/" + RESULT_NAME, ONE)
    mixed = compare(result, one)
    shown_result, shown_one = result.replace("\n", "\\n"), one.replace("\n", "\\n")
    expected = ("dunmere-compare: the runs differ in thread count: %s has 1; %s has 2; --allow-mismatch compares "
                "them all the same\n" % (shown_one, shown_result))
    check(mixed.rc == 2 and mixed.stderr == expected, "mixed thread counts: %r" % mixed.stderr)
    check(compare("--allow-mismatch", result, one).rc == 0, "--allow-mismatch")
    other_version = write(d, "v/" + RESULT_NAME, TWO[False].replace("system 2025.02.06.", "system 2026.01.01."))
    versions = compare(result, other_version)
    check(versions.rc == 2 and "differ in benchmark version" in versions.stderr and "2026.01.01" in versions.stderr,
          "mixed versions: %r" % versions.stderr)
    unknown = compare("--baseline", "nobody", result)
    check(unknown.rc == 2 and unknown.stderr == 'dunmere-compare: no run is labelled "nobody"\n', unknown.stderr)
    # A search passes over links, to result files and to directories; a link named on the
    # command line is read as named.
    linked = os.path.join(d, "linked")
    write(linked, os.path.join("real", RESULT_NAME), TWO[False])
    os.makedirs(os.path.join(linked, "by-link"))
    os.symlink(result, os.path.join(linked, "by-link", RESULT_NAME))
    os.symlink(os.path.dirname(result), os.path.join(linked, "dir-link"))
    searched = compare_json("fleet", linked)
    check([r["label"] for r in searched["runs"]] == ["real"], "links followed in a search: %r" % searched["runs"])
    check([m["label"] for m in searched["fleet"]["without_result"]] == ["by-link"],
          "machines without a result: %r" % searched["fleet"]["without_result"])
    named = compare_json(os.path.join(linked, "by-link", RESULT_NAME))
    check([r["label"] for r in named["runs"]] == ["by-link"], "a named link: %r" % named["runs"])
    remove(d)


def options_and_output(_):
    d = scratch()
    result = write(d, "a/" + RESULT_NAME, TWO[False])
    write(d, "b/" + RESULT_NAME, TWO[False])
    # Options before or after the subcommand.
    before = compare("--format", "json", "fleet", d)
    after = compare("fleet", "--format", "json", d)
    flag = compare("--fleet", "--format", "json", d)
    check(before.rc == after.rc == flag.rc == 0 and before.stdout == after.stdout == flag.stdout,
          "fleet options: %r %r" % (before.stderr, after.stderr))
    check(json.loads(after.stdout)["view"] == "fleet", "fleet view")
    check(compare("--help").rc == 0 and "--fail-below" in compare("--help").stdout, "--help")
    check(compare("--version").stdout == "dunmere-compare 2025.02.06\n", "--version")
    check(compare("--format", "xml", result).rc == 2, "a format that does not exist is a usage error")
    # CSV: RFC 4180, the newline of the name inside quotes, one row per run and figure.
    csv = compare("--format", "csv", result).stdout
    check(csv.startswith("label,path,threads,version,source,complete,figure,unit,value,ratio,ratio_ci_low,"
                         "ratio_ci_high,p_value,p_value_raw,verdict,ratio_ci_level,gate\r\n"), "CSV head")
    # The baseline's rows carry no verdict.
    check(('a,"%s",2,2025.02.06,result file,yes,single.file_handling,files/s,30431.5,,,,,,,,\r\n' % result) in csv,
          "CSV row: %r" % csv[:300])
    check(csv.count("\r\n") == 16, "CSV rows: %d" % csv.count("\r\n"))
    # --output replaces a regular file whole; standard output is "-", and a device, even through
    # a link such as /dev/stdout, is refused.
    page = os.path.join(d, "page.html")
    check(compare("--format", "html", "-o", page, result).rc == 0 and open(page).read().startswith("<!DOCTYPE html>"),
          "--output")
    through = subprocess.run("%s -o - '%s' | cat" % (os.environ["DUNMERE_COMPARE"], os.path.join(d, "a")),
                             shell=True, stdout=subprocess.PIPE, timeout=60)
    check(through.stdout.startswith(b"1 run, 1 group"), "-o -: %r" % through.stdout[:80])
    device = compare("-o", "/dev/stdout", os.path.join(d, "a"))
    check(device.rc == 2 and "/dev/stdout: not a regular file" in device.stderr and os.path.islink("/dev/stdout"),
          "-o /dev/stdout: %d %r" % (device.rc, device.stderr))
    # A write that fails (a full file system) leaves the old file as it was and no other.
    small = os.path.join(d, "small")
    os.mkdir(small)
    script = ('mount -t tmpfs -o size=4k none "$1" && printf old > "$1/page.html" && '
              '"$2" --format html -o "$1/page.html" "$3"; echo "rc=$?"; ls -A "$1"; cat "$1/page.html"')
    full = subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", small, os.environ["DUNMERE_COMPARE"], result],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    check(full.stdout == b"rc=2\npage.html\nold" and b"No space left on device" in full.stderr,
          "a full file system: %r %r" % (full.stdout, full.stderr))
    remove(d)


def colour(_):
    """Colour on a terminal only, never with NO_COLOR; the terminal is a real tmux pane."""
    d = scratch()
    # Two runs a side, the second group a third slower in file handling: "slower", in red.
    a = write(d, "a/1/" + RESULT_NAME, TWO[False])
    write(d, "a/2/" + RESULT_NAME, replace(TWO[False], "process  30431.5 Files", "process  30531.5 Files"))
    b = write(d, "b/1/" + RESULT_NAME, replace(TWO[False], "process  30431.5 Files", "process  20431.5 Files"))
    write(d, "b/2/" + RESULT_NAME, replace(TWO[False], "process  30431.5 Files", "process  20531.5 Files"))
    a, b = os.path.dirname(a), os.path.dirname(b)
    exe = os.environ["DUNMERE_COMPARE"]
    # A server of this test's own, killed once at the end: on the shared default server, or
    # killing its last session while the next starts, a new session can meet a server on its way out.
    tmux = ["tmux", "-L", "dunmere-colour-%d" % os.getpid(), "-f", "/dev/null"]
    screens = {}
    try:
        for name, env in (("plain", ""), ("no_color", "NO_COLOR=1 ")):
            out = os.path.join(d, name)
            command = "%s%s --label a '%s' --label b '%s' > /dev/tty; echo done > '%s'" % (
                env, exe, os.path.dirname(a), os.path.dirname(b), out)
            subprocess.run(tmux + ["new-session", "-d", "-s", name, "-x", "200", "-y", "50", command + "; sleep 30"],
                           check=True, timeout=30)
            for _ in range(100):
                if os.path.exists(out):
                    break
                subprocess.run(["sleep", "0.1"])
            screens[name] = subprocess.run(tmux + ["capture-pane", "-e", "-p", "-t", name],
                                           stdout=subprocess.PIPE, timeout=30).stdout.decode()
    finally:
        subprocess.run(tmux + ["kill-server"], stderr=subprocess.DEVNULL, timeout=30)
    check("\x1b[32m" not in screens["plain"] and "\x1b[31mslower" in screens["plain"],
          "no red verdict on the terminal: %r" % screens["plain"][:900])
    check("\x1b[" not in screens["no_color"] and "slower" in screens["no_color"], "colour despite NO_COLOR")
    piped = compare("--label", "a", os.path.dirname(a), "--label", "b", os.path.dirname(b))
    check("\x1b[" not in piped.stdout and "slower" in piped.stdout, "colour into a pipe")
    remove(d)


def as_a_person_types(_):
    """What a person types and copies: a label names every input after it (a shell glob
    names many), one run given twice or beside its own transcript is counted once, a
    terminal's copy of a transcript reads with a note, and a mistyped option or value says
    what was meant."""
    d = scratch()
    runs = sorted(n for n in os.listdir(os.path.join(FIXTURES, "repeated")) if n.endswith(".result.txt"))[:4]
    for i, name in enumerate(runs):
        write(d, os.path.join("shm" if i < 2 else "disk", "run-%d.txt" % i),
              fixture(os.path.join("repeated", name)))
    glob = compare_json("--label", "tmpfs", *sorted(glob_of(d, "shm")), "--label", "ext4", *sorted(glob_of(d, "disk")))
    check([(g["label"], g["runs"]) for g in glob["groups"]] == [("tmpfs", 2), ("ext4", 2)],
          "a label names what follows it: %r" % [(g["label"], g["runs"]) for g in glob["groups"]])
    before = compare_json(os.path.join(d, "shm", "run-0.txt"), "--label", "x", os.path.join(d, "disk", "run-2.txt"))
    check([g["label"] for g in before["groups"]] == ["shm", "x"], "an input before any label: %r" % before["groups"])
    # One run, three ways: counted once, and said so.
    result, transcript = TWO[False], TWO[True]
    write(d, "host/" + RESULT_NAME, result)
    write(d, "host/transcript.txt", transcript)
    other = os.path.join(d, "disk", "run-2.txt")
    once = compare("--format", "json", "--allow-mismatch", "--fail-below", "0.95", "--label", "a",
                   os.path.join(d, "host"), os.path.join(d, "host", "transcript.txt"), "--label", "b", other, other)
    check(once.rc == 3 and [g["runs"] for g in json.loads(once.stdout)["groups"]] == [1, 1],
          "one run counted once, and undecided: %d %s" % (once.rc, once.stdout[:300]))
    check(once.stderr.count("counted once") == 2 and "is given twice" in once.stderr, "the notes: %r" % once.stderr)
    # A terminal's copy: CRLF, a blank line more, no newline at the end.
    for name, text, note in (("crlf.txt", transcript.replace("\n", "\r\n"), "CRLF line endings"),
                             ("blank.txt", transcript + "\n", "1 blank line after the run"),
                             ("cut.txt", transcript[:-1], "no newline at its end")):
        path = write(d, "copies/" + name, text)
        copy = compare("--format", "json", path)
        check(copy.rc == 0 and note in copy.stderr, "%s: %d %r" % (name, copy.rc, copy.stderr))
        check(json.loads(copy.stdout)["runs"][0]["complete"], "%s: read as incomplete" % name)
    # Mistypes.
    for arguments, said in ((["--min-change", "5"], "for 5 per cent, write 5%"),
                            (["--thread"], "did you mean --threads?"),
                            (["--alpah", "0.1"], "did you mean --alpha?")):
        wrong = compare(*arguments, os.path.join(d, "host"))
        check(wrong.rc == 2 and said in wrong.stderr, "%s: %d %r" % (arguments, wrong.rc, wrong.stderr))
    os.mkdir(os.path.join(d, "empty"))
    for view in ("fleet", "history"):
        empty = compare(view, os.path.join(d, "empty"))
        check(empty.rc == 2 and empty.stderr.endswith("empty: no result file in it\n"),
              "%s of an empty directory: %r" % (view, empty.stderr))
    remove(d)


def docs_name_the_schema_written(_):
    """The JSON's schema version as the program writes it is the one docs/compare.md and the
    manual page promise: a new field bumps all three at once."""
    written = compare_json(os.path.join(FIXTURES, "run-2-threads.result.txt"))["schema"]
    project = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    for doc, spelt in (("docs/compare.md", '`"schema": %d`'), ("man/dunmere-compare.1", "\\(dqschema\\(dq: %d")):
        with open(os.path.join(project, doc)) as f:
            text = f.read()
        check(spelt % written in text, "%s does not give the schema written, %d" % (doc, written))


PROJECT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def shown_after(doc, command):
    """The block a document shows after the indented command line."""
    with open(os.path.join(PROJECT, doc)) as f:
        text = f.read()
    marker = "    %s\n\n```\n" % command
    check(marker in text, "%s no longer shows `%s` with its output" % (doc, command))
    shown = text[text.index(marker) + len(marker):]
    return shown[:shown.index("```")]


def shown_in(doc, opening):
    """The block of a document that begins with the line `opening`."""
    with open(os.path.join(PROJECT, doc)) as f:
        text = f.read()
    marker = "```\n%s\n" % opening
    check(marker in text, "%s no longer shows its block beginning %r" % (doc, opening))
    shown = text[text.index(marker) + 4:]
    return shown[:shown.index("```")]


def excerpt_of(shown, whole):
    """Every line shown is in the whole, in order, from wherever the first one is; a line
    "..." (indented or not) stands for lines left out."""
    lines = whole.splitlines()
    at = 0
    skipping = True
    for line in shown.splitlines():
        if line.strip() == "...":
            skipping = True
            continue
        while skipping and at < len(lines) and lines[at] != line:
            at += 1
        if at >= len(lines) or lines[at] != line:
            return "shown %r, the output has %r" % (line, lines[at] if at < len(lines) else "nothing more")
        at += 1
        skipping = False
    return None


def repeated_into(d, folders):
    for folder, numbers in folders:
        for n in numbers:
            name = "run-%02d.result.txt" % n
            write(d, os.path.join(folder, name), fixture(os.path.join("repeated", name)))


# Each command a document shows with its output beside it: the files it names, made in a
# fresh directory from the test tree, the command run there, and its output compared with
# the block shown (whole, or as an excerpt where the document leaves lines out with "...").
def kept_record_into(d):
    """The run kept from the disk with its record, in d/records."""
    os.makedirs(os.path.join(d, "records"))
    for name in ("ext4-2-threads.result.txt", "ext4-2-threads.record.json"):
        shutil.copyfile(os.path.join(FIXTURES, "records", name), os.path.join(d, "records", name))


def drive_runs_into(d):
    """The drive-mode runs kept from two drives here, in d/vda and d/loop0."""
    for drive in ("vda", "loop0"):
        shutil.copytree(os.path.join(FIXTURES, "drive", drive), os.path.join(d, drive))


DOCUMENTED = [
    ("docs/compare.md", "dunmere-compare first later",
     lambda d: repeated_into(d, (("first", (1, 2, 3)), ("later", (6, 7, 8)))),
     lambda d: [COMPARE, "first", "later"], "whole"),
    ("docs/compare.md", "dunmere-compare --threads run-2-threads.transcript.txt",
     lambda d: write(d, "run-2-threads.transcript.txt", fixture("run-2-threads.transcript.txt")),
     lambda d: [COMPARE, "--threads", "run-2-threads.transcript.txt"], "whole"),
    ("docs/records.md", "dunmere-compare records", kept_record_into,
     lambda d: [COMPARE, "records"], "whole"),
    ("docs/drive-mode.md", "dunmere-compare --label vda vda/ --label loop0 loop0/", drive_runs_into,
     lambda d: [COMPARE, "--label", "vda", "vda/", "--label", "loop0", "loop0/"], "whole"),
    ("docs/over-time.md", "node-1: 36 runs, 2026-06-01T03:00:00Z to 2027-02-01T03:00:00Z", lambda d: None,
     lambda d: [sys.executable, os.path.join(PROJECT, "bench", "history_rates"), "--build",
                os.path.dirname(COMPARE), "--example", d], "excerpt"),
    ("docs/over-time.md", "  single file handling          files/s       27999.6  0.809     slower since "
     "2026-11-09T03:00:00Z: 0.824 (0.740–0.918),", lambda d: None,
     lambda d: [sys.executable, os.path.join(PROJECT, "bench", "history_rates"), "--build",
                os.path.dirname(COMPARE), "--example", d, "--environments"], "excerpt"),
    ("docs/fleets.md", "Judged among peers of one device_model, in groups of 5 machines or more: \"Fast NVMe 1TB\" 8 "
     "machines; \"Slow SATA 2TB\" 4", lambda d: None,
     lambda d: [sys.executable, os.path.join(PROJECT, "bench", "fleet_rates"), "--build", os.path.dirname(COMPARE),
                "--peers-example", d], "excerpt"),
]


def docs_commands_give_what_they_show(_):
    for doc, command, made, argv, how in DOCUMENTED:
        shown = shown_in(doc, command) if how == "excerpt" else shown_after(doc, command)
        d = scratch()
        made(d)
        done = subprocess.run(argv(d), cwd=d, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              env=dict(os.environ, NO_COLOR="1"), timeout=120)
        check(done.returncode == 0, "%s, `%s`: status %d, %r" % (doc, command, done.returncode, done.stderr[-400:]))
        out = done.stdout.decode()
        wrong = excerpt_of(shown, out) if how == "excerpt" else (None if out == shown else "differs")
        check(wrong is None, "%s shows another output than `%s` gives (%s):\n%s" % (doc, command, wrong, out))
        remove(d)
    # The README's parts of a run are parts of the transcript it names.
    with open(os.path.join(PROJECT, "tests", "compare", "fixtures", "run-16-threads.transcript.txt")) as f:
        whole = f.read()
    wrong = excerpt_of(shown_in("README.md", "Thread(s): 16"), whole)
    check(wrong is None, "README.md's parts of a run are not the transcript's: %s" % wrong)
    # docs/drive-mode.md's parts of runs and records are parts of the kept files each names.
    with open(os.path.join(PROJECT, "docs", "drive-mode.md")) as f:
        doc = f.read()
    shown = re.findall(r"\(`tests/compare/fixtures/drive/([^`]+)`\):\n\n```\n(.*?)```", doc, re.S)
    check(len(shown) == 5, "docs/drive-mode.md shows %d parts of kept runs and records, not 5" % len(shown))
    for name, block in shown:
        with open(os.path.join(FIXTURES, "drive", name)) as f:
            wrong = excerpt_of(block, f.read())
        check(wrong is None, "docs/drive-mode.md's part of %s is not the file's: %s" % (name, wrong))


def glob_of(d, folder):
    return [os.path.join(d, folder, name) for name in os.listdir(os.path.join(d, folder))]


# environment.json as a host may send it, beside two runs: (name, how it is made, the note
# that names it, or None when it is read). None of them may hang, crash or stop the runs.
ENVIRONMENTS = [
    ("plain", '{"schema":1,"filesystem":"ext4","kernel":"6.1.0-13-amd64"}', None),
    ("unknown keys", '{"schema":1,"filesystem":"xfs","owner":{"a":1},"rm -rf":"x"}', None),
    ("not JSON", "filesystem=ext4\n", "not a JSON object"),
    ("an array", '["filesystem","ext4"]', "not a JSON object"),
    ("deep", "[" * 30000 + "]" * 30000, "nested deeper than a description is"),
    ("too large", '{"schema":1,"os":"%s"}' % ("x" * (70 << 10)), "larger than 64 KiB"),
    ("a link", "link", "a link, not read"),
    ("a FIFO", "fifo", "not a regular file"),
]


def environments_untrusted(_):
    """Each environment.json of the table in a collection of two runs: a note naming the file
    for one that is no description, and its runs read as without one; a table of a run group
    on ext4 against one on xfs says so under its header, and its JSON gives each group's."""
    d = scratch()
    runs = [fixture("run-2-threads.result.txt"), fixture("run-16-threads.result.txt")]
    for name, how, why in ENVIRONMENTS:
        place = os.path.join(d, name.replace(" ", "-"))
        for i, text in enumerate(runs):
            write(place, RESULT_NAME.replace("22:55:09", "22:55:0%d" % i), text)
        path = os.path.join(place, "environment.json")
        if how == "link":
            write(d, "elsewhere.json", '{"schema":1,"filesystem":"ext4"}')
            os.symlink(os.path.join(d, "elsewhere.json"), path)
        elif how == "fifo":
            os.mkfifo(path)
        else:
            write(place, "environment.json", how)
        done = compare("--format", "json", "--allow-mismatch", place)
        check(done.rc == 0, "%s: status %d: %s" % (name, done.rc, done.stderr))
        (group,) = json.loads(done.stdout)["groups"]
        if why is None:
            check(done.stderr == "" and set(group["environment"]) <= {"schema", "filesystem", "kernel"} and
                  group["environment"]["filesystem"] in ("ext4", "xfs"), "%s: %r, %r" % (name, group["environment"],
                                                                                      done.stderr))
        else:
            check(done.stderr == "dunmere-compare: %s: %s; its runs are read as without one\n" % (path, why) and
                  group["environment"] == {}, "%s: %r, %r" % (name, done.stderr, group["environment"]))
    # Two groups of different file systems, a kernel alike: only what differs is named.
    table = compare(os.path.join(d, "plain"), os.path.join(d, "unknown-keys"), "--allow-mismatch")
    check('The groups differ in filesystem: "plain" ext4, "unknown-keys" xfs\n' in table.stdout and
          "kernel:" not in table.stdout, "the table's header: %s" % table.stdout[:600])
    # A value with control bytes and quotes is shown escaped.
    write(os.path.join(d, "odd"), "environment.json", json.dumps({"schema": 1, "filesystem": "\x1b[31mred\n\"x"}))
    for i, text in enumerate(runs):
        write(os.path.join(d, "odd"), RESULT_NAME.replace("22:55:09", "22:55:0%d" % i), text)
    table = compare(os.path.join(d, "plain"), os.path.join(d, "odd"), "--allow-mismatch")
    check("\x1b" not in table.stdout and '"odd" \\x1b[31mred\\n\\"x' in table.stdout, "escaped: %r" % table.stdout[:400])
    remove(d)


CASES = {
    "environment_files_untrusted": (1, environments_untrusted),
    "cut_after_each_block": (1, cut_after_each_block),
    "lines_that_do_not_fit": (1, not_fitting),
    "figures_that_disagree": (1, disagreeing),
    "names_and_places": (1, names_and_places),
    "options_and_output": (1, options_and_output),
    "colour_on_a_terminal": (1, colour, ["tmux"]),
    "as_a_person_types": (1, as_a_person_types),
    "docs_name_the_schema_written": (1, docs_name_the_schema_written),
    "docs_commands_give_what_they_show": (1, docs_commands_give_what_they_show),
}

if __name__ == "__main__":
    registry_main(CASES)
