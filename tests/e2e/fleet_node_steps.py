"""What each node runs, in the Slurm batch script and in the Kubernetes Job, taken from the
recipes as they stand (each calls the package's node step, fleet/node-run, as it calls it) and
run here as the job's user (setpriv) with a stand-in for the benchmark: each run's collection under the node's directory in a shared results directory
(sticky, as /tmp) is made afresh and holds the run's result file and transcript, earlier
collections untouched, and another user who planted a link or a directory of their own at the
node's name gets nothing written through it: the node fails instead, saying why. A copy that
fails fails the node. Another user who swaps the run directory in a measured directory without
the sticky bit while the run is under way gets no forged result into the node's collection,
and two jobs for one node in the same second keep a collection each.

usage: fleet_node_steps.py --list | CASE FIRST_CPU
"""
import json
import os
import re
import shutil
import subprocess
import sys
import time

from lib.comparing import COMPARE, remove, scratch, write
from lib.recipes import FLEET, job_container
from lib.running import EXE, FAULT_LIB, RESULT_NAME, check, fail, other_user, pick_cpus, registry_main, root_or_skip
from lib.verdicts import repeated_runs

VICTIM = 1000  # the job's user
ATTACKER = 65534  # another user of the shared results directory
NODE = "n1"
PRECIOUS = b"the job user's own file\n"
STAMP = re.compile(r"^\d{8}T\d{6}Z$")

# Writes a result file named as the benchmark names it and a line of transcript;
# STAND_IN_UNREADABLE makes the result file one nobody may read, so that copying it fails.
# Asked to describe, it describes, as the benchmark does, and does nothing else.
STAND_IN = """#!/bin/bash
case ${1:-} in --work-directory | --remove-killed) exec "$0.real" "$@" ;; esac  # the program's own steps
[ -z "${STAND_IN_REAL_DESCRIBE:-}" ] || [ "${1:-}" != --describe ] || exec "$0.real" "$@"
[ "${1:-}" != --describe ] || { echo '{"schema":1,"filesystem":"tmpfs"}'; exit 0; }
printf -v name 'results_drives_Linux_x86 @ UTC time %s\\n.txt' "$(date -u '+%a %b %e %H:%M:%S %Y')"
cp -- "$STAND_IN_RESULT" "$name"
[ -z "${STAND_IN_UNREADABLE:-}" ] || chmod 000 "$name"
echo "stand-in transcript: $*"
[ -z "${STAND_IN_THEN:-}" ] || eval "$STAND_IN_THEN"
"""
# The other user's move during the run, in a measured directory anyone may write to without
# the sticky bit: the run directory renamed aside, and one of theirs in its place holding a
# forged result file dated 2099.
SWAP = r"""
import os, sys
measured, forged = sys.argv[1], sys.argv[2]
for name in os.listdir(measured):
    if name.startswith("dunmere-run."):
        os.rename(os.path.join(measured, name), os.path.join(measured, "moved-aside"))
        os.mkdir(os.path.join(measured, name), 0o777)
        with open(os.path.join(measured, name, "results_drives_Linux_x86 @ UTC time Thu Dec 31 00:00:00 2099\n.txt"),
                  "w") as f:
            f.write(open(forged).read())
"""


def stand_in_program(d):
    """The stand-in as d/bin/dunmere-drives, the real program beside it for its own steps."""
    bindir = os.path.join(d, "bin")
    program = write(bindir, "dunmere-drives", STAND_IN)
    os.chmod(program, 0o755)
    shutil.copyfile(EXE, program + ".real")
    os.chmod(program + ".real", 0o755)
    return program


def slurm_step(scratch_dir):
    """The node's script of the batch file, as bash hands it to srun: the batch script run up
    to its srun, which here only says what it was given last (the script of bash -c)."""
    said = os.path.join(scratch_dir, "srun-was-given")
    done = subprocess.run(["bash", "-c", 'srun() { printf %s "${!#}" > "$SAID"; exit 0; }; . "$0" "$1"',
                           os.path.join(FLEET, "slurm", "dunmere.sbatch"), os.path.join(scratch_dir, "batch-shared")],
                          env=dict(os.environ, SAID=said, SLURM_CPUS_ON_NODE="1"), stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    check(done.returncode == 0 and os.path.isfile(said), "the batch script up to srun: %s" % done.stdout.decode())
    return open(said).read()


class Node:
    """A shared results directory, a measured directory, the stand-in, and the job user's own
    directory with a file in it, which nothing may change."""

    def __init__(self, recipe):
        self.recipe = recipe
        self.d = scratch()
        os.chmod(self.d, 0o755)
        self.shared = os.path.join(self.d, "results")
        self.measured = os.path.join(self.d, "measured")
        self.own = os.path.join(self.d, "own")
        for path, mode in ((self.shared, 0o1777), (self.measured, 0o1777), (self.own, 0o755)):
            os.makedirs(path)
            os.chmod(path, mode)
        os.chown(self.own, VICTIM, VICTIM)
        self.precious = write(self.own, "precious", PRECIOUS)
        os.chown(self.precious, VICTIM, VICTIM)
        program = stand_in_program(self.d)
        bindir = os.path.dirname(program)
        # The node step where the job's user can run it: the checkout may be root's alone.
        node_run = os.path.join(bindir, "node-run")
        shutil.copyfile(os.path.join(FLEET, "node-run"), node_run)
        os.chmod(node_run, 0o755)
        self.result = os.path.join(self.d, "a-result.txt")
        shutil.copyfile(repeated_runs()[0], self.result)
        os.chmod(self.result, 0o644)
        self.env = dict(os.environ, PATH=bindir + os.pathsep + os.environ["PATH"], STAND_IN_RESULT=self.result,
                        DUNMERE_RUNS="1", DUNMERE_MODE="default")
        if recipe == "slurm":
            self.step = slurm_step(self.d)
            self.env.update(SLURMD_NODENAME=NODE, DUNMERE_SHARED=self.shared, DUNMERE_DIR=self.measured,
                            DUNMERE_PROGRAM=program, DUNMERE_NODE_RUN=node_run)
        else:
            # The pod's mounts, /results and /measure, are these directories here.
            self.step = job_container()["args"][0].replace("/results", self.shared).replace(
                "/measure", self.measured).replace("/usr/libexec/dunmere-drives/node-run", node_run)
            self.env.update(NODE_NAME=NODE)
        self.out = os.path.join(self.shared, NODE)

    def as_user(self, uid, *command):
        return other_user(uid) + list(command)

    def run(self, env_extra=None):
        if self.recipe == "slurm":  # the batch script names the job's collection for every node
            self.env["DUNMERE_STAMP"] = time.strftime("%Y%m%dT%H%M%SZ", time.gmtime())
        done = subprocess.run(self.as_user(VICTIM, "bash", "-c", self.step), env=dict(self.env, **(env_extra or {})),
                              cwd=self.d, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=120)
        return done.returncode, done.stderr.decode("utf-8", "replace")

    def plant(self, *command):
        subprocess.run(self.as_user(ATTACKER, *command), check=True, timeout=30)

    def check_own_untouched(self):
        check(sorted(os.listdir(self.own)) == ["precious"] and open(self.precious, "rb").read() == PRECIOUS,
              "the job user's own directory now holds %r" % sorted(os.listdir(self.own)))


def next_second():
    """Sleeps into the next second: a collection is named by the second it was made in."""
    time.sleep(1.05 - time.time() % 1)


def node_steps(_):
    root_or_skip("the job's user and the other user are made with setpriv")
    for recipe in ("slurm", "kubernetes"):
        node = Node(recipe)
        # Two runs: two collections under the node's directory, the first left as it was.
        for count in (1, 2):
            next_second()
            rc, err = node.run()
            check(rc == 0, "%s: run %d: status %d: %s" % (recipe, count, rc, err))
            collections = sorted(os.listdir(node.out))
            check(len(collections) == count and all(STAMP.match(c) for c in collections),
                  "%s: the node's directory holds %r after %d runs" % (recipe, collections, count))
            files = sorted(os.listdir(os.path.join(node.out, collections[-1])))
            check(len(files) == 3 and "transcript.txt" in files and "environment.json" in files and
                  RESULT_NAME.match(files[1]), "%s: the collection holds %r" % (recipe, files))
            if count == 1:
                first = {f: os.stat(os.path.join(node.out, collections[0], f)).st_mtime for f in files}
        check({f: os.stat(os.path.join(node.out, collections[0], f)).st_mtime for f in first} == first,
              "%s: the first collection was changed by the second run" % recipe)
        check(os.stat(node.out).st_uid == VICTIM, "%s: the node's directory is not the job user's" % recipe)

        # The mode reaches the program, and one that is neither is refused before any run.
        next_second()
        rc, err = node.run({"DUNMERE_MODE": "drive"})
        newest = os.path.join(node.out, sorted(os.listdir(node.out))[-1], "transcript.txt")
        check(rc == 0 and open(newest).read().startswith("stand-in transcript: --drive --record record.json"),
              "%s in drive mode: status %d, %s, %r" % (recipe, rc, err, open(newest).read()))
        rc, err = node.run({"DUNMERE_MODE": "fast"})
        check(rc == 2 and "give default or drive" in err and len(os.listdir(node.out)) == 3,
              "%s, a mode that is none: status %d, %s" % (recipe, rc, err))

        # Another user's directory at the node's name, with a link inside to the job user's own.
        shutil.rmtree(node.out)
        node.plant("mkdir", "-m", "0777", node.out)
        node.plant("ln", "-s", node.own, os.path.join(node.out, "20991231T000000Z"))
        next_second()
        rc, err = node.run()
        check(rc == 1 and "%s is not a directory of this user" % node.out in err,
              "%s, a planted directory: status %d: %s" % (recipe, rc, err))
        check(os.stat(node.out).st_uid == ATTACKER and os.listdir(node.out) == ["20991231T000000Z"],
              "%s: the other user's directory holds %r" % (recipe, os.listdir(node.out)))
        node.check_own_untouched()

        # A link at the node's name, to the job user's own directory.
        shutil.rmtree(node.out)
        node.plant("ln", "-s", node.own, node.out)
        rc, err = node.run()
        check(rc == 1 and "%s is not a directory of this user" % node.out in err,
              "%s, a planted link: status %d: %s" % (recipe, rc, err))
        check(os.readlink(node.out) == node.own, "%s: the other user's link was changed" % recipe)
        node.check_own_untouched()

        # A result file that cannot be read: the node fails, and its collection says why.
        os.unlink(node.out)
        rc, err = node.run({"STAND_IN_UNREADABLE": "1"})
        check(rc == 1 and "could not all be copied" in err, "%s, a failed copy: status %d: %s" % (recipe, rc, err))
        held = sorted(os.listdir(os.path.join(node.out, os.listdir(node.out)[0])))
        check("failed" in held and not any(RESULT_NAME.match(f) for f in held) and
              not any(f.startswith(".part-") for f in held), "%s: after a failed copy: %r" % (recipe, held))

        # The run directory swapped by another user while the run is under way: the node
        # keeps its own result, never the forged one.
        shutil.rmtree(node.out)
        for left in os.listdir(node.measured):  # the earlier runs' directories: this run's alone is swapped
            shutil.rmtree(os.path.join(node.measured, left))
        os.chmod(node.measured, 0o777)
        swap = write(node.d, "swap.py", SWAP)
        # The stand-in waits, inside its run directory, for the other user's move.
        marker = os.path.join(node.measured, "swap-now")
        if node.recipe == "slurm":
            node.env["DUNMERE_STAMP"] = time.strftime("%Y%m%dT%H%M%SZ", time.gmtime())
        step = subprocess.Popen(node.as_user(VICTIM, "bash", "-c", node.step),
                                env=dict(node.env, STAND_IN_THEN='touch "%s"; while [ -e "%s" ]; do sleep 0.1; done' % (
                                    marker, marker)),
                                cwd=node.d, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 60
        while not os.path.exists(marker) and time.monotonic() < deadline and step.poll() is None:
            time.sleep(0.05)
        node.plant(sys.executable, swap, node.measured, node.result)
        os.unlink(marker)
        rc, err = step.wait(timeout=120), step.stderr.read().decode()
        check(rc == 0, "%s, a swapped run directory: status %d: %s" % (recipe, rc, err))
        (collection,) = os.listdir(node.out)
        held = sorted(os.listdir(os.path.join(node.out, collection)))
        check(len(held) == 3 and "transcript.txt" in held and "environment.json" in held and
              not any("2099" in f for f in held), "%s: the collection after a swap holds %r" % (recipe, held))
        check(os.path.isdir(os.path.join(node.measured, "moved-aside")), "%s: no swap happened" % recipe)
        os.chmod(node.measured, 0o1777)

        # Two jobs for the node in the same second: two collections, each its own run.
        shutil.rmtree(node.out)
        next_second()
        if node.recipe == "slurm":
            node.env["DUNMERE_STAMP"] = time.strftime("%Y%m%dT%H%M%SZ", time.gmtime())
        both = [subprocess.Popen(node.as_user(VICTIM, "bash", "-c", node.step), env=node.env, cwd=node.d,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                for _ in range(2)]
        said = [(p.wait(timeout=120), p.stderr.read().decode()) for p in both]
        check(all(rc == 0 for rc, _ in said), "%s: two jobs at once: %r" % (recipe, said))
        collections = sorted(os.listdir(node.out))
        check(len(collections) == 2 and all(STAMP.match(c) for c in collections) and
              all(len(os.listdir(os.path.join(node.out, c))) == 3 for c in collections),
              "%s: two jobs at once left %r" % (recipe, collections))
        remove(node.d)


def root_run_directory_swapped(_):
    """node-run as root (a Job's container, a root Slurm step) in a measured directory anyone may
    write to: the other user, right after the run directory is made (the test library runs the
    move inside mkdirat), puts a link to root's lost+found, or lost+found itself, in its place.
    Nothing runs there, root's file in lost+found stays, and the node fails saying why."""
    root_or_skip("the other user is made with setpriv")
    d = scratch()
    os.chmod(d, 0o755)
    measured, results = os.path.join(d, "measured"), os.path.join(d, "results")
    os.makedirs(measured)
    os.chmod(measured, 0o777)
    lost_found = os.path.join(measured, "lost+found")
    os.mkdir(lost_found, 0o700)
    write(lost_found, "#1234", "root's file\n")
    program = stand_in_program(d)
    result = write(d, "a-result.txt", open(repeated_runs()[0]).read())
    attack = write(d, "attack.py", "import os, sys\nm = sys.argv[1]\nfor n in os.listdir(m):\n"
                   "    if n.startswith('dunmere-run.'):\n        os.rename(os.path.join(m, n), os.path.join(m, 'aside'))\n"
                   "        (os.symlink if sys.argv[2] == 'link' else os.rename)(os.path.join(m, 'lost+found'), "
                   "os.path.join(m, n))\n")
    for what in ("link", "rename"):
        move = " ".join(other_user(ATTACKER) + [sys.executable, attack, measured, what])
        done = subprocess.run([os.path.join(FLEET, "node-run"), "--node", NODE, "--results", results, "--measure",
                               measured, "--runs", "1", "--program", program],
                              env=dict(os.environ, STAND_IN_RESULT=result, LD_PRELOAD=FAULT_LIB,
                                       FAULT_AFTER_MKDIR="dunmere-run.*", FAULT_AFTER_MKDIR_RUN=move),
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        err = done.stderr.decode()
        check(done.returncode != 0 and "replaced by another user" in err, "%s: status %d: %s" % (what, done.returncode, err))
        planted = [n for n in os.listdir(measured) if n.startswith("dunmere-run.")][0]
        real = os.path.join(measured, planted) if what == "rename" else lost_found
        check(os.listdir(real) == ["#1234"] and open(os.path.join(real, "#1234")).read() == "root's file\n",
              "%s: root's lost+found now holds %r" % (what, os.listdir(real)))
        (collection,) = [c for c in os.listdir(os.path.join(results, NODE)) if STAMP.match(c)]
        said = open(os.path.join(results, NODE, collection, "failed")).read()
        check("failed with status 2" in said, "%s: the collection says %r" % (what, said))
        shutil.rmtree(os.path.join(results, NODE))
        if what == "link":
            os.unlink(os.path.join(measured, planted))
        else:
            os.rename(os.path.join(measured, planted), lost_found)
        os.rmdir(os.path.join(measured, "aside"))
        time.sleep(1.05)
    remove(d)


def collection_whole_or_not_there(first):
    """While the runs are under way the node's collection is not there by its name (it is made
    aside and named when whole): the fleet view meanwhile shows the node's earlier week, not a
    FAILED machine; afterwards the collection holds the run. A relative --measure and --results
    are the caller's, wherever the step goes on to work. With --cpus, the drive is described
    under the runs' affinity: its processors are theirs."""
    d = scratch()
    program = stand_in_program(d)
    result = write(d, "a-result.txt", open(repeated_runs()[0]).read())
    os.makedirs(os.path.join(d, "meas"))
    earlier = "20261212T030000Z"
    write(d, os.path.join("results", NODE, earlier, os.path.basename(repeated_runs()[1])), open(repeated_runs()[1]).read())
    marker = os.path.join(d, "go-on")
    step = subprocess.Popen([os.path.join(FLEET, "node-run"), "--node", NODE, "--results", "results", "--measure", "meas",
                             "--runs", "1", "--program", program, "--cpus", str(pick_cpus(first, 1)[0])], cwd=d,
                            env=dict(os.environ, STAND_IN_RESULT=result, STAND_IN_REAL_DESCRIBE="1",
                                     STAND_IN_THEN='touch "%s.waiting"; while [ ! -e "%s" ]; do sleep 0.05; done' % (
                                         marker, marker)),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 60
    while not os.path.exists(marker + ".waiting") and time.monotonic() < deadline and step.poll() is None:
        time.sleep(0.05)
    if not os.path.exists(marker + ".waiting"):
        step.kill()
        fail("the run did not start: %s" % step.communicate(timeout=60)[1].decode()[-600:])
    during = sorted(os.listdir(os.path.join(d, "results", NODE)))
    fleet = subprocess.run([COMPARE, "fleet", os.path.join(d, "results")], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=120).stdout.decode()
    write(d, "go-on", "")
    rc = step.wait(timeout=120)
    check(rc == 0, "node-run: status %d: %s" % (rc, step.stderr.read().decode()[-600:]))
    check(len(during) == 2 and during[0] == "." + during[0][1:17] + ".partial" and during[1] == earlier,
          "during the run the node's directory held %r" % during)
    check("FAILED" not in fleet and NODE in fleet, "the fleet during the run: %s" % fleet[-800:])
    after = sorted(os.listdir(os.path.join(d, "results", NODE)))
    check(len(after) == 2 and STAMP.match(after[1]) and after[0] == earlier, "after the run: %r" % after)
    held = sorted(os.listdir(os.path.join(d, "results", NODE, after[1])))
    check(len(held) == 3 and "transcript.txt" in held, "the collection holds %r" % held)
    described = json.load(open(os.path.join(d, "results", NODE, after[1], "environment.json")))
    check(described["processors"] == 1, "described with %r processors beside runs on one" % described["processors"])
    remove(d)


CASES = {"planted_names_written_through_by_none": (1, node_steps),
         "root_run_directory_swapped": (1, root_run_directory_swapped),
         "collection_whole_or_not_there": (1, collection_whole_or_not_there)}

if __name__ == "__main__":
    registry_main(CASES)
