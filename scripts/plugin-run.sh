#!/bin/sh
# Runs a conformance suite against a published plugin tree as a machine gets
# it: the launcher's --version, then the sixteen cases with the suite beside
# the launcher in a copy of libexec/, so that every run of `vesk` goes through
# the launcher to the binary it picks for this machine. On Windows the suite
# cannot start an sh script; there it runs against the shipped binary under
# the name vesk.exe, and the launcher's own run is the --version.
# Plain sh: the hosted CI runs it on macOS (whose bash is 3.2) and under Git
# Bash, and 'make plugin' runs it here on the Linux tree.
# Usage: scripts/plugin-run.sh MARKET_DIR SUITE
set -eu

market=${1:?usage: plugin-run.sh MARKET_DIR SUITE}
suite=${2:?usage: plugin-run.sh MARKET_DIR SUITE}
fail() {
  echo "plugin-run: $*" >&2
  exit 1
}
root=$(cd "$(dirname "$0")/.." && pwd)
kvr=$market/plugins/kvr
[ -f "$kvr/libexec/vesk" ] || fail "no launcher $kvr/libexec/vesk"
[ -f "$suite" ] || fail "no suite $suite"
version=$(sed -n 's/^ *"version": "\([^"]*\)".*/\1/p' "$kvr/.claude-plugin/plugin.json" | head -n 1)

# A copy, so that the tree stays as published. Artifacts and archives may
# have lost the exec bits: the launcher gives the binaries theirs back, the
# suite needs its own.
run=$market-run/libexec
rm -rf "$market-run"
mkdir -p "$market-run"
cp -R "$kvr/libexec" "$run"
name=${suite##*/}
cp "$suite" "$run/$name"
chmod +x "$run/$name"

said=$(sh "$run/vesk" --version | tr -d '\r')
[ "$said" = "vesk $version" ] || fail "the launcher ran '$said', not 'vesk $version' ($(uname -sm))"
# The Windows suite runs the vesk.exe beside it, which the tree ships as such.
case $name in
  *.exe) [ -f "$run/vesk.exe" ] || fail "no vesk.exe in $kvr/libexec" ;;
esac
echo "plugin-run: $(uname -sm): the launcher runs 'vesk $version'; the sixteen cases through it:"
# The cases read the reference changelog block relative to the repository root.
run=$(cd "$run" && pwd)
cd "$root"
"$run/$name" -q
