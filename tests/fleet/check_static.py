"""What can be checked of the fleet recipes that cannot run here: the Slurm batch script
(bash -n, and every option it gives sbatch and srun against their --help when Slurm's
client is installed), the Kubernetes Job (the fields an Indexed Job with one pod per node
needs), and the Ansible playbook (ansible-playbook --syntax-check).

usage: check_static.py FLEET_DIR
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

import yaml


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def slurm(fleet):
    script = os.path.join(fleet, "slurm", "dunmere.sbatch")
    done = subprocess.run(["bash", "-n", script], stderr=subprocess.PIPE)
    if done.returncode != 0:
        fail("bash -n: %s" % done.stderr.decode())
    text = open(script).read()
    given = {"sbatch": re.findall(r"^#SBATCH (--[a-z-]+)", text, re.M),
             "srun": re.findall(r"(--[a-z-]+)=", text[text.index("srun "):text.index("bash -c")])}
    if not given["sbatch"] or not given["srun"]:
        fail("no options found in the batch script: %r" % given)
    if shutil.which("sbatch") is None:
        fail("sbatch is not installed (Debian's slurm-client): the options cannot be checked against it")
    # The client reads a configuration before it answers --help; a minimal one will do.
    with tempfile.NamedTemporaryFile("w", suffix=".conf") as conf:
        conf.write("ClusterName=check\nSlurmctldHost=localhost\nNodeName=localhost CPUs=1\n"
                   "PartitionName=check Nodes=localhost Default=YES\n")
        conf.flush()
        for command, options in given.items():
            done = subprocess.run([command, "--help"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  env=dict(os.environ, SLURM_CONF=conf.name))
            known = set(re.findall(r"(--[a-z-]+)", done.stdout.decode()))
            unknown = [o for o in options if o not in known]
            if unknown or not known:
                fail("%s does not know %s" % (command, unknown or "--help"))


def desired(manifest):
    """An object's desired state: the field Kubernetes gives that name."""
    return manifest["spec"]


def kubernetes(fleet):
    with open(os.path.join(fleet, "kubernetes", "job.yaml")) as f:
        job = yaml.safe_load(f)
    run = desired(job)
    pod = desired(run["template"])
    checks = [
        (job["apiVersion"] == "batch/v1" and job["kind"] == "Job", "a batch/v1 Job"),
        (run.get("completionMode") == "Indexed", "completionMode Indexed"),
        (run.get("completions") == run.get("parallelism") and run.get("completions", 0) > 0,
         "completions equal to parallelism: every node at once"),
        (pod.get("restartPolicy") in ("Never", "OnFailure"), "a restartPolicy a Job allows"),
    ]
    anti = pod.get("affinity", {}).get("podAntiAffinity", {}).get("requiredDuringSchedulingIgnoredDuringExecution", [])
    labels = run["template"]["metadata"]["labels"]
    checks.append((any(term.get("topologyKey") == "kubernetes.io/hostname" and
                       term.get("labelSelector", {}).get("matchLabels") == labels for term in anti),
                   "required anti-affinity on the node name, selecting the Job's own pods"))
    (container,) = pod["containers"]
    checks.append((container.get("image") and container.get("command"), "an image and a command"))
    volumes = {v["name"] for v in pod.get("volumes", [])}
    mounts = {m["name"]: m["mountPath"] for m in container.get("volumeMounts", [])}
    checks.append((set(mounts) <= volumes and "/measure" in mounts.values() and "/results" in mounts.values(),
                   "the measured drive and the results mounted from declared volumes"))
    env = {e["name"]: e for e in container.get("env", [])}
    checks.append((env.get("NODE_NAME", {}).get("valueFrom", {}).get("fieldRef", {}).get("fieldPath") ==
                   "spec.nodeName", "the node's name from the downward API"))
    for ok, what in checks:
        if not ok:
            fail("kubernetes/job.yaml: not %s" % what)


def ansible(fleet):
    if shutil.which("ansible-playbook") is None:
        fail("ansible-playbook is not installed")
    directory = os.path.join(fleet, "ansible")
    done = subprocess.run(["ansible-playbook", "--syntax-check", "-i", "inventory.example.ini", "playbook.yml"],
                          cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if done.returncode != 0:
        fail("ansible-playbook --syntax-check: %s" % done.stdout.decode())


def main():
    fleet = sys.argv[1]
    slurm(fleet)
    kubernetes(fleet)
    ansible(fleet)
    print("PASS: the fleet recipes")


main()
