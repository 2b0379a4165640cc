#!/usr/bin/env bash
# A checkout whose path holds a blank, a quote and a non-ASCII letter builds
# and runs: HEAD is cloned to such a path and 'make run' goes through there
# as a new user's first command does, from SQLite's amalgamation (whose
# autotools build cannot take a blank in its own path) through the two
# programs to the sixteen cases.
# Usage: tests/build/clone_path_test.sh [JOBS]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
jobs=${1:-2}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
clone="$scratch/My Projects/d'Été kvr"
mkdir -p "$(dirname "$clone")"
git clone --quiet --no-hardlinks "$root" "$clone"

log="$scratch/make.log"
if ! make -C "$clone" JOBS="$jobs" run >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "clone-path: 'make run' failed in $clone" >&2
  exit 1
fi
for built in .cache/sqlite3/sqlite3.c build/bin/vesk build/bin/vesk-conformance; do
  [ -s "$clone/$built" ] || { echo "clone-path: $built was not made in $clone" >&2; exit 1; }
done
echo "clone-path: 'make run' built and ran in $clone"
