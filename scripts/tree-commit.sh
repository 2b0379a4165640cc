# shellcheck shell=bash
# Sourced by scripts/publish.sh: a commit of a directory's files exactly as
# they are on disk, and the check of a commit against that directory.
#
# Only plumbing, in a git that reads no configuration but the repository's
# own: 'git add' and 'git commit' would obey the user's ignore files, line-end
# conversion (core.autocrlf, core.safecrlf), attributes and their filters,
# hooks and signing, and each of these can leave out or alter a file of the
# release. Here a blob is a file's bytes, a mode is its exec bit, and nothing
# runs but git itself.

# plain_git REPO GIT-ARGUMENTS...: git in REPO, none of the user's settings.
# REPO should be one this script's caller made, with no template (--template=).
plain_git() {
  local repo=$1
  shift
  env -u GIT_CONFIG_PARAMETERS -u GIT_CONFIG_COUNT -u GIT_DIR -u GIT_WORK_TREE \
    GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null GIT_NO_REPLACE_OBJECTS=1 GIT_ATTR_NOSYSTEM=1 \
    git -C "$repo" -c core.hooksPath=/dev/null "$@"
}

# tree_files DIR SKIP: the relative path of every file of DIR but its top-level
# SKIP, NUL-terminated, in byte order. Fails, saying why on standard error, at
# anything git could not hold as it is: a symbolic link or other special file,
# a name with a line break.
tree_files() {
  local dir=$1 skip=$2 f
  (cd "$dir" && find . ! -path "./$skip" ! -type d -print0) | LC_ALL=C sort -z |
    while IFS= read -r -d '' f; do
      f=${f#./}
      if [ -L "$dir/$f" ] || [ ! -f "$dir/$f" ]; then
        echo "$dir/$f is not a plain file" >&2
        return 1
      fi
      if [[ $f == *$'\n'* ]]; then
        echo "a file of $dir has a line break in its name" >&2
        return 1
      fi
      printf '%s\0' "$f"
    done
}

# mode_of FILE: git's mode for a plain file, by its owner's exec bit, as git
# reads it ('test -x' asks whether this user may run it, another question).
mode_of() { if [ -n "$(find "$1" -prune -perm -u+x)" ]; then echo 100755; else echo 100644; fi; }

# commit_tree REPO DIR SKIP MESSAGE [PARENT]: commits DIR's files (all but
# SKIP) in the bare repository REPO as one commit with MESSAGE on PARENT, and
# prints its id. The identity is git's from the environment (GIT_AUTHOR_NAME,
# ...). Its index and file list are scratch files in REPO.
commit_tree() {
  local repo=$1 dir=$2 skip=$3 message=$4 parent=${5:-} i tree
  local index=$repo/tree-commit.index list=$repo/tree-commit.files
  local -a files=() ids=() parents=()
  # git runs in REPO: a relative DIR is named from here.
  dir=$(cd "$dir" && pwd) || return 1
  rm -f "$index"
  tree_files "$dir" "$skip" >"$list" || return 1
  mapfile -d '' files <"$list"
  [ "${#files[@]}" -gt 0 ] || {
    echo "$dir has no file" >&2
    return 1
  }
  mapfile -t ids < <(for i in "${files[@]}"; do printf '%s\n' "$dir/$i"; done |
    plain_git "$repo" hash-object -w --no-filters --stdin-paths)
  [ "${#ids[@]}" -eq "${#files[@]}" ] || {
    echo "git stored ${#ids[@]} of the ${#files[@]} files of $dir" >&2
    return 1
  }
  for i in "${!files[@]}"; do
    printf '%s %s\t%s\0' "$(mode_of "$dir/${files[i]}")" "${ids[i]}" "${files[i]}"
  done | GIT_INDEX_FILE=$index plain_git "$repo" update-index -z --add --index-info || return 1
  tree=$(GIT_INDEX_FILE=$index plain_git "$repo" write-tree) || return 1
  rm -f "$index" "$list"
  [ -z "$parent" ] || parents=(-p "$parent")
  plain_git "$repo" commit-tree --no-gpg-sign "${parents[@]}" -m "$message" "$tree"
}

# tree_difference REPO COMMIT DIR SKIP: the first way in which COMMIT's tree
# is not DIR's files (all but SKIP), names, modes and bytes, as one phrase
# ("plugins/kvr/README.md: its bytes differ"); nothing when it is exactly them.
# It reads the commit back from the object store, so it checks what
# commit_tree made rather than repeating it.
tree_difference() {
  local repo=$1 commit=$2 dir=$3 skip=$4 entry meta path mode type id
  local list=$repo/tree-difference.files
  local -A on_disk=()
  if ! tree_files "$dir" "$skip" >"$list" 2>/dev/null; then
    echo "$dir: holds what no commit can (a link, a special file or a line break in a name)"
    return
  fi
  while IFS= read -r -d '' path; do
    on_disk[$path]=1
  done <"$list"
  rm -f "$list"
  while IFS= read -r -d '' entry; do
    meta=${entry%%$'\t'*} path=${entry#*$'\t'}
    read -r mode type id <<<"$meta"
    if [ -z "${on_disk[$path]:-}" ]; then
      echo "$path: in the commit, not in $dir"
      return
    fi
    unset "on_disk[$path]"
    if [ "$type" != blob ]; then
      echo "$path: not a file in the commit"
      return
    fi
    if [ "$mode" != "$(mode_of "$dir/$path")" ]; then
      echo "$path: mode $mode in the commit, $(mode_of "$dir/$path") on disk"
      return
    fi
    if ! plain_git "$repo" cat-file blob "$id" | cmp -s - "$dir/$path"; then
      echo "$path: its bytes differ"
      return
    fi
  done < <(plain_git "$repo" ls-tree -r -z --full-tree "$commit")
  for path in "${!on_disk[@]}"; do
    echo "$path: in $dir, not in the commit"
    return
  done
}
