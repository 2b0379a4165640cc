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
program=$(cd "$build/bin" && pwd)/vesk_tests
as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all)
if ! "${as_nobody[@]}" test -x "$program"; then
  echo "unprivileged-tests: user 65534 cannot run $program; every directory above it must be" \
       "searchable by others:" >&2
  namei -m "$program" >&2 || true
  exit 1
fi
out=$(cd /tmp && "${as_nobody[@]}" env -i PATH=/usr/bin:/bin TMPDIR=/tmp \
        "$program" --gtest_filter="$filter" 2>&1) || { echo "$out" >&2; exit 1; }
# A skip or an empty selection would pass without testing.
if ! grep -q "^\\[  PASSED  \\] $count tests\\.\$" <<<"$out" || grep -q '^\[  SKIPPED \]' <<<"$out"; then
  echo "$out" >&2
  echo "unprivileged-tests: not all $count of $filter ran and passed as user 65534" >&2
  exit 1
fi
echo "unprivileged-tests: $count tests passed as user 65534: $filter"
