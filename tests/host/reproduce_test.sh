#!/usr/bin/env bash
# scripts/reproduce.sh's comparison: published sums (as a file, and from a
# marketplace repository's release tag) against rebuilt ones, a table of
# cases, each with its exit status and the lines it must print. The rebuild
# itself is a whole 'make dist', measured by hand (docs/releasing.md).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# A machine without a tool that the script needs skips, saying which (77 is
# ctest's skip status here).
for tool in git sha256sum; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "reproduce_test: skipped: needs $tool, which this machine lacks"
    exit 77
  fi
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
export HOME=$scratch GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null
export GIT_AUTHOR_NAME=test GIT_AUTHOR_EMAIL=test@localhost
export GIT_COMMITTER_NAME=test GIT_COMMITTER_EMAIL=test@localhost

a=$(printf a | sha256sum | cut -d ' ' -f 1)
b=$(printf b | sha256sum | cut -d ' ' -f 1)
c=$(printf c | sha256sum | cut -d ' ' -f 1)
# sums FILE NAME=SUM...: a SHA256SUMS file.
sums() {
  local file=$1 pair
  shift
  : >"$file"
  for pair in "$@"; do printf '%s  %s\n' "${pair#*=}" "${pair%%=*}" >>"$file"; done
}
sums "$scratch/rebuilt" vesk-1.2.3-linux-x86_64="$a" vesk-1.2.3-windows-x86_64.exe="$b"

# A marketplace whose release v1.2.3 published the shipped names
# (scripts/platforms.txt: the Windows binary ships as vesk.exe).
market=$scratch/market.git
git init -q --bare "$market"
git clone -q "$market" "$scratch/m" 2>/dev/null
mkdir -p "$scratch/m/plugins/kvr/libexec"
sums "$scratch/m/plugins/kvr/libexec/SHA256SUMS" vesk-linux-x86_64="$a" vesk.exe="$b"
git -C "$scratch/m" add -A && git -C "$scratch/m" commit -qm "kvr 1.2.3" && git -C "$scratch/m" tag v1.2.3
git -C "$scratch/m" push -q origin HEAD:main v1.2.3 2>/dev/null

sums "$scratch/same" vesk-linux-x86_64="$a" vesk.exe="$b"
sums "$scratch/release-names" vesk-1.2.3-linux-x86_64="$a" vesk-1.2.3-windows-x86_64.exe="$b"
sums "$scratch/one-differs" vesk-linux-x86_64="$a" vesk.exe="$c"
sums "$scratch/more" vesk-linux-x86_64="$a" vesk.exe="$b" vesk-macos-arm64="$c"
sums "$scratch/fewer" vesk-linux-x86_64="$a"
# Another version's names are other files, not this release's.
sums "$scratch/other-version" vesk-1.2.4-linux-x86_64="$a"
sums "$scratch/empty"

# published | version | exit status | lines it must print (| between them)
cases=(
  "$scratch/same|1.2.3|0|vesk-linux-x86_64: matches ($a)|vesk.exe: matches ($b)"
  "$scratch/release-names|1.2.3|0|vesk-linux-x86_64: matches|vesk.exe: matches"
  "$market|1.2.3|0|vesk-linux-x86_64: matches|vesk.exe: matches"
  "$scratch/one-differs|1.2.3|1|vesk-linux-x86_64: matches|vesk.exe: DIFFERS (published $c, rebuilt $b)"
  "$scratch/more|1.2.3|1|vesk-macos-arm64: NOT REBUILT (published $c)"
  "$scratch/fewer|1.2.3|0|vesk-linux-x86_64: matches|vesk.exe: rebuilt, not published ($b)"
  "$scratch/other-version|1.2.3|1|vesk-1.2.4-linux-x86_64: NOT REBUILT"
  "$scratch/empty|1.2.3|1|the published SHA256SUMS lists no file"
  "$market|1.2.4|1|no release v1.2.4 in the marketplace $market"
)
for row in "${cases[@]}"; do
  IFS='|' read -r -a field <<<"$row"
  published=${field[0]} version=${field[1]} want=${field[2]}
  status=0
  out=$(bash "$root/scripts/reproduce.sh" --compare "$published" "$scratch/rebuilt" "$version" 2>&1) || status=$?
  name="${published##*/} at $version"
  [ "$status" = "$want" ] || fail "$name: exit $status, not $want; it said: $out"
  for line in "${field[@]:3}"; do
    grep -qF -- "$line" <<<"$out" || fail "$name: no line '$line' in: $out"
  done
  # A file that matches is never also reported otherwise, and the reverse.
  if grep -E ': (DIFFERS|NOT REBUILT)' <<<"$out" | grep -q matches; then fail "$name: mixed verdicts: $out"; fi
done

# A tag that does not exist is named before anything is cloned or built.
status=0
out=$(bash "$root/scripts/reproduce.sh" v0.0.0-none "$scratch/same" 2>&1) || status=$?
if [ "$status" != 1 ] || ! grep -qF "no tag v0.0.0-none here" <<<"$out"; then
  fail "unknown tag: exit $status: $out"
fi

if [ "$failures" -gt 0 ]; then
  echo "reproduce_test: $failures failure(s)" >&2
  exit 1
fi
echo "reproduce_test: ${#cases[@]} comparisons and the unknown tag as expected"
