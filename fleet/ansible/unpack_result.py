#!/usr/bin/env python3
"""Unpacks a host's result.tar on the controller, which often runs as root, taking only what
the runs leave: their result files, transcript.txt (and transcript-2.txt, ... for the runs
after the first), errors.txt, environment.json (at most 64 KiB) and record.json (record-2.json, ..., at most
1 MiB each), no more than the runs asked for, each a regular file at the
top of the archive, none sparse, with a time stamp that is a time, all of them together no
larger than the runs could write. One walk over its raw blocks decides what it holds (no
second parser may read it otherwise): each header of its own (PAX, GNU long names) at most
4 KiB, at most 4 before a member, no size negative, no more members than the runs leave, so
that nothing is read without bound. Nothing of the
archive's owners, modes, set-id bits, links, devices, FIFOs or directory entries is restored, and the host's directory itself is never
touched: each file is created anew there (never through a link, never over a file), with
mode 0644. Every member is checked before anything is written; an archive holding anything
else makes the host fail, naming the member and why, and a failure while writing takes back
whatever was written, so the host's directory never holds half a run. An archive larger than
the runs could send is refused by its size before a header is read; the host cuts its archive
at the same size as it writes it, with the number --largest prints.

Exit status: 0 unpacked; 1 refused (the reason on standard error, one line); 4 the archive was
sound but could not be written here (a full disk): nothing of it is kept, and it may be
fetched again.

usage: unpack_result.py ARCHIVE [RUNS]   (in the host's directory on the controller)
       unpack_result.py --largest RUNS   (the most bytes an archive of RUNS runs may have)
"""
import math
import os
import re
import sys

RESULT_PREFIX = "results_drives_Linux_x86 @ "
LARGEST = 16 << 20  # as dunmere-compare: no run's file is larger
ENVIRONMENT_MOST = 64 << 10  # as dunmere-compare reads environment.json: no description is larger
RECORD_MOST = 1 << 20  # as dunmere-compare reads a run record: no record is larger
PER_RUN = 17 << 20  # a run's result file and transcript together stay well within this
LATEST = 1 << 33  # seconds: the year 2242, later than any run's time stamp
# A header of its own (PAX extended or global, GNU long name or link) may be of any size, and
# one header may follow another without end: each is bounded as the walk reads it. The runs'
# few short names need far less than this.
HEADER_MOST = 4096
HEADERS_BEFORE = 4  # headers of their own before one member
OWN_HEADERS = {b"x": "PAX header", b"X": "PAX header", b"g": "PAX global header", b"L": "GNU long name",
               b"K": "GNU long link name"}
NO_DATA = (b"1", b"2", b"3", b"4", b"5", b"6")  # links, devices, directories, FIFOs: tarfile reads no data
KINDS = {b"2": "symbolic link", b"1": "hard link", b"3": "character device", b"4": "block device",
         b"6": "FIFO", b"5": "directory", b"S": "sparse file"}
REGULAR = (b"0", b"\0", b"7")  # a contiguous file is a regular one to every reader


def most_members(runs):
    """A result file, a transcript and a record a run, errors.txt and environment.json."""
    return 3 * runs + 2


def largest_archive(runs):
    """The most bytes an archive of the runs' files may take: their data, and for each member
    its own headers (at most HEADERS_BEFORE of HEADER_MOST), its header block and its padding,
    and tar's closing blocks padded to its 10 KiB record."""
    members = most_members(runs)
    return runs * PER_RUN + members * (HEADERS_BEFORE * (512 + HEADER_MOST) + 1024) + 10240


def plural(runs):
    return "%d run%s" % (runs, "" if runs == 1 else "s")


def shown(name):
    """A name or message as it may be printed: control bytes and non-ASCII escaped."""
    raw = name.encode("utf-8", "surrogateescape")
    return "".join(chr(b) if 0x20 <= b < 0x7f and b != 0x5c else "\\x%02x" % b for b in raw)


def refuse(why, status=1):
    sys.stderr.write("result.tar %s\n" % why)
    sys.exit(status)


class NotWritten(Exception):
    """The controller could not write a sound archive's files: nothing of the host is wrong."""


def is_run_file(name, runs):
    """True for the names a host's runs give their files."""
    if "\0" in name or "/" in name:
        return False
    if name.startswith(RESULT_PREFIX) and name.endswith(".txt"):
        return True
    if name in ("transcript.txt", "errors.txt", "environment.json"):
        return True
    if name == "record.json":
        return True
    later = re.fullmatch(r"(?:transcript-([2-9]|[1-9][0-9]+)\.txt|record-([2-9]|[1-9][0-9]+)\.json)", name)
    return later is not None and int(later.group(1) or later.group(2)) <= runs


def number(field):
    """A header's numeric field, octal or GNU base-256 (negative too)."""
    if field[:1] in (b"\x80", b"\xff"):
        value = int.from_bytes(field[1:], "big")
        return value - (256 ** (len(field) - 1)) if field[:1] == b"\xff" else value
    digits = field.split(b"\0", 1)[0].strip()
    try:
        return int(digits, 8) if digits else 0
    except ValueError:
        refuse("holds a header whose size is not a number")


def pax_records(data):
    """The keys and values of a PAX header's records, a later record of a key over an earlier."""
    at, records = 0, {}
    while at < len(data):
        match = re.match(rb"(\d+) ", data[at:at + 24])
        if match is None or int(match.group(1)) < len(match.group(0)) + 2 or at + int(match.group(1)) > len(data):
            refuse("holds a PAX header that is not of records")
        record = data[at + len(match.group(0)):at + int(match.group(1))]
        if not record.endswith(b"\n") or b"=" not in record:
            refuse("holds a PAX header that is not of records")
        key, _, value = record[:-1].partition(b"=")
        records[key.decode("utf-8", "surrogateescape")] = value
        at += int(match.group(1))
    return records


class Member:
    """One member as this walk reads it: no other parser decides what the archive holds."""

    def __init__(self, name, kind, size, mtime, offset, sparse):
        self.name, self.kind, self.size, self.mtime, self.offset, self.sparse = name, kind, size, mtime, offset, sparse

    def isreg(self):
        return self.kind in REGULAR


def header_name(block):
    name = block[0:100].split(b"\0", 1)[0]
    prefix = block[345:500].split(b"\0", 1)[0] if block[257:265] == b"ustar\x0000" else b""
    return prefix + b"/" + name if prefix else name


def pax_time(value):
    try:
        return float(value.decode("ascii"))
    except (UnicodeDecodeError, ValueError):
        refuse("holds a PAX header whose mtime is not a number")


def members_of(f, runs):
    """The archive's members, read once as raw blocks: each header of its own (PAX, GNU long
    names) at most HEADER_MOST bytes and at most HEADERS_BEFORE of them before a member, every
    checksum right, no size negative, no more members than the runs leave. A PAX header's path,
    size and time stamp are applied here, to the member they precede; a global header's are
    applied to none (the runs' tar writes none). Nothing is read without bound."""
    members = []
    before, pax, long_name = 0, {}, None
    while True:
        block = f.read(512)
        if len(block) < 512 or block == bytes(512):
            return members
        stored = number(block[148:156])
        if stored != sum(block[:148]) + 256 + sum(block[156:]):
            refuse("holds a header whose checksum is wrong")
        kind, size = block[156:157], number(block[124:136])
        if kind in OWN_HEADERS:
            if not 0 <= size <= HEADER_MOST:
                refuse("holds a %s of %d bytes, more than a run's names need" % (OWN_HEADERS[kind], size))
            before += 1
            if before > HEADERS_BEFORE:
                refuse("holds more than %d headers before one member" % HEADERS_BEFORE)
            data = f.read(size)
            if len(data) < size:
                refuse("ends inside a header")
            f.seek(-size % 512, 1)
            if kind in (b"x", b"X"):
                pax.update(pax_records(data))
            elif kind == b"L":
                long_name = data.split(b"\0", 1)[0]
            continue
        name = header_name(block) if long_name is None else long_name
        if "path" in pax:
            name = pax["path"]
        if "size" in pax:
            try:
                size = int(pax["size"])
            except ValueError:
                refuse("holds a PAX header whose size is not a number")
        if name.endswith(b"/") and name.strip(b"/"):  # a directory, whatever its type says
            kind, name = b"5", name.rstrip(b"/")
        mtime = pax_time(pax["mtime"]) if "mtime" in pax else number(block[136:148])
        if size < 0:
            refuse("holds a member of size %d" % size)
        sparse = kind == b"S" or any(key.startswith("GNU.sparse.") for key in pax)
        members.append(Member(name.decode("utf-8", "surrogateescape"), kind, size, mtime, f.tell(), sparse))
        if len(members) > most_members(runs):
            refuse("holds more members than the %d run%s leave" % (runs, "" if runs == 1 else "s"))
        if sparse:
            return members  # refused by name below, at it: its map is not walked
        if kind not in NO_DATA:
            f.seek(-(-size // 512) * 512, 1)
        before, pax, long_name = 0, {}, None


def checked(members, runs):
    """The archive's members, each a file of the runs; refuses the archive at the first that
    is not, before anything is written."""
    taken, results, total = set(), 0, 0
    for member in members:
        name = member.name[2:] if member.name.startswith("./") else member.name
        is_result = name.startswith(RESULT_PREFIX)
        if not is_run_file(name, runs):
            refuse("holds %s, which is not a file of the run" % shown(member.name))
        if member.sparse:
            refuse("holds %s as a sparse file, not a regular file" % shown(member.name))
        if not member.isreg():
            refuse("holds %s as a %s, not a regular file" % (shown(member.name), KINDS.get(member.kind, "special member")))
        most = ENVIRONMENT_MOST if name == "environment.json" else RECORD_MOST if name.startswith("record") else LARGEST
        if not 0 <= member.size <= most:
            refuse("holds %s of %d bytes, more than any run writes" % (shown(member.name), member.size))
        mtime = member.mtime
        if not math.isfinite(mtime) or not 0 <= mtime < LATEST:
            refuse("holds %s with the time stamp %s, which is no time of a run" % (shown(member.name), shown(str(mtime))))
        if name in taken:
            refuse("holds %s twice" % shown(member.name))
        taken.add(name)
        results += is_result
        if results > runs:
            refuse("holds more result files than the %d run%s asked for" % (runs, "" if runs == 1 else "s"))
        total += member.size
        if total > runs * PER_RUN:
            refuse("holds more than the %d bytes %d run%s could write" % (runs * PER_RUN, runs, "" if runs == 1 else "s"))
        yield name, member


def main():
    if sys.argv[1] == "--largest":
        print(largest_archive(int(sys.argv[2])))
        return
    archive = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    if runs < 1:
        refuse("cannot be unpacked for %d runs" % runs)
    here = os.open(".", os.O_RDONLY | os.O_DIRECTORY)
    with open(archive, "rb") as f:
        size = os.fstat(f.fileno()).st_size
        if size > largest_archive(runs):
            refuse("is %d bytes, more than the %d bytes %s could send" % (size, largest_archive(runs), plural(runs)))
        files = list(checked(members_of(f, runs), runs))
        if any(member.offset + member.size > size for _, member in files):
            refuse("ends inside a member")
        created = []
        try:
            extract(f, files, here, created)
        except BaseException:
            for name in created:  # half a run is no run: the host fails with nothing of it
                try:
                    os.unlink(name, dir_fd=here)
                except OSError:
                    pass
            raise


def written(action, *args):
    """What action returns; an error of the controller's own writing raised as NotWritten."""
    try:
        return action(*args)
    except OSError as e:
        raise NotWritten(e) from e


def extract(archive, files, here, created):
    for name, member in files:
        archive.seek(member.offset)
        left = member.size
        flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC
        fd = written(lambda: os.open(name, flags, 0o644, dir_fd=here))
        created.append(name)
        with os.fdopen(fd, "wb") as out:
            while left > 0:
                chunk = archive.read(min(left, 1 << 16))
                if not chunk:
                    refuse("ends inside %s" % shown(member.name))
                left -= len(chunk)
                written(out.write, chunk)
            os.fchmod(out.fileno(), 0o644)  # whatever the umask, and never the archive's mode
            # The run's time stamp is part of the record; nothing else of the member is kept.
            # Set after the last write reaches the file, which would stamp it anew; a full
            # disk may only say so here, or at the close.
            written(out.flush)
            written(os.fsync, out.fileno())
            os.utime(out.fileno(), (member.mtime, member.mtime))


if __name__ == "__main__":
    try:
        main()
    except NotWritten as e:
        refuse("could not be written on the controller: %s" % shown(str(e.__cause__)), 4)
    except (OSError, ValueError, OverflowError, EOFError, RecursionError, MemoryError) as e:
        refuse("cannot be unpacked: %s" % shown(str(e)))
