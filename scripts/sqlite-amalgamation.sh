#!/usr/bin/env bash
# Writes SQLite's amalgamation (sqlite3.c, sqlite3.h) into DIR, generated from
# Debian's sqlite3 source package with the host's C compiler and tclsh. Every
# build tree and every target compiles the same two files, so they are made
# once per checkout; CMake's configure step calls this when DIR lacks them.
# Usage: scripts/sqlite-amalgamation.sh DIR
set -euo pipefail

out=${1:?usage: sqlite-amalgamation.sh DIR}
mkdir -p "$out"
out=$(cd "$out" && pwd)

# Build trees configured side by side wait for one another here.
exec 9>"$out/.lock"
flock 9
[ -s "$out/sqlite3.c" ] && [ -s "$out/sqlite3.h" ] && exit 0

for tool in apt-get dpkg-source tclsh cc make; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "sqlite-amalgamation: '$tool' is missing (scripts/setup.sh installs it)" >&2
    exit 1
  fi
done

# SQLite's autotools build cannot take a blank (and other characters) in its
# own path, which a checkout's path may hold ("~/My Projects/"): the sources
# are generated in a private directory under a path of plain characters, and
# only the two results are copied into DIR.
scratch=${TMPDIR:-/tmp}
[[ $scratch =~ ^[A-Za-z0-9/._-]+$ ]] || scratch=/tmp
work=$(mktemp -d "$scratch/vesk-sqlite.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
echo "sqlite-amalgamation: generating sqlite3.c from Debian's sqlite3 sources" >&2
# The download runs as root when we are root: apt's sandbox user cannot
# write into this private directory, and saying so is apt's only complaint.
if ! apt-get source -qq -o APT::Sandbox::User=root sqlite3 >log 2>&1; then
  cat log >&2
  echo "sqlite-amalgamation: 'apt-get source sqlite3' failed; it needs deb-src lines" \
       "(scripts/setup.sh adds them)" >&2
  exit 1
fi
tree=$(find . -maxdepth 1 -type d -name 'sqlite3-*' | head -n 1)
version=$(sed -n 's/^Version: //p' ./*.dsc | head -n 1)
mkdir gen
cd gen
# The amalgamation is plain text; configure only tells the generator where tclsh is.
if ! { "../$tree/configure" --disable-tcl >>../log 2>&1 && make sqlite3.c >>../log 2>&1; }; then
  cat ../log >&2
  exit 1
fi
cp sqlite3.h "$out/sqlite3.h.tmp"
cp sqlite3.c "$out/sqlite3.c.tmp"
echo "$version" >"$out/VERSION"
mv "$out/sqlite3.h.tmp" "$out/sqlite3.h"
mv "$out/sqlite3.c.tmp" "$out/sqlite3.c"
