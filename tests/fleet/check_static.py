"""What can be checked of the fleet recipes without running them: the Slurm batch script
(bash -n, and every option it gives sbatch and srun against their --help; fleet_slurm.py
runs it on a real cluster), the Kubernetes Job (against the JSON Schema of a batch/v1 Job in
job.schema.json, every object closed to the fields Kubernetes defines, then what an Indexed
Job with one pod per node needs; and copies of it with one fault each must fail), and the
Ansible playbook (ansible-playbook --syntax-check; fleet_ansible.py runs it).

usage: check_static.py FLEET_DIR
"""
import json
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


SCHEMA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "job.schema.json")


def job_problems(job, schema):
    """What is wrong with a Job manifest: what Kubernetes' schema refuses (every object
    closed to the fields Kubernetes defines, so a misspelt field is refused as kubectl's
    strict field validation refuses it), then what the schema cannot know."""
    import jsonschema
    found = ["%s: %s" % ("/".join(str(p) for p in e.absolute_path) or "the Job", e.message)
             for e in jsonschema.Draft7Validator(schema).iter_errors(job)]
    if found:
        return found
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
    labels = run["template"].get("metadata", {}).get("labels")
    checks.append((labels and any(term.get("topologyKey") == "kubernetes.io/hostname" and
                                  term.get("labelSelector", {}).get("matchLabels") == labels for term in anti),
                   "required anti-affinity on the node name, selecting the Job's own pods"))
    containers = pod["containers"]
    checks.append((len(containers) == 1, "one container"))
    container = containers[0]
    script = " ".join(container.get("command", []) + container.get("args", []))
    checks.append((container.get("image") and script, "an image and a command"))
    volumes = {v["name"] for v in pod.get("volumes", [])}
    mounts = {m["mountPath"]: m["name"] for m in container.get("volumeMounts", [])}
    checks.append((set(mounts.values()) <= volumes, "every mount from a declared volume"))
    # The package's node step makes a directory of its own inside --measure, and the
    # collection <results>/<node>/<UTC time>/ (man dunmere-drives, FLEETS).
    checks.append(("/measure" in mounts and "/usr/libexec/dunmere-drives/node-run " in script and
                   "--measure /measure" in script,
                   "the benchmark run in a directory on the drive mounted at /measure"))
    checks.append(("/results" in mounts and '--node "$NODE_NAME" --results /results' in script and
                   "--stamp" not in script,
                   "the results collected per node and run, under /results/<node>/<UTC time>"))
    env = {e["name"]: e for e in container.get("env", [])}
    checks.append((env.get("NODE_NAME", {}).get("valueFrom", {}).get("fieldRef", {}).get("fieldPath") ==
                   "spec.nodeName", "the node's name from the downward API"))
    return ["not " + what for ok, what in checks if not ok]


def broken_copies(job):
    """The Job with one fault each, which the check must find."""
    def changed(change):
        copy = json.loads(json.dumps(job))
        change(copy)
        return copy

    def container(j):
        return desired(desired(j)["template"])["containers"][0]

    return {
        "a misspelt field": changed(lambda j: desired(j).update(completionMod=desired(j).pop("completionMode"))),
        "a misspelt field deep down": changed(
            lambda j: container(j).update(volumeMount=container(j).pop("volumeMounts"))),
        "a wrong type": changed(lambda j: desired(j).update(completions="three")),
        "a value outside an enum": changed(lambda j: desired(j).update(completionMode="Ordered")),
        "a missing required field": changed(lambda j: container(j).pop("name")),
        "no anti-affinity": changed(lambda j: desired(desired(j)["template"]).pop("affinity")),
        "results not per node": changed(
            lambda j: container(j).update(args=[a.replace('--node "$NODE_NAME"', '--node all') for a in
                                                container(j)["args"]])),
        "every run in one collection": changed(
            lambda j: container(j).update(args=[a.replace("--results /results", "--results /results --stamp once")
                                                for a in container(j)["args"]])),
    }


def kubernetes(fleet):
    try:
        import jsonschema  # noqa: F401
    except ImportError:
        fail("the Python module jsonschema is missing: install the Debian package python3-jsonschema")
    with open(os.path.join(fleet, "kubernetes", "job.yaml")) as f:
        job = yaml.safe_load(f)
    with open(SCHEMA) as f:
        schema = json.load(f)
    found = job_problems(job, schema)
    if found:
        fail("kubernetes/job.yaml: %s" % "; ".join(found))
    for fault, copy in broken_copies(job).items():
        if not job_problems(copy, schema):
            fail("kubernetes/job.yaml with %s passes the check" % fault)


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
