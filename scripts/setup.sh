#!/usr/bin/env bash
# Installs the Debian packages the build needs, and only those that are missing.
# Usage: scripts/setup.sh [base|bench|fuzz|format|tidy]...   (no argument means base)
set -euo pipefail

base=(g++ make cmake libsqlite3-dev nlohmann-json3-dev libcli11-dev libfmt-dev
      libgtest-dev libgmock-dev)
bench=(libbenchmark-dev hyperfine strace time gnuplot-nox)
fuzz=(clang-16 libclang-rt-16-dev)
format=(clang-format)
tidy=(clang-tidy-16)

wanted=()
[ $# -eq 0 ] && set -- base
for group in "$@"; do
  case "$group" in
    base) wanted+=("${base[@]}") ;;
    bench) wanted+=("${base[@]}" "${bench[@]}") ;;
    fuzz) wanted+=("${base[@]}" "${fuzz[@]}") ;;
    format) wanted+=("${base[@]}" "${format[@]}") ;;
    tidy) wanted+=("${base[@]}" "${tidy[@]}") ;;
    *) echo "setup: unknown package group '$group' (base, bench, fuzz, format, tidy)" >&2; exit 2 ;;
  esac
done

if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
  echo "setup: this is not a Debian or Ubuntu system; install these by hand:" >&2
  echo "  C++23 compiler (g++ 12 or newer), CMake 3.25+, SQLite 3, nlohmann/json, CLI11, {fmt}, GoogleTest" >&2
  echo "  (Debian names: ${wanted[*]})" >&2
  exit 0
fi

missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

# Deduplicate while keeping the order.
mapfile -t missing < <(printf '%s\n' "${missing[@]}" | awk '!seen[$0]++')
echo "setup: installing ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "setup: not root and no sudo: install these packages by hand: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
