#!/usr/bin/env bash
# Runs a cross tree's whole test set natively, on the system it was built
# for: the hosted CI's macOS and Windows jobs run it on the trees that the
# Linux job built (make build-macos, make test-windows) and packed.
# Usage: scripts/hosted-tests.sh TREE [JOBS]
#        scripts/hosted-tests.sh --pack TREE ARCHIVE   (on the build machine)
# The second form packs TREE as ARCHIVE (.tar.gz) for the job that runs it:
# the programs, the ctest files and what the tests read, no objects, no
# libraries, no Wine prefix, and the build machine's GoogleTest module.
#
# The tree must lie at the path where it was built, as must the checkout: the
# test programs hold the paths of their fixtures and of the vesk they run
# (the Linux job builds in /tmp/vesk for that reason). Two things in the
# tree's ctest files belong to the build machine and are rewritten here: the
# emulator that ran the programs there (Wine; a native run needs none) and
# CMake's GoogleTest module, which discovers each program's tests when ctest
# starts; the packed tree carries the build machine's copy of the module.
# A test that needs a tool this machine lacks is skipped by the test itself
# (exit 77), with one line that names the tool; ctest lists each skip.
set -euo pipefail

usage="usage: hosted-tests.sh TREE [JOBS] | hosted-tests.sh --pack TREE ARCHIVE"
if [ "${1:-}" = --pack ]; then
  tree=${2:?$usage} archive=${3:?$usage}
  [ -f "$tree/CMakeCache.txt" ] || { echo "hosted-tests: $tree is no build tree" >&2; exit 1; }
  cmake_root=$(sed -n 's/^CMAKE_ROOT:INTERNAL=//p' "$tree/CMakeCache.txt")
  mkdir -p "$tree/hosted"
  cp "$cmake_root/Modules/GoogleTestAddTests.cmake" "$tree/hosted/"
  # The emulator is the toolchain's, not a cache entry: it is what stands in
  # front of the suite's program in the suite's own ctest line.
  perl -ne 'if (/^add_test\(\[=\[conformance\]=\] (.*?)"[^"]*\/bin\/vesk-conformance(?:\.exe)?"/) {
      my @parts = $1 =~ /"([^"]*)"/g; print join(";", @parts); }' \
    "$tree/suite/CTestTestfile.cmake" >"$tree/hosted/emulator.txt"
  parent=$(dirname "$tree") name=$(basename "$tree")
  tar -czf "$archive" -C "$parent" --exclude='*.o' --exclude='*.obj' --exclude='*.a' \
    --exclude='*.gch' --exclude='*.pch' --exclude=CMakeFiles --exclude='.ninja_*' \
    --exclude="$name/wine" --exclude="$name/build.ninja" "$name"
  echo "hosted-tests: $archive ($(du -k "$archive" | cut -f 1) KiB)"
  exit 0
fi
tree=${1:?$usage}
jobs=${2:-3}
[ -f "$tree/CMakeCache.txt" ] || { echo "hosted-tests: $tree is no build tree" >&2; exit 1; }
tree=$(cd "$tree" && pwd -P)
built=$(sed -n 's/^CMAKE_CACHEFILE_DIR:INTERNAL=//p' "$tree/CMakeCache.txt")
module=$tree/hosted/GoogleTestAddTests.cmake
[ -f "$module" ] || { echo "hosted-tests: no $module (the Linux job packs it)" >&2; exit 1; }
emulator=$(cat "$tree/hosted/emulator.txt")

# rewrite FILE: the build machine's module and emulator out of one ctest file.
# perl, because the paths are literal text, not patterns (Git Bash and macOS
# both have it); with a backup suffix, which perl on Windows needs for -i.
rewrite() {
  MODULE=$module EMULATOR=$emulator perl -0p -i.built -e '
    s{include\("[^"]*/GoogleTestAddTests\.cmake"\)}{include("$ENV{MODULE}")}g;
    if (length $ENV{EMULATOR}) {
      my @parts = split /;/, $ENV{EMULATOR};
      my $quoted = join(" ", map { "\"$_\"" } @parts) . " ";
      my $bare = join(" ", @parts) . " ";
      my $listed = join(";", @parts);
      s{\Q$quoted\E}{}g;
      s{\Q$bare\E}{}g;
      s{\[==\[\Q$listed\E\]==\]}{[==[]==]}g;
    }' "$1"
  rm -f "$1.built"
}
count=0
while IFS= read -r -d '' file; do
  rewrite "$file"
  count=$((count + 1))
done < <(find "$tree" \( -name CTestTestfile.cmake -o -name '*_include.cmake' -o -name '*_tests.cmake' \) -print0)
echo "hosted-tests: $tree (built as $built), $count ctest files made native; $(uname -sm)"

ctest --test-dir "$tree" -j "$jobs" --output-on-failure --no-tests=error
