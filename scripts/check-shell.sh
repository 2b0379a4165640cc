#!/usr/bin/env bash
# ShellCheck, at its default severity, on every shell file of the checkout
# (by name, *.sh, or by a sh or bash first line) and on every command of the
# plugin's hooks.json, which the host hands to sh. A kept exception is a
# "# shellcheck disable=..." directive with its reason, where it stands.
# Usage: scripts/check-shell.sh   (run through 'make check-shell')
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

files=()
while IFS= read -r -d '' f; do
  f=${f#./}
  if [[ $f == *.sh ]] || head -n 1 "$f" | grep -qE '^#!(/usr/bin/env +|/bin/|/usr/bin/)(ba)?sh( |$)'; then
    files+=("$f")
  fi
# Build trees and dist/ sit at the top; a folder named build further down
# (tests/build/) is the project's own.
done < <(find . \( -name .git -o -path ./.cache -o -path './build*' -o -path ./dist -o -name node_modules \) -prune \
  -o -type f ! -name '*.*' -print0 -o -type f -name '*.sh' -print0 | LC_ALL=C sort -z)
# The launcher and CI's entry are among them, or the search is broken.
for f in plugin/libexec/vesk .ci/run scripts/publish.sh tests/build/clone_path_test.sh; do
  [[ " ${files[*]} " == *" $f "* ]] || {
    echo "check-shell: $f was not found among the shell files" >&2
    exit 1
  }
done

status=0
shellcheck -x "${files[@]}" || status=1

# Each hook command, on its own, as the sh script the host runs: the host puts
# the plugin root in for ${CLAUDE_PLUGIN_ROOT} as text, so its quoting is that
# of a variable. A hook in exec form (with "args") is checked all the same,
# since a host older than that form drops "args" and runs the command under
# /bin/sh -c.
hooks=plugin/hooks/hooks.json
commands=$(jq -r '.hooks | to_entries[] | .key as $event | .value[] | .hooks[]
  | select(.type == "command") | [$event, .command, has("args")] | @json' "$hooks") || {
  echo "check-shell: cannot read the commands of $hooks" >&2
  exit 1
}
[ -n "$commands" ] || {
  echo "check-shell: $hooks names no command" >&2
  exit 1
}
count=0
while IFS= read -r entry; do
  event=$(jq -r '.[0]' <<<"$entry")
  count=$((count + 1))
  # An exec-form command is a path that a current host spawns as it stands,
  # so it cannot be quoted (the quotes would be part of the path); under an
  # older host's sh -c a blank in the root splits it, which docs/installing.md
  # states. Every other finding still counts.
  exceptions=()
  [ "$(jq -r '.[2]' <<<"$entry")" = true ] && exceptions=(-e SC2086)
  if ! jq -r '.[1]' <<<"$entry" | shellcheck -s sh "${exceptions[@]}" -; then
    echo "check-shell: the $event command of $hooks (\"-\" above is that command)" >&2
    status=1
  fi
done <<<"$commands"

[ "$status" -eq 0 ] && echo "check-shell: ${#files[@]} files and $count hook commands clean"
exit "$status"
