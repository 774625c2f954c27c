"""The floor benchmark makes the same system calls as the program, workload by workload.

Both run their single-thread workloads under strace, with the one-byte writes left out of
the trace (the kernel sees 25 million of them; the counting test checks those exactly) so
that the run takes seconds rather than an hour. The program is stopped once its first
parallel region begins. Every call on a work file becomes a token naming the file's role
(small file, low-speed file, copy), the call and the arguments that matter; the two token
streams must be equal up to the closing of the copy, the end of the single-thread work.

usage: same_calls.py --list | CASE FIRST_CPU
The floor is bench/floor of the build directory (DUNMERE_BUILD).
"""
import os
import re
import shutil
import signal
import subprocess
import threading

from lib.running import BUILD, EXE, check, fail, pick_cpus, registry_main, scratch_dir

LINE = re.compile(r"^(?:\[pid\s+)?(\d+)\]?\s+(\w+)\((.*)\)\s+=\s+(-?\w+)")
ROLES = [(re.compile(r"^(data-x86-64-Linux-\d+\.tmp|floor-fh-\d+\.tmp)$"), "small"),
         (re.compile(r"^(data-x86-64-Linux\.tmp|floor-low\.tmp)$"), "low"),
         (re.compile(r"^(data-x86-64-Linux|floor-copy)$"), "copy")]


def role_of(name):
    for pattern, role in ROLES:
        if pattern.match(name):
            return role
    return None


def tokens(trace_path):
    """The calls on work files, in order, as comparable tuples."""
    fds, maps, out = {}, {}, []
    for line in open(trace_path, errors="replace"):
        m = LINE.match(line)
        if not m:
            continue
        call, args, ret = m.group(2), m.group(3), m.group(4)
        if call == "openat":
            name = re.search(r'"([^"]*)"', args).group(1)
            role = role_of(name)
            if role and ret.lstrip("-").isdigit() and int(ret) >= 0:
                fds[int(ret)] = role
                flags = args.split(", ")[2]
                out.append(("openat", role, flags))
            continue
        if call == "unlink":
            role = role_of(re.search(r'"([^"]*)"', args).group(1))
            if role:
                out.append(("unlink", role))
            continue
        if call == "munmap":
            addr, length = args.split(", ")
            if addr in maps:
                out.append(("munmap", maps.pop(addr), length))
            continue
        if call == "mmap":
            parts = args.split(", ")
            fd = int(parts[4])
            if fd in fds:
                maps[ret] = fds[fd]
                out.append(("mmap", fds[fd], parts[1], parts[2], parts[3]))
            continue
        fd_text = args.split(",")[0]
        if not fd_text.isdigit() or int(fd_text) not in fds:
            continue
        fd = int(fd_text)
        role = fds[fd]
        if call == "close":
            del fds[fd]
            out.append(("close", role))
        elif call == "read":
            out.append(("read", role, args.rsplit(", ", 1)[1], ret))
        elif call == "lseek":
            out.append(("lseek", role) + tuple(args.split(", ")[1:]))
        elif call in ("newfstatat", "fstat"):
            out.append(("fstat", role))
        elif call == "writev":
            out.append(("writev", role, ret))
        else:
            out.append((call, role))
    return out


def single_thread_part(stream):
    """Up to the close of the copy and the close after it (the low-speed write stream)."""
    for i, token in enumerate(stream):
        if token == ("close", "copy"):
            return stream[:i + 2]
    fail("no close of the copy in the trace: ...%r" % stream[-5:])


def traced(command, cwd, trace, cpu, stop_at=None):
    full = ["strace", "-f", "--seccomp-bpf", "-e", "trace=!write", "-s", "0", "-o", trace,
            "taskset", "-c", str(cpu)] + command
    p = subprocess.Popen(full, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         stdin=subprocess.DEVNULL, start_new_session=True)
    if stop_at:
        for raw in p.stdout:
            if raw.decode(errors="replace").rstrip("\n") == stop_at:
                os.killpg(p.pid, signal.SIGKILL)
                break
    p.communicate()
    p.wait()


def same_calls(first):
    floor = os.path.join(BUILD, "bench", "floor")
    cpus = pick_cpus(first, 2) or pick_cpus(0, 1) * 2
    work = scratch_dir("dunmere-calls-")
    program_dir, floor_dir = os.path.join(work, "program"), os.path.join(work, "floor")
    os.mkdir(program_dir)
    os.mkdir(floor_dir)
    runs = [threading.Thread(target=traced, args=([EXE], program_dir, os.path.join(work, "program.trace"),
                                                   cpus[0], "Multi-Thread Enabled:")),
            threading.Thread(target=traced, args=([floor], floor_dir, os.path.join(work, "floor.trace"), cpus[1]))]
    for r in runs:
        r.start()
    for r in runs:
        r.join()
    program = single_thread_part(tokens(os.path.join(work, "program.trace")))
    floor_tokens = single_thread_part(tokens(os.path.join(work, "floor.trace")))
    check(len(program) > 131072 * 10, "the program's trace is short: %d calls" % len(program))
    for i, (a, b) in enumerate(zip(program, floor_tokens)):
        check(a == b, "call %d differs: program %r, floor %r (calls before: %r)" % (i, a, b, program[max(0, i - 3):i]))
    check(len(program) == len(floor_tokens), "the program makes %d calls, the floor %d" % (len(program),
                                                                                             len(floor_tokens)))
    shutil.rmtree(work)


CASES = {"same_calls": (2, same_calls)}

if __name__ == "__main__":
    registry_main(CASES)
