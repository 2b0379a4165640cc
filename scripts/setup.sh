#!/usr/bin/env bash
# shellcheck disable=SC2034 # the package groups are read by name (declare -n extra="$group")
# Installs the Debian packages the build needs, and only those that are missing.
# Usage: scripts/setup.sh [base|windows|arm64|macos|workflows|plugin|hosts|dist|bench|fuzz|format|tidy|shell]...
# (no argument means base)
# Four groups also install npm packages into .cache/npm/GROUP/, from the lock
# files in scripts/npm/GROUP/ (versions and integrity hashes pinned): macos
# the Zig toolchain that builds for macOS, workflows the checker of
# .github/workflows/, plugin the host's CLI for its plugin validator, hosts
# the host's CLI at each version the real-host tests run ('make test-hosts'),
# one lock file per version in scripts/npm/hosts/VERSION/, installed into
# .cache/npm/hosts/VERSION/.
# 'make run' and 'make test' need none of them.
#
# SQLite is built from Debian's source package for every target, so base also
# makes sure apt knows a deb-src line for the archives it already uses.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# googletest is GoogleTest's source tree, built for each target; gcc and tcl
# turn SQLite's source tree into its one-file amalgamation; dpkg-dev and
# xz-utils unpack the source package; libxml2-dev is the XML parser that the
# harness's tests read its JUnit report with.
base=(g++ gcc make cmake ninja-build nlohmann-json3-dev libcli11-dev libfmt-dev
      googletest dpkg-dev xz-utils tcl libxml2-dev)
windows=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine64)
# The arm64 C library's headers are only a recommendation of the compiler.
arm64=(g++-aarch64-linux-gnu gcc-aarch64-linux-gnu libc6-dev-arm64-cross qemu-user-static)
dist=("${windows[@]}" "${arm64[@]}" binutils-mingw-w64-x86-64 binutils-aarch64-linux-gnu)
bench=(libbenchmark-dev hyperfine strace time gnuplot-nox)
fuzz=(clang-16 libclang-rt-16-dev)
format=(clang-format)
tidy=(clang-tidy-16)
# jq reads the hook commands out of hooks.json for ShellCheck.
shell=(shellcheck jq)
# Zig through npm; llvm-strip-16 strips a Mach-O and re-signs it on arm64.
macos=(llvm-16)
workflows=()
# The host's CLI, for its plugin validator ('make plugin' runs it).
plugin=()
# The host's CLI at each supported version, and Python for the turn's script
# and its mock of the model API (scripts/host-turn.py); the 2.0 and early 2.1
# hosts run on Node.js, which npm brings.
hosts=(python3)
# npm itself comes from Debian only where there is none yet.
npm_groups=()

wanted=()
need_sources=0
[ $# -eq 0 ] && set -- base
for group in "$@"; do
  case "$group" in
    base|windows|arm64|macos|workflows|plugin|hosts|dist|bench|fuzz|format|tidy|shell) ;;
    *) echo "setup: unknown package group '$group' (base, windows, arm64, macos, workflows, plugin, hosts, dist, bench, fuzz, format, tidy, shell)" >&2
       exit 2 ;;
  esac
  if [ "$group" = macos ] || [ "$group" = workflows ] || [ "$group" = plugin ] || [ "$group" = hosts ]; then
    npm_groups+=("$group")
    command -v npm >/dev/null 2>&1 || wanted+=(npm)
  fi
  # Every group but shell builds something, so it needs base.
  if [ "$group" != shell ]; then
    wanted+=("${base[@]}")
    need_sources=1
  fi
  [ "$group" = base ] && continue
  declare -n extra="$group"
  wanted+=(${extra[@]+"${extra[@]}"})
  unset -n extra
done

debian=1
command -v dpkg-query >/dev/null 2>&1 && command -v apt-get >/dev/null 2>&1 || debian=0

missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$pkg")
done

# apt-get source needs deb-src lines; without any, copy the deb entries apt
# already uses (deb822 .sources files and one-line sources.list alike).
src_list=/etc/apt/sources.list.d/vesk-deb-src.sources
src_list_legacy=/etc/apt/sources.list.d/vesk-deb-src.list
add_sources=0
if [ "$need_sources" -eq 1 ] && ! apt-cache showsrc sqlite3 2>/dev/null | grep -q '^Package:'; then
  add_sources=1
fi
# arm64 programs start arm64 children (the suite runs vesk, vesk starts its
# echo commune), so the kernel must hand arm64 executables to qemu. Installing
# qemu-user-static registers that through systemd-binfmt at boot; on a machine
# without systemd it is registered here the same way, from the same file.
binfmt=0
for group in "$@"; do [ "$group" = arm64 ] || [ "$group" = dist ] && binfmt=1; done
binfmt_conf=/usr/lib/binfmt.d/qemu-aarch64.conf
binfmt_dir=/proc/sys/fs/binfmt_misc
arm64_root=$binfmt
[ "$(uname -m)" = aarch64 ] && binfmt=0 arm64_root=0
[ "$binfmt" -eq 1 ] && [ -e "$binfmt_dir/qemu-aarch64" ] && binfmt=0
[ "$arm64_root" -eq 1 ] && [ -e /etc/qemu-binfmt/aarch64 ] && arm64_root=0

# apt's and dpkg's own output (progress, debconf notes) goes to a log; each
# step prints one line, and a step that fails prints the log's last lines.
log=${VESK_SETUP_LOG:-$root/.cache/setup.log}
mkdir -p "$(dirname "$log")"
: >"$log"
step() {
  local title=$1
  shift
  echo "setup: $title"
  if ! "$@" </dev/null >>"$log" 2>&1; then
    echo "setup: failed: $title; the last lines of $log:" >&2
    tail -n 25 "$log" | sed 's/^/  /' >&2
    exit 1
  fi
}

# npm ci into .cache/npm/GROUP from the committed lock file, unless the same
# lock file is installed there already. GROUP may be GROUP/VERSION.
npm_install() {
  local group=$1 from=$root/scripts/npm/$1 to=$root/.cache/npm/$1
  if cmp -s "$from/package-lock.json" "$to/package-lock.json" && [ -f "$to/.installed" ]; then
    return 0
  fi
  rm -rf "$to"
  mkdir -p "$to"
  cp "$from/package.json" "$from/package-lock.json" "$to/"
  # Install scripts stay off, except for the host's CLI, whose own script
  # puts its native binary for this machine in place (from its pinned
  # optional package, downloading nothing).
  local scripts=--ignore-scripts
  case $group in plugin | hosts/*) scripts= ;; esac
  step "installing the npm packages of $group into $to" \
    env -C "$to" npm ci --no-audit --no-fund $scripts --loglevel=error
  touch "$to/.installed"
}
npm_groups_install() {
  local group version_dir
  for group in ${npm_groups[@]+"${npm_groups[@]}"}; do
    if [ "$group" = hosts ]; then
      for version_dir in "$root"/scripts/npm/hosts/*/; do
        npm_install "hosts/$(basename "$version_dir")"
      done
    else
      npm_install "$group"
    fi
  done
}

# Elsewhere the system's packages are the user's to install; the pinned npm
# groups are this script's own, so they are installed wherever npm is.
if [ "$debian" -eq 0 ]; then
  echo "setup: this is not a Debian or Ubuntu system; install these by hand:" >&2
  echo "  C++23 compiler (g++ 12 or newer), CMake 3.25+, Ninja, nlohmann/json, CLI11, {fmt}," >&2
  echo "  GoogleTest, libxml2 (for the tests), tclsh, and SQLite's source tree (its amalgamation goes to .cache/sqlite3)" >&2
  echo "  (Debian names: ${wanted[*]})" >&2
  if [ ${#npm_groups[@]} -gt 0 ]; then
    if command -v npm >/dev/null 2>&1; then
      npm_groups_install
    else
      echo "setup: and npm, for the groups ${npm_groups[*]}; then run this again" >&2
    fi
  fi
  exit 0
fi

if [ ${#missing[@]} -eq 0 ] && [ "$add_sources" -eq 0 ] && [ "$binfmt" -eq 0 ] && [ "$arm64_root" -eq 0 ]; then
  npm_groups_install
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "setup: not root and no sudo: install these packages by hand: ${missing[*]}" >&2
  [ "$add_sources" -eq 1 ] && echo "setup: and add deb-src lines for your archive" >&2
  exit 1
fi

if [ "$add_sources" -eq 1 ]; then
  echo "setup: adding deb-src entries ($src_list) for SQLite's source package"
  {
    for f in /etc/apt/sources.list.d/*.sources; do
      { [ -e "$f" ] && [ "$f" != "$src_list" ]; } || continue
      awk 'BEGIN { RS = ""; ORS = "" }
           { n = split($0, line, "\n"); keep = 0; out = ""
             for (i = 1; i <= n; i++) {
               if (line[i] ~ /^Types:/) {
                 if ((" " line[i] " ") ~ / deb /) keep = 1
                 line[i] = "Types: deb-src"
               }
               if (line[i] !~ /^Enabled: *no/) out = out line[i] "\n"
             }
             if (keep) print out "\n" }' "$f"
    done
  } | "${sudo[@]}" tee "$src_list" >/dev/null
  if [ ! -s "$src_list" ]; then
    "${sudo[@]}" rm -f "$src_list"
    sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list 2>/dev/null |
      "${sudo[@]}" tee "$src_list_legacy" >/dev/null
  fi
fi

export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -gt 0 ] || [ "$add_sources" -eq 1 ]; then
  step "updating apt's package lists" "${sudo[@]}" apt-get update -q
fi
if [ ${#missing[@]} -gt 0 ]; then
  # Deduplicate while keeping the order.
  mapfile -t missing < <(printf '%s\n' "${missing[@]}" | awk '!seen[$0]++')
  step "installing ${missing[*]}" "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [ "$binfmt" -eq 1 ] && [ ! -e "$binfmt_dir/qemu-aarch64" ]; then
  echo "setup: registering qemu-aarch64 for arm64 executables ($binfmt_conf)"
  if [ ! -e "$binfmt_dir/register" ]; then
    step "mounting $binfmt_dir" "${sudo[@]}" mount -t binfmt_misc binfmt_misc "$binfmt_dir"
  fi
  grep -v '^[#;]' "$binfmt_conf" | "${sudo[@]}" tee "$binfmt_dir/register" >/dev/null
fi
# Dynamically linked arm64 programs need arm64's libraries; qemu looks for them
# under /etc/qemu-binfmt/aarch64 unless told otherwise, and Debian's cross
# libraries are in /usr/aarch64-linux-gnu.
if [ "$arm64_root" -eq 1 ]; then
  echo "setup: linking /etc/qemu-binfmt/aarch64 to /usr/aarch64-linux-gnu for qemu"
  "${sudo[@]}" mkdir -p /etc/qemu-binfmt
  "${sudo[@]}" ln -s /usr/aarch64-linux-gnu /etc/qemu-binfmt/aarch64
fi

npm_groups_install
