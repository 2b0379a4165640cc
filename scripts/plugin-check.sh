#!/usr/bin/env bash
# Runs a cross build's vesk from an assembled plugin directory: the plugin
# tree of that one binary (scripts/plugin.sh --build), its --version, the
# launcher's choice of it on an arm64 machine (Linux arm64: a copy of the
# launcher that reads an arch file saying aarch64 instead of the kernel's; Wine
# has no sh to run the launcher), and the sixteen conformance cases against the tree's
# binary itself, which the suite finds as the vesk beside it (a hard link).
# Usage: scripts/plugin-check.sh BUILD_DIR PLATFORM   (run by 'make test-arm64'
# and 'make test-windows', after the build tree's own tests)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:?usage: plugin-check.sh BUILD_DIR PLATFORM}
platform=${2:?usage: plugin-check.sh BUILD_DIR PLATFORM}
fail() {
  echo "plugin-check: $*" >&2
  exit 1
}
suffix=
run=()
if [ "$platform" = windows-x86_64 ]; then
  suffix=.exe
  run=(bash "$root/scripts/wine-run.sh" "$build/wine")
fi

market=$build/plugin-market
bash "$root/scripts/plugin.sh" --build "$build" "$platform" "$market"
kvr=$market/plugins/kvr
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
# Its fixed name inside libexec/, from the one table of platforms.
binary=$kvr/libexec/$(awk -v p="$platform" '$1 == p { print $3 }' "$root/scripts/platforms.txt")
[ -x "$binary" ] || fail "no $binary"

said=$("${run[@]}" "$binary" --version | tr -d '\r')
[ "$said" = "vesk $version" ] || fail "$binary --version says '$said', not 'vesk $version'"
if [ "$platform" = linux-arm64 ]; then
  tools=$build/plugin-tools
  mkdir -p "$tools"
  echo aarch64 >"$tools/arch"
  grep -q /proc/sys/kernel/arch "$kvr/libexec/vesk" || fail "the launcher no longer reads /proc/sys/kernel/arch"
  sed "s|/proc/sys/kernel/arch|$tools/arch|g" "$kvr/libexec/vesk" >"$tools/vesk"
  cp "$binary" "$tools/"
  said=$(sh "$tools/vesk" --version)
  [ "$said" = "vesk $version" ] || fail "the launcher on 'Linux aarch64' ran '$said'"
fi
echo "plugin-check: $platform: $binary says 'vesk $version'; the sixteen cases against it:"

# The suite looks for vesk beside itself first.
beside=$build/plugin-run
rm -rf "$beside"
mkdir -p "$beside"
ln "$binary" "$beside/vesk$suffix"
cp "$build/bin/vesk-conformance$suffix" "$beside/"
(cd "$root" && "${run[@]}" "$beside/vesk-conformance$suffix" -q)
