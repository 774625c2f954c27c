"""dunmere-compare on what a broken or compromised fleet sends back, one table of cases: each
builds its inputs in a fresh directory, runs dunmere-compare there (as another user where
the case says so, with setpriv), and checks the status and what it said. Nothing here may
hang, leak a file it was pointed at through a link, write through a link, or let one bad
host hide the others.

usage: compare_hostile.py --list | CASE FIRST_CPU
"""
import json
import os
import stat
import subprocess

from lib.comparing import COMPARE, FIXTURE_RESULT_NAME as RESULT, fixture, remove, scratch, write
from lib.running import as_user, check, other_user, registry_main

TWO = fixture("run-2-threads.result.txt")
SECRET = "top-secret-line\n"
VICTIM, PLANTER = 4301, 4302  # two users with no other rights here


def run(d, *arguments, user=None, stdin=b"", timeout=30):
    command = [COMPARE] + list(arguments)
    if user is not None:
        command = as_user(user, command)
    try:
        done = subprocess.run(command, cwd=d, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=timeout, env=dict(os.environ, NO_COLOR="1"))
    except subprocess.TimeoutExpired:
        check(False, "dunmere-compare %r did not end within %d s" % (arguments, timeout))
    return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")


def secret_file(d):
    path = write(d, "secret", SECRET)
    os.chmod(path, 0o600)
    return path


def machine(d, name, text=TWO, place=RESULT):
    return write(d, os.path.join("fleet", name, place), text)


# Each case: (what it sets up in d, the arguments, the status, a check of (stdout, stderr, d)).
def failed_linked_to_a_secret(d):
    os.makedirs(os.path.join(d, "fleet", "bad"))
    os.symlink(secret_file(d), os.path.join(d, "fleet", "bad", "failed"))
    machine(d, "good")


def result_linked_to_a_secret(d):
    os.makedirs(os.path.join(d, "fleet", "bad"))
    os.symlink(secret_file(d), os.path.join(d, "fleet", "bad", RESULT))
    machine(d, "good")


def failed_is_a_fifo(d):
    os.makedirs(os.path.join(d, "fleet", "bad"))
    os.mkfifo(os.path.join(d, "fleet", "bad", "failed"))
    machine(d, "good")


def failed_linked_to_dev_zero(d):
    os.makedirs(os.path.join(d, "fleet", "bad"))
    os.symlink("/dev/zero", os.path.join(d, "fleet", "bad", "failed"))
    machine(d, "good")


def failed_is_huge(d):
    write(d, os.path.join("fleet", "bad", "failed"), "x" * 100000 + "\nsecond line\n")
    machine(d, "good")


def result_is_a_fifo(d):
    os.makedirs(os.path.join(d, "fleet", "bad"))
    os.mkfifo(os.path.join(d, "fleet", "bad", RESULT))
    machine(d, "good")


def one_bad_host(d):
    machine(d, "bad", "hello\n")
    machine(d, "good")
    machine(d, "better")


def every_host_bad(d):
    machine(d, "bad", "hello\n")
    machine(d, "worse", TWO + "trailing\n")
    write(d, os.path.join("fleet", "none", "failed"), "the disk is full\n")


def same_run_directories(d):
    machine(d, "hostA", place=os.path.join("run1", RESULT))
    machine(d, "hostB", TWO.replace("The system could process  30431.5", "The system could process  20431.5"),
            place=os.path.join("run1", RESULT))


def escapes_in_the_version(d):
    machine(d, "a")
    machine(d, "b", TWO.replace("2025.02.06.", "2025\x1b]52;c;cHduZWQ=\x07\x1b[2J.", 1))


def escapes_and_formulas_in_names(d):
    machine(d, "=HYPERLINK(\"http://x\")")
    machine(d, "\x1b]8;;http://x\x07host\x1b]8;;\x07")
    machine(d, "-2+3")


def link_planted_in_a_sticky_directory(d):
    shared = os.path.join(d, "shared")
    os.makedirs(shared)
    os.chmod(shared, 0o1777)
    os.chmod(d, 0o755)
    victim = write(d, "victims-own-file", "precious\n")
    os.chown(victim, VICTIM, VICTIM)
    write(d, os.path.join("runs", RESULT), TWO)
    os.chmod(os.path.join(d, "runs"), 0o755)
    subprocess.run(other_user(PLANTER) + ["ln", "-s", victim, os.path.join(shared, "report.txt")], check=True)


def planted_open_to_all(d):
    """Another user's file, mode 0666, at the output's name in a sticky directory, planted to
    write into what replaces it."""
    shared = os.path.join(d, "shared")
    os.makedirs(shared)
    os.chmod(shared, 0o1777)
    write(d, os.path.join("runs", RESULT), TWO)
    os.chmod(os.path.join(d, "runs"), 0o755)
    subprocess.run(other_user(PLANTER) + ["sh", "-c", 'umask 0; echo planted > "$0"', os.path.join(shared, "report.txt")],
                   check=True)


def mode_of_its_own(out, err, d):
    status = os.lstat(os.path.join(d, "shared", "report.txt"))
    mask = os.umask(0)
    os.umask(mask)
    check(status.st_uid == os.geteuid() and stat.S_IMODE(status.st_mode) == 0o666 & ~mask,
          "the output is %d's, mode %o" % (status.st_uid, stat.S_IMODE(status.st_mode)))


# A machine's environment.json with long values full of control bytes, as a hostile host may
# send: 64 KiB, the most that is read.
def long_environment(d):
    machine(d, "host")
    value = "\x1b]0;title\x07\r" + "v" * ((64 << 10) - 200)
    write(d, os.path.join("fleet", "host", "environment.json"), json.dumps({"schema": 1, "kernel": value}))


def environment_bounded(out, err, d):
    no_control_bytes(out, err, d)
    check("\r" not in out and max(len(line) for line in out.split("\n")) < 1000,
          "a line of %d characters" % max(len(line) for line in out.split("\n")))
    check(r'\\x1b]0;title\\x07\\x0d' + "v" * 189 + '..."' in out, "the kernel's value: %r" % out[-1500:])


def environment_bounded_json(out, err, d):
    def strings(node):
        if isinstance(node, dict):
            node = list(node.values())
        if isinstance(node, list):
            return [t for n in node for t in strings(n)]
        return [node] if isinstance(node, str) else []
    kernel = [t for t in strings(json.loads(out)) if t.startswith("\x1b]0;title")]
    check(kernel and all(t == "\x1b]0;title\x07\r" + "v" * 189 + "..." for t in kernel),
          "the kernel's value: %r" % [t[:40] + "...(%d)" % len(t) for t in kernel])


def over_a_private_file(d):
    write(d, os.path.join("runs", RESULT), TWO)
    os.chmod(write(d, "report.txt", "old\n"), 0o600)


def a_fifo(d):
    write(d, os.path.join("runs", RESULT), TWO)
    os.mkfifo(os.path.join(d, "report.fifo"))


def a_link_to_a_device(d):
    write(d, os.path.join("runs", RESULT), TWO)
    os.symlink("/dev/null", os.path.join(d, "report.txt"))


def over_a_set_id_file(d):
    write(d, os.path.join("runs", RESULT), TWO)
    os.chmod(write(d, "report.txt", "old\n"), 0o6777)


def over_a_read_only_file(d):
    os.chmod(d, 0o777)
    write(d, os.path.join("runs", RESULT), TWO)
    os.chmod(os.path.join(d, "runs"), 0o755)
    old = write(d, "report.txt", "old\n")
    os.chown(old, VICTIM, VICTIM)
    os.chmod(old, 0o444)


def nan_figure(d):
    write(d, "base.txt", TWO)
    write(d, "nan.txt", TWO.replace("The system could process  30431.5", "The system could process  nan"))


def deep_chain(d):
    os.chdir(d)
    for _ in range(200):
        os.mkdir("d")
        os.chdir("d")
    write(os.getcwd(), RESULT, TWO)  # 200 levels down: past the walk's depth
    os.chdir("/")


def not_leaked(out, err, d):
    check("top-secret" not in out + err, "the secret reached the output: %r %r" % (out[-300:], err[-300:]))


def fleet_json(out):
    document = json.loads(out)
    return ([m["label"] for m in document["machines"]],
            {m["label"]: m["reason"] for m in document["fleet"]["without_result"]})


def expect_fleet(machines, failed):
    def checked(out, err, d):
        not_leaked(out, err, d)
        got = fleet_json(out)
        check(got[0] == machines, "machines %r, expected %r" % (got[0], machines))
        for name, reason in failed.items():
            check(name in got[1] and reason in got[1][name], "failed %r, expected %s: %r" % (got[1], name, reason))
        check(sorted(got[1]) == sorted(failed), "failed %r, expected %r" % (sorted(got[1]), sorted(failed)))
    return checked


def no_control_bytes(out, err, d):
    check("\x1b" not in out and "\x07" not in out and "\x1b" not in err and "\x07" not in err,
          "control bytes reached the terminal: %r %r" % (out[:400], err[:400]))


def escaped_csv(out, err, d):
    no_control_bytes(out, err, d)
    for line in out.split("\r\n")[1:]:
        if line:
            check(line[0] not in "=+-@\t\r" and not line.startswith('"=') and not line.startswith('"-'),
                  "a cell a spreadsheet runs: %r" % line[:120])
    check("'=HYPERLINK" in out and "'-2+3" in out and "\\x1b]8;;" in out, "names not kept readable: %r" % out[:300])


def victim_intact(out, err, d):
    with open(os.path.join(d, "victims-own-file")) as f:
        check(f.read() == "precious\n", "the victim's file was written through the link")


def kept_private(out, err, d):
    path = os.path.join(d, "report.txt")
    check(stat.S_IMODE(os.stat(path).st_mode) == 0o600, "mode %o" % stat.S_IMODE(os.stat(path).st_mode))
    check(open(path).read().startswith("2 runs") or "runs" in open(path).read(), "the report was not written")


def read_only_refused(out, err, d):
    check(err == "dunmere-compare: report.txt: Permission denied\n", "said %r" % err)
    check(open(os.path.join(d, "report.txt")).read() == "old\n", "the read-only file was replaced")


def says(text):
    def checked(out, err, d):
        check(text in err, "expected %r on standard error, found %r" % (text, err))
    return checked


def flagged_nan(out, err, d):
    check("single file handling: printed as nan" in out, "not flagged: %r" % out[-400:])


TOO_LARGE = "larger than 16 MiB, which no run of dunmere-drives is"
TABLE = [
    ("failed_linked_to_a_secret", failed_linked_to_a_secret, ["fleet", "--format", "json", "fleet"], 0,
     expect_fleet(["good"], {"bad": "no result file"})),
    ("result_linked_to_a_secret", result_linked_to_a_secret, ["fleet", "--format", "json", "fleet"], 0,
     expect_fleet(["good"], {"bad": "no result file"})),
    ("failed_is_a_fifo", failed_is_a_fifo, ["fleet", "--format", "json", "fleet"], 0,
     expect_fleet(["good"], {"bad": "no result file"})),
    ("failed_linked_to_dev_zero", failed_linked_to_dev_zero, ["fleet", "--format", "json", "fleet"], 0,
     expect_fleet(["good"], {"bad": "no result file"})),
    ("failed_has_a_huge_first_line", failed_is_huge, ["fleet", "--format", "json", "fleet"], 0,
     expect_fleet(["good"], {"bad": "x" * 4096})),
    ("result_is_a_fifo", result_is_a_fifo, ["fleet", "--format", "json", "fleet"], 0,
     expect_fleet(["good"], {"bad": "no result file"})),
    ("dev_zero_named", None, ["/dev/zero"], 2, says("dunmere-compare: /dev/zero: " + TOO_LARGE)),
    ("dev_urandom_named", None, ["/dev/urandom"], 2, says("dunmere-compare: /dev/urandom: " + TOO_LARGE)),
    ("one_bad_host", one_bad_host, ["fleet", "--format", "json", "fleet"], 0,
     expect_fleet(["better", "good"], {"bad": ':1: expected "Veltorin :: Dunmere Benchmark'})),
    ("every_host_bad", every_host_bad, ["fleet", "--format", "json", "fleet"], 0,
     expect_fleet([], {"bad": ':1: expected "Veltorin', "worse": "expected the end of the run",
                       "none": "the disk is full"})),
    ("every_host_bad_fails_the_gate", every_host_bad, ["fleet", "--fail-below", "0.9", "fleet"], 1,
     lambda out, err, d: check("worse: FAILED" in out and "bad: FAILED" in out, "the view: %r" % out)),
    ("same_run_directories_on_two_hosts", same_run_directories, ["fleet", "--format", "json", "fleet"], 0,
     expect_fleet(["hostA", "hostB"], {})),
    ("fleet_dot_names_each_machine_once", one_bad_host, ["fleet", "--format", "json", "."], 0,
     expect_fleet(["fleet"], {})),
    ("escapes_in_the_version", escapes_in_the_version, ["fleet", "fleet"], 2, no_control_bytes),
    ("escapes_and_formulas_in_csv", escapes_and_formulas_in_names, ["fleet", "--format", "csv", "fleet"], 0,
     escaped_csv),
    ("output_link_in_a_sticky_directory", link_planted_in_a_sticky_directory,
     ["-o", "shared/report.txt", "runs"], 2, victim_intact, VICTIM),
    ("output_over_a_private_file", over_a_private_file, ["-o", "report.txt", "runs"], 0, kept_private),
    ("output_over_another_users_planted_file", planted_open_to_all, ["-o", "shared/report.txt", "runs"], 0,
     mode_of_its_own),
    ("environment_bounded_in_prometheus", long_environment, ["fleet", "--format", "prometheus", "fleet"], 0,
     environment_bounded),
    ("environment_bounded_in_json", long_environment, ["fleet", "--format", "json", "fleet"], 0,
     environment_bounded_json),
    ("output_over_a_read_only_file", over_a_read_only_file, ["-o", "report.txt", "runs"], 2, read_only_refused,
     VICTIM),
    ("output_to_standard_output", over_a_private_file, ["-o", "-", "runs"], 0,
     lambda out, err, d: check(out.startswith("1 run"), "nothing on standard output: %r" % out[:200])),
    ("output_onto_a_fifo_refused", a_fifo, ["-o", "report.fifo", "runs"], 2,
     says("dunmere-compare: report.fifo: not a regular file (standard output is -o -)")),
    ("output_through_a_link_to_a_device_refused", a_link_to_a_device, ["-o", "report.txt", "runs"], 2,
     says("dunmere-compare: report.txt: not a regular file (standard output is -o -)")),
    ("output_over_a_set_id_file_keeps_no_set_id", over_a_set_id_file, ["-o", "report.txt", "runs"], 0,
     lambda out, err, d: check(stat.S_IMODE(os.stat(os.path.join(d, "report.txt")).st_mode) == 0o777,
                               "mode %o" % stat.S_IMODE(os.stat(os.path.join(d, "report.txt")).st_mode))),
    ("fail_below_nan", None, ["--fail-below", "nan", "-"], 2, says("--fail-below: must be a finite number")),
    ("standout_nan", None, ["--standout", "nan", "-"], 2, says("--standout: must be a finite number")),
    ("straggler_nan", None, ["--straggler", "nan", "-"], 2, says("--straggler: must be a finite number")),
    ("nan_figure_flagged_and_gated", nan_figure, ["--fail-below", "0.9", "base.txt", "nan.txt"], 1, flagged_nan),
    ("nan_baseline", nan_figure, ["--fail-below", "0.9", "nan.txt", "base.txt"], 2,
     says('the baseline "nan.txt" has no single file handling figure')),
    ("deep_directory_chain", deep_chain, ["fleet", "--format", "json", "."], 0,
     lambda out, err, d: check(fleet_json(out) == ([], {"d": "no result file"}), "found %r" % (fleet_json(out),))),
]


def one_case(name):
    def case(_):
        row = next(r for r in TABLE if r[0] == name)
        _, setup, arguments, status, checked = row[:5]
        user = row[5] if len(row) > 5 else None
        d = scratch()
        os.chmod(d, 0o755)
        if setup:
            setup(d)
        code, out, err = run(d, *arguments, user=user)
        check(code == status, "%s: status %d, expected %d; stdout %r; stderr %r" % (name, code, status, out[-600:],
                                                                                   err[-600:]))
        checked(out, err, d)
        remove(d)
    return case


# Run by the other user beside root's outputs: every temporary name that appears in the
# shared directory is swapped, as soon as it is seen, for a link to root's private file or
# for a FIFO, by turns, until told to stop; it counts the swaps it made.
SWAPPER = r"""
import os, sys
shared, secret, stop, count = sys.argv[1:]
seen, swaps = set(), 0
while not os.path.exists(stop):
    for name in os.listdir(shared):
        if name.startswith(".report.txt.") and name not in seen:
            seen.add(name)
            path = os.path.join(shared, name)
            try:
                os.unlink(path)
                os.symlink(secret, path) if swaps % 2 == 0 else os.mkfifo(path)
                swaps += 1
            except OSError:
                pass
with open(count, "w") as f:
    f.write(str(swaps))
"""


def output_names_swapped(_):
    """-o into a directory every user may write, without the sticky bit, while another user
    swaps each temporary name for a link to a root-only file or a FIFO: root's private file
    is never written, no run hangs, and every run that says it succeeded left root's own
    regular file holding the report; the others say why."""
    d = scratch()
    os.chmod(d, 0o755)
    shared = os.path.join(d, "shared")
    os.makedirs(shared)
    os.chmod(shared, 0o777)
    secret = secret_file(d)
    write(d, os.path.join("runs", RESULT), TWO)
    tools = os.path.join(d, "tools")
    os.makedirs(tools)
    os.chmod(tools, 0o777)
    script = write(d, os.path.join("tools", "swap.py"), SWAPPER)
    os.chmod(script, 0o644)
    stop, count = os.path.join(tools, "stop"), os.path.join(tools, "count")
    swapper = subprocess.Popen(other_user(PLANTER) + ["python3", script, shared, secret, stop, count])
    report = os.path.join(shared, "report.txt")
    succeeded = refused = 0
    try:
        for attempt in range(300):
            code, out, err = run(d, "-o", report, "runs", timeout=20)
            if code == 0:
                st = os.lstat(report)
                check(stat.S_ISREG(st.st_mode) and st.st_uid == 0, "run %d said it wrote %s, which is now %r" % (
                    attempt, report, st))
                with open(report) as f:
                    check(f.read().startswith("1 run"), "run %d: %s does not hold the report" % (attempt, report))
                succeeded += 1
            else:
                check(code == 2 and "report.txt" in err, "run %d: status %d, %r" % (attempt, code, err))
                refused += 1
    finally:
        open(stop, "w").close()
        swapper.wait(timeout=60)
    check(open(secret).read() == SECRET, "root's private file was written through a swapped name")
    swaps = int(open(count).read())
    check(swaps > 0, "the other user swapped no temporary name in 300 runs: the race was never run")
    print("%d runs wrote the report, %d refused; the other user swapped %d names" % (succeeded, refused, swaps))
    remove(d)


CASES = {"hostile_" + row[0]: (1, one_case(row[0])) for row in TABLE}
CASES["hostile_output_names_swapped_by_another_user"] = (1, output_names_swapped)

if __name__ == "__main__":
    registry_main(CASES)
