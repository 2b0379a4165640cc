#!/usr/bin/env bash
# Prints one line: how many goals of the Results table in DOC (default
# docs/BENCHMARKS.md) are met, and the names of those that are missed.
# bench/run.sh ends with it; it reads the document so that the line and the
# table can never disagree.
set -euo pipefail
doc=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/docs/BENCHMARKS.md}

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
    if ($7 ~ /^ *pass/) {
      ++met
    } else {
      missed = missed (missed == "" ? "" : "; ") name
      ++failed
    }
  }
  END {
    total = met + failed
    if (total == 0) {
      printf "bench: no goals found in %s\n", doc
      exit 1
    }
    printf "bench: %d of %d goals met", met, total
    if (failed) printf ", %d missed: %s", failed, missed
    printf " (%s)\n", doc
  }' "$doc"
