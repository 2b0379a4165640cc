#!/usr/bin/env bash
# Publishes the marketplace tree that 'make plugin' wrote: the marketplace
# repository's whole tree becomes that tree (a file the release does not ship
# is deleted), committed as "kvr VERSION", tagged vVERSION, and pushed, branch
# and tag in one atomic push.
# Usage: scripts/publish.sh MARKETPLACE [TREE]   (run through 'make publish')
# MARKETPLACE is anything 'git clone' takes: a path, an https:// or ssh URL.
# TREE is dist/marketplace unless named.
#
# It refuses, with one line and nothing changed, when the tag exists, when the
# tree is not a fresh 'make plugin' of a clean checkout of the commit checked
# out here (its build-record.txt says so, and its digest still matches), or
# when the repository holds changes of its own: its branch has commits since
# the last release this script published, or a path repository has changes
# in its working tree.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=scripts/release-record.sh
. "$root/scripts/release-record.sh"

usage="usage: publish.sh MARKETPLACE [TREE]"
market=${1:?$usage}
tree=${2:-$root/dist/marketplace}
# A URL may carry a token; no line of ours shows it.
shown=$(printf '%s' "$market" | sed -E 's#^([a-z+]+://)[^/@]*@#\1#')
refuse() {
  echo "publish: $*" >&2
  exit 1
}

# ------------------------------------------------------------ the tree
[ -f "$tree/.claude-plugin/marketplace.json" ] ||
  refuse "no marketplace tree in $tree; run 'make plugin' first"
[ -f "$tree/$release_record_name" ] ||
  refuse "$tree has no $release_record_name, so 'make plugin' did not write it; run 'make plugin'"
version=$(release_record_field "$tree" version)
commit=$(release_record_field "$tree" commit)
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+(-[0-9A-Za-z.]+)?$ ]] ||
  refuse "$tree/$release_record_name names no plain version ('$version'); run 'make plugin'"
manifest=$(sed -n 's/^ *"version": "\([^"]*\)".*/\1/p' "$tree/plugins/kvr/.claude-plugin/plugin.json" 2>/dev/null)
[ "$manifest" = "$version" ] ||
  refuse "the plugin's manifest says '$manifest', its record $version; run 'make plugin'"
[ "$(release_record_field "$tree" tree)" = "$(tree_digest "$tree")" ] ||
  refuse "$tree was changed after 'make plugin' wrote it; run 'make plugin' again"
[ "$(release_record_field "$tree" clean)" = yes ] ||
  refuse "$tree was made from a checkout with uncommitted or untracked files; commit them, then run 'make plugin'"
head=$(git -C "$root" rev-parse --verify -q HEAD 2>/dev/null) || head=none
[ "$commit" = "$head" ] ||
  refuse "$tree was made from commit ${commit:0:12}, not from ${head:0:12} checked out here; run 'make plugin'"

# ------------------------------------------------------------ the repository
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log=$work/git.log
# git GIT-ARGUMENTS...: git in the clone, its chatter in the log.
git_in() { git -C "$work/repo" "$@" 2>>"$log"; }
# the last line git wrote, without the URL's credentials
git_said() { tail -n 1 "$log" | sed -E 's#([a-z+]+://)[^/@ ]*@#\1#g'; }

if [ -d "$market" ] && [ "$(git -C "$market" rev-parse --is-bare-repository 2>/dev/null)" = false ]; then
  [ -z "$(git -C "$market" status --porcelain 2>/dev/null)" ] ||
    refuse "$shown has changes of its own in its working tree; commit or remove them first"
fi
# '--' keeps a MARKETPLACE that starts with '-' from being read as an option.
git clone --quiet --no-checkout -- "$market" "$work/repo" 2>>"$log" ||
  refuse "cannot clone $shown: $(git_said)"
branch=$(git_in symbolic-ref --short -q HEAD) || refuse "$shown has no default branch"

# The remote's own word: a clone fetches only the tags in its branches' history.
[ -z "$(git_in ls-remote --tags origin "refs/tags/v$version")" ] ||
  refuse "$shown already has the tag v$version; a published release is never replaced: raise the version"
if tip=$(git_in rev-parse -q --verify "refs/remotes/origin/$branch"); then
  # The tip must be a release published here: tagged vX, "kvr X". Anything
  # else is someone's own change, which replacing the tree would delete.
  subject=$(git_in log -1 --format=%s "$tip")
  tagged=$(git_in tag --points-at "$tip" --list 'v*' | head -n 1)
  if [ -z "$tagged" ] || [ "$subject" != "kvr ${tagged#v}" ]; then
    refuse "$shown's $branch has changes of its own (${tip:0:12} \"$subject\" is not a release published by 'make publish'); fold them into the release sources or revert them first"
  fi
  git_in checkout --quiet -B "$branch" "$tip" || refuse "cannot check out $branch: $(git_said)"
fi
git_in var GIT_COMMITTER_IDENT >/dev/null ||
  refuse "git has no committer name and email here; set user.name and user.email (or GIT_COMMITTER_NAME and GIT_COMMITTER_EMAIL)"

# Everything the repository tracks goes; the release's files come in.
git_in rm -r -q --ignore-unmatch -- . || refuse "cannot empty the clone: $(git_said)"
(cd "$tree" && tar --exclude="./$release_record_name" -cf - .) | tar -xf - -C "$work/repo"
git_in add -A .
# The host starts libexec/vesk itself: git records the exec bits whatever the
# clone trusts of the file system (core.fileMode false, as on Windows, adds
# every file as 100644).
(cd "$work/repo" && find plugins -path '*/libexec/*' -type f ! -name SHA256SUMS -print0) |
  xargs -0 -r git -C "$work/repo" update-index --chmod=+x -- 2>>"$log" ||
  refuse "cannot record the exec bits: $(git_said)"
git_in commit --quiet -m "kvr $version" || refuse "cannot commit: $(git_said)"
git_in tag -a "v$version" -m "kvr $version" || refuse "cannot tag: $(git_said)"
git_in push --quiet --atomic origin "HEAD:refs/heads/$branch" "refs/tags/v$version" ||
  refuse "the push to $shown failed, nothing was published: $(git_said)"
echo "publish: kvr $version to $shown ($branch $(git_in rev-parse --short HEAD), tag v$version)"
