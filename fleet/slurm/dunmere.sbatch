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
# to judge a difference by, and dunmere-compare needs 2 a side at least), DUNMERE_NODE_RUN to
# the node step if the package's is not beside the program, DUNMERE_MODE to drive for the
# drive mode (dunmere-drives --drive; default: the benchmark's own run). Each job's runs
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
export DUNMERE_RUNS=${DUNMERE_RUNS:-3} DUNMERE_MODE=${DUNMERE_MODE:-default}
# The node step, where the package installed it beside the program (DUNMERE_NODE_RUN names
# another).
program_dir=$(dirname -- "$(command -v -- "$DUNMERE_PROGRAM" || echo "/usr/bin/$DUNMERE_PROGRAM")")
export DUNMERE_NODE_RUN=${DUNMERE_NODE_RUN:-$program_dir/../libexec/dunmere-drives/node-run}
# The result file's name holds its time in the zone it ran in; in UTC that is an instant the
# history can order.
export TZ=UTC
# The job's collection, under every node's directory: the fleet reads each node's newest.
DUNMERE_STAMP=$(date -u +%Y%m%dT%H%M%SZ)
export DUNMERE_STAMP
case $DUNMERE_RUNS in
  '' | *[!0-9]* | 0*) echo "DUNMERE_RUNS is $DUNMERE_RUNS: give a whole number of runs, 1 or more" >&2; exit 2 ;;
esac
case $DUNMERE_MODE in
  default | drive) ;;
  *) echo "DUNMERE_MODE is $DUNMERE_MODE: give default or drive" >&2; exit 2 ;;
esac

# --cpus-per-task gives the task every CPU of its node (with --exclusive no other job is
# there), so that its affinity mask, and the team, spans the node. The Slurm node name, not
# the host name: nodes may share a host (or be named apart from it), and each must land in a
# directory of its own. The node step is the package's node-run (man dunmere-drives, FLEETS).
srun --ntasks-per-node=1 --cpus-per-task="$SLURM_CPUS_ON_NODE" bash -c '
  exec "$DUNMERE_NODE_RUN" --node "${SLURMD_NODENAME:-$(hostname -s)}" --results "$DUNMERE_SHARED" \
    --measure "$DUNMERE_DIR" --stamp "$DUNMERE_STAMP" --runs "$DUNMERE_RUNS" --program "$DUNMERE_PROGRAM" \
    --mode "$DUNMERE_MODE"
'
dunmere-compare fleet "$shared" || true
