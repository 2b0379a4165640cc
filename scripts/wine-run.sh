#!/usr/bin/env bash
# Runs a Windows program under Wine, in a prefix that belongs to one build tree.
# Usage: scripts/wine-run.sh PREFIX PROGRAM.exe [ARGS...]
#        scripts/wine-run.sh PREFIX --prepare     (only create the prefix)
# The prefix is created once, under a lock: ctest starts many programs at once,
# and Wine creating one prefix from several processes fails.
set -euo pipefail

prefix=$1
shift
case "$prefix" in /*) ;; *) prefix=$PWD/$prefix ;; esac
export WINEPREFIX=$prefix
export WINEDEBUG=${WINEDEBUG:--all}
# No window system here; a dialog would wait forever.
export DISPLAY=
wine=$(command -v wine64 || true)
[ -n "$wine" ] || wine=/usr/lib/wine/wine64
if [ ! -x "$wine" ]; then
  echo "wine-run: wine64 is missing (scripts/setup.sh windows installs it)" >&2
  exit 127
fi

if [ ! -f "$prefix/.vesk-ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  exec 9>"$prefix.lock"
  flock 9
  if [ ! -f "$prefix/.vesk-ready" ]; then
    rm -rf "$prefix"
    # Without these overrides the first start offers to install Mono and Gecko.
    WINEDLLOVERRIDES="mscoree,mshtml=" "$wine" wineboot --init >/dev/null 2>&1
    "$(dirname "$wine")/wineserver" -w 2>/dev/null || wineserver -w
    touch "$prefix/.vesk-ready"
  fi
  exec 9>&-
fi
[ "${1:-}" = --prepare ] && exit 0
exec "$wine" "$@"
