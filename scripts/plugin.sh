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
# Inside the plugin each binary has one fixed name (scripts/platforms.txt:
# libexec/vesk-PLATFORM, and on Windows libexec/vesk.exe, which the host finds
# for the hook's libexec/vesk), so that a copy of a newer release over an older
# one can leave no second vesk for the launcher to choose from; dist/ keeps the
# release names.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
usage="usage: plugin.sh DIST_DIR OUT_DIR [PLATFORM...] | plugin.sh --build BUILD_DIR PLATFORM OUT_DIR | plugin.sh --check"
fail() {
  echo "plugin: $*" >&2
  exit 1
}
# The one table of platforms: each one's name inside libexec/, which also
# gives the release file's suffix.
table=$root/scripts/platforms.txt
shipped_of() {
  local name
  name=$(awk -v p="$1" '$1 == p { print $3 }' "$table")
  [ -n "$name" ] || fail "no platform '$1' in $table"
  echo "$name"
}
suffix_of() { case $(shipped_of "$1") in *.exe) echo .exe ;; esac; }

# The host starts the launcher itself (hooks/hooks.json names it, no shell
# between): without its exec bit it is refused, and with a CR after its
# shebang the kernel looks for an interpreter named "/bin/sh\r". Git keeps
# both (mode 100755, plugin/.gitattributes); a checkout or a copy that lost
# them is refused here rather than shipped.
check_launcher() {
  local launcher=$1 mode
  [ -f "$launcher" ] || fail "no launcher $launcher"
  [ -x "$launcher" ] || fail "$launcher has no exec bit; the host could not start it (chmod +x it, and keep mode 100755 in git)"
  ! grep -q $'\r' "$launcher" ||
    fail "$launcher has CRLF line ends; the host could not start it (check it out again with plugin/.gitattributes' eol=lf)"
  [ "$(head -n 1 "$launcher")" = '#!/bin/sh' ] || fail "$launcher does not start with #!/bin/sh"
  if [ "$launcher" = "$root/plugin/libexec/vesk" ] && git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
    mode=$(git -C "$root" ls-files -s -- plugin/libexec/vesk | cut -d' ' -f1)
    [ -z "$mode" ] || [ "$mode" = 100755 ] ||
      fail "git records plugin/libexec/vesk with mode $mode, not 100755; run git update-index --chmod=+x plugin/libexec/vesk"
  fi
}

version=$(sed -n 's/^project(vesk VERSION \([^ )]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || fail "no project version in $root/CMakeLists.txt"
# It names files, a tag and a commit: nothing but a plain version.
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+(-[0-9A-Za-z.]+)?$ ]] ||
  fail "the project version '$version' is not MAJOR.MINOR.PATCH[-PRERELEASE]"

# The newest heading of the changelog, "## [VERSION] - DATE", is this release.
newest=$(sed -n 's/^## \[\([^]]*\)\] - \([0-9-]*\).*/\1 \2/p' "$root/CHANGELOG.md" | head -n 1)
[ "${newest% *}" = "$version" ] ||
  fail "CHANGELOG.md's newest entry is '${newest:-none}', not the release $version; write its entry first"
check_launcher "$root/plugin/libexec/vesk"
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
[ ${#platforms[@]} -gt 0 ] || mapfile -t platforms < <(grep -v -e '^#' -e '^ *$' "$table" | awk '{ print $1 }')
[ -f "$dist/SHA256SUMS" ] || fail "no $dist/SHA256SUMS; run 'make dist' first"

tree=$out.new
plugin=$tree/plugins/kvr
rm -rf "$tree"
mkdir -p "$tree/.claude-plugin" "$plugin/.claude-plugin" "$plugin/hooks" "$plugin/libexec"

for platform in "${platforms[@]}"; do
  file=vesk-$version-$platform$(suffix_of "$platform")
  [ -f "$dist/$file" ] || fail "no $dist/$file (the release version is $version)"
  grep -q "  $file\$" "$dist/SHA256SUMS" || fail "$file is not in $dist/SHA256SUMS"
  shipped=$(shipped_of "$platform")
  grep "  $file\$" "$dist/SHA256SUMS" | sed "s/  $file\$/  $shipped/" >>"$plugin/libexec/SHA256SUMS"
  install -m 0755 "$dist/$file" "$plugin/libexec/$shipped"
done
(cd "$plugin/libexec" && sha256sum --quiet -c SHA256SUMS) || fail "the binaries do not match $dist/SHA256SUMS"
native=$plugin/libexec/$(shipped_of linux-x86_64)
if [ -f "$native" ] && [ "$(uname -sm)" = "Linux x86_64" ]; then
  said=$("$native" --version)
  [ "$said" = "vesk $version" ] || fail "${native##*/} --version says '$said', not 'vesk $version'"
fi

install -m 0755 "$root/plugin/libexec/vesk" "$plugin/libexec/vesk"
check_launcher "$plugin/libexec/vesk"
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
