#!/usr/bin/env bash
# 'make publish' (scripts/publish.sh) against local repositories: release A
# into an empty bare one, then B over it, checking the branch's tree, byte for
# byte, and its history; then each refusal, which must say one line and leave
# the repository as it was; then release D into each form of path repository
# (bare, with a working tree, with a working tree and no commit yet), and
# under a publisher's git configuration that would change what 'git add' and
# 'git commit' make of the tree; last, the check made before the push, on a
# commit with one fault against the tree it should hold.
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
  "$root/scripts/tree-commit.sh" "$root/scripts/platforms.txt" "$checkout/scripts/"
printf '/dist/\n' >"$checkout/.gitignore"
git -C "$checkout" init -q -b main

# release VERSION PLATFORM...: the checkout at VERSION, committed, and its
# stand-in release binaries in dist/.
release() {
  local version=$1 platform file
  shift
  printf 'cmake_minimum_required(VERSION 3.25)\nproject(vesk VERSION %s LANGUAGES CXX)\n' "$version" \
    >"$checkout/CMakeLists.txt"
  # One CRLF line end: the tree's bytes are published, whatever git would convert.
  printf '# Changelog\n\n## [%s] - 2027-01-02\n\n- Release %s.\r\n' "$version" "$version" \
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
# A case may set publish_path, the PATH the script runs with.
publish() {
  (cd "$checkout" && PATH=${publish_path:-$PATH} bash scripts/publish.sh "$1" "$2") >"$scratch/out" 2>"$scratch/err"
}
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

# same_files REPOSITORY REF TREE: nothing when REF's tree holds TREE's files,
# less its record, and nothing else, mode for mode and byte for byte;
# otherwise what differs.
same_files() {
  local mode path
  if [ "$(files_of "$1" "$2")" != "$(files_in "$3")" ]; then
    echo "names or modes: $(diff <(files_of "$1" "$2") <(files_in "$3") | grep '^[<>]' | paste -sd ' ' -)"
    return
  fi
  while read -r mode path; do
    git -C "$1" cat-file blob "$2:$path" | cmp -s - "$3/$path" || echo "$path (mode $mode): its bytes"
  done < <(files_of "$1" "$2")
}
# state_of REPOSITORY: its refs and, with a working tree, its status and files.
state_of() {
  [ -d "$1" ] || return 0
  refs_of "$1"
  if [ "$(git -C "$1" rev-parse --is-bare-repository)" = false ]; then
    git -C "$1" status --porcelain --untracked-files=all
    (cd "$1" && find . -path ./.git -prune -o -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum)
  fi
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
difference=$(same_files "$market" v1.4.0 "$scratch/tree-a")
[ -z "$difference" ] || fail "v1.4.0's tree is not A's: $difference"
difference=$(same_files "$market" main "$scratch/tree-b")
[ -z "$difference" ] || fail "main's tree is not B's: $difference"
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
case_branch_takes_no_push() {
  git clone -q "$repo" "$scratch/working"
  git -C "$scratch/working" config receive.denyCurrentBranch refuse
  repo=$scratch/working
  said="receive.denyCurrentBranch=refuse, so its checked-out branch takes no push"
}
case_commit_is_not_the_tree() {
  # A git whose index loses the launcher's exec bit: the check must stop the push.
  mkdir -p "$scratch/shim"
  cat >"$scratch/shim/git" <<SHIM
#!/usr/bin/env bash
for argument in "\$@"; do
  if [ "\$argument" = update-index ]; then
    sed -z 's#^100755 \([0-9a-f]*\tplugins/kvr/libexec/vesk\)\$#100644 \1#' | exec "$(command -v git)" "\$@"
  fi
done
exec "$(command -v git)" "\$@"
SHIM
  chmod +x "$scratch/shim/git"
  publish_path=$scratch/shim:$PATH
  said="nothing was pushed: plugins/kvr/libexec/vesk: mode 100644 in the commit, 100755 on disk"
}
case_token_in_url() {
  # Nothing listens on port 9; the token must not appear in the line.
  repo="https://kvr:s3cret-token@127.0.0.1:9/market.git"
  said="cannot clone https://127.0.0.1:9/market.git"
}

for name in tag_exists tree_edited exec_bit_lost file_added no_record dirty_checkout \
  modified_checkout older_commit own_commit release_untagged path_repository_with_changes \
  branch_takes_no_push commit_is_not_the_tree token_in_url; do
  publish_path=
  refusals=$((${refusals:-0} + 1))
  rm -rf "$scratch/case" "$scratch/case.git" "$scratch/working"
  make_plugin "$good"
  tree=$scratch/case
  cp -a "$good" "$tree"
  cp -a "$market" "$scratch/case.git"
  repo=$scratch/case.git
  "case_$name"
  before=$(state_of "$repo")
  if publish "$repo" "$tree"; then
    fail "$name: published: $(cat "$scratch/out")"
    continue
  fi
  err=$(cat "$scratch/err")
  { [ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] && [ "${err#publish: }" != "$err" ]; } ||
    fail "$name: not one line of ours: $err"
  [[ $err == *"$said"* ]] || fail "$name: '$err' does not say '$said'"
  [[ $err != *s3cret* ]] || fail "$name: the line shows the URL's token: $err"
  [ -z "$(cat "$scratch/out")" ] || fail "$name: said on standard output: $(cat "$scratch/out")"
  [ "$before" = "$(state_of "$repo")" ] || fail "$name: the repository changed"
done

# ------------------------------------------------ the forms of a path repository
# Each form makes $target from the repository holding A and B (or anew) and
# names the branch that D must land on; every other ref must stay as it was.
platforms=(linux-x86_64 windows-x86_64)
release 1.7.0 "${platforms[@]}"
make_plugin "$scratch/tree-d"
form_bare() {
  cp -a "$market" "$target"
  branch=main
}
form_working_tree() {
  git clone -q "$market" "$target"
  git -C "$target" branch -q stable v1.4.0
  branch=main
}
form_working_tree_unborn() {
  git init -q -b release "$target"
  branch=release
}
forms=0
for form in bare working_tree working_tree_unborn; do
  target=$scratch/target
  rm -rf "$target"
  "form_$form"
  forms=$((forms + 1))
  before=$(refs_of "$target" | grep -v "^refs/heads/$branch " || true)
  publish "$target" "$scratch/tree-d" || {
    fail "$form: $(cat "$scratch/err")"
    continue
  }
  [[ $(cat "$scratch/out") == "publish: kvr 1.7.0 to $target ($branch "* ]] ||
    fail "$form: the line: $(cat "$scratch/out")"
  difference=$(same_files "$target" "$branch" "$scratch/tree-d")
  [ -z "$difference" ] || fail "$form: $branch's tree is not D's: $difference"
  [ "$(git -C "$target" rev-parse 'v1.7.0^{commit}')" = "$(git -C "$target" rev-parse "$branch")" ] ||
    fail "$form: v1.7.0 is not $branch's tip"
  [ "$(refs_of "$target" | grep -v -e "^refs/heads/$branch " -e "^refs/tags/v1.7.0 " || true)" = "$before" ] ||
    fail "$form: other refs changed: $(refs_of "$target" | paste -sd, -)"
  if [ "$form" != bare ]; then
    [ "$(git -C "$target" symbolic-ref --short HEAD)" = "$branch" ] || fail "$form: HEAD left $branch"
    [ -z "$(git -C "$target" status --porcelain --untracked-files=all)" ] ||
      fail "$form: the working tree is not the branch's: $(git -C "$target" status --porcelain | paste -sd, -)"
    diff -r -x .git -x build-record.txt "$target" "$scratch/tree-d" >/dev/null ||
      fail "$form: the working files are not D's: $(diff -rq -x .git -x build-record.txt "$target" "$scratch/tree-d" | paste -sd, -)"
  fi
done

# ------------------------------------------------ a hostile git configuration
# The publisher's own settings, each of which changes or stops what 'git add'
# and 'git commit' make of the tree: ignored binaries and icon, line-end
# conversion, a filter on JSON, hooks that edit a file, rewrite the message
# or stop the push, signing with a program that fails, a template that ignores
# everything, another remote name, and no identity at all.
hostile=$scratch/hostile
mkdir -p "$hostile/hooks" "$hostile/template/info" "$hostile/template/hooks"
printf '*.exe\n*.png\n' >"$hostile/ignore"
printf '*.json filter=rewrite\n' >"$hostile/attributes"
printf '*\n' >"$hostile/template/info/exclude"
printf '#!/bin/sh\necho "edited by a hook" >>plugins/kvr/README.md && git add plugins/kvr/README.md\n' \
  >"$hostile/hooks/pre-commit"
# shellcheck disable=SC2016 # the hook's own text
printf '#!/bin/sh\necho "Edited-by: a hook" >>"$1"\n' >"$hostile/hooks/commit-msg"
printf '#!/bin/sh\nexit 1\n' >"$hostile/hooks/pre-push"
cp "$hostile/hooks/"* "$hostile/template/hooks/"
chmod +x "$hostile/hooks/"* "$hostile/template/hooks/"*
cat >"$hostile/gitconfig" <<CONFIG
[core]
	excludesFile = $hostile/ignore
	attributesFile = $hostile/attributes
	autocrlf = true
	safecrlf = true
	hooksPath = $hostile/hooks
	fileMode = false
[filter "rewrite"]
	clean = sed s/kvr/rewritten/
	smudge = cat
	required = true
[commit]
	gpgSign = true
[tag]
	gpgSign = true
[gpg]
	program = false
[user]
	useConfigOnly = true
[init]
	templateDir = $hostile/template
[clone]
	defaultRemoteName = upstream
[log]
	showSignature = true
CONFIG
target=$scratch/hostile.git
cp -a "$market" "$target"
(
  unset GIT_AUTHOR_NAME GIT_AUTHOR_EMAIL GIT_COMMITTER_NAME GIT_COMMITTER_EMAIL
  export GIT_CONFIG_GLOBAL=$hostile/gitconfig
  publish "$target" "$scratch/tree-d"
) || fail "hostile: $(cat "$scratch/err")"
difference=$(same_files "$target" main "$scratch/tree-d")
[ -z "$difference" ] || fail "hostile: main's tree is not D's: $difference"
grep -q "committed as vesk maintainers <vesk@localhost>" "$scratch/err" ||
  fail "hostile: no line says who committed: $(cat "$scratch/err")"
[ "$(git -C "$target" log -1 --format='%an <%ae>|%B' main)" = "vesk maintainers <vesk@localhost>|kvr 1.7.0" ] ||
  fail "hostile: the commit: $(git -C "$target" log -1 --format='%an <%ae>|%B' main)"
if git -C "$target" cat-file commit main | grep -q '^gpgsig'; then fail "hostile: the commit is signed"; fi
[ "$(git -C "$target" rev-parse -q --verify 'v1.7.0^{commit}')" = "$(git -C "$target" rev-parse main)" ] ||
  fail "hostile: v1.7.0 is not main's tip"

# ------------------------------------------------ the check before the push
# A commit made of a copy of D's tree with one fault, checked against D's
# tree: the check must name the file and the fault. Of D's own commit it must
# say nothing.
# shellcheck source=scripts/tree-commit.sh
. "$root/scripts/tree-commit.sh"
good=$scratch/tree-d copy=$scratch/copy lab=$scratch/lab.git
git init -q --bare "$lab"
commit=$(commit_tree "$lab" "$good" build-record.txt "kvr 1.7.0")
difference=$(tree_difference "$lab" "$commit" "$good" build-record.txt)
[ -z "$difference" ] || fail "check: D's own commit: $difference"
fault_bytes() {
  printf 'x' >>"$copy/plugins/kvr/CHANGELOG.md"
  named="plugins/kvr/CHANGELOG.md: its bytes differ"
}
fault_line_ends() {
  sed -i 's/$/\r/' "$copy/.claude-plugin/marketplace.json"
  named=".claude-plugin/marketplace.json: its bytes differ"
}
fault_mode() {
  chmod -x "$copy/plugins/kvr/libexec/vesk"
  named="plugins/kvr/libexec/vesk: mode 100644 in the commit, 100755 on disk"
}
fault_missing() {
  rm "$copy/plugins/kvr/.claude-plugin/icon.png"
  named="plugins/kvr/.claude-plugin/icon.png: in $good, not in the commit"
}
fault_extra() {
  echo stray >"$copy/plugins/kvr/notes.txt"
  named="plugins/kvr/notes.txt: in the commit, not in $good"
}
faults=0
for fault in bytes line_ends mode missing extra; do
  rm -rf "$copy"
  cp -a "$good" "$copy"
  "fault_$fault"
  faults=$((faults + 1))
  commit=$(commit_tree "$lab" "$copy" build-record.txt "kvr 1.7.0") || {
    fail "check, $fault: no commit of the copy"
    continue
  }
  difference=$(tree_difference "$lab" "$commit" "$good" build-record.txt)
  [ "$difference" = "$named" ] || fail "check, $fault: '$difference', not '$named'"
done
# What git cannot hold as it is, a symbolic link, is never committed.
rm -rf "$copy"
cp -a "$good" "$copy"
ln -s README.md "$copy/plugins/kvr/link"
if commit_tree "$lab" "$copy" build-record.txt "kvr 1.7.0" >/dev/null 2>"$scratch/err"; then
  fail "check: a symbolic link was committed"
fi
grep -q "plugins/kvr/link is not a plain file" "$scratch/err" || fail "check, link: $(cat "$scratch/err")"

if [ "$failures" -gt 0 ]; then
  echo "publish_test: $failures failures" >&2
  exit 1
fi
echo "publish_test: A then B, $refusals refusals, $forms path forms, the hostile configuration, $faults faults of the check"
