# shellcheck shell=bash
# Sourced by scripts/plugin.sh and scripts/publish.sh: the record that ties a
# marketplace tree to the checkout it was made from, build-record.txt at the
# tree's top. It holds the version, the commit, whether the checkout was clean
# (nothing modified, nothing untracked) and a digest of every other file of
# the tree with its mode, so that a tree edited after 'make plugin' is known.
# It is not published.

release_record_name=build-record.txt

# tree_digest TREE: one SHA-256 over the tree's file names, modes and contents.
tree_digest() {
  (
    cd "$1" &&
      find . ! -path "./$release_record_name" ! -type d -printf '%y %m %p\n' | LC_ALL=C sort &&
      find . ! -path "./$release_record_name" -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum
  ) | sha256sum | cut -d ' ' -f 1
}

# write_release_record ROOT TREE VERSION
write_release_record() {
  local root=$1 tree=$2 version=$3 commit clean=no
  commit=$(git -C "$root" rev-parse --verify -q HEAD 2>/dev/null) || commit=none
  if [ "$commit" != none ] && [ -z "$(git -C "$root" status --porcelain 2>/dev/null)" ]; then
    clean=yes
  fi
  printf 'version %s\ncommit %s\nclean %s\ntree %s\n' "$version" "$commit" "$clean" \
    "$(tree_digest "$tree")" >"$tree/$release_record_name"
}

# release_record_field TREE NAME: NAME's value in TREE's record (empty if none).
release_record_field() {
  sed -n "s/^$2 //p" "$1/$release_record_name" 2>/dev/null | head -n 1
}
