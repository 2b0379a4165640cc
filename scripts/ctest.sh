#!/usr/bin/env bash
# Runs ctest and prints it for a person: a progress line (one line rewritten
# in place on a terminal, a line every tenth of the run in a log), the status
# line and output of every test that did not pass, then ctest's verdict last.
# Usage: scripts/ctest.sh BUILD_DIR [CTEST ARGUMENTS...]; exits with ctest's status.
set -uo pipefail

dir=${1:?usage: ctest.sh BUILD_DIR [CTEST ARGUMENTS...]}
shift
tty=0
[ -t 1 ] && tty=1

ctest --test-dir "$dir" --output-on-failure "$@" 2>&1 | awk -v tty="$tty" '
  function progress(line) {
    if (tty) { printf "\r\033[K%s", line; shown = 1 }
    else print line
  }
  function clear() { if (tty && shown) { printf "\r\033[K"; shown = 0 } }
  # "12/384 Test #77: name ....   Passed    0.11 sec"
  /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / {
    split($1, count, "/"); done = count[1]; total = count[2]
    in_failure = 0
    if ($0 ~ / Passed +[0-9.]+ sec$/) {
      name = $0; sub(/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: /, "", name); sub(/ .*/, "", name)
      if (tty) progress(sprintf("[%d/%d] %s", done, total, name))
      else if (done == total || int(done * 10 / total) > last_tenth) {
        last_tenth = int(done * 10 / total)
        progress(sprintf("[%d/%d] tests done, %d not passed", done, total, failed))
      }
      next
    }
    if ($0 ~ /Not Run \(Disabled\)/) next
    clear(); failed++; in_failure = 1
    line = $0; gsub(/ \.\.\.+ */, " ", line); print line
    next
  }
  /^ +Start +[0-9]+: / || /^Internal ctest changing into directory/ || /^Test project / { next }
  # The closing summary, which ctest prints in pieces; kept for the end.
  /^[0-9]+% tests passed/ { clear(); in_failure = 0; verdict = $0; next }
  /^Total Test time/ { time_line = $0; next }
  /^The following tests (did not run|FAILED):/ { in_failure = 0; section = $0; lists[section] = ""; next }
  section != "" && /^\t/ { lists[section] = lists[section] $0 "\n"; next }
  /^Errors while running CTest/ { next }
  in_failure { print; next }
  /^$/ { next }
  { clear(); print }
  END {
    clear()
    for (s in lists) if (s ~ /did not run/) printf "%s\n%s", s, lists[s]
    for (s in lists) if (s ~ /FAILED/) printf "%s\n%s", s, lists[s]
    if (time_line != "") print time_line
    if (verdict != "") print verdict
  }'
exit "${PIPESTATUS[0]}"
