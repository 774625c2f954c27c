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
  out=$machine/$DUNMERE_STAMP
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
  mkdir -m 0755 -- "$out" || { say "cannot make $out"; exit 1; }
  if ! cd -P -- "$out" || [ "$(stat -c %u .)" != "$(id -u)" ] || [ "$(stat -c %d:%i ..)" != "$machine_id" ]; then
    say "$out is not the directory this job made"
    exit 1
  fi
  if [ ! -d "$DUNMERE_DIR" ] || [ ! -w "$DUNMERE_DIR" ]; then
    echo "$DUNMERE_DIR is not a writable directory" > failed
    exit 1
  fi
  run=$(mktemp -d "$DUNMERE_DIR/dunmere-run.XXXXXX") || {
    echo "cannot make a directory in $DUNMERE_DIR" > failed; exit 1; }
  status=0
  (cd "$run" && for k in $(seq 1 "$DUNMERE_RUNS"); do
    if [ "$k" -eq 1 ]; then transcript=transcript.txt; else transcript=transcript-$k.txt; fi
    "$DUNMERE_PROGRAM" </dev/null >"$transcript" 2>>errors.txt || exit $?
  done) || status=$?
  # Regular files only, by the names a run gives them, with no mode or owner carried over,
  # each copied to a name of its own here and then renamed. The result file names hold a
  # newline: found by find, never through a list of names.
  copied=true
  while IFS= read -r -d "" file; do
    name=${file##*/}
    if ! { cp --preserve=timestamps -- "$file" ".part-$name" && mv -f -T -- ".part-$name" "$name"; }; then
      rm -f -- ".part-$name"
      copied=false
    fi
  done < <(find "$run" -maxdepth 1 -type f \( -name "results_drives_Linux_x86*" -o -name "transcript*.txt" \) -print0)
  if ! $copied; then
    say "the results could not all be copied to $out"
    [ "$status" -ne 0 ] || status=1
    echo "the results could not all be copied to $out" > failed
  fi
  [ "$status" -eq 0 ] || [ -e failed ] || echo "the run failed with status $status" > failed
  find "$run" -maxdepth 1 -type f -name "data-x86-64-Linux*" -delete
  exit "$status"
'
dunmere-compare fleet "$shared" || true
