#!/usr/bin/env bash
# Rebuilds a tagged release from scratch and compares it with what was
# published: a fresh clone of this repository at TAG, in a temporary
# directory, runs 'make dist', and each published binary's SHA-256 is set
# against the rebuilt one, one line per file: "matches" or "DIFFERS".
# Usage: scripts/reproduce.sh TAG [PUBLISHED]   (or 'make reproduce TAG=...')
#        scripts/reproduce.sh --compare PUBLISHED REBUILT_SUMS VERSION
# PUBLISHED is the release's SHA256SUMS file, or the marketplace repository
# (anything 'git clone' takes) whose tag vVERSION holds it as
# plugins/kvr/libexec/SHA256SUMS; $MARKETPLACE when not named. The second form
# only compares two sums files (the release names of 'make dist' and the
# shipped names of the plugin are both understood).
# Exit status: 0 when every published file matches its rebuild, 1 otherwise.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
usage="usage: reproduce.sh TAG [PUBLISHED] | reproduce.sh --compare PUBLISHED REBUILT_SUMS VERSION"
fail() {
  echo "reproduce: $*" >&2
  exit 1
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# published_sums PUBLISHED VERSION: the published SHA256SUMS, on stdout.
published_sums() {
  local published=$1 version=$2
  if [ -f "$published" ]; then
    cat "$published"
    return
  fi
  git clone -q --depth 1 --branch "v$version" -- "$published" "$work/market" 2>"$work/clone.log" ||
    fail "no release v$version in the marketplace $published ($(tail -n 1 "$work/clone.log"))"
  [ -f "$work/market/plugins/kvr/libexec/SHA256SUMS" ] ||
    fail "the marketplace's v$version has no plugins/kvr/libexec/SHA256SUMS"
  cat "$work/market/plugins/kvr/libexec/SHA256SUMS"
}

# shipped_names VERSION: sums lines with the plugin's names, whichever of the
# two forms they came in: a release file vesk-VERSION-PLATFORM[.exe] becomes
# its name in libexec/, from the table of platforms that plugin.sh ships by.
shipped_names() {
  awk -v v="$1" 'NR == FNR {
      if ($1 !~ /^#/ && NF == 3) shipped["vesk-" v "-" $1 ($3 ~ /[.]exe$/ ? ".exe" : "")] = $3
      next
    }
    ($2 in shipped) { $0 = $1 "  " shipped[$2] }
    { print }' "$root/scripts/platforms.txt" -
}

# compare PUBLISHED_SUMS REBUILT_SUMS VERSION: one line per file.
compare() {
  local published=$1 rebuilt=$2 version=$3 sum name theirs status=0 count=0
  while read -r sum name; do
    [ -n "$name" ] || continue
    count=$((count + 1))
    theirs=$(awk -v n="$name" '$2 == n { print $1; exit }' <(shipped_names "$version" <"$rebuilt"))
    if [ -z "$theirs" ]; then
      echo "reproduce: $name: NOT REBUILT (published $sum)"
      status=1
    elif [ "$theirs" = "$sum" ]; then
      echo "reproduce: $name: matches ($sum)"
    else
      echo "reproduce: $name: DIFFERS (published $sum, rebuilt $theirs)"
      status=1
    fi
  done < <(shipped_names "$version" <"$published")
  [ "$count" -gt 0 ] || { echo "reproduce: the published SHA256SUMS lists no file"; status=1; }
  while read -r sum name; do
    [ -n "$name" ] || continue
    grep -q "  $name\$" <(shipped_names "$version" <"$published") ||
      echo "reproduce: $name: rebuilt, not published ($sum)"
  done < <(shipped_names "$version" <"$rebuilt")
  return "$status"
}

if [ "${1:-}" = --compare ]; then
  [ $# -eq 4 ] || fail "$usage"
  published_sums "$2" "$4" >"$work/published"
  compare "$work/published" "$3" "$4"
  exit
fi

tag=${1:?$usage}
published=${2:-${MARKETPLACE:-}}
[ -n "$published" ] || fail "name the published SHA256SUMS or the marketplace: reproduce.sh $tag PUBLISHED"
commit=$(git -C "$root" rev-parse --verify -q "refs/tags/$tag^{commit}") || fail "no tag $tag here"

# A clone at a path of its own, with nothing of this checkout's build trees
# or caches: what anyone who clones the tag gets.
git clone -q --no-local -- "$root" "$work/src" || fail "cannot clone $root"
git -C "$work/src" -c advice.detachedHead=false checkout -q "$commit"
version=$(sed -n 's/^project(vesk VERSION \([^ )]*\).*/\1/p' "$work/src/CMakeLists.txt")
[ -n "$version" ] || fail "$tag has no project version"
published_sums "$published" "$version" >"$work/published"

echo "reproduce: building $tag (vesk $version, commit ${commit:0:12}) in $work/src"
if ! make -C "$work/src" dist JOBS="${JOBS:-$(nproc)}" >"$work/build.log" 2>&1; then
  tail -n 30 "$work/build.log" >&2
  fail "'make dist' of $tag failed (the lines above are its end)"
fi
compare "$work/published" "$work/src/dist/SHA256SUMS" "$version"
