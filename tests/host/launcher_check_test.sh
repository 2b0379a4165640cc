#!/usr/bin/env bash
# `make plugin` (scripts/plugin.sh, also in its --check and --build forms)
# refuses a source tree whose launcher the host could not start: no exec bit,
# CRLF line ends, a first line other than the shebang, or git's mode 100644.
# Each row damages a copy of the files plugin.sh reads, in a git repository of
# its own, and expects the refusal naming the fault; the intact copy passes.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d -t vesk-launcher-check.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0

# copy DIR: the files plugin.sh --check reads, committed with the modes git keeps.
copy() {
  mkdir -p "$1/scripts" "$1/plugin/libexec"
  cp "$root/scripts/plugin.sh" "$root/scripts/platforms.txt" "$1/scripts/"
  cp "$root/CMakeLists.txt" "$root/CHANGELOG.md" "$1/"
  cp -p "$root/plugin/libexec/vesk" "$1/plugin/libexec/vesk"
  chmod 0755 "$1/plugin/libexec/vesk"
  git -C "$1" init -q
  git -C "$1" add -A
  git -C "$1" -c user.name=t -c user.email=t@example.org commit -qm copy
}

# row NAME EXPECTED-WORDS DAMAGE-COMMAND: an empty EXPECTED-WORDS means accepted.
row() {
  local name=$1 expected=$2 damage=$3 dir out status=0
  dir=$work/$(echo "$name" | tr -c 'a-z0-9\n' '-')
  copy "$dir"
  (cd "$dir" && eval "$damage")
  out=$(bash "$dir/scripts/plugin.sh" --check 2>&1) || status=$?
  if [ -z "$expected" ]; then
    [ "$status" -eq 0 ] || { echo "FAIL $name: refused ($status): $out"; failures=$((failures + 1)); return; }
  elif [ "$status" -ne 1 ] || [[ $out != *"$expected"* ]]; then
    echo "FAIL $name: status $status, wanted 1 and '$expected' in: $out"
    failures=$((failures + 1))
    return
  fi
  echo "ok   $name"
}

row "intact" "" ":"
row "exec bit lost" "has no exec bit" "chmod a-x plugin/libexec/vesk"
row "CRLF line ends" "has CRLF line ends" "sed -i 's/\$/\r/' plugin/libexec/vesk"
row "one CR in the shebang" "has CRLF line ends" "sed -i '1s/\$/\r/' plugin/libexec/vesk"
row "no shebang" "does not start with #!/bin/sh" "sed -i '1d' plugin/libexec/vesk"
# A checkout where core.fileMode is off keeps the exec bit on disk while git
# records 100644, and the published tree would lose it.
row "git mode 100644" "not 100755" "git update-index --chmod=-x plugin/libexec/vesk"

[ "$failures" -eq 0 ] || { echo "$failures row(s) failed"; exit 1; }
