#!/usr/bin/env bash
# The marketplace that publishes the KVR plugin: OUT/.claude-plugin/marketplace.json
# and the plugin itself in OUT/plugins/kvr/, complete, so that publishing a
# release is committing OUT to a repository ('make publish').
# Usage: scripts/plugin.sh DIST_DIR OUT_DIR [PLATFORM...]   (run through 'make plugin')
#        scripts/plugin.sh --build BUILD_DIR PLATFORM OUT_DIR
#        scripts/plugin.sh --check
# The first form takes the release binaries that 'make dist' wrote to DIST_DIR
# (all platforms of the default list unless some are named) and records, in
# OUT/build-record.txt, the commit it was made from, whether that checkout was
# clean, and a digest of the tree, for 'make publish' to check. The second
# stages the vesk of one build tree as if 'make dist' had made it: the tests and
# the cross targets use it. The third only checks the version and the
# changelog, before 'make dist' builds anything. The version is the CMake
# project's; the script stops when the release file names, the linux-x86_64
# binary's --version or the changelog's newest entry say anything else.
#
# Inside the plugin each binary has one fixed name, libexec/vesk-PLATFORM, so
# that a copy of a newer release over an older one can leave no second vesk
# for the launcher to choose from; dist/ keeps the release names.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
usage="usage: plugin.sh DIST_DIR OUT_DIR [PLATFORM...] | plugin.sh --build BUILD_DIR PLATFORM OUT_DIR | plugin.sh --check"
fail() {
  echo "plugin: $*" >&2
  exit 1
}
suffix_of() { case $1 in windows-*) echo .exe ;; esac; }

version=$(sed -n 's/^project(vesk VERSION \([^ )]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || fail "no project version in $root/CMakeLists.txt"
# It names files, a tag and a commit: nothing but a plain version.
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+(-[0-9A-Za-z.]+)?$ ]] ||
  fail "the project version '$version' is not MAJOR.MINOR.PATCH[-PRERELEASE]"

# The newest heading of the changelog, "## [VERSION] - DATE", is this release.
newest=$(sed -n 's/^## \[\([^]]*\)\] - \([0-9-]*\).*/\1 \2/p' "$root/CHANGELOG.md" | head -n 1)
[ "${newest% *}" = "$version" ] ||
  fail "CHANGELOG.md's newest entry is '${newest:-none}', not the release $version; write its entry first"
[ "${1:-}" != --check ] || exit 0

if [ "${1:-}" = --build ]; then
  [ $# -eq 4 ] || fail "$usage"
  build=$2 platform=$3 out=$4
  suffix=$(suffix_of "$platform")
  stage=$out.stage
  rm -rf "$stage"
  mkdir -p "$stage"
  cp "$build/bin/vesk$suffix" "$stage/vesk-$version-$platform$suffix"
  (cd "$stage" && sha256sum vesk-* >SHA256SUMS)
  bash "${BASH_SOURCE[0]}" --staged "$stage" "$out" "$platform"
  rm -rf "$stage"
  exit 0
fi

staged=0
if [ "${1:-}" = --staged ]; then
  staged=1
  shift
fi
[ $# -ge 2 ] || fail "$usage"
dist=$1 out=$2
shift 2
platforms=("$@")
[ ${#platforms[@]} -gt 0 ] || platforms=(linux-x86_64 linux-arm64 windows-x86_64 macos-arm64 macos-x86_64)
[ -f "$dist/SHA256SUMS" ] || fail "no $dist/SHA256SUMS; run 'make dist' first"

tree=$out.new
plugin=$tree/plugins/kvr
rm -rf "$tree"
mkdir -p "$tree/.claude-plugin" "$plugin/.claude-plugin" "$plugin/hooks" "$plugin/libexec"

for platform in "${platforms[@]}"; do
  file=vesk-$version-$platform$(suffix_of "$platform")
  [ -f "$dist/$file" ] || fail "no $dist/$file (the release version is $version)"
  grep -q "  $file\$" "$dist/SHA256SUMS" || fail "$file is not in $dist/SHA256SUMS"
  shipped=vesk-$platform$(suffix_of "$platform")
  grep "  $file\$" "$dist/SHA256SUMS" | sed "s/  $file\$/  $shipped/" >>"$plugin/libexec/SHA256SUMS"
  install -m 0755 "$dist/$file" "$plugin/libexec/$shipped"
done
(cd "$plugin/libexec" && sha256sum --quiet -c SHA256SUMS) || fail "the binaries do not match $dist/SHA256SUMS"
if [ -f "$plugin/libexec/vesk-linux-x86_64" ] && [ "$(uname -sm)" = "Linux x86_64" ]; then
  said=$("$plugin/libexec/vesk-linux-x86_64" --version)
  [ "$said" = "vesk $version" ] || fail "vesk-linux-x86_64 --version says '$said', not 'vesk $version'"
fi

install -m 0755 "$root/plugin/libexec/vesk" "$plugin/libexec/vesk"
install -m 0644 "$root/plugin/hooks/hooks.json" "$plugin/hooks/hooks.json"
install -m 0644 "$root/plugin/README.md" "$root/plugin/.gitattributes" "$plugin/"
install -m 0644 "$root/CHANGELOG.md" "$root/LICENSE" "$plugin/"
install -m 0644 "$root/plugin/.claude-plugin/icon.png" "$plugin/.claude-plugin/icon.png"

description="Tells the model, once per upgrade, which releases of the KVR plugin it spans and offers their changelog."
# Only keys that every host we support knows: a 2.0 host refuses to install a
# plugin whose manifest has one it does not (it refused "network").
cat >"$plugin/.claude-plugin/plugin.json" <<EOF
{
  "name": "kvr",
  "version": "$version",
  "description": "$description",
  "author": {"name": "vesk maintainers"},
  "license": "MIT",
  "keywords": ["upgrade", "changelog", "stop-hook"]
}
EOF
cat >"$tree/.claude-plugin/marketplace.json" <<EOF
{
  "name": "vesk",
  "owner": {"name": "vesk maintainers"},
  "description": "The KVR plugin and its command-line helper vesk.",
  "plugins": [
    {"name": "kvr", "source": "./plugins/kvr", "description": "$description", "version": "$version"}
  ]
}
EOF

# Only the release form is published; the tests' trees carry no record.
if [ "$staged" -eq 0 ]; then
  # shellcheck source=scripts/release-record.sh
  . "$root/scripts/release-record.sh"
  write_release_record "$root" "$tree" "$version"
fi
rm -rf "$out"
mv "$tree" "$out"
echo "plugin: $out (kvr $version: ${platforms[*]})"
