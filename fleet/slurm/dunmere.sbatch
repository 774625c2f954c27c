#!/usr/bin/env bash
# Runs of dunmere-drives on every node of the allocation, one task per node, the whole
# node to it: the thread team follows the task's CPU affinity mask, so a task given one CPU
# would measure with one thread. Each node's result lands in the shared directory under
# the node's name, as dunmere-compare fleet reads it.
#
#   sbatch --nodes=8 fleet/slurm/dunmere.sbatch /shared/dunmere-results
#
# Set DUNMERE_DIR to the directory on the drive to measure (default: the node's /var/tmp),
# DUNMERE_PROGRAM to the program if it is not on the PATH, DUNMERE_RUNS to the runs a node
# makes one after another, each with its own result file (default 3: one run has no noise
# to judge a difference by, and dunmere-compare needs 2 a side at least). Each job's runs
# stay in SHARED_RESULTS_DIR/<node>/<UTC time>/, so that dunmere-compare history reads the
# weeks of a job run every week. The tests run it on a three-node cluster on one host: see
# README.md.
#SBATCH --job-name=dunmere
#SBATCH --ntasks-per-node=1
#SBATCH --exclusive
#SBATCH --time=04:00:00
#SBATCH --output=dunmere-%j.out
set -euo pipefail

shared=${1:?usage: sbatch [--nodes=N] dunmere.sbatch SHARED_RESULTS_DIR}
mkdir -p "$shared"
export DUNMERE_SHARED=$shared DUNMERE_DIR=${DUNMERE_DIR:-/var/tmp} DUNMERE_PROGRAM=${DUNMERE_PROGRAM:-dunmere-drives}
export DUNMERE_RUNS=${DUNMERE_RUNS:-3}
# The result file's name holds its time in the zone it ran in; in UTC that is an instant the
# history can order.
export TZ=UTC
# The job's collection, under every node's directory: the fleet reads each node's newest.
DUNMERE_STAMP=$(date -u +%Y%m%dT%H%M%SZ)
export DUNMERE_STAMP
case $DUNMERE_RUNS in
  '' | *[!0-9]* | 0*) echo "DUNMERE_RUNS is $DUNMERE_RUNS: give a whole number of runs, 1 or more" >&2; exit 2 ;;
esac

# --cpus-per-task gives the task every CPU of its node (with --exclusive no other job is
# there), so that its affinity mask, and the team, spans the node.
srun --ntasks-per-node=1 --cpus-per-task="$SLURM_CPUS_ON_NODE" bash -c '
  set -u
  # The Slurm node name, not the host name: nodes may share a host (or be named apart from
  # it), and each must land in a directory of its own and clear only that one.
  node=${SLURMD_NODENAME:-$(hostname -s)}
  # Each job keeps a collection of its own, <node>/<UTC time>/, beside the earlier ones.
  machine=$DUNMERE_SHARED/$node
  say() { echo "$node: $*" >&2; }
  # Another user of the shared directory may have put a link, or a directory of their own,
  # at the name of the node directory: it must be one of this user. The collection is made afresh
  # and entered once, and nothing is ever written through a link.
  mkdir -p -m 0755 -- "$machine" 2>/dev/null
  if [ ! -d "$machine" ] || [ -L "$machine" ] || [ "$(stat -c %u -- "$machine")" != "$(id -u)" ]; then
    say "$machine is not a directory of this user"
    exit 1
  fi
  machine_id=$(stat -c %d:%i -- "$machine")
  # Two jobs in one second: the later waits for a stamp of its own, and never takes
  # collection of another job.
  stamp=$DUNMERE_STAMP
  made=false
  for _ in 1 2 3; do
    out=$machine/$stamp
    if mkdir -m 0755 -- "$out" 2>/dev/null; then made=true; break; fi
    [ -e "$out" ] || break
    sleep 1
    stamp=$(date -u +%Y%m%dT%H%M%SZ)
  done
  $made || { say "cannot make $out"; exit 1; }
  if ! cd -P -- "$out" || [ "$(stat -c %u .)" != "$(id -u)" ] || [ "$(stat -c %d:%i ..)" != "$machine_id" ]; then
    say "$out is not the directory this job made"
    exit 1
  fi
  # The collection, held open: what the runs leave is copied through it, never by a name.
  exec 8<.
  here=/proc/self/fd/8
  if [ ! -d "$DUNMERE_DIR" ] || [ ! -w "$DUNMERE_DIR" ]; then
    echo "$DUNMERE_DIR is not a writable directory" > failed
    exit 1
  fi
  measured_id=$(stat -L -c %d:%i -- "$DUNMERE_DIR")
  run=$(mktemp -d "$DUNMERE_DIR/dunmere-run.XXXXXX") || {
    echo "cannot make a directory in $DUNMERE_DIR" > failed; exit 1; }
  status=0
  (
    # Others may write to the measured directory: the run directory is entered once, and must
    # be what mktemp made (of this user, 0700, right inside it); all the rest is done inside it.
    if ! cd -P -- "$run" || [ "$(stat -c "%u %a" .)" != "$(id -u) 700" ] || [ "$(stat -c %d:%i ..)" != "$measured_id" ]; then
      echo "$run was replaced by another user: make $DUNMERE_DIR sticky (chmod +t) or writable by this user alone" > "$here/failed"
      exit 1
    fi
    ran=0
    # The drive as the runs find it (kernel, mount, device), kept beside them; nothing is
    # measured or written by it.
    "$DUNMERE_PROGRAM" --describe </dev/null >environment.json 2>>errors.txt || rm -f environment.json
    [ -s environment.json ] || rm -f environment.json
    (for k in $(seq 1 "$DUNMERE_RUNS"); do
      if [ "$k" -eq 1 ]; then transcript=transcript.txt; else transcript=transcript-$k.txt; fi
      "$DUNMERE_PROGRAM" </dev/null >"$transcript" 2>>errors.txt || exit $?
    done) || ran=$?
    # Regular files only, by the names a run gives them, with no mode or owner carried over,
    # each copied to a name of its own there and then renamed. The result file names hold a
    # newline: found by find, never through a list of names.
    copied=true
    while IFS= read -r -d "" file; do
      name=${file##*/}
      if ! { cp --preserve=timestamps -- "$file" "$here/.part-$name" && mv -f -T -- "$here/.part-$name" "$here/$name"; }; then
        rm -f -- "$here/.part-$name"
        copied=false
      fi
    done < <(find . -maxdepth 1 -type f \( -name "results_drives_Linux_x86*" -o -name "transcript*.txt" -o -name environment.json \) -print0)
    find . -maxdepth 1 -type f -name "data-x86-64-Linux*" -delete
    if ! $copied; then
      say "the results could not all be copied to $out"
      echo "the results could not all be copied to $out" > "$here/failed"
      [ "$ran" -ne 0 ] || ran=1
    fi
    exit "$ran"
  ) || status=$?
  [ "$status" -eq 0 ] || [ -e failed ] || echo "the run failed with status $status" > failed
  exit "$status"
'
dunmere-compare fleet "$shared" || true
