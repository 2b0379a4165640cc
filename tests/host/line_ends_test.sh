#!/usr/bin/env bash
# Every file of this checkout's index, checked out as a Windows runner checks
# it out (core.autocrlf=true), must come out byte for byte as the index holds
# it: LF stays LF in every script, the launcher and every text the build
# reads, and the bytes of binaries and fuzz inputs stay as they are.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1 || {
  echo "line_ends_test: $root is not a git checkout; this test reads its index" >&2
  exit 1
}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# Only the checkout's own attributes, not the user's. The user's settings
# stay otherwise: a CI container's safe.directory lets git read a checkout
# that another user owns.
git -C "$root" -c core.attributesFile=/dev/null -c core.autocrlf=true -c core.eol=crlf \
  checkout-index -a --prefix="$out/tree/"

git -C "$root" -c core.quotePath=false ls-files -s >"$out/index"
cut -f 2- "$out/index" | sed "s#^#$out/tree/#" >"$out/paths"
git hash-object --no-filters --stdin-paths <"$out/paths" >"$out/checked-out"
[ "$(wc -l <"$out/checked-out")" -eq "$(wc -l <"$out/index")" ] || {
  echo "line_ends_test: the checkout does not hold every file of the index" >&2
  exit 1
}
paste "$out/index" "$out/checked-out" | awk -F '\t' '
  { split($1, meta, " ") }
  meta[2] != $3 { print "line_ends_test: " $2 " changes in a checkout under core.autocrlf=true (" \
                        (meta[1] == "120000" ? "a symbolic link" : "its line ends") ")"; bad++ }
  END { if (bad) exit 1; print "line_ends_test: " NR " files as the index holds them" }'
