#!/bin/sh
# Installs the host's CLI into DIR from one of the lock files in
# scripts/npm/hosts/ (npm ci: the version and its integrity pinned): VERSION,
# or the newest there. For the hosted CI's jobs, which have npm but not
# scripts/setup.sh; here 'scripts/setup.sh hosts' installs every version.
# Plain sh: it runs on macOS and under Git Bash.
# Usage: scripts/host-install.sh DIR [VERSION]
set -eu

dir=${1:?usage: host-install.sh DIR [VERSION]}
root=$(cd "$(dirname "$0")/.." && pwd)
# The newest of the pinned versions, by number.
newest() {
  for d in "$root"/scripts/npm/hosts/*/; do
    d=${d%/}
    printf '%s\n' "${d##*/}"
  done | sort -t. -k1,1n -k2,2n -k3,3n | tail -n 1
}
version=${2:-$(newest)}
lock=$root/scripts/npm/hosts/$version
[ -f "$lock/package-lock.json" ] || {
  echo "host-install: no lock file for the host $version in $root/scripts/npm/hosts" >&2
  exit 1
}
rm -rf "$dir"
mkdir -p "$dir"
cp "$lock/package.json" "$lock/package-lock.json" "$dir/"
# Its install script puts the native program of this machine in place, from
# the pinned optional package of this platform.
(cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
echo "host-install: the host's CLI $version in $dir"
