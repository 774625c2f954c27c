"""The Kubernetes Job's image, built and run here with no registry: a minimal Debian 12
(debootstrap's minbase variant, from the archive this machine's apt uses) imported into podman
as the base, fleet/kubernetes/Containerfile built on it with the project's Debian package
(cpack from this build), then the Job's own command, read from job.yaml, run in it as the Job
runs it (its environment, /measure and /results mounted, one run): the node's collection
holds a complete run. The image is saved as an OCI archive, which skopeo reads. podman keeps
its storage in the test's directory, and the container's limits are no higher than this
machine's (a containers.conf of the test's own).

usage: fleet_image.py --list | CASE FIRST_CPU
"""
import glob
import json
import os
import resource
import shutil
import subprocess
import sys

from lib.comparing import compare_json, remove, scratch
from lib.recipes import FLEET, job_container
from lib.running import BUILD, RESULT_NAME, check, fail, pick_cpus, registry_main, root_or_skip

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "setup"))
from fresh_machine import SUITE, debian_archive  # noqa: E402

KUBERNETES = os.path.join(FLEET, "kubernetes")
BASE = "localhost/dunmere-test-base:12"
IMAGE = "localhost/dunmere-drives:test"
NODE = "node-a"


def tool(command, what, timeout=900, **kw):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout, **kw)
    out = done.stdout.decode("utf-8", "replace")
    check(done.returncode == 0, "%s: status %d:\n%s" % (what, done.returncode, out[-4000:]))
    return out


def image_built_and_run(first):
    for program, package in (("podman", "podman"), ("skopeo", "skopeo"), ("runc", "runc"),
                             ("debootstrap", "debootstrap")):
        check(shutil.which(program) is not None, "%s is not installed (Debian's %s)" % (program, package))
    root_or_skip("debootstrap and podman's storage need root")
    cpu = pick_cpus(first, 1)[0]
    archive = debian_archive()
    check(archive is not None, "apt's sources name no archive of Debian 12 (%s main) to bootstrap from" % SUITE)
    d = scratch()
    storage = ["--root", os.path.join(d, "storage"), "--runroot", os.path.join(d, "run"), "--storage-driver", "vfs"]
    # Limits the container may have: runc cannot raise its own, and the defaults are higher.
    nofile = min(resource.getrlimit(resource.RLIMIT_NOFILE)[0], 1024)
    nproc = min(resource.getrlimit(resource.RLIMIT_NPROC)[0], 4096)
    conf = os.path.join(d, "containers.conf")
    with open(conf, "w") as f:
        f.write('[containers]\ndefault_ulimits = ["nofile=%d:%d", "nproc=%d:%d"]\n' % (nofile, nofile, nproc, nproc))
    env = dict(os.environ, CONTAINERS_CONF=conf)
    try:
        context = os.path.join(d, "context")
        tool(["cpack", "-G", "DEB", "-B", context], "cpack", cwd=BUILD)
        debs = glob.glob(os.path.join(context, "dunmere-drives_*_amd64.deb"))
        check(len(debs) == 1, "cpack made %r" % debs)

        base = os.path.join(d, "base")
        tool(["debootstrap", "--variant=minbase", SUITE, base, archive], "debootstrap from %s" % archive)
        tar = subprocess.Popen(["tar", "-C", base, "-c", "."], stdout=subprocess.PIPE)
        tool(["podman"] + storage + ["import", "-", BASE], "podman import", stdin=tar.stdout, env=env)
        check(tar.wait() == 0, "tar of the bootstrapped Debian failed")
        shutil.rmtree(base)

        tool(["podman"] + storage + ["build", "--isolation", "chroot", "--build-arg", "BASE=" + BASE, "-f",
                                     os.path.join(KUBERNETES, "Containerfile"), "-t", IMAGE, context],
             "podman build", env=env)

        # The Job's command, with its environment, as the pod would run it; one run.
        container = job_container()
        measure, results = os.path.join(d, "measure"), os.path.join(d, "results")
        os.makedirs(measure)
        os.makedirs(results)
        settings = {e["name"]: e.get("value") for e in container["env"] if "value" in e}
        settings.update(NODE_NAME=NODE, DUNMERE_RUNS="1")
        run = ["podman"] + storage + ["run", "--rm", "--runtime", "runc", "--network", "none",
                                      "-v", measure + ":/measure", "-v", results + ":/results"]
        # The pod's securityContext as podman applies it: the step must work under it.
        context = container["securityContext"]
        check(context["allowPrivilegeEscalation"] is False and context["capabilities"]["drop"] == ["ALL"] and
              context["seccompProfile"]["type"] == "RuntimeDefault" and context["readOnlyRootFilesystem"] is True,
              "the Job's securityContext: %r" % context)
        run += ["--security-opt", "no-new-privileges", "--cap-drop", "ALL", "--read-only", "--read-only-tmpfs=false"]
        for name, value in settings.items():
            run += ["-e", "%s=%s" % (name, value)]
        out = tool(["taskset", "-c", str(cpu)] + run + [IMAGE] + container["command"] + container["args"],
                   "the Job's command in the image", timeout=1800, env=env, stdin=subprocess.DEVNULL)
        check("Veltorin :: Dunmere Benchmark Drives" in out, "the pod's log is not a transcript: %s" % out[-2000:])
        collections = os.listdir(os.path.join(results, NODE))
        check(len(collections) == 1, "results/%s holds %r" % (NODE, collections))
        where = os.path.join(results, NODE, collections[0])
        files = sorted(os.listdir(where))
        result = [f for f in files if RESULT_NAME.match(f)]
        check(len(result) == 1 and "transcript.txt" in files and "environment.json" in files and "failed" not in files,
              "the collection: %r" % files)
        check(" @ UTC time " in result[0], "the run was not in UTC: %r" % result[0])
        one = compare_json(os.path.join(where, result[0]))["runs"][0]
        check(one["complete"] and one["threads"] == 1, "the run in the image: %r" % one)

        saved = os.path.join(d, "image.tar")
        tool(["podman"] + storage + ["save", "--format", "oci-archive", "-o", saved, IMAGE], "podman save", env=env)
        inspected = json.loads(tool(["skopeo", "inspect", "oci-archive:" + saved], "skopeo inspect"))
        check(inspected.get("Architecture") == "amd64" and inspected.get("Os") == "linux",
              "skopeo inspect: %r" % inspected)
    except subprocess.TimeoutExpired as e:
        fail("%s did not end in time" % e.cmd[0])
    finally:
        subprocess.run(["podman"] + storage + ["rm", "--all", "--force"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, env=env, timeout=120)
        remove(d)


CASES = {"job_image_built_and_run": (1, image_built_and_run)}

if __name__ == "__main__":
    registry_main(CASES)
