#!/usr/bin/env bash
# The tests whose rows need mode bits to bite, run as an unprivileged user
# (nobody, 65534) where CI runs as root: there a root run can only give up
# its overrides where the machine lets it, and the rows are skipped where it
# cannot. As any other user 'make test' has run them already.
# Usage: scripts/unprivileged-tests.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: unprivileged-tests.sh BUILD_DIR}
# Their test names, and how many there are.
filter='vesk_status.names_what_hook_idle_then_does_where_mode_bits_stop_it:platform_posix.each_probe_answers_as_its_write_then_does'
count=2

if [ "$(id -u)" != 0 ]; then
  echo "unprivileged-tests: not root; 'make test' ran them as $(id -un)"
  exit 0
fi
# The user runs a copy outside the build tree, which may stand below a
# directory only root may search (a clone under /root, or in a mktemp -d).
# The rows run the vesk beside it, which VESK_TEST_BINARY names.
copy=$(mktemp -d /tmp/vesk-unprivileged.XXXXXX)
trap 'rm -rf "$copy"' EXIT
chmod 755 "$copy"
program=$copy/vesk_tests
cp "$build/bin/vesk_tests" "$build/bin/vesk" "$copy/"
as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all)
out=$(cd /tmp && "${as_nobody[@]}" env -i PATH=/usr/bin:/bin TMPDIR=/tmp VESK_TEST_BINARY="$copy/vesk" \
        "$program" --gtest_filter="$filter" 2>&1) || { echo "$out" >&2; exit 1; }
# A skip or an empty selection would pass without testing.
if ! grep -q "^\\[  PASSED  \\] $count tests\\.\$" <<<"$out" || grep -q '^\[  SKIPPED \]' <<<"$out"; then
  echo "$out" >&2
  echo "unprivileged-tests: not all $count of $filter ran and passed as user 65534" >&2
  exit 1
fi
echo "unprivileged-tests: $count tests passed as user 65534: $filter"
