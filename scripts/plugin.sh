#!/usr/bin/env bash
# The marketplace that publishes the KVR plugin: OUT/.claude-plugin/marketplace.json
# and the plugin itself in OUT/plugins/kvr/, complete, so that publishing a
# release is committing OUT to a repository.
# Usage: scripts/plugin.sh DIST_DIR OUT_DIR [PLATFORM...]   (run through 'make plugin')
#        scripts/plugin.sh --build BUILD_DIR PLATFORM OUT_DIR
# The first form takes the release binaries that 'make dist' wrote to DIST_DIR
# (all five platforms unless some are named). The second stages the vesk of one
# build tree as if 'make dist' had made it: the tests and the cross targets use
# it. The version is the CMake project's; the script stops when the release file
# names, the linux-x86_64 binary's --version or the changelog's newest entry say
# anything else.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
usage="usage: plugin.sh DIST_DIR OUT_DIR [PLATFORM...] | plugin.sh --build BUILD_DIR PLATFORM OUT_DIR"
fail() {
  echo "plugin: $*" >&2
  exit 1
}
suffix_of() { [ "$1" = windows-x86_64 ] && echo .exe || true; }

version=$(sed -n 's/^project(vesk VERSION \([^ )]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || fail "no project version in $root/CMakeLists.txt"

if [ "${1:-}" = --build ]; then
  [ $# -eq 4 ] || fail "$usage"
  build=$2 platform=$3 out=$4
  suffix=$(suffix_of "$platform")
  stage=$out.stage
  rm -rf "$stage"
  mkdir -p "$stage"
  cp "$build/bin/vesk$suffix" "$stage/vesk-$version-$platform$suffix"
  (cd "$stage" && sha256sum vesk-* >SHA256SUMS)
  bash "${BASH_SOURCE[0]}" "$stage" "$out" "$platform"
  rm -rf "$stage"
  exit 0
fi

[ $# -ge 2 ] || fail "$usage"
dist=$1 out=$2
shift 2
platforms=("$@")
[ ${#platforms[@]} -gt 0 ] || platforms=(linux-x86_64 linux-arm64 windows-x86_64 macos-arm64 macos-x86_64)
[ -f "$dist/SHA256SUMS" ] || fail "no $dist/SHA256SUMS; run 'make dist' first"

# The newest heading of the changelog, "## [VERSION] - DATE", is this release.
newest=$(sed -n 's/^## \[\([^]]*\)\] - \([0-9-]*\).*/\1 \2/p' "$root/CHANGELOG.md" | head -n 1)
[ "${newest% *}" = "$version" ] ||
  fail "CHANGELOG.md's newest entry is '${newest:-none}', not the release $version; write its entry first"

tree=$out.new
plugin=$tree/plugins/kvr
rm -rf "$tree"
mkdir -p "$tree/.claude-plugin" "$plugin/.claude-plugin" "$plugin/hooks" "$plugin/libexec"

for platform in "${platforms[@]}"; do
  file=vesk-$version-$platform$(suffix_of "$platform")
  [ -f "$dist/$file" ] || fail "no $dist/$file (the release version is $version)"
  grep -q "  $file\$" "$dist/SHA256SUMS" || fail "$file is not in $dist/SHA256SUMS"
  grep "  $file\$" "$dist/SHA256SUMS" >>"$plugin/libexec/SHA256SUMS"
  install -m 0755 "$dist/$file" "$plugin/libexec/$file"
done
(cd "$plugin/libexec" && sha256sum --quiet -c SHA256SUMS) || fail "the binaries do not match $dist/SHA256SUMS"
if [ -f "$plugin/libexec/vesk-$version-linux-x86_64" ] && [ "$(uname -sm)" = "Linux x86_64" ]; then
  said=$("$plugin/libexec/vesk-$version-linux-x86_64" --version)
  [ "$said" = "vesk $version" ] || fail "vesk-$version-linux-x86_64 --version says '$said'"
fi

install -m 0755 "$root/plugin/libexec/vesk" "$plugin/libexec/vesk"
install -m 0644 "$root/plugin/hooks/hooks.json" "$plugin/hooks/hooks.json"
install -m 0644 "$root/plugin/README.md" "$root/plugin/.gitattributes" "$plugin/"
install -m 0644 "$root/CHANGELOG.md" "$root/LICENSE" "$plugin/"

description="Tells the model, once per upgrade, which releases of the KVR plugin it spans and offers their changelog."
cat >"$plugin/.claude-plugin/plugin.json" <<EOF
{
  "name": "kvr",
  "version": "$version",
  "description": "$description",
  "author": {"name": "vesk maintainers", "email": "maintainers@users.noreply.c-seed-b65d186d.example"},
  "license": "MIT",
  "keywords": ["upgrade", "changelog", "stop-hook"],
  "network": {"hosts": []}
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

rm -rf "$out"
mv "$tree" "$out"
echo "plugin: $out (kvr $version: ${platforms[*]})"
