#!/usr/bin/env bash
# The plugin in the real host, at every host version we support: one upgrade
# turn (scripts/host-turn.py) against a mock of the model API on 127.0.0.1 in
# each of three plugin roots (plain, with a blank, with a blank and a quote),
# and two negative controls per version: a tree whose binaries are gone, so that the
# hook cannot run, which each host must report where it reports hook errors,
# and which must queue nothing; and a tree whose Stop hook exits 2, which the
# turn's check that no hook blocks must see. The hosts are the pinned CLIs that
# 'scripts/setup.sh hosts' installs into .cache/npm/hosts/VERSION/; every
# lock file in scripts/npm/hosts/ must have a row here, and every row's host
# must be installed.
# Usage: scripts/host-tests.sh MARKETPLACE_TREE   (run by 'make test-hosts')
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tree=$(cd "${1:?usage: host-tests.sh MARKETPLACE_TREE}" && pwd)
[ -f "$tree/plugins/kvr/hooks/hooks.json" ] || {
  echo "host-tests: $tree holds no plugin kvr" >&2
  exit 1
}

# version | tree | root folder | expectation (scripts/host-turn.py --expect)
# Trees: shipped, the one under test; broken, without its binaries;
# blocking, its Stop command replaced by one that exits 2.
# 2.0: no exec form, and it says nothing of a failing Stop hook in print mode.
# 2.1.112: drops a hook's `args`. 2.1.139: the first with the exec form.
# The last: the newest on npm when it was pinned.
# Hosts before 2.1.139 drop `args` and run `command` through sh with the root
# put in as text, unquoted: a root with a blank splits the path (127, the
# hook fails, nothing queued), and one with a quote is a syntax error of sh,
# whose status 2 blocks the turn. That is the exec form's known cost on those
# hosts (docs/installing.md); the rows say what happens, so that a change
# either way shows here.
cases=$(cat <<'CASES'
2.0.77  | shipped  | kvr-host        | announce
2.0.77  | shipped  | kvr host root   | hook-fails-unreported
2.0.77  | shipped  | kvr host's root | hook-blocks
2.0.77  | broken   | kvr-host        | hook-fails-unreported
2.0.77  | blocking | kvr-host        | hook-blocks
2.1.112 | shipped  | kvr-host        | announce
2.1.112 | shipped  | kvr host root   | hook-fails
2.1.112 | shipped  | kvr host's root | hook-blocks
2.1.112 | broken   | kvr-host        | hook-fails
2.1.112 | blocking | kvr-host        | hook-blocks
2.1.139 | shipped  | kvr-host        | announce
2.1.139 | shipped  | kvr host root   | announce
2.1.139 | shipped  | kvr host's root | announce
2.1.139 | broken   | kvr-host        | hook-fails
2.1.139 | blocking | kvr-host        | hook-blocks
2.1.358 | shipped  | kvr-host        | announce
2.1.358 | shipped  | kvr host root   | announce
2.1.358 | shipped  | kvr host's root | announce
2.1.358 | broken   | kvr-host        | hook-fails
2.1.358 | blocking | kvr-host        | hook-blocks
CASES
)

trim() {
  local s=$1
  s=${s#"${s%%[! ]*}"}
  printf '%s' "${s%"${s##*[! ]}"}"
}

work=$(mktemp -d)
keep=0
trap '[ "$keep" -eq 1 ] || rm -rf "$work"' EXIT

# The negative controls.
cp -R "$tree" "$work/broken"
rm -f "$work/broken/plugins/kvr/libexec/vesk-"* "$work/broken/plugins/kvr/libexec/vesk.exe"
cp -R "$tree" "$work/blocking"
python3 - "$work/blocking/plugins/kvr/hooks/hooks.json" <<'EOF'
import json, sys
path = sys.argv[1]
with open(path) as f:
    declaration = json.load(f)
for entry in declaration["hooks"]["Stop"]:
    for hook in entry["hooks"]:
        hook["command"] = "echo blocked >&2; exit 2"
        hook.pop("args", None)
with open(path, "w") as f:
    json.dump(declaration, f)
EOF

for lock in "$root"/scripts/npm/hosts/*/package-lock.json; do
  version=$(basename "$(dirname "$lock")")
  grep -q "^$version " <<<"$cases" || {
    echo "host-tests: scripts/npm/hosts/$version has no row in the table of cases" >&2
    exit 1
  }
done

path=/usr/bin:/bin
node=$(command -v node) || {
  echo "host-tests: no node on PATH; the 2.0 and early 2.1 hosts are Node.js scripts" >&2
  exit 1
}
path=$path:$(dirname "$node")

# The checks of the host's output, on lines the hosts write.
python3 "$root/scripts/host-turn.py" --self-test

passed=0 failed=0 n=0
while IFS='|' read -r version which root_name expect; do
  version=$(trim "$version")
  [ -n "$version" ] || continue
  which=$(trim "$which") root_name=$(trim "$root_name") expect=$(trim "$expect")
  host=$root/.cache/npm/hosts/$version
  [ -f "$host/.installed" ] || {
    echo "host-tests: the host $version is not installed (bash scripts/setup.sh hosts)" >&2
    exit 1
  }
  market=$tree
  [ "$which" = shipped ] || market=$work/$which
  n=$((n + 1))
  # The host's environment starts from nothing but PATH (host-turn.py adds
  # the rest), with node for the hosts that are Node.js scripts.
  if env -i PATH="$path" LANG=C.UTF-8 python3 "$root/scripts/host-turn.py" \
    --host "$host" --market "$market" --work "$work/case-$n" --root-name "$root_name" \
    --expect "$expect"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    keep=1
    echo "host-tests: host $version, $which tree, root \"$root_name\": failed; its files are in $work/case-$n" >&2
  fi
done <<<"$cases"

echo "host-tests: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
