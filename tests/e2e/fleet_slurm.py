"""The Slurm batch script run for real: a cluster of one controller and three nodes on this
host (Debian's slurmctld and slurmd 22.05, no munge, no cgroups, every path and port the
test's own), each node's slurmd pinned to a CPU so that the task it runs, and the
benchmark's team, gets that one CPU (its own; on a machine with fewer CPUs than nodes, the
nodes share them). The script's job must land three node directories under
the shared one, named by the Slurm node (the host name is the same for all three), each
with a collection named by its UTC time holding its result file and transcript, no work file
left, and the job's own fleet summary naming the three; a second job on a directory that does
not exist fails on every node with its reason in a new collection's `failed` file, the first
collection kept. The daemons are children of the test, stopped by
their process ids whatever happens.

usage: fleet_slurm.py --list | CASE FIRST_CPU
"""
import glob
import os
import re
import shutil
import signal
import socket
import subprocess
import time

from lib.comparing import COMPARE, compare_json, remove
from lib.recipes import FLEET
from lib.running import EXE, RESULT_NAME, check, registry_main, root_or_skip, scratch_dir, shared_cpus

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fleet", "slurm", "dunmere.sbatch")
NODES = ["n1", "n2", "n3"]
STAMP = re.compile(r"^\d{8}T\d{6}Z$")


def free_ports(count):
    """Ports nothing listens on now: bound to 0 and let go together, so they differ."""
    sockets = [socket.socket() for _ in range(count)]
    try:
        for s in sockets:
            s.bind(("127.0.0.1", 0))
        return [s.getsockname()[1] for s in sockets]
    finally:
        for s in sockets:
            s.close()


def configuration(d, host, ports):
    lines = [
        "ClusterName=dunmere-test",
        "SlurmctldHost=%s(127.0.0.1)" % host,
        "SlurmctldPort=%d" % ports[0],
        "SlurmUser=root",
        "SlurmdUser=root",
        "AuthType=auth/none",
        "CredType=cred/none",
        "ProctrackType=proctrack/linuxproc",
        "TaskPlugin=task/none",
        "SelectType=select/cons_tres",
        "SelectTypeParameters=CR_CPU",
        "SchedulerType=sched/builtin",
        "MpiDefault=none",
        "ReturnToService=2",
        "JobCompType=jobcomp/none",
        "AccountingStorageType=accounting_storage/none",
        "JobAcctGatherType=jobacct_gather/none",
        "StateSaveLocation=%s/state" % d,
        "SlurmdSpoolDir=%s/spool/%%n" % d,
        "SlurmctldPidFile=%s/slurmctld.pid" % d,
        "SlurmdPidFile=%s/slurmd-%%n.pid" % d,
        "SlurmctldLogFile=%s/log/slurmctld.log" % d,
        "SlurmdLogFile=%s/log/slurmd-%%n.log" % d,
    ]
    for name, port in zip(NODES, ports[1:]):
        lines.append("NodeName=%s NodeHostname=%s NodeAddr=127.0.0.1 Port=%d CPUs=1 State=UNKNOWN" % (name, host, port))
    lines.append("PartitionName=test Nodes=%s Default=YES MaxTime=INFINITE State=UP" % ",".join(NODES))
    path = os.path.join(d, "slurm.conf")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return path


def node_states(env):
    done = subprocess.run(["sinfo", "-h", "-N", "-o", "%N %T"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          env=env, timeout=30)
    return dict(line.split()[:2] for line in done.stdout.decode().splitlines() if len(line.split()) >= 2)


def stop(daemons):
    for p in daemons:
        if p.poll() is None:
            p.send_signal(signal.SIGTERM)
    deadline = time.time() + 20
    for p in daemons:
        try:
            p.wait(timeout=max(0.1, deadline - time.time()))
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def submit(d, env, shared, measured, extra_env):
    env = dict(env, DUNMERE_DIR=measured, **extra_env)
    return subprocess.run(["sbatch", "--wait", "--nodes=3", "--output=" + os.path.join(d, "job-%j.out"), SCRIPT,
                           shared], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, cwd=d, timeout=1800)


def job_output(d):
    outputs = sorted(glob.glob(os.path.join(d, "job-*.out")), key=os.path.getmtime)
    return open(outputs[-1]).read() if outputs else ""


def cluster(first):
    for tool in ("slurmctld", "slurmd", "sbatch", "sinfo"):
        check(shutil.which(tool) is not None,
              "%s is not installed (Debian's slurmctld, slurmd and slurm-client)" % tool)
    root_or_skip("slurmd runs its jobs as their users, which needs root")
    cpus = shared_cpus(first, len(NODES))
    d = scratch_dir("dunmere-slurm-")
    for sub in ("state", "spool", "log", "drive", "bin"):
        os.makedirs(os.path.join(d, sub))
    host = socket.gethostname().split(".")[0]
    conf = configuration(d, host, free_ports(1 + len(NODES)))
    # The job finds the benchmark by DUNMERE_PROGRAM, the node step (the package's) by
    # DUNMERE_NODE_RUN and dunmere-compare on the PATH.
    os.symlink(COMPARE, os.path.join(d, "bin", "dunmere-compare"))
    env = dict(os.environ, SLURM_CONF=conf, PATH=os.path.join(d, "bin") + os.pathsep + os.environ["PATH"],
               DUNMERE_PROGRAM=EXE, DUNMERE_NODE_RUN=os.path.join(FLEET, "node-run"))
    daemons = []
    started = time.time()
    try:
        logs = open(os.path.join(d, "log", "daemons.txt"), "w")
        daemons.append(subprocess.Popen(["slurmctld", "-D", "-i", "-f", conf], stdout=logs, stderr=subprocess.STDOUT,
                                        env=env, stdin=subprocess.DEVNULL))
        for name, cpu in zip(NODES, cpus):
            daemons.append(subprocess.Popen(["taskset", "-c", str(cpu), "slurmd", "-D", "-N", name, "-f", conf],
                                            stdout=logs, stderr=subprocess.STDOUT, env=env, stdin=subprocess.DEVNULL))
        deadline = time.time() + 60
        states = {}
        while time.time() < deadline:
            check(all(p.poll() is None for p in daemons), "a Slurm daemon ended: %s" % open(logs.name).read()[-2000:])
            states = node_states(env)
            if all(states.get(n) == "idle" for n in NODES):
                break
            time.sleep(0.5)
        check(all(states.get(n) == "idle" for n in NODES), "the nodes did not become idle within 60 s: %r" % states)
        ready = time.time()

        shared = os.path.join(d, "shared")
        done = submit(d, env, shared, os.path.join(d, "drive"), {"DUNMERE_RUNS": "1"})
        out = job_output(d)
        check(done.returncode == 0, "sbatch --wait: status %d: %s\n%s" % (done.returncode, done.stdout.decode(),
                                                                          out[-3000:]))
        check(sorted(os.listdir(shared)) == NODES, "the shared directory holds %r, not a directory per node" %
              sorted(os.listdir(shared)))
        first_collection = {}
        for name, cpu in zip(NODES, cpus):
            collections = os.listdir(os.path.join(shared, name))
            check(len(collections) == 1 and STAMP.match(collections[0]), "%s/ holds %r" % (name, collections))
            first_collection[name] = os.path.join(shared, name, collections[0])
            files = sorted(os.listdir(first_collection[name]))
            results = [f for f in files if RESULT_NAME.match(f)]
            check(len(results) == 1 and "transcript.txt" in files and "environment.json" in files and
                  "failed" not in files, "%s/%s/ holds %r" % (name, collections[0], files))
            one = compare_json(os.path.join(first_collection[name], results[0]))["runs"][0]
            check(one["complete"] and one["flags"] == [] and one["threads"] == 1,
                  "%s's run: complete %s, flags %s, %s threads (its task ran on CPU %d)" % (
                      name, one["complete"], one["flags"], one["threads"], cpu))
        left = glob.glob(os.path.join(d, "drive", "**", "data-x86-64-Linux*"), recursive=True)
        check(left == [], "work files left: %r" % left)
        check(len(glob.glob(os.path.join(d, "drive", "dunmere-run.*"))) == len(NODES), "a run directory per node")
        check("Fleet: 3 machines with a result, 0 without" in out and all("  %s: 1 run" % n in out for n in NODES),
              "the job's fleet summary: %s" % out[-3000:])
        fleet = compare_json("fleet", shared)
        check(sorted(m["label"] for m in fleet["machines"]) == NODES, "the fleet's machines: %r" % fleet["machines"])
        measured = time.time()

        # Nowhere to measure: every node fails, and says why in its own directory.
        missing = os.path.join(d, "no-such-directory")
        failed_job = submit(d, env, shared, missing, {})
        check(failed_job.returncode != 0, "a job on a missing directory ended with status 0")
        check(sorted(os.listdir(shared)) == NODES, "after the failed job the shared directory holds %r" %
              sorted(os.listdir(shared)))
        for name in NODES:
            # A collection of its own beside the first, which is kept as it was.
            collections = sorted(os.path.join(shared, name, c) for c in os.listdir(os.path.join(shared, name)))
            check(len(collections) == 2 and collections[0] == first_collection[name] and
                  len(os.listdir(collections[0])) == 4 and
                  {"environment.json", "record.json", "transcript.txt"} <= set(os.listdir(collections[0])),
                  "%s/ holds %r after the failed job" % (name, collections))
            files = sorted(os.listdir(collections[1]))
            check(files == ["failed"], "%s's new collection holds %r, not only its reason" % (name, files))
            reason = open(os.path.join(collections[1], "failed")).read()
            check(reason == "%s is not a writable directory\n" % missing, "%s/failed says %r" % (name, reason))
        # The fleet is each node's newest collection: all failed now. The history reads them all.
        fleet = compare_json("fleet", shared)
        check(sorted(m["label"] for m in fleet["fleet"]["without_result"]) == NODES and fleet["machines"] == [],
              "the fleet after the failed job: %r" % fleet["fleet"])
        history = compare_json("history", shared)
        check(sorted(m["label"] for m in history["machines"]) == NODES, "the history: %r" % history["machines"])
        print("the cluster was up in %.1f s; the job of three one-thread runs took %.1f s; the failed job %.1f s" % (
            ready - started, measured - ready, time.time() - measured))
    finally:
        stop(daemons)
    remove(d)


CASES = {"sbatch_on_a_three_node_cluster": (3, cluster)}

if __name__ == "__main__":
    registry_main(CASES)
