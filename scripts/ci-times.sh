#!/usr/bin/env bash
# Times CI as docs/development.md's figure is measured: one run of .ci/run on a fresh
# clone of this checkout's HEAD, confined to two cores, each step's time as
# it finishes and the total last.
#   CI_CPUS   the cores to run on (default 0,1; taskset's list syntax)
#   JOBS      parallel jobs (default 2)
#   CI_LOG    where the run's full output goes (default: ci-times.log in the clone)
# Usage: scripts/ci-times.sh   (or 'make ci-times'); exits with .ci/run's status.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cpus=${CI_CPUS:-0,1}
jobs=${JOBS:-2}
clone=$(mktemp -d)
git clone -q "$repo" "$clone/vesk"
git -C "$clone/vesk" checkout -q "$(git -C "$repo" rev-parse HEAD)"
log=${CI_LOG:-$clone/ci-times.log}
times=$clone/ci-times.txt
: >"$times"

echo "ci-times: commit $(git -C "$clone/vesk" rev-parse --short HEAD), clone $clone/vesk,"
echo "ci-times: cores $cpus, JOBS=$jobs, started $(date -u '+%Y-%m-%d %H:%M:%S') UTC; output in $log"
status=0
(cd "$clone/vesk" && CI_TIMES=$times JOBS=$jobs taskset -c "$cpus" bash .ci/run) >"$log" 2>&1 &
run=$!
# Each step's line as soon as it is written.
tail -n +1 -f --pid="$run" "$times" 2>/dev/null &
wait "$run" || status=$?
sleep 1
echo "ci-times: finished $(date -u '+%Y-%m-%d %H:%M:%S') UTC, exit $status"
[ "$status" -eq 0 ] || tail -n 40 "$log" >&2
exit "$status"
