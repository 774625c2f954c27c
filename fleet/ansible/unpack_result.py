#!/usr/bin/env python3
"""Unpacks a host's result.tar on the controller, which often runs as root, taking only what
the runs leave: their result files, transcript.txt (and transcript-2.txt, ... for the runs
after the first) and errors.txt, no more than the runs asked for, each a regular file at the
top of the archive, none sparse, with a time stamp that is a time, all of them together no
larger than the runs could write. Nothing of the archive's owners, modes, set-id bits, links,
devices, FIFOs or directory entries is restored, and the host's directory itself is never
touched: each file is created anew there (never through a link, never over a file), with
mode 0644. Every member is checked before anything is written; an archive holding anything
else makes the host fail, naming the member and why, and a failure while writing takes back
whatever was written, so the host's directory never holds half a run.

usage: unpack_result.py ARCHIVE [RUNS]   (in the host's directory on the controller)
"""
import math
import os
import re
import sys
import tarfile

RESULT_PREFIX = "results_drives_Linux_x86 @ "
LARGEST = 16 << 20  # as dunmere-compare: no run's file is larger
PER_RUN = 17 << 20  # a run's result file and transcript together stay well within this
LATEST = 1 << 33  # seconds: the year 2242, later than any run's time stamp
KINDS = {tarfile.SYMTYPE: "symbolic link", tarfile.LNKTYPE: "hard link", tarfile.CHRTYPE: "character device",
         tarfile.BLKTYPE: "block device", tarfile.FIFOTYPE: "FIFO", tarfile.DIRTYPE: "directory",
         tarfile.GNUTYPE_SPARSE: "sparse file"}


def shown(name):
    """A name or message as it may be printed: control bytes and non-ASCII escaped."""
    raw = name.encode("utf-8", "surrogateescape")
    return "".join(chr(b) if 0x20 <= b < 0x7f and b != 0x5c else "\\x%02x" % b for b in raw)


def refuse(why):
    sys.stderr.write("result.tar %s\n" % why)
    sys.exit(1)


def is_run_file(name, runs):
    """True for the names a host's runs give their files."""
    if "\0" in name or "/" in name:
        return False
    if name.startswith(RESULT_PREFIX) and name.endswith(".txt"):
        return True
    if name in ("transcript.txt", "errors.txt"):
        return True
    later = re.fullmatch(r"transcript-([2-9]|[1-9][0-9]+)\.txt", name)
    return later is not None and int(later.group(1)) <= runs


def is_sparse(member):
    return member.issparse() or any(key.startswith("GNU.sparse.") for key in member.pax_headers)


def checked(members, runs):
    """The archive's members, each a file of the runs; refuses the archive at the first that
    is not, before anything is written."""
    taken, results, total = set(), 0, 0
    for member in members:
        name = member.name[2:] if member.name.startswith("./") else member.name
        is_result = name.startswith(RESULT_PREFIX)
        if not is_run_file(name, runs):
            refuse("holds %s, which is not a file of the run" % shown(member.name))
        if is_sparse(member):
            refuse("holds %s as a sparse file, not a regular file" % shown(member.name))
        if not member.isreg():
            refuse("holds %s as a %s, not a regular file" % (shown(member.name), KINDS.get(member.type, "special member")))
        if member.size > LARGEST:
            refuse("holds %s of %d bytes, more than any run writes" % (shown(member.name), member.size))
        mtime = member.mtime
        if not isinstance(mtime, (int, float)) or not math.isfinite(mtime) or not 0 <= mtime < LATEST:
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
    archive = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    if runs < 1:
        refuse("cannot be unpacked for %d runs" % runs)
    here = os.open(".", os.O_RDONLY | os.O_DIRECTORY)
    with tarfile.open(archive, "r:") as tar:
        # Read member by member: an archive of a million names is refused at the first that
        # is not the run's, not held whole in memory first.
        files = list(checked(tar, runs))
        created = []
        try:
            extract(tar, files, here, created)
        except BaseException:
            for name in created:  # half a run is no run: the host fails with nothing of it
                try:
                    os.unlink(name, dir_fd=here)
                except OSError:
                    pass
            raise


def extract(tar, files, here, created):
    for name, member in files:
        source = tar.extractfile(member)
        fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o644, dir_fd=here)
        created.append(name)
        with os.fdopen(fd, "wb") as out:
            while True:
                chunk = source.read(1 << 16)
                if not chunk:
                    break
                out.write(chunk)
            os.fchmod(out.fileno(), 0o644)  # whatever the umask, and never the archive's mode
            # The run's time stamp is part of the record; nothing else of the member is kept.
            # Set after the last write reaches the file, which would stamp it anew.
            out.flush()
            os.utime(out.fileno(), (member.mtime, member.mtime))


if __name__ == "__main__":
    try:
        main()
    except (tarfile.TarError, OSError, ValueError, OverflowError, EOFError) as e:
        refuse("cannot be unpacked: %s" % shown(str(e)))
