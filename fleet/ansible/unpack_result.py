#!/usr/bin/env python3
"""Unpacks a host's result.tar on the controller, which often runs as root, taking only what
the runs leave: their result files (no more than the runs asked for), transcript.txt (and
transcript-2.txt, ... for the runs after the first) and errors.txt, each a regular file at
the top of the archive. Nothing of the archive's owners, modes, set-id bits, links, devices, FIFOs
or directory entries is restored, and the host's directory itself is never touched: each
file is created anew there (never through a link, never over a file), with mode 0644. An
archive holding anything else makes the host fail, naming the member and why.

usage: unpack_result.py ARCHIVE [RUNS]   (in the host's directory on the controller)
"""
import os
import re
import sys
import tarfile

RESULT_PREFIX = "results_drives_Linux_x86 @ "
OTHERS = re.compile(r"(transcript(-[1-9][0-9]{0,5})?|errors)\.txt")
LARGEST = 16 << 20  # as dunmere-compare: no run is larger
KINDS = {tarfile.SYMTYPE: "symbolic link", tarfile.LNKTYPE: "hard link", tarfile.CHRTYPE: "character device",
         tarfile.BLKTYPE: "block device", tarfile.FIFOTYPE: "FIFO", tarfile.DIRTYPE: "directory"}


def shown(name):
    """A member's name as it may be printed: control bytes and non-ASCII escaped."""
    raw = name.encode("utf-8", "surrogateescape")
    return "".join(chr(b) if 0x20 <= b < 0x7f and b != 0x5c else "\\x%02x" % b for b in raw)


def refuse(why):
    sys.stderr.write("result.tar %s\n" % why)
    sys.exit(1)


def checked(members, runs):
    """The archive's members, each a file of the runs; refuses the archive at the first that
    is not, before anything is written."""
    taken, results = set(), 0
    for member in members:
        name = member.name[2:] if member.name.startswith("./") else member.name
        is_result = name.startswith(RESULT_PREFIX) and name.endswith(".txt") and "/" not in name
        if not is_result and not OTHERS.fullmatch(name):
            refuse("holds %s, which is not a file of the run" % shown(member.name))
        if not member.isreg():
            refuse("holds %s as a %s, not a regular file" % (shown(member.name), KINDS.get(member.type, "special member")))
        if member.size > LARGEST:
            refuse("holds %s of %d bytes, more than any run writes" % (shown(member.name), member.size))
        if name in taken:
            refuse("holds %s twice" % shown(member.name))
        taken.add(name)
        results += is_result
        if results > runs:
            refuse("holds more result files than the %d run%s asked for" % (runs, "" if runs == 1 else "s"))
        yield name, member


def main():
    archive = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    here = os.open(".", os.O_RDONLY | os.O_DIRECTORY)
    with tarfile.open(archive, "r:") as tar:
        files = list(checked(tar.getmembers(), runs))
        created = []
        try:
            extract(tar, files, here, created)
        except OSError:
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
        os.utime(name, (member.mtime, member.mtime), dir_fd=here, follow_symlinks=False)


if __name__ == "__main__":
    try:
        main()
    except (tarfile.TarError, OSError) as e:
        refuse("cannot be unpacked: %s" % e)
