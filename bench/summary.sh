#!/usr/bin/env bash
# Prints how many goals of the Results table in DOC (default
# docs/BENCHMARKS.md) are met, and names those missed and those unsettled;
# rows without a goal ("report") are not counted. bench/run.sh ends with it;
# it reads the document so that the line and the table can never disagree.
# It warns first when vesk/ has changed since the commit the document
# measured: its figures are then of other code.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
doc=${1:-$root/docs/BENCHMARKS.md}

measured=$(sed -n 's/^- vesk: commit \([0-9a-f]\{7,40\}\)\(.*\)$/\1\2/p' "$doc" | head -1)
commit=${measured%%[!0-9a-f]*}
if [ -z "$commit" ]; then
  echo "bench: warning: $doc names no commit it measured" >&2
elif ! git -C "$root" cat-file -e "$commit^{commit}" 2>/dev/null; then
  echo "bench: warning: $doc measured commit $commit, which this repository does not have" >&2
elif [ "$measured" != "${measured#*uncommitted}" ]; then
  echo "bench: warning: $doc measured commit $commit with uncommitted changes" >&2
elif ! git -C "$root" diff --quiet "$commit" -- vesk; then
  echo "bench: warning: vesk/ has changed since commit $commit, which $doc measured; run 'make bench' again" >&2
fi

awk -F'|' -v doc="$doc" '
  /^## Results/ { on = 1; next }
  on && /^## / { exit }
  # Rows of the table: | measure | goal | median | min | max | result |
  on && /^\|/ && NF >= 8 && $2 !~ /^ *(measure|-+) *$/ {
    name = $2
    gsub(/`/, "", name)
    sub(/^ +/, "", name)
    sub(/ \(.*/, "", name)
    sub(/ \/ .*/, "", name)
    sub(/ +$/, "", name)
    if ($7 ~ /^ *report/) next
    if ($7 ~ /^ *(met|pass)/) {
      ++met
    } else if ($7 ~ /^ *unsettled/) {
      unsettled = unsettled (unsettled == "" ? "" : "; ") name
      ++unsure
    } else {
      missed = missed (missed == "" ? "" : "; ") name
      ++failed
    }
  }
  END {
    total = met + failed + unsure
    if (total == 0) {
      printf "bench: no goals found in %s\n", doc
      exit 1
    }
    printf "bench: %d of %d goals met", met, total
    if (failed) printf ", %d missed: %s", failed, missed
    if (unsure) printf ", %d unsettled: %s", unsure, unsettled
    printf " (%s)\n", doc
  }' "$doc"
