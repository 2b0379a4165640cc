#!/usr/bin/env bash
# The host's own plugin validator on a marketplace tree: `claude plugin validate
# --strict` on the plugin and on the marketplace, and `--strict --profile
# directory` (the public catalog's checks) on the plugin. Fails on any error
# or warning. The host CLI is the pinned one that 'scripts/setup.sh plugin'
# installs into .cache/npm/plugin; without it, one line says the check was
# skipped. It runs with a scratch HOME and with the host's telemetry,
# auto-updater, error reports and other nonessential traffic turned off, so
# that it reads no user's settings, writes none, and reaches no network.
# Usage: scripts/host-validate.sh MARKETPLACE_TREE   (run by 'make plugin')
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tree=$(cd "${1:?usage: host-validate.sh MARKETPLACE_TREE}" && pwd)
claude=$root/.cache/npm/plugin/node_modules/.bin/claude
if [ ! -x "$claude" ]; then
  echo "plugin: skipped the host's validator: its CLI is not installed (bash scripts/setup.sh plugin)"
  exit 0
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
version=$(sed -n 's/.*"version": *"\([^"]*\)".*/\1/p' \
  "$root/.cache/npm/plugin/node_modules/@anthropic-ai/claude-code/package.json" | head -n 1)

# validate WHAT ARGUMENTS...
validate() {
  local what=$1 out
  shift
  if ! out=$(cd "$scratch" && env -i PATH=/usr/bin:/bin HOME="$scratch" \
    CLAUDE_CONFIG_DIR="$scratch/.claude" XDG_CONFIG_HOME="$scratch/.config" \
    DISABLE_TELEMETRY=1 DISABLE_AUTOUPDATER=1 DISABLE_ERROR_REPORTING=1 \
    CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1 "$claude" plugin validate "$@" 2>&1); then
    echo "plugin: the host's validator ($version) refuses $what:" >&2
    printf '%s\n' "$out" | sed 's/^/  /' >&2
    exit 1
  fi
}
validate "the plugin" --strict "$tree/plugins/kvr"
validate "the plugin for the catalog" --strict --profile directory "$tree/plugins/kvr"
validate "the marketplace" --strict "$tree"
echo "plugin: the host's validator ($version) accepts the plugin, for the catalog too, and the marketplace"
