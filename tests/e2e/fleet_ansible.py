"""The Ansible playbook run for real: ansible-playbook against an inventory of four hosts on
this machine (local connection, each its own directory and CPU), one of them with a
directory on a read-only file system. Every other host's result file must arrive under
results/<host>/ with its name and time stamp, no work file may be left, the fleet summary
must name every host, and the unwritable one must fail alone, by name.

usage: fleet_ansible.py --list | CASE FIRST_CPU
"""
import glob
import json
import os
import shutil
import subprocess
import time

from lib.comparing import COMPARE, compare_json, remove, scratch
from lib.running import EXE, RESULT_NAME, SKIP, check, pick_cpus, registry_main

PLAYBOOK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fleet", "ansible", "playbook.yml")
MEASURED = ["alpha", "bravo", "charlie"]
UNWRITABLE = "delta"


def fleet_of_four(first):
    check(shutil.which("ansible-playbook") is not None, "ansible-playbook is not installed (Debian's ansible)")
    if os.geteuid() != 0:
        print("SKIP: the unwritable host's read-only mount needs root")
        raise SystemExit(SKIP)
    cpus = pick_cpus(first, len(MEASURED))
    if cpus is None:
        print("SKIP: this machine has fewer than %d processors" % len(MEASURED))
        raise SystemExit(SKIP)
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
                "dunmere_timeout": 1800}
    with open(os.path.join(d, "vars.json"), "w") as f:
        json.dump(settings, f)
    env = dict(os.environ, ANSIBLE_NOCOLOR="1", ANSIBLE_LOCAL_TEMP=os.path.join(d, "tmp-local"),
               ANSIBLE_REMOTE_TEMP=os.path.join(d, "tmp-remote"), ANSIBLE_RETRY_FILES_ENABLED="0",
               ANSIBLE_HOME=os.path.join(d, "ansible-home"), ANSIBLE_STDOUT_CALLBACK="default")
    # delta's directory is a read-only mount, which even root cannot write to.
    script = ('mount -t tmpfs -o ro,size=1m none "$1" && exec ansible-playbook --forks 10 -i "$2" -e "@$3" "$4"')
    started = time.time()
    done = subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", hosts[UNWRITABLE],
                           os.path.join(d, "inventory.ini"), os.path.join(d, "vars.json"), PLAYBOOK],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, timeout=2400)
    out = done.stdout.decode("utf-8", "replace")
    tail = out[-3000:]
    check(done.returncode == 2, "ansible-playbook ended with %d (a failed host gives 2): %s" % (done.returncode, tail))

    # The recap: delta failed, and it alone.
    for name in MEASURED:
        check(any(line.startswith(name) and "failed=0" in line for line in out.split("\n")),
              "%s did not complete: %s" % (name, tail))
    check(any(line.startswith(UNWRITABLE) and "failed=1" in line for line in out.split("\n")),
          "%s did not fail: %s" % (UNWRITABLE, tail))
    check("%s: %s is not writable" % (UNWRITABLE, hosts[UNWRITABLE]) in out, "no clear message for delta: %s" % tail)

    for name in MEASURED:
        files = sorted(os.listdir(os.path.join(results, name)))
        got = [f for f in files if RESULT_NAME.match(f)]
        check(len(got) == 1 and "transcript.txt" in files and "result.tar" not in files,
              "results/%s holds %r" % (name, files))
        # The time stamp in the name is the run's; the file keeps its time too.
        result = os.path.join(results, name, got[0])
        check(started - 5 <= os.stat(result).st_mtime <= time.time(), "results/%s: the time stamp is lost" % name)
        one = compare_json(result)["runs"][0]
        check(one["complete"] and one["threads"] == 1 and one["flags"] == [], "results/%s: %r" % (name, one))
        left = glob.glob(os.path.join(hosts[name], "**", "data-x86-64-Linux*"), recursive=True)
        check(left == [], "work files left on %s: %r" % (name, left))
        runs = glob.glob(os.path.join(hosts[name], "dunmere-run.*"))
        check(len(runs) == 1 and any(RESULT_NAME.match(f) for f in os.listdir(runs[0])),
              "%s keeps no record of its run: %r" % (name, runs))
    with open(os.path.join(results, UNWRITABLE, "failed")) as f:
        reason = f.read()
    check(reason == "%s is not writable\n" % hosts[UNWRITABLE], "results/delta/failed: %r" % reason)

    # The summary at the end names every host, the failed one as FAILED.
    for name in MEASURED:
        check('"  %s: 1 run"' % name in out, "the fleet summary does not name %s: %s" % (name, tail))
    check('"  %s: FAILED: %s is not writable"' % (UNWRITABLE, hosts[UNWRITABLE]) in out,
          "the fleet summary hides delta: %s" % tail)
    page = open(os.path.join(results, "fleet.html")).read()
    check(all(name in page for name in MEASURED) and "delta: FAILED" in page, "the fleet page")
    fleet = compare_json("fleet", results)
    check(sorted(m["label"] for m in fleet["machines"]) == MEASURED and
          [m["label"] for m in fleet["fleet"]["without_result"]] == [UNWRITABLE], "the fleet's JSON")
    remove(d)


CASES = {"playbook_on_four_local_hosts": (3, fleet_of_four)}

if __name__ == "__main__":
    registry_main(CASES)
