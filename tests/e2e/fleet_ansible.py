"""The Ansible playbook run for real: ansible-playbook against an inventory of four hosts on
this machine (local connection, each its own directory and CPU, shared on a machine with
fewer), one of them with a
directory on a read-only file system. Every other host's result file must arrive in a
collection results/<host>/<UTC time>/ with its name and time stamp, no work file may be left, the fleet summary
must name every host, and the unwritable one must fail alone, by name.

usage: fleet_ansible.py --list | CASE FIRST_CPU
"""
import glob
import io
import json
import os
import re
import shutil
import stat
import subprocess
import tarfile
import time

from lib.comparing import COMPARE, compare_json, fixture, remove, scratch, write
from lib.running import EXE, RESULT_NAME, check, other_user, registry_main, root_or_skip, shared_cpus

STAMP = re.compile(r"^\d{8}T\d{6}Z$")
EARLIER = "20261212T030000Z"  # a collection of an earlier week's play


def collection(results, host, earlier=()):
    """The one collection this play made for host under results/<host>/, beside the earlier ones."""
    made = [c for c in os.listdir(os.path.join(results, host)) if c not in earlier]
    check(len(made) == 1 and STAMP.match(made[0]), "results/%s/ holds %r, not one new collection" % (host, made))
    return os.path.join(results, host, made[0])


PLAYBOOK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fleet", "ansible", "playbook.yml")


def playbook(d, settings, options=(), prefix=(), path_first=None, timeout=600, book=PLAYBOOK):
    """ansible-playbook on d/inventory.ini with settings as its variables, everything of
    Ansible's own kept in d: (status, output). prefix is a command it goes through; book is
    the playbook, the checkout's by default."""
    with open(os.path.join(d, "vars.json"), "w") as f:
        json.dump(settings, f)
    env = dict(os.environ, ANSIBLE_NOCOLOR="1", ANSIBLE_LOCAL_TEMP=os.path.join(d, "tmp-local"),
               ANSIBLE_REMOTE_TEMP=os.path.join(d, "tmp-remote"), ANSIBLE_RETRY_FILES_ENABLED="0",
               ANSIBLE_HOME=os.path.join(d, "ansible-home"), ANSIBLE_STDOUT_CALLBACK="default")
    if path_first:
        env["PATH"] = path_first + os.pathsep + env["PATH"]
    done = subprocess.run(list(prefix) + ["ansible-playbook", "-i", os.path.join(d, "inventory.ini"), "-e",
                                          "@" + os.path.join(d, "vars.json")] + list(options) + [book],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, timeout=timeout)
    return done.returncode, done.stdout.decode("utf-8", "replace")


MEASURED = ["alpha", "bravo", "charlie"]
UNWRITABLE = "delta"


def fleet_of_four(first):
    check(shutil.which("ansible-playbook") is not None, "ansible-playbook is not installed (Debian's ansible)")
    root_or_skip("the unwritable host's read-only mount needs root")
    cpus = shared_cpus(first, len(MEASURED))
    d = scratch()
    hosts = {name: os.path.join(d, "drives", name) for name in MEASURED + [UNWRITABLE]}
    for path in hosts.values():
        os.makedirs(path)
    with open(os.path.join(d, "inventory.ini"), "w") as f:
        f.write("[drives]\n")
        for (name, path), cpu in zip(hosts.items(), cpus + [cpus[0]]):
            f.write("%s ansible_connection=local ansible_python_interpreter=/usr/bin/python3 dunmere_dir=%s "
                    "dunmere_cpus=%d\n" % (name, path, cpu))
    results = os.path.join(d, "results")
    settings = {"dunmere_results": results, "dunmere_program": EXE, "dunmere_compare": COMPARE,
                "dunmere_timeout": 1800, "dunmere_runs": 2}
    # delta's directory is a read-only mount, which even root cannot write to.
    read_only = ["unshare", "-m", "sh", "-c", 'mount -t tmpfs -o ro,size=1m none "$0" && exec "$@"', hosts[UNWRITABLE]]
    started = time.time()
    rc, out = playbook(d, settings, ["--forks", "10"], prefix=read_only, timeout=2400)
    tail = out[-3000:]
    check(rc == 2, "ansible-playbook ended with %d (a failed host gives 2): %s" % (rc, tail))

    # The recap: delta failed, and it alone.
    for name in MEASURED:
        check(any(line.startswith(name) and "failed=0" in line for line in out.split("\n")),
              "%s did not complete: %s" % (name, tail))
    check(any(line.startswith(UNWRITABLE) and "failed=1" in line for line in out.split("\n")),
          "%s did not fail: %s" % (UNWRITABLE, tail))
    check("%s: %s is not writable" % (UNWRITABLE, hosts[UNWRITABLE]) in out, "no clear message for delta: %s" % tail)

    for name in MEASURED:
        where = collection(results, name)
        files = sorted(os.listdir(where))
        got = [f for f in files if RESULT_NAME.match(f)]
        check(len(got) == 2 and "transcript.txt" in files and "transcript-2.txt" in files and
              "environment.json" in files and "result.tar" not in files, "%s holds %r" % (where, files))
        environment = json.load(open(os.path.join(where, "environment.json")))
        check(environment["mount_point"] is not None and hosts[name].startswith(environment["mount_point"]),
              "%s: the environment is not the host's drive's: %r" % (where, environment))
        for result in got:
            # The time stamp in the name is the run's; the file keeps its time too.
            result = os.path.join(where, result)
            check(started - 5 <= os.stat(result).st_mtime <= time.time(), "results/%s: the time stamp is lost" % name)
            one = compare_json(result)["runs"][0]
            check(one["complete"] and one["threads"] == 1 and one["flags"] == [], "results/%s: %r" % (name, one))
        left = glob.glob(os.path.join(hosts[name], "**", "data-x86-64-Linux*"), recursive=True)
        check(left == [], "work files left on %s: %r" % (name, left))
        runs = glob.glob(os.path.join(hosts[name], "dunmere-run.*"))
        check(len(runs) == 1 and len([f for f in os.listdir(runs[0]) if RESULT_NAME.match(f)]) == 2,
              "%s keeps no record of its run: %r" % (name, runs))
    with open(os.path.join(collection(results, UNWRITABLE), "failed")) as f:
        reason = f.read()
    check(reason == "%s is not writable\n" % hosts[UNWRITABLE], "results/delta/failed: %r" % reason)

    # The summary at the end names every host, the failed one as FAILED.
    for name in MEASURED:
        check('"  %s: 2 runs"' % name in out, "the fleet summary does not name %s: %s" % (name, tail))
    check('"  %s: FAILED: %s is not writable"' % (UNWRITABLE, hosts[UNWRITABLE]) in out,
          "the fleet summary hides delta: %s" % tail)
    page = open(os.path.join(results, "fleet.html")).read()
    check(all(name in page for name in MEASURED) and "delta: FAILED" in page, "the fleet page")
    fleet = compare_json("fleet", results)
    check(sorted(m["label"] for m in fleet["machines"]) == MEASURED and
          [m["label"] for m in fleet["fleet"]["without_result"]] == [UNWRITABLE], "the fleet's JSON")
    remove(d)


# What a broken or compromised host may send back, made here at run time: each archive is
# what that host's "tar" writes in place of the run's, and the expected reason its results
# directory on the controller says why the host failed (None: the host's result is taken).
RESULT = "results_drives_Linux_x86 @ UTC time Fri Dec 18 22:55:09 2026\n.txt"
UNPACK = os.path.join(os.path.dirname(PLAYBOOK), "unpack_result.py")


def largest_archive(runs):
    done = subprocess.run(["python3", UNPACK, "--largest", str(runs)], stdout=subprocess.PIPE, check=True, timeout=60)
    return int(done.stdout)


LARGEST_OF_3 = largest_archive(3)
# The crafted archives' files: the fixture's run, and as much of it again as fills 16 MiB.
CONTENT = fixture("run-2-threads.result.txt").encode()
BIG = len(CONTENT) * ((16 << 20) // len(CONTENT))
HOSTILE = [
    ("plain", [("./" + RESULT, "file", 0o644), ("transcript.txt", "file", 0o644)], None),
    ("described", [("./" + RESULT, "file", 0o644), ("environment.json", "file", 0o644)], None),
    ("huge-environment", [("./" + RESULT, "file", 0o644), ("environment.json", "big", 0o644)],
     "result.tar holds environment.json of %d bytes, more than any run writes" % BIG),
    # Each run's record beside it, at most as many as runs and as large as dunmere-compare reads.
    ("recorded", [("./" + RESULT, "file", 0o644), ("record.json", "file", 0o644), ("record-3.json", "file", 0o644)],
     None),
    ("huge-record", [("./" + RESULT, "file", 0o644), ("record.json", "big", 0o644)],
     "result.tar holds record.json of %d bytes, more than any run writes" % BIG),
    ("fourth-record", [("./" + RESULT, "file", 0o644), ("record-4.json", "file", 0o644)],
     "result.tar holds record-4.json, which is not a file of the run"),
    ("record-link", [("record.json", "symlink", 0o777)],
     "result.tar holds record.json as a symbolic link, not a regular file"),
    ("setuid", [("./" + RESULT, "file", 0o4755)], None),  # taken, but as a plain 0644 file
    ("device", [("sda", "block", 0o660)], "result.tar holds sda, which is not a file of the run"),
    ("named-device", [("transcript.txt", "char", 0o666)],
     "result.tar holds transcript.txt as a character device, not a regular file"),
    ("fifo", [("errors.txt", "fifo", 0o644)], "result.tar holds errors.txt as a FIFO, not a regular file"),
    ("link", [("./" + RESULT, "symlink", 0o777)],
     "result.tar holds ./results_drives_Linux_x86 @ UTC time Fri Dec 18 22:55:09 2026\\x0a.txt as a symbolic "
     "link, not a regular file"),
    ("dot", [(".", "dir", 0o777), ("./" + RESULT, "file", 0o644)], "result.tar holds ., which is not a file of the run"),
    ("climb", [("../escaped.txt", "file", 0o644)], "result.tar holds ../escaped.txt, which is not a file of the run"),
    # The default of 3 runs: three result files and their transcripts are taken, a fourth is not.
    ("three-runs", [("./" + RESULT.replace("22:55", "22:5%d" % k), "file", 0o644) for k in (5, 6, 7)] +
     [("transcript.txt", "file", 0o644), ("transcript-2.txt", "file", 0o644), ("transcript-3.txt", "file", 0o644)],
     None),
    ("four-results", [("./" + RESULT.replace("22:55", "22:5%d" % k), "file", 0o644) for k in (5, 6, 7, 8)],
     "result.tar holds more result files than the 3 runs asked for"),
    ("odd-transcript", [("transcript-x.txt", "file", 0o644)],
     "result.tar holds transcript-x.txt, which is not a file of the run"),
    # Only as many transcripts as runs; a good file first in each of these, which must not stay.
    ("fourth-transcript", [("./" + RESULT, "file", 0o644)] +
     [("transcript%s.txt" % k, "file", 0o644) for k in ("", "-2", "-3", "-4")],
     "result.tar holds transcript-4.txt, which is not a file of the run"),
    ("sparse", [("./" + RESULT, "file", 0o644), ("transcript.txt", "sparse", 0o644)],
     "result.tar holds transcript.txt as a sparse file, not a regular file"),
    # A byte more than 3 runs could write, in an archive within the size the host may send.
    ("too-many-bytes", [("./" + RESULT.replace("22:55", "22:5%d" % k), "big", 0o644) for k in (5, 6, 7)] +
     [("transcript.txt", "rest", 0o644)],
     "result.tar holds more than the %d bytes 3 runs could write" % (3 * 17 << 20)),
    # Never fetched: it would fill the controller's disk for every host.
    ("two-gib", "huge", "result.tar is more than the %d bytes 3 runs could send" % LARGEST_OF_3),
    ("nul-in-name", [("./" + RESULT, "file", 0o644), ("errors.txt", "file", 0o644, {"path": "errors.txt\0../x"})],
     "result.tar holds errors.txt\\x00../x, which is not a file of the run"),
    # Headers of their own, bounded before anything reads them whole.
    ("huge-pax-header", [("./" + RESULT, "file", 0o644, {"comment": "x" * (1 << 20)})],
     "result.tar holds a PAX header of 1048593 bytes, more than a run's names need"),
    ("many-global-headers", "globals", "result.tar holds more than 4 headers before one member"),
    ("negative-size", "negative", "result.tar holds a member of size -1"),
    # Two PAX headers before one member, the first hiding what follows the member as its data:
    # the one walk applies both, the later size over the earlier, and reads on to what is hidden.
    ("two-pax-headers", "two-pax", "result.tar holds a PAX header of %d bytes, more than a run's names need" % (1 << 20)),
] + [("%s-time" % what, [("./" + RESULT, "file", 0o644), ("transcript.txt", "file", 0o644, {"mtime": what})],
      "result.tar holds transcript.txt with the time stamp %s, which is no time of a run" % shown)
     for what, shown in (("nan", "nan"), ("inf", "inf"), ("1e30", "1e+30"), ("-1", "-1.0"))]


def sparse_archive(path, members, content):
    """The members by GNU tar --sparse, each a file of `content` or a sparse file of 8 MiB."""
    made = path + ".d"
    os.makedirs(made)
    for name, kind, _ in members:
        with open(os.path.join(made, name), "wb") as f:
            if kind == "sparse":
                f.truncate(8 << 20)
                f.seek(4 << 20)
            f.write(content)
    subprocess.run(["tar", "--sparse", "--format=gnu", "-C", made, "-cf", path] + [m[0] for m in members], check=True)
    shutil.rmtree(made)


def raw_header(name, kind, size_field):
    """One ustar header block, its checksum right, its size field as given (12 bytes)."""
    block = bytearray(512)
    block[0:len(name)] = name
    block[100:108] = b"0000644\0"
    block[108:116] = block[116:124] = b"0000000\0"
    block[124:136] = size_field
    block[136:148] = b"15077521515\0"
    block[156:157] = kind
    block[257:265] = b"ustar\x0000"
    block[148:156] = b" " * 8
    block[148:156] = b"%06o\0 " % sum(block)
    return bytes(block)


def raw_archive(path, how, content):
    """Archives Python's tarfile would not write: 2,000 PAX global headers before a member,
    or a member whose size is -1 in GNU's base-256."""
    with open(path, "wb") as f:
        if how == "huge":
            f.truncate(2 << 30)  # sparse: costs the test no space
            return
        if how == "globals":
            record = b"21 comment=a global\n"
            for _ in range(2000):
                f.write(raw_header(b"pax_global_header", b"g", b"%011o\0" % len(record)))
                f.write(record + bytes(-len(record) % 512))
        if how == "two-pax":
            for size in (64 << 10, len(content)):
                record = b"size=%d\n" % size
                record = b"%d " % (len(record) + 3 + (len(record) + 3 >= 100)) + record
                f.write(raw_header(b"PaxHeader/transcript.txt", b"x", b"%011o\0" % len(record)))
                f.write(record + bytes(-len(record) % 512))
            f.write(raw_header(b"transcript.txt", b"0", b"%011o\0" % len(content)))
            f.write(content + bytes(-len(content) % 512))
            f.write(raw_header(b"PaxHeader/hidden", b"x", b"%011o\0" % (1 << 20)))
            f.write(bytes(1 << 20))
            f.write(bytes(1024))
            return
        size = b"\xff" * 12 if how == "negative" else b"%011o\0" % len(content)
        f.write(raw_header(b"transcript.txt", b"0", size))
        if how != "negative":
            f.write(content + bytes(-len(content) % 512))
        f.write(bytes(1024))


def crafted_archive(path, members, content):
    if isinstance(members, str):
        return raw_archive(path, members, content)
    if any(m[1] == "sparse" for m in members):
        return sparse_archive(path, members, content)
    total = 0
    with tarfile.open(path, "w", format=tarfile.PAX_FORMAT) as tar:
        for name, kind, mode, *pax in members:
            info = tarfile.TarInfo(name)
            info.mode, info.uid, info.gid, info.mtime = mode, 4242, 4242, 1766098509
            info.pax_headers = pax[0] if pax else {}
            data = b""
            if kind in ("file", "big", "rest"):
                data = content if kind == "file" else content * ((16 << 20) // len(content))
                if kind == "rest":  # what 3 runs could write, and one byte more
                    data = b"x" * (3 * (17 << 20) + 1 - total)
                info.size = len(data)
                total += len(data)
            else:
                info.type = {"block": tarfile.BLKTYPE, "char": tarfile.CHRTYPE, "fifo": tarfile.FIFOTYPE,
                             "symlink": tarfile.SYMTYPE, "dir": tarfile.DIRTYPE}[kind]
                info.linkname = "/etc/shadow" if kind == "symlink" else ""
                info.devmajor, info.devminor = (8, 0) if kind == "block" else (1, 1)
            tar.addfile(info, io.BytesIO(data))


# A stand-in for the program that runs nothing: its own steps (the run directory it makes) are
# the real program's.
NO_RUN = '#!/bin/sh\ncase $1 in --work-directory | --remove-killed) exec "%s" "$@" ;; esac\nexit 0\n' % EXE


def stand_in_tools(d, scripts):
    """Each script as an executable of d/bin, which goes first on the local connection's PATH."""
    tools = os.path.join(d, "bin")
    for name, script in scripts.items():
        os.chmod(write(tools, name, script), 0o755)
    return tools


def hostile_archives(first):
    """The controller's unpack through the real playbook: each host's "tar" (first on the
    PATH of the local connection) sends a crafted archive instead of its run; the program
    itself is a stand-in that writes nothing, as only the unpack is on trial."""
    check(shutil.which("ansible-playbook") is not None, "ansible-playbook is not installed (Debian's ansible)")
    d = scratch()
    # Only the host's packing is replaced; any other tar is the real one.
    tools = stand_in_tools(d, {"tar": '#!/bin/sh\ncase " $* " in *" -cf - "*) exec cat "$PWD/../hostile.tar" ;; '
                                      'esac\nexec /usr/bin/tar "$@"\n', "no-run": NO_RUN})
    content = CONTENT
    with open(os.path.join(d, "inventory.ini"), "w") as f:
        f.write("[drives]\n")
        for name, members, _ in HOSTILE:
            host = os.path.join(d, "drives", name)
            os.makedirs(host)
            crafted_archive(os.path.join(host, "hostile.tar"), members, content)
            f.write("%s ansible_connection=local ansible_python_interpreter=/usr/bin/python3 dunmere_dir=%s\n" % (
                name, host))
    results = os.path.join(d, "results")
    # An earlier week's collection of the first host: kept as it is, and read by the history.
    earlier = os.path.join(results, HOSTILE[0][0], EARLIER)
    os.makedirs(earlier)
    with open(os.path.join(earlier, RESULT.replace("Fri Dec 18", "Sat Dec 12")), "wb") as f:
        f.write(content)
    rc, out = playbook(d, {"dunmere_results": results, "dunmere_program": os.path.join(tools, "no-run"),
                           "dunmere_compare": COMPARE, "dunmere_timeout": 60}, ["--forks", "10"], path_first=tools)
    tail = out[-3000:]
    check(rc == 2, "ansible-playbook ended with %d (a failed host gives 2): %s" % (rc, tail))
    check(not os.path.exists(os.path.join(d, "escaped.txt")) and not os.path.exists(
        os.path.join(results, "escaped.txt")), "a member climbed out of its host's directory")
    for name, _, reason in HOSTILE:
        where = collection(results, name, [EARLIER])
        held = sorted(os.listdir(where))
        status = os.lstat(where)
        check(stat.S_IMODE(status.st_mode) == 0o755 and status.st_uid == os.geteuid(),
              "results/%s itself was changed: mode %o, owner %d" % (name, stat.S_IMODE(status.st_mode), status.st_uid))
        if reason is None:
            check(RESULT in held and "failed" not in held, "results/%s holds %r" % (name, held))
            for f in held:
                one = os.lstat(os.path.join(where, f))
                check(stat.S_ISREG(one.st_mode) and stat.S_IMODE(one.st_mode) == 0o644 and one.st_uid == os.geteuid(),
                      "results/%s/%r: mode %o, owner %d" % (name, f, one.st_mode, one.st_uid))
            check(os.stat(os.path.join(where, RESULT)).st_mtime == 1766098509, "results/%s: time stamp lost" % name)
            continue
        check(held == ["failed"], "results/%s holds %r besides its reason" % (name, held))
        with open(os.path.join(where, "failed")) as f:
            said = f.read()
        check(said == reason + "\n", "results/%s/failed says %r, expected %r" % (name, said, reason))
        check(any(line.startswith(name + " ") and "failed=1" in line for line in out.split("\n")),
              "%s did not fail: %s" % (name, tail))
    check(os.listdir(earlier) == [RESULT.replace("Fri Dec 18", "Sat Dec 12")], "the earlier collection was changed")
    fleet = compare_json("fleet", results)
    check(sorted(m["label"] for m in fleet["machines"]) == ["described", "plain", "recorded", "setuid", "three-runs"] and
          [m["runs"] for m in fleet["machines"] if m["label"] == "plain"] == [1],
          "machines %r" % fleet["machines"])
    history = compare_json("history", results)
    check([m["runs"] for m in history["machines"] if m["label"] == "plain"] == [2], "the history of plain: %r" %
          [(m["label"], m["runs"]) for m in history["machines"]])
    check([m["runs"] for m in fleet["machines"] if m["label"] == "three-runs"] == [3], "three-runs: %r" % fleet)
    check(sorted(m["label"] for m in fleet["fleet"]["without_result"]) ==
          sorted(name for name, _, reason in HOSTILE if reason), "failed %r" % fleet["fleet"]["without_result"])
    remove(d)


def swapped_run_directory(_):
    """A host whose directory any user may write to, without the sticky bit: while the run goes,
    another user (setpriv) renames the run's directory aside and puts in its place a directory
    of their own holding a forged result file and a forged result.tar, then a link to a
    root-only directory. The run goes on in its own directory, which the program holds open,
    and its archive is made where the other user cannot reach: the controller gets the run's
    own result, never the forged one, and nothing is packed from, or removed in, the root-only
    directory."""
    check(shutil.which("ansible-playbook") is not None, "ansible-playbook is not installed (Debian's ansible)")
    root_or_skip("the other user is made with setpriv")
    d = scratch()
    os.chmod(d, 0o755)
    drive, private = os.path.join(d, "drive"), os.path.join(d, "root-only")
    os.makedirs(drive)
    os.chmod(drive, 0o777)
    os.makedirs(private, 0o700)
    precious = {"data-x86-64-Linux-0.tmp": b"root's own\n", RESULT: b"root's own result\n"}
    for name, data in precious.items():
        with open(os.path.join(private, name), "wb") as f:
            f.write(data)
    forged_name = RESULT.replace("2026", "2100")
    forged = os.path.join(d, "forged")
    os.makedirs(forged)
    with open(os.path.join(forged, forged_name), "wb") as f:
        f.write(CONTENT)
    subprocess.run(["tar", "-C", forged, "-cf", os.path.join(forged, "result.tar"), forged_name], check=True)
    os.chmod(forged, 0o755)
    own = os.path.join(d, "own-result.txt")
    with open(own, "wb") as f:
        f.write(CONTENT)
    swap = os.path.join(d, "swap")
    with open(swap, "w") as f:
        # The play asks for drive mode: a run without --drive leaves no result, and its host fails.
        f.write('#!/bin/sh\ncase $1 in --work-directory | --remove-killed) exec "%s" "$@" ;; --describe) exit 0 ;; esac\n'
                'case " $* " in *" --drive "*) ;; *) exit 9 ;; esac\n'
                'cp "%s" "./%s"\nrun=$(basename "$PWD")\n'
                'setpriv --reuid=65534 --regid=65534 --clear-groups sh -c '
                '\'mv "$1/$2" "$1/moved-aside" && mkdir "$1/$2" && cp "$3"/* "$1/$2/" && ln -s "$4" "$1/$2/link"\' '
                'sh "%s" "$run" "%s" "%s"\n' % (EXE, own, RESULT, drive, forged, private))
    os.chmod(swap, 0o755)
    with open(os.path.join(d, "inventory.ini"), "w") as f:
        f.write("[drives]\nshared ansible_connection=local ansible_python_interpreter=/usr/bin/python3 "
                "dunmere_dir=%s\n" % drive)
    results = os.path.join(d, "results")
    rc, out = playbook(d, {"dunmere_results": results, "dunmere_program": swap, "dunmere_compare": COMPARE,
                           "dunmere_timeout": 60, "dunmere_runs": 1, "dunmere_mode": "drive"})
    check(rc == 0, "ansible-playbook ended with %d: %s" % (rc, out[-3000:]))
    check(os.path.isdir(os.path.join(drive, "moved-aside")), "no swap happened: %r" % os.listdir(drive))
    held = {name: open(os.path.join(private, name), "rb").read() for name in os.listdir(private)}
    check(held == precious, "the root-only directory now holds %r" % sorted(held))
    where = collection(results, "shared")
    got = sorted(os.listdir(where))
    check(RESULT in got and forged_name not in got and "failed" not in got, "%s holds %r" % (where, got))
    remove(d)


def unreadable_runs_fail_by_name(_):
    """--tags collect without become, by a user who cannot search the schedule's runs (root's,
    0700): the host fails by name, saying why, where a plain test would take the runs for
    absent and pass the host with nothing collected."""
    check(shutil.which("ansible-playbook") is not None, "ansible-playbook is not installed (Debian's ansible)")
    root_or_skip("the collecting user is made with setpriv")
    d = scratch()
    os.chmod(d, 0o755)
    state = os.path.join(d, "state")
    os.makedirs(os.path.join(state, "runs", "srv-data", WEEKS[0]))
    os.chmod(os.path.join(state, "runs"), 0o700)
    ours = os.path.join(d, "collector")
    os.makedirs(ours)
    with open(os.path.join(ours, "inventory.ini"), "w") as f:
        f.write("[drives]\nhotel ansible_connection=local ansible_python_interpreter=/usr/bin/python3 dunmere_dir=/srv/data "
                "dunmere_state_dir=%s dunmere_instance=srv-data dunmere_collect_become=false\n" % state)
    # The playbook and the comparison where that user can read them: the checkout may be in
    # /root, which only root can enter.
    book = os.path.join(ours, "ansible", os.path.basename(PLAYBOOK))
    shutil.copytree(os.path.dirname(PLAYBOOK), os.path.dirname(book))
    compare_copy = os.path.join(ours, "dunmere-compare")
    shutil.copy(COMPARE, compare_copy)
    subprocess.run(["chown", "-R", "65534:65534", ours], check=True, timeout=60)
    rc, out = playbook(ours, {"dunmere_results": os.path.join(ours, "results"), "dunmere_compare": compare_copy},
                       ["--tags", "collect"], prefix=other_user(65534) + ["env", "HOME=" + ours], book=book)
    recap = {line.split()[0]: line for line in out.split("\n") if "failed=" in line}
    check(rc == 2 and "failed=1" in recap.get("hotel", ""), "the play ended with %d: %s" % (rc, out[-3000:]))
    check("cannot read %s/runs/srv-data, where the schedule keeps its runs: Permission denied" % state in out,
          "the reason is not said: %s" % out[-3000:])
    remove(d)


WEEKS = ["20261205T030000Z", "20261212T030000Z", "20261219T030000Z"]


def weekly_result_name(stamp):
    t = time.strptime(stamp, "%Y%m%dT%H%M%SZ")
    return "results_drives_Linux_x86 @ UTC time %s\n.txt" % time.strftime("%a %b %e %H:%M:%S %Y", t)


def weekly_runs(first):
    """--tags collect through the real playbook: two hosts whose weekly timer left three runs
    each in the schedule's state directory. Every run the controller lacks arrives in a
    collection of its own named as on the host, one the controller holds already is left as it
    is, names not of the schedule's shape are not taken, and the history and metrics are written."""
    check(shutil.which("ansible-playbook") is not None, "ansible-playbook is not installed (Debian's ansible)")
    d = scratch()
    content = fixture("run-2-threads.result.txt").encode()
    hosts = {"echo": "srv-data", "foxtrot": None}  # foxtrot's instance from its dunmere_dir
    results = os.path.join(d, "results")
    with open(os.path.join(d, "inventory.ini"), "w") as f:
        f.write("[drives]\n")
        for host, instance in hosts.items():
            state = os.path.join(d, "state-" + host)
            measured = os.path.join(d, "measured", host)
            os.makedirs(measured)
            escaped = subprocess.run(["systemd-escape", "--path", measured], stdout=subprocess.PIPE, check=True,
                                     timeout=30).stdout.decode().strip()
            runs = os.path.join(state, "runs", instance or escaped)
            for stamp in WEEKS:
                os.makedirs(os.path.join(runs, stamp))
                with open(os.path.join(runs, stamp, weekly_result_name(stamp)), "wb") as out:
                    out.write(content)
                with open(os.path.join(runs, stamp, "transcript.txt"), "w") as out:
                    out.write("the week's transcript\n")
                with open(os.path.join(runs, stamp, "environment.json"), "w") as out:
                    out.write('{"schema":1,"kernel":"6.1.0-%s-amd64"}\n' % stamp[6:8])
            os.makedirs(os.path.join(runs, "not-a-stamp"))  # nothing of the schedule's: left there
            with open(os.path.join(runs, "not-a-stamp", weekly_result_name(WEEKS[0])), "wb") as out:
                out.write(content)
            # The host steps become root, as they would to read root's runs (su: root needs no
            # password for it, and this machine has no sudo).
            f.write("%s ansible_connection=local ansible_python_interpreter=/usr/bin/python3 dunmere_dir=%s "
                    "dunmere_state_dir=%s dunmere_become_method=su%s\n" % (
                        host, measured, state, " dunmere_instance=%s" % instance if instance else ""))
        # A host whose runs' directory cannot be entered fails by name, with the reason.
        broken = os.path.join(d, "state-golf")
        os.makedirs(os.path.join(broken, "runs"))
        with open(os.path.join(broken, "runs", "srv-data"), "w") as out:
            out.write("not a directory\n")
        f.write("golf ansible_connection=local ansible_python_interpreter=/usr/bin/python3 dunmere_dir=/srv/data "
                "dunmere_state_dir=%s dunmere_instance=srv-data dunmere_collect_become=false\n" % broken)
    # The controller holds echo's first week already, as an earlier play collected it.
    held = os.path.join(results, "echo", WEEKS[0])
    os.makedirs(held)
    with open(os.path.join(held, "kept.txt"), "w") as out:
        out.write("collected before\n")
    rc, out = playbook(d, {"dunmere_results": results, "dunmere_compare": COMPARE}, ["--tags", "collect"])
    check(rc == 2, "ansible-playbook --tags collect ended with %d (golf fails): %s" % (rc, out[-3000:]))
    check(any(line.startswith("golf ") and "failed=1" in line for line in out.split("\n")) and
          "cannot enter " + os.path.join(broken, "runs", "srv-data") in out, "golf did not fail so: %s" % out[-3000:])
    check("Run the benchmark" not in out, "--tags collect ran the benchmark: %s" % out[-2000:])
    for host in hosts:
        collected = sorted(os.listdir(os.path.join(results, host)))
        check(collected == WEEKS, "results/%s holds %r" % (host, collected))
        for stamp in WEEKS:
            files = sorted(os.listdir(os.path.join(results, host, stamp)))
            expected = ["kept.txt"] if (host, stamp) == ("echo", WEEKS[0]) else \
                sorted(["transcript.txt", "environment.json", weekly_result_name(stamp)])
            check(files == expected, "results/%s/%s holds %r" % (host, stamp, files))
    history = compare_json("history", results)
    check(sorted((m["label"], m["runs"]) for m in history["machines"]) == [("echo", 2), ("foxtrot", 3)],
          "the history: %r" % [(m["label"], m["runs"]) for m in history["machines"]])
    check("foxtrot" in open(os.path.join(results, "history.txt")).read(), "no history.txt")
    metrics = open(os.path.join(results, "dunmere-drives.prom")).read()
    check('dunmere_runs{machine="echo"} 1\n' in metrics and 'dunmere_runs{machine="foxtrot"} 1\n' in metrics,
          "the metrics: %s" % metrics[-800:])
    metrics = open(os.path.join(results, "dunmere-drives-history.prom")).read()
    check('dunmere_history_runs{machine="echo"} 2\n' in metrics and
          'dunmere_history_runs{machine="foxtrot"} 3\n' in metrics, "the history's metrics: %s" % metrics[-800:])
    remove(d)


def fill(path):
    """Writes path until its file system has no byte left."""
    with open(path, "wb") as f:
        try:
            while True:
                f.write(bytes(1 << 20))
                f.flush()
        except OSError:
            pass


def bounded_fetch(_):
    """--tags collect onto a results file system of 8 MiB. A host whose run's archive is 2 GiB
    is refused on the host, before anything is fetched, and the unpack refuses such an archive
    by its size alone; the other host's runs arrive. On a full disk that host fails by name
    and keeps nothing of the week it could not write, which the next play, with room again,
    fetches."""
    check(shutil.which("ansible-playbook") is not None, "ansible-playbook is not installed (Debian's ansible)")
    root_or_skip("the small results file system is a tmpfs mount")
    d = scratch()
    # india's packing writes 2 GiB, and would go on: the host cuts it as it is written.
    tools = stand_in_tools(d, {"tar": '#!/bin/sh\ncase "$PWD" in */state-india/*) exec head -c 2G /dev/zero ;; esac\n'
                                      'exec /usr/bin/tar "$@"\n'})
    content = CONTENT

    def week(host, stamp):
        run = os.path.join(d, "state-" + host, "runs", "srv-data", stamp)
        os.makedirs(run)
        with open(os.path.join(run, weekly_result_name(stamp)), "wb") as out:
            out.write(content)
        with open(os.path.join(run, "transcript.txt"), "w") as out:
            out.write("the week's transcript\n")

    with open(os.path.join(d, "inventory.ini"), "w") as f:
        f.write("[drives]\n")
        for host in ("india", "juliet"):
            f.write("%s ansible_connection=local ansible_python_interpreter=/usr/bin/python3 dunmere_dir=/srv/data "
                    "dunmere_state_dir=%s dunmere_instance=srv-data dunmere_collect_become=false\n" % (
                        host, os.path.join(d, "state-" + host)))
    week("india", WEEKS[2])
    for stamp in WEEKS[:2]:
        week("juliet", stamp)
    results = os.path.join(d, "results")
    os.makedirs(results)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8m", "none", results], check=True, timeout=60)
    try:
        settings = {"dunmere_results": results, "dunmere_compare": COMPARE}

        def play(*options):
            rc, out = playbook(d, settings, ["--tags", "collect"] + list(options), path_first=tools)
            recap = {line.split()[0]: line for line in out.split("\n") if "failed=" in line}
            return rc, out, recap

        rc, out, recap = play()
        reason = "result.tar is more than the %d bytes 1 run could send" % largest_archive(1)
        check(rc == 2 and "failed=1" in recap.get("india", "") and "failed=0" in recap.get("juliet", ""),
              "india alone should fail (%d): %s" % (rc, out[-3000:]))
        check("india: %s: %s" % (WEEKS[2], reason) in out, "india's failure is not named: %s" % out[-3000:])
        refused = os.path.join(results, "india", WEEKS[2])
        check(sorted(os.listdir(refused)) == ["failed"] and open(os.path.join(refused, "failed")).read() == reason + "\n",
              "results/india/%s holds %r" % (WEEKS[2], sorted(os.listdir(refused))))
        check(sorted(os.listdir(os.path.join(results, "juliet"))) == WEEKS[:2], "juliet's weeks did not arrive")
        check(shutil.disk_usage(results).used < 1 << 20, "the results file system holds %d bytes" %
              shutil.disk_usage(results).used)

        # The same archive, fetched anyway: refused by its size before a header is read.
        huge = os.path.join(d, "huge")
        os.makedirs(huge)
        with open(os.path.join(huge, "result.tar"), "wb") as f:
            f.truncate(2 << 30)
        done = subprocess.run(["python3", UNPACK, "result.tar", "3"], cwd=huge, stderr=subprocess.PIPE, timeout=60)
        check(done.returncode == 1 and done.stderr.decode() == "result.tar is %d bytes, more than the %d bytes 3 runs "
              "could send\n" % (2 << 30, LARGEST_OF_3) and os.listdir(huge) == ["result.tar"],
              "the unpack of 2 GiB: %d %r" % (done.returncode, done.stderr))

        # A full disk: juliet's new week fails by name and leaves no collection behind.
        week("juliet", WEEKS[2])
        fill(os.path.join(results, "filler"))
        rc, out, recap = play("--limit", "juliet")
        check("failed=1" in recap.get("juliet", "") and "juliet: %s: " % WEEKS[2] in out,
              "juliet did not fail by name on a full disk (%d): %s" % (rc, out[-3000:]))
        check(sorted(os.listdir(os.path.join(results, "juliet"))) == WEEKS[:2],
              "results/juliet holds %r" % sorted(os.listdir(os.path.join(results, "juliet"))))

        # With room again, the next play fetches it.
        os.unlink(os.path.join(results, "filler"))
        rc, out, recap = play("--limit", "juliet")
        check(rc == 0 and "failed=0" in recap.get("juliet", ""), "the play after (%d): %s" % (rc, out[-3000:]))
        files = sorted(os.listdir(os.path.join(results, "juliet", WEEKS[2])))
        check(files == sorted(["transcript.txt", weekly_result_name(WEEKS[2])]), "the week fetched again: %r" % files)
    finally:
        subprocess.run(["umount", results], timeout=60)
    remove(d)


CASES = {"playbook_on_four_local_hosts": (3, fleet_of_four), "playbook_unpacks_hostile_archives": (1, hostile_archives),
         "playbook_refuses_a_swapped_run_directory": (1, swapped_run_directory),
         "playbook_collects_weekly_runs": (1, weekly_runs, ["systemd"]),
         "playbook_bounds_what_it_fetches": (1, bounded_fetch),
         "playbook_unreadable_runs_fail_by_name": (1, unreadable_runs_fail_by_name)}

if __name__ == "__main__":
    registry_main(CASES)
