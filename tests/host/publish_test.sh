#!/usr/bin/env bash
# 'make publish' (scripts/publish.sh) against local bare repositories: release
# A into an empty one, then B over it, checking the branch's tree and history;
# then each refusal, which must say one line and leave the repository as it was.
# The releases come from a scratch checkout holding this repository's plugin
# files and scripts, with stand-in binaries, so that its cleanliness and its
# commits are the test's to choose.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Only the test's own git settings: no user's config, a fixed identity.
export HOME=$scratch GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null
export GIT_AUTHOR_NAME="kvr release" GIT_AUTHOR_EMAIL=release@localhost
export GIT_COMMITTER_NAME="kvr release" GIT_COMMITTER_EMAIL=release@localhost
export GIT_TERMINAL_PROMPT=0
unset MARKETPLACE

checkout=$scratch/vesk
dist=$scratch/dist
mkdir -p "$checkout/scripts" "$dist"
cp -R "$root/plugin" "$checkout/plugin"
cp "$root/LICENSE" "$checkout/"
cp "$root/scripts/plugin.sh" "$root/scripts/release-record.sh" "$root/scripts/publish.sh" \
  "$root/scripts/platforms.txt" "$checkout/scripts/"
printf '/dist/\n' >"$checkout/.gitignore"
git -C "$checkout" init -q -b main

# release VERSION PLATFORM...: the checkout at VERSION, committed, and its
# stand-in release binaries in dist/.
release() {
  local version=$1 platform file
  shift
  printf 'cmake_minimum_required(VERSION 3.25)\nproject(vesk VERSION %s LANGUAGES CXX)\n' "$version" \
    >"$checkout/CMakeLists.txt"
  printf '# Changelog\n\n## [%s] - 2027-01-02\n\n- Release %s.\n' "$version" "$version" \
    >"$checkout/CHANGELOG.md"
  git -C "$checkout" add -A
  git -C "$checkout" commit -q -m "release $version"
  rm -f "$dist"/*
  for platform in "$@"; do
    file=vesk-$version-$platform
    [ "${platform#windows-}" = "$platform" ] || file=$file.exe
    printf '#!/bin/sh\necho "vesk %s"\n' "$version" >"$dist/$file"
    chmod +x "$dist/$file"
  done
  (cd "$dist" && sha256sum vesk-* >SHA256SUMS)
}
# make_plugin OUT: what 'make plugin' does after 'make dist'.
make_plugin() { bash "$checkout/scripts/plugin.sh" "$dist" "$1" "${platforms[@]}" >/dev/null; }
# publish MARKETPLACE TREE: from the checkout, as 'make publish' runs it;
# standard output and error in $scratch/out and $scratch/err.
publish() { (cd "$checkout" && bash scripts/publish.sh "$1" "$2") >"$scratch/out" 2>"$scratch/err"; }
refs_of() { git -C "$1" for-each-ref --format='%(refname) %(objectname)' | sort; }
# files_of REPOSITORY REF: mode and path of every file of REF's tree.
files_of() { git -C "$1" ls-tree -r --format='%(objectmode) %(path)' "$2" | sort; }
# files_in TREE: the same for a marketplace tree, without its record.
files_in() {
  (cd "$1" && find . -type f ! -name build-record.txt -printf '%P\n' | LC_ALL=C sort |
    while read -r f; do
      if [ -x "$f" ]; then echo "100755 $f"; else echo "100644 $f"; fi
    done) | sort
}

market=$scratch/market.git
git init -q --bare -b main "$market"

# ------------------------------------------------ A, then B
platforms=(linux-x86_64 windows-x86_64)
release 1.4.0 "${platforms[@]}"
make_plugin "$scratch/tree-a"
publish "$market" "$scratch/tree-a" || fail "publishing A: $(cat "$scratch/err")"
[ "$(cat "$scratch/out")" = "publish: kvr 1.4.0 to $market (main $(git -C "$market" rev-parse --short main), tag v1.4.0)" ] ||
  fail "A's line: $(cat "$scratch/out")"

# B ships one platform fewer, and a file of A's that B lacks must go.
platforms=(linux-x86_64)
release 1.5.0 "${platforms[@]}"
make_plugin "$scratch/tree-b"
publish "$market" "$scratch/tree-b" || fail "publishing B: $(cat "$scratch/err")"

[ "$(git -C "$market" log --format=%s main)" = "$(printf 'kvr 1.5.0\nkvr 1.4.0')" ] ||
  fail "history: $(git -C "$market" log --format=%s main | paste -sd, -)"
[ "$(git -C "$market" rev-parse 'v1.5.0^{commit}')" = "$(git -C "$market" rev-parse main)" ] ||
  fail "v1.5.0 is not the branch's tip"
[ "$(git -C "$market" rev-parse 'v1.4.0^{commit}')" = "$(git -C "$market" rev-parse main~1)" ] ||
  fail "v1.4.0 is not the commit before"
[ "$(git -C "$market" cat-file -t v1.5.0)" = tag ] || fail "v1.5.0 is not an annotated tag"
[ "$(files_of "$market" v1.4.0)" = "$(files_in "$scratch/tree-a")" ] || fail "v1.4.0's tree is not A's"
[ "$(files_of "$market" main)" = "$(files_in "$scratch/tree-b")" ] || fail "main's tree is not B's"
files_of "$market" main | grep -q 'vesk.exe' && fail "A's Windows binary was left in B"
files_of "$market" v1.4.0 | grep -qx '100755 plugins/kvr/libexec/vesk.exe' ||
  fail "A's Windows binary is not there with its exec bit: $(files_of "$market" v1.4.0 | grep libexec)"
files_of "$market" main | grep -qx '100755 plugins/kvr/libexec/vesk-linux-x86_64' ||
  fail "B's binary lost its exec bit: $(files_of "$market" main | grep libexec)"
files_of "$market" main | grep -q 'build-record' && fail "the build record was published"
git -C "$market" show main:plugins/kvr/.claude-plugin/plugin.json | grep -q '"version": "1.5.0"' ||
  fail "main's manifest is not B's"

# A clone that trusts no exec bit (core.fileMode false, as on Windows) still
# records them: the host starts the launcher itself.
plain=$scratch/market-no-filemode.git
git init -q --bare -b main "$plain"
(
  export GIT_CONFIG_COUNT=1 GIT_CONFIG_KEY_0=core.fileMode GIT_CONFIG_VALUE_0=false
  publish "$plain" "$scratch/tree-b"
) || fail "publishing B where core.fileMode is false: $(cat "$scratch/err")"
for f in libexec/vesk libexec/vesk-linux-x86_64; do
  files_of "$plain" main | grep -qx "100755 plugins/kvr/$f" ||
    fail "$f lost its exec bit where core.fileMode is false: $(files_of "$plain" main | grep libexec)"
done

# ------------------------------------------------ refusals
# Each case prepares a tree (a copy of B's unless it makes one) and a
# repository (a copy of the one holding A and B unless it changes it), and
# names what the one line must say.
platforms=(linux-x86_64)
release 1.6.0 "${platforms[@]}"
make_plugin "$scratch/tree-c"
good=$scratch/tree-c

case_tag_exists() {
  publish "$repo" "$tree" || fail "tag_exists: the first publish of 1.6.0: $(cat "$scratch/err")"
  said="already has the tag v1.6.0"
}
case_tree_edited() {
  echo edited >>"$tree/plugins/kvr/README.md"
  said="was changed after 'make plugin'"
}
case_exec_bit_lost() {
  chmod -x "$tree/plugins/kvr/libexec/vesk-linux-x86_64"
  said="was changed after 'make plugin'"
}
case_file_added() {
  echo stray >"$tree/plugins/kvr/notes.txt"
  said="was changed after 'make plugin'"
}
case_no_record() {
  rm "$tree/build-record.txt"
  said="has no build-record.txt"
}
case_dirty_checkout() {
  echo untracked >"$checkout/notes.txt"
  make_plugin "$tree"
  rm "$checkout/notes.txt"
  said="uncommitted or untracked files"
}
case_modified_checkout() {
  echo "- more" >>"$checkout/CHANGELOG.md"
  make_plugin "$tree"
  git -C "$checkout" checkout -q -- CHANGELOG.md
  said="uncommitted or untracked files"
}
case_older_commit() {
  git -C "$checkout" commit -q --allow-empty -m "after the build"
  said="not from $(git -C "$checkout" rev-parse HEAD | cut -c1-12) checked out here"
}
case_own_commit() {
  git clone -q "$repo" "$scratch/other"
  echo "hand edit" >"$scratch/other/NOTES.md"
  git -C "$scratch/other" add NOTES.md
  git -C "$scratch/other" commit -q -m "notes by hand"
  git -C "$scratch/other" push -q origin main
  rm -rf "$scratch/other"
  said="has changes of its own"
}
case_release_untagged() {
  git -C "$repo" tag -d v1.5.0 >/dev/null
  said="has changes of its own"
}
case_path_repository_with_changes() {
  git clone -q "$repo" "$scratch/working"
  echo "uncommitted" >>"$scratch/working/.claude-plugin/marketplace.json"
  repo=$scratch/working
  said="has changes of its own in its working tree"
}
case_token_in_url() {
  # Nothing listens on port 9; the token must not appear in the line.
  repo="https://kvr:s3cret-token@127.0.0.1:9/market.git"
  said="cannot clone https://127.0.0.1:9/market.git"
}

for name in tag_exists tree_edited exec_bit_lost file_added no_record dirty_checkout \
  modified_checkout older_commit own_commit release_untagged path_repository_with_changes \
  token_in_url; do
  rm -rf "$scratch/case" "$scratch/case.git" "$scratch/working"
  make_plugin "$good"
  tree=$scratch/case
  cp -a "$good" "$tree"
  cp -a "$market" "$scratch/case.git"
  repo=$scratch/case.git
  "case_$name"
  before=$([ -d "$repo" ] && refs_of "$repo" || true)
  if publish "$repo" "$tree"; then
    fail "$name: published: $(cat "$scratch/out")"
    continue
  fi
  err=$(cat "$scratch/err")
  [ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] && [ "${err#publish: }" != "$err" ] ||
    fail "$name: not one line of ours: $err"
  [[ $err == *"$said"* ]] || fail "$name: '$err' does not say '$said'"
  [[ $err != *s3cret* ]] || fail "$name: the line shows the URL's token: $err"
  [ -z "$(cat "$scratch/out")" ] || fail "$name: said on standard output: $(cat "$scratch/out")"
  after=$([ -d "$repo" ] && refs_of "$repo" || true)
  [ "$before" = "$after" ] || fail "$name: the repository changed"
  if [ "$repo" = "$scratch/working" ] && [ -z "$(git -C "$repo" status --porcelain)" ]; then
    fail "$name: the working tree's changes are gone"
  fi
done

if [ "$failures" -gt 0 ]; then
  echo "publish_test: $failures failures" >&2
  exit 1
fi
echo "publish_test: A then B, and 12 refusals"
