#!/usr/bin/env bash
# Checks every relative link of the project's Markdown pages: the file it
# names exists, and a '#fragment' names a heading of that file (GitHub's
# anchors: lower case, punctuation dropped, spaces as '-'). Fenced code and
# code spans are skipped; web links are not followed (no network). The
# changelog fixtures are other people's files, links and all, and are left out.
# Usage: scripts/check-links.sh [FILE.md...]   (default: every tracked page)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

if [ $# -eq 0 ]; then
  mapfile -t pages < <(git ls-files '*.md' | grep -v '^tests/fixtures/')
else
  pages=("$@")
fi

# The text of a page without fenced blocks and code spans.
prose() {
  # shellcheck disable=SC2016 # backquotes of Markdown, not the shell's
  awk '/^[ \t]*(```|~~~)/ { fence = !fence; next } !fence' "$1" | sed 's/`[^`]*`//g'
}

# GitHub's anchor of each heading of a page, one a line.
anchors() {
  awk '/^[ \t]*(```|~~~)/ { fence = !fence; next } !fence && /^#+ / { sub(/^#+ +/, ""); print }' "$1" |
    sed 's/`//g' | tr '[:upper:]' '[:lower:]' | sed 's/[^[:alnum:] _-]//g; s/ /-/g'
}

bad=0
for page in "${pages[@]}"; do
  dir=$(dirname "$page")
  while IFS= read -r target; do
    case "$target" in
      http://* | https://* | mailto:*) continue ;;
    esac
    file=${target%%#*}
    fragment=
    [ "$file" != "$target" ] && fragment=${target#*#}
    if [ -z "$file" ]; then
      path=$page
    else
      path=$dir/$file
    fi
    if [ ! -e "$path" ]; then
      echo "check-links: $page: $target: no such file" >&2
      bad=1
      continue
    fi
    if [ -n "$fragment" ] && { [ -d "$path" ] || ! anchors "$path" | grep -qxF -- "$fragment"; }; then
      echo "check-links: $page: $target: no heading with that anchor" >&2
      bad=1
    fi
  done < <(prose "$page" | grep -o '\](<*[^)< ]*>*)' | sed 's/^](<*//; s/>*)$//')
done
if [ "$bad" -ne 0 ]; then
  exit 1
fi
echo "check-links: ${#pages[@]} pages, every relative link resolves"
