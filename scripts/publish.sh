#!/usr/bin/env bash
# Publishes the marketplace tree that 'make plugin' wrote: the marketplace
# repository's whole tree becomes that tree (a file the release does not ship
# is deleted), committed as "kvr VERSION", tagged vVERSION, and pushed, branch
# and tag in one atomic push. The commit holds the tree's files byte for byte
# and mode for mode, whatever the publisher's git settings, and is checked
# against the tree before anything is pushed. A path repository with a working
# tree gets the release on its checked-out branch, its files updated.
# Usage: scripts/publish.sh MARKETPLACE [TREE]   (run through 'make publish')
# MARKETPLACE is anything 'git clone' takes: a path, an https:// or ssh URL.
# TREE is dist/marketplace unless named.
#
# It refuses, with one line and nothing changed, when the tag exists, when the
# tree is not a fresh 'make plugin' of a clean checkout of the commit checked
# out here (its build-record.txt says so, and its digest still matches), or
# when the repository holds changes of its own: its branch has commits since
# the last release this script published, or a path repository has changes
# in its working tree; or when such a repository refuses pushes to its
# checked-out branch (its own receive.denyCurrentBranch).
set -euo pipefail
# A caller's repository (a hook's GIT_DIR, say) is not the ones named here.
unset GIT_DIR GIT_WORK_TREE GIT_INDEX_FILE GIT_OBJECT_DIRECTORY GIT_ALTERNATE_OBJECT_DIRECTORIES GIT_COMMON_DIR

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
# The commit is made in a scratch bare clone by plumbing that reads none of
# the publisher's git settings (scripts/tree-commit.sh): what is pushed is the
# tree's files, byte for byte. The publisher's settings serve only to reach
# the repository (clone, ls-remote, push: credentials, URL rewrites, SSH);
# no hook of theirs runs, and nothing is signed.
# shellcheck source=scripts/tree-commit.sh
. "$root/scripts/tree-commit.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log=$work/git.log
repo=$work/repo.git
# git_in GIT-ARGUMENTS...: git, with the publisher's settings, in the clone,
# its chatter in the log.
git_in() { git -C "$repo" -c core.hooksPath=/dev/null "$@" 2>>"$log"; }
# plain_in GIT-ARGUMENTS...: git in the clone, with none of them.
plain_in() { plain_git "$repo" "$@" 2>>"$log"; }
# the last line git wrote, without the URL's credentials
git_said() { tail -n 1 "$log" | sed -E 's#([a-z+]+://)[^/@ ]*@#\1#g'; }

# A path repository with a working tree: its checked-out branch is the one
# published, and its files follow (receive.denyCurrentBranch=updateInstead
# for this push alone), unless its owner set that branch to refuse pushes.
receive_pack=()
if [ -d "$market" ] && top=$(git -C "$market" rev-parse --show-toplevel 2>/dev/null) &&
  [ "$top" = "$(cd "$market" && pwd -P)" ]; then
  [ -z "$(git -C "$market" status --porcelain --untracked-files=all 2>/dev/null)" ] ||
    refuse "$shown has changes of its own in its working tree; commit or remove them first"
  deny=$(git -C "$market" config --get receive.denyCurrentBranch 2>/dev/null) || deny=
  case $deny in
    "" | updateInstead) ;;
    *) refuse "$shown has a working tree and receive.denyCurrentBranch=$deny, so its checked-out branch takes no push; publish to a bare clone of it (git clone --bare), or set it to updateInstead there" ;;
  esac
  receive_pack=("--receive-pack=git -c receive.denyCurrentBranch=updateInstead receive-pack")
fi

# Who commits: the publisher's git identity, or the marketplace's owner when
# git knows none (the release is the same either way; a line says so once it
# is published).
note=
if ident=$(git -C "$root" var GIT_AUTHOR_IDENT 2>/dev/null); then
  GIT_AUTHOR_NAME=${ident%% <*} GIT_AUTHOR_EMAIL=${ident#*<} GIT_AUTHOR_EMAIL=${GIT_AUTHOR_EMAIL%%>*}
else
  note="publish: git knows no name and email here (user.name, user.email), so the release was committed as vesk maintainers <vesk@localhost>"
  GIT_AUTHOR_NAME="vesk maintainers" GIT_AUTHOR_EMAIL=vesk@localhost
fi
if ident=$(git -C "$root" var GIT_COMMITTER_IDENT 2>/dev/null); then
  GIT_COMMITTER_NAME=${ident%% <*} GIT_COMMITTER_EMAIL=${ident#*<} GIT_COMMITTER_EMAIL=${GIT_COMMITTER_EMAIL%%>*}
else
  GIT_COMMITTER_NAME=$GIT_AUTHOR_NAME GIT_COMMITTER_EMAIL=$GIT_AUTHOR_EMAIL
fi
export GIT_AUTHOR_NAME GIT_AUTHOR_EMAIL GIT_COMMITTER_NAME GIT_COMMITTER_EMAIL

# '--' keeps a MARKETPLACE that starts with '-' from being read as an option;
# no template, so that no hook or setting of the publisher's comes along.
git -c core.hooksPath=/dev/null clone --quiet --bare --template= --origin origin -- "$market" "$repo" 2>>"$log" ||
  refuse "cannot clone $shown: $(git_said)"
branch=$(plain_in symbolic-ref --short -q HEAD) || refuse "$shown has no default branch"

# The remote's own word: a clone fetches only the tags in its branches' history.
[ -z "$(git_in ls-remote --tags origin "refs/tags/v$version")" ] ||
  refuse "$shown already has the tag v$version; a published release is never replaced: raise the version"
parent=
if tip=$(plain_in rev-parse -q --verify "refs/heads/$branch^{commit}"); then
  # The tip must be a release published here: tagged vX, "kvr X". Anything
  # else is someone's own change, which replacing the tree would delete.
  subject=$(plain_in log -1 --format=%s "$tip")
  tagged=$(plain_in tag --points-at "$tip" --list 'v*' | head -n 1)
  if [ -z "$tagged" ] || [ "$subject" != "kvr ${tagged#v}" ]; then
    refuse "$shown's $branch has changes of its own (${tip:0:12} \"$subject\" is not a release published by 'make publish'); fold them into the release sources or revert them first"
  fi
  parent=$tip
fi

# The repository's whole tree becomes the release's files, the record left out.
made=$(commit_tree "$repo" "$tree" "$release_record_name" "kvr $version" "$parent" 2>>"$log") ||
  refuse "cannot commit $tree: $(git_said)"
difference=$(tree_difference "$repo" "$made" "$tree" "$release_record_name")
[ -z "$difference" ] ||
  refuse "the commit is not $tree, nothing was pushed: $difference"
plain_in tag -a --no-sign "v$version" -m "kvr $version" "$made" || refuse "cannot tag: $(git_said)"
git_in push --quiet --no-verify --atomic "${receive_pack[@]}" origin \
  "$made:refs/heads/$branch" "refs/tags/v$version" ||
  refuse "the push to $shown failed, nothing was published: $(git_said)"
echo "publish: kvr $version to $shown ($branch $(plain_in rev-parse --short "$made"), tag v$version)"
[ -z "$note" ] || echo "$note" >&2
