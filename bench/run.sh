#!/usr/bin/env bash
# Benchmarks of vesk: builds in Release, lays the fixtures in a temporary
# directory, times every goal side by side with its baseline, counts syncs,
# reads peak RSS, runs the in-process benchmarks, and rewrites the tracked
# docs/BENCHMARKS.md and docs/benchmarks.png; the last line it prints says how
# many goals are met and which are missed (bench/summary.sh). Run through
# 'make bench' (which installs the tools first).
#
# Environment: BENCH_BUILD (build directory, default build-bench),
# BENCH_NO_BUILD=1 (use what BENCH_BUILD holds as it is),
# BENCH_PAIRS (pairs per row, default 300: this machine is noisy), BENCH_ROUNDS (rounds that the
# pairs of each ratio row are split into, default 3), BENCH_QUICK=1 (fewer pairs and sizes, for
# trying the script out; the document then says so), BENCH_KEEP=1 (keep the fixtures and raw
# results, for work on bench/report.sh).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BENCH_BUILD:-$root/build-bench}
pairs=${BENCH_PAIRS:-300}
rounds=${BENCH_ROUNDS:-3}
suite_pairs=10
perch_counts=(10 100 1000 10000)
changelog_sizes=(6 100 1000 10000 100000)
spool_rows=1000000
if [ "${BENCH_QUICK:-0}" = 1 ]; then
  pairs=10 suite_pairs=3 perch_counts=(10 1000) changelog_sizes=(6 100000) spool_rows=100000
fi
doc=$root/docs/BENCHMARKS.md
plot=$root/docs/benchmarks.png

for tool in hyperfine strace gnuplot /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (run 'make bench')" >&2; exit 1; }
done

if [ "${BENCH_NO_BUILD:-0}" != 1 ]; then
  echo "bench: building in Release in $build" >&2
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j "$(nproc)" --target vesk vesk-conformance vesk_pairtime \
    vesk_bench_fixtures vesk_bench_static_floor >/dev/null
  # Only there when Google Benchmark is installed.
  cmake --build "$build" -j "$(nproc)" --target vesk_micro >/dev/null 2>&1 || true
fi
bin=$build/bin
vesk=$bin/vesk
pairtime=$bin/vesk_pairtime
fixtures=$bin/vesk_bench_fixtures

work=$(mktemp -d -t vesk-bench.XXXXXX)
if [ "${BENCH_KEEP:-0}" = 1 ]; then
  trap 'echo "bench: kept $work" >&2' EXIT
else
  trap 'rm -rf "$work"' EXIT
fi
res=$work/results
mkdir -p "$res"

# ---------------------------------------------------------------- fixtures
# The sentinel as vesk itself wrote it at the last install, with a token: the
# upgrade turn of every home after its first. A sentinel without one (an older
# release's) costs that turn one more durable rewrite, measured once below.
old='{"version":"1.10.9","token":"0123456789abcdef0123456789abcdef"}'
old_without_token='{"version":"1.10.9"}'
new='{"version":"1.10.10"}'
session=bench-session
printf '{"session_id":"%s","hook_event_name":"Stop"}' "$session" >"$work/payload.json"
# The host's last reply makes payloads of several MiB ordinary: 64 MiB, the
# session after the reply, so the whole payload must be read.
{
  printf '{"cwd":"/w","hook_event_name":"Stop","last_assistant_message":"'
  head -c $((64 << 20)) /dev/zero | tr '\0' 'a'
  printf '","stop_hook_active":false,"session_id":"%s"}' "$session"
} >"$work/payload-64mib.json"

# The plugin's six-entry changelog, byte for byte as the conformance suite lays it.
mkdir -p "$work/plugin-6"
printf '%s\n' '# Changelog' '' \
  '## [1.10.10] - 2026-05-16' '' '- Multi-step test entry for 1.10.10.' '' \
  '## [1.10.9] - 2026-05-15' '' '- Entry for 1.10.9.' '' \
  '## [1.10.8] - 2026-05-14' '' '- Entry for 1.10.8.' '' \
  '## [1.10.7] - 2026-05-13' '' '- Entry for 1.10.7.' '' \
  '## [1.10.6] - 2026-05-12' '' '- Entry for 1.10.6.' '' \
  '## [1.10.5] - 2026-05-11' '' '- Entry for 1.10.5.' >"$work/plugin-6/CHANGELOG.md"
for n in "${changelog_sizes[@]}"; do
  [ "$n" = 6 ] && continue
  mkdir -p "$work/plugin-$n"
  "$fixtures" changelog "$work/plugin-$n/CHANGELOG.md" "$n"
done
if [ ! -d "$work/plugin-100000" ]; then
  mkdir -p "$work/plugin-100000"
  "$fixtures" changelog "$work/plugin-100000/CHANGELOG.md" 100000
fi
# A long changelog as a generator writes it: 1.3 MB, 1,750 entries.
mkdir -p "$work/plugin-long"
"$fixtures" changelog-long "$work/plugin-long/CHANGELOG.md" 1750
# A changelog of 100 MB, for the reader's memory: its entries and the date
# of its oldest, 0.0.0.
mkdir -p "$work/plugin-100mb"
read -r entries_100mb oldest_date_100mb < <("$fixtures" changelog-mb "$work/plugin-100mb/CHANGELOG.md" 100)

# home NAME PERCHES SESSION|- SENTINEL: a product home with perches and a sentinel.
home() {
  local h=$work/home-$1
  mkdir -p "$h"
  "$fixtures" perches "$h" "$2" "$3"
  [ -n "$4" ] && printf '%s' "$4" >"$h/last-seen-version.json"
  echo "$h"
}

h_nochange=$(home nochange 1 "$session" "$new")
h_emit=$(home emit 1 "$session" "$old")
h_remind=$(home remind 0 - "$new")
# An upgrade from the oldest entry of the long changelogs: every entry is in
# range, the most the reader has to tell apart.
oldest='{"version":"0.0.0","token":"0123456789abcdef0123456789abcdef"}'
h_wide=$(home wide 1 "$session" "$oldest")
for n in "${perch_counts[@]}"; do home "perches-$n" "$n" - "$new" >/dev/null; done

# Spools laid by vesk itself (so the schema is the tool's), then refilled.
spool_home() {
  local h
  h=$(home "$1" 1 "$session" "$old")
  KVR_HOME=$h CLAUDE_PLUGIN_ROOT=$work/plugin-6 KVR_OVERRIDE_PKG_VERSION=1.10.10 \
    "$vesk" hook-idle <"$work/payload.json"
  [ -f "$h/veskery/self/spool.db" ] || { echo "bench: vesk laid no spool in $h" >&2; exit 1; }
  "$fixtures" spool "$h/veskery/self/spool.db" "$2"
  echo "$h"
}
h_empty=$(spool_home spool-empty 0)
echo "bench: laying a spool of $spool_rows rows" >&2
h_full=$(spool_home spool-full "$spool_rows")

# -------------------------------------------------------------- timing rows
# A side of vesk_pairtime is built up in an array: the environment of vesk and
# its payload, then the preparation that puts the home back before every run.
with_env() { # ARRAY HOME PLUGIN
  local -n _side=$1
  _side+=(--env "KVR_HOME=$2" --env "CLAUDE_PLUGIN_ROOT=$3" --env "HOME=$2"
    --env KVR_OVERRIDE_PKG_VERSION=1.10.10 --env VESK_ECHO_COMMUNE= --stdin "$work/payload.json")
}
with_fresh_spool() { # ARRAY HOME: the emission path with a new spool
  # shellcheck disable=SC2178 # a name reference to the caller's array, not a string
  local -n _side=$1
  _side+=(--rm "$2/veskery/self/spool.db" --rm "$2/veskery/self/spool.db-wal"
    --rm "$2/veskery/self/spool.db-shm" --write "$2/last-seen-version.json" "$old")
}
with_undone_emission() { # ARRAY HOME: the emission path into the spool as laid
  # shellcheck disable=SC2178 # a name reference to the caller's array, not a string
  local -n _side=$1
  _side+=(--sql "$2/veskery/self/spool.db"
    "DELETE FROM messages WHERE from_id = 'version-change'; DELETE FROM version_change_marks"
    --write "$2/last-seen-version.json" "$old")
}
hook() { # ARRAY HOME PLUGIN [fresh|undone]: a hook-idle side
  local -n _hook=$1
  _hook=(-A)
  with_env "$1" "$2" "$3"
  case ${4:-} in
    fresh) with_fresh_spool "$1" "$2" ;;
    undone) with_undone_emission "$1" "$2" ;;
  esac
  _hook+=(--cmd "$vesk" hook-idle --end)
}
as_b() { local -n _as_b=$1; _as_b[0]=-B; }
# shellcheck disable=SC2034 # read by name: row's default B side
true_side=(-B --cmd /bin/true --end)

# row NAME PAIRS A-SIDE [B-SIDE]: times A against B, by default /bin/true.
row() {
  local name=$1 n=$2
  local -n _row_a=$3
  local b_name=${4:-true_side}
  local -n _row_b=$b_name
  echo "bench: $name" >&2
  "$pairtime" --pairs "$n" --warmup 3 --out "$res/$name.json" "${_row_a[@]}" "${_row_b[@]}"
}

for n in "${perch_counts[@]}"; do
  hook side "$work/home-perches-$n" "$work/plugin-6" && row "perches-$n" "$pairs" side
done
for n in "${changelog_sizes[@]}"; do
  hook side "$h_emit" "$work/plugin-$n" fresh && row "changelog-$n" "$pairs" side
done
# The rows whose ratio is a goal, in rounds (NAME.rK): each round runs every
# such row once with its share of the pairs, so that a slow spell of this
# shared machine falls on one round of each row rather than on every round
# of one. The report gives a verdict only where all rounds agree.
round_pairs=$(((pairs + rounds - 1) / rounds))
# The no-change turn through the shipped Stop entry as hosts from 2.1.139
# start it (exec form: the kernel runs the launcher, which runs vesk) against
# the route of the last release (the host's sh -c naming the binary), the
# same two programs: a goal row. After the rounds, reports: the same turn
# against the binary started directly, the turn as older hosts start it (args
# dropped: sh -c, the launcher, a bare vesk) against the last release's route,
# and the programs each one starts, from strace.
bash "$root/scripts/plugin.sh" --build "$build" linux-x86_64 "$work/market" >/dev/null
kvr=$work/market/plugins/kvr
entry_command=$(sed -n 's/^ *"command": "\(.*\)",$/\1/p' "$root/plugin/hooks/hooks.json")
entry_args=$(sed -n 's/^ *"args": \["\(.*\)"\]$/\1/p' "$root/plugin/hooks/hooks.json")
if [ -z "$entry_command" ] || [ -z "$entry_args" ]; then
  echo "bench: no exec-form Stop entry in hooks.json" >&2
  exit 1
fi
# shellcheck disable=SC2016 # the entry's own text, not expanded here
entry_command=${entry_command//'${CLAUDE_PLUGIN_ROOT}'/$kvr}
binary=$kvr/libexec/vesk-linux-x86_64
direct="\"$binary\" hook-idle || exit 1"
older=$entry_command
for ((k = 1; k <= rounds; ++k)); do
  hook side "$h_nochange" "$work/plugin-6" && row "nochange.r$k" "$round_pairs" side
  hook side "$h_emit" "$work/plugin-6" fresh && row "emit.r$k" "$round_pairs" side
  side=(-A)
  with_env side "$h_remind" "$work/plugin-6"
  side+=(--write "$h_remind/last-seen-version.json" "$old" --cmd "$vesk" version-remind 1.10.10 --end)
  row "remind.r$k" "$round_pairs" side
  # vesk status where it has the most to tell: an upgrade pending for the
  # session's perch, with the changelog to count.
  side=(-A)
  with_env side "$h_emit" "$work/plugin-6"
  side+=(--write "$h_emit/last-seen-version.json" "$old" --cmd "$vesk" status --session "$session" --end)
  row "status.r$k" "$round_pairs" side
  # The long changelogs and the full spool against the emission they extend.
  hook side "$h_emit" "$work/plugin-100000" fresh
  hook base "$h_emit" "$work/plugin-6" fresh && as_b base
  row "changelog-ratio.r$k" "$round_pairs" side base
  hook side "$h_emit" "$work/plugin-long" fresh
  hook base "$h_emit" "$work/plugin-6" fresh && as_b base
  row "changelog-long-ratio.r$k" "$round_pairs" side base
  hook side "$h_full" "$work/plugin-6" undone
  hook base "$h_empty" "$work/plugin-6" undone && as_b base
  row "spool-ratio.r$k" "$round_pairs" side base
  side=(-A) && with_env side "$h_nochange" "$kvr" && side+=(--cmd "$entry_command" "$entry_args" --end)
  base=(-B) && with_env base "$h_nochange" "$kvr" && base+=(--cmd /bin/sh -c "$direct" --end)
  row "launcher.r$k" "$round_pairs" side base
  # The suite reads its reference file relative to the repository root.
  if [ -x "$bin/vesk-conformance" ]; then
    side=(-A --cmd "$bin/vesk-conformance" --end)
    base=(-B --repeat 17 --cmd /bin/true --end)
    (cd "$root" && row "suite.r$k" "$suite_pairs" side base)
    # The same sixteen cases reported as JSON events against the pretty report.
    side=(-A --cmd "$bin/vesk-conformance" --format json --end)
    base=(-B --cmd "$bin/vesk-conformance" --end)
    (cd "$root" && row "suite-json.r$k" "$suite_pairs" side base)
  fi
done
# The floor of every path: a static C++ program that does nothing.
if [ -x "$bin/vesk_bench_static_floor" ]; then
  side=(-A --cmd "$bin/vesk_bench_static_floor" --end)
  row static-floor "$pairs" side
fi
# The floor of the long changelog: reading it at all, in a new process.
side=(-A --cmd /bin/cat "$work/plugin-100000/CHANGELOG.md" --end)
base=(-B --cmd /bin/cat "$work/plugin-6/CHANGELOG.md" --end)
row changelog-read-floor "$pairs" side base

# The same exec-form turn against the binary started directly, and the turn
# as older hosts start it, args dropped, against the last release's route:
# reports.
side=(-A) && with_env side "$h_nochange" "$kvr" && side+=(--cmd "$entry_command" "$entry_args" --end)
base=(-B) && with_env base "$h_nochange" "$kvr" && base+=(--cmd "$binary" hook-idle --end)
row launcher-direct "$pairs" side base
side=(-A) && with_env side "$h_nochange" "$kvr" && side+=(--cmd /bin/sh -c "$older" --end)
base=(-B) && with_env base "$h_nochange" "$kvr" && base+=(--cmd /bin/sh -c "$direct" --end)
row launcher-older "$pairs" side base
# Where the exec form's cost goes (reports, against the last release's route):
# a launcher of two lines that runs the binary and checks nothing, the floor
# of any Stop entry that names a script; and the last release's own Stop
# command, which read the same arch file and made the same two checks of the
# binary inside the host's sh -c, so that the shipped launcher's safety
# (those checks, and the trap that turns a 2 into a 1) is seen apart from the
# script's start.
# shellcheck disable=SC2016 # the launcher's own text, expanded by its shell
printf '%s\n' '#!/bin/sh' '"${0%/*}/vesk-linux-x86_64" "$@" || exit 1' >"$kvr/libexec/vesk-floor"
chmod +x "$kvr/libexec/vesk-floor"
side=(-A) && with_env side "$h_nochange" "$kvr" && side+=(--cmd "$kvr/libexec/vesk-floor" hook-idle --end)
row launcher-floor "$pairs" side base
# shellcheck disable=SC2016 # the last release's hooks.json text, expanded by the host's sh
last_release='a=; [ -r /proc/sys/kernel/arch ] && read -r a </proc/sys/kernel/arch; case $a in x86_64) p=linux-x86_64 ;; aarch64) p=linux-arm64 ;; *) p=none ;; esac; b="${CLAUDE_PLUGIN_ROOT}/libexec/vesk-$p"; if [ -s "$b" ] && [ -x "$b" ]; then CLAUDE_PLUGIN_ROOT="${CLAUDE_PLUGIN_ROOT}" "$b" hook-idle || exit 1; else sh "${CLAUDE_PLUGIN_ROOT}/libexec/vesk" hook-idle || exit 1; fi'
# shellcheck disable=SC2016 # the placeholder, put in as the host puts it
last_release=${last_release//'${CLAUDE_PLUGIN_ROOT}'/$kvr}
side=(-A) && with_env side "$h_nochange" "$kvr" && side+=(--cmd /bin/sh -c "$last_release" --end)
row launcher-last-release "$pairs" side base
for form in shipped older direct bare; do
  case $form in
    shipped) cmd=("$entry_command" "$entry_args") ;;
    older) cmd=(/bin/sh -c "$older") ;;
    direct) cmd=(/bin/sh -c "$direct") ;;
    bare) cmd=("$binary" hook-idle) ;;
  esac
  env KVR_HOME="$h_nochange" HOME="$h_nochange" CLAUDE_PLUGIN_ROOT="$kvr" KVR_OVERRIDE_PKG_VERSION=1.10.10 \
    strace -f -qq -o "$work/strace-$form.txt" -e trace=execve "${cmd[@]}" <"$work/payload.json"
  echo "$form $(grep -c 'execve(' "$work/strace-$form.txt") $(sed -n 's/.*execve("\([^"]*\)".*/\1/p' "$work/strace-$form.txt" | sed 's|.*/||' | paste -sd, -)" >>"$res/launcher-execs.txt"
done

# ------------------------------------------------------------ syncs and RSS
# run_in HOME PLUGIN CMD...: one vesk run with the bench environment.
run_in() {
  local h=$1 p=$2
  shift 2
  env KVR_HOME="$h" CLAUDE_PLUGIN_ROOT="$p" HOME="$h" KVR_OVERRIDE_PKG_VERSION=1.10.10 \
    VESK_ECHO_COMMUNE= "$@" <"${bench_payload:-$work/payload.json}" >/dev/null
}
reset_emit() {
  rm -f "$h_emit/veskery/self/spool.db"{,-wal,-shm}
  printf '%s' "$old" >"$h_emit/last-seen-version.json"
}
reset_wide() {
  rm -f "$h_wide/veskery/self/spool.db"{,-wal,-shm}
  printf '%s' "$oldest" >"$h_wide/last-seen-version.json"
}
# block NAME HOME STEPS OLD NEW: what the run queued, beside what it must say.
block() {
  echo "$1 $("$fixtures" block "$2/veskery/self/spool.db") $3 $4 $5" >>"$res/blocks.txt"
}
reset_spool() { # HOME
  "$fixtures" spool "$1/veskery/self/spool.db" "$2"
  printf '%s' "$old" >"$1/last-seen-version.json"
}
syncs() { # NAME HOME PLUGIN CMD...: fdatasync and fsync calls of one run
  local name=$1
  shift
  run_in "$1" "$2" strace -f -qq -T -o "$work/strace-$name.txt" -e trace=fsync,fdatasync,sync,syncfs,msync "${@:3}"
  local fd fs ms
  fd=$(grep -c 'fdatasync(' "$work/strace-$name.txt" || true)
  fs=$(grep -Ec '(^|[^a-z])fsync\(' "$work/strace-$name.txt" || true)
  # Time spent inside the sync calls, from strace's <seconds> suffixes.
  ms=$(sed -n 's/.*<\([0-9.]*\)>$/\1/p' "$work/strace-$name.txt" | awk '{ s += $1 } END { printf "%.3f", s * 1000 }')
  echo "$name $fd $fs $ms" >>"$res/syncs.txt"
}
rss() { # NAME HOME PLUGIN CMD...: peak RSS in KiB of one run
  local name=$1
  shift
  run_in "$1" "$2" /usr/bin/time -v -o "$work/time-$name.txt" "${@:3}"
  echo "$name $(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time-$name.txt")" >>"$res/rss.txt"
}
: >"$res/syncs.txt"
: >"$res/rss.txt"
: >"$res/blocks.txt"
reset_emit && syncs emit-new-spool "$h_emit" "$work/plugin-6" "$vesk" hook-idle
reset_spool "$h_full" "$spool_rows" && syncs emit-full-spool "$h_full" "$work/plugin-6" "$vesk" hook-idle
syncs nochange "$h_nochange" "$work/plugin-6" "$vesk" hook-idle
reset_emit && printf '%s' "$old_without_token" >"$h_emit/last-seen-version.json" &&
  syncs emit-new-spool-sentinel-without-token "$h_emit" "$work/plugin-6" "$vesk" hook-idle
printf '%s' "$old" >"$h_remind/last-seen-version.json"
syncs version-remind "$h_remind" "$work/plugin-6" "$vesk" version-remind 1.10.10

if [ -x "$bin/vesk-conformance" ]; then
  (cd "$root" && strace -f -qq -o "$work/strace-suite.txt" -e trace=fsync,fdatasync,execve \
    "$bin/vesk-conformance" >/dev/null 2>&1) || true
  echo "suite $(grep -c 'fdatasync(' "$work/strace-suite.txt") $(grep -Ec '(^|[^a-z])fsync\(' "$work/strace-suite.txt") - $(grep -c "execve(\"$vesk\"" "$work/strace-suite.txt")" >>"$res/syncs.txt"
fi

rss nochange "$h_nochange" "$work/plugin-6" "$vesk" hook-idle
reset_emit && rss emit-6 "$h_emit" "$work/plugin-6" "$vesk" hook-idle
reset_emit && rss emit-100000 "$h_emit" "$work/plugin-100000" "$vesk" hook-idle &&
  block emit-100000 "$h_emit" 1 2026-05-15 2026-05-16
reset_wide && rss emit-100000-all-in-range "$h_wide" "$work/plugin-100000" "$vesk" hook-idle &&
  block emit-100000-all-in-range "$h_wide" 99999 2010-01-01 2026-05-16
reset_emit && rss emit-100mb "$h_emit" "$work/plugin-100mb" "$vesk" hook-idle &&
  block emit-100mb "$h_emit" 1 2026-05-15 2026-05-16
reset_wide && rss emit-100mb-all-in-range "$h_wide" "$work/plugin-100mb" "$vesk" hook-idle &&
  block emit-100mb-all-in-range "$h_wide" $((entries_100mb - 1)) "$oldest_date_100mb" 2026-05-16
reset_spool "$h_full" "$spool_rows" && rss emit-full-spool "$h_full" "$work/plugin-6" "$vesk" hook-idle
last_perches=${perch_counts[${#perch_counts[@]} - 1]}
rss "nochange-$last_perches-perches" "$work/home-perches-$last_perches" "$work/plugin-6" "$vesk" hook-idle
rm -f "$h_remind/last-seen-version.json"
rss first-install "$h_remind" "$work/plugin-6" "$vesk" hook-idle
rss version-remind "$h_remind" "$work/plugin-6" "$vesk" version-remind 1.10.10
rss baseline-true "$h_remind" "$work/plugin-6" /bin/true
reset_emit && bench_payload=$work/payload-64mib.json rss emit-payload-64mib "$h_emit" "$work/plugin-6" "$vesk" hook-idle
# Only an announcement counts: a reader that gave up would be small too.
grep -q '"version":"1.10.10"' "$h_emit/last-seen-version.json" && echo announced >"$res/payload-64mib.txt" ||
  echo "not announced" >"$res/payload-64mib.txt"

# What one sync costs on this file system, for the notes on the sync-bound rows.
"$fixtures" syncfloor "$work" 200 >"$res/syncfloor.txt"

# A cross-check of the baseline with hyperfine (its runs cannot take a payload
# on standard input, so it serves only the argument-only commands).
KVR_HOME=$h_remind HOME=$h_remind hyperfine -N --warmup 5 --runs 200 \
  --export-json "$res/hyperfine.json" '/bin/true' "$vesk version-remind 1.10.10" \
  >/dev/null 2>&1 || echo "bench: hyperfine cross-check failed" >&2

# ----------------------------------------------------------- in-process parts
if [ -x "$bin/vesk_micro" ]; then
  echo "bench: in-process benchmarks" >&2
  VESK_BENCH_WORK=$work "$bin/vesk_micro" --benchmark_min_time=0.2 \
    --benchmark_format=console --benchmark_out_format=csv --benchmark_out="$res/micro.csv" \
    >"$res/micro.txt" 2>&1 || echo "bench: vesk_micro failed" >&2
fi

# ------------------------------------------------------------------ report
BENCH_ROOT=$root BENCH_RES=$res BENCH_WORK=$work BENCH_PLOT=$plot BENCH_VESK=$vesk \
  BENCH_PAIRS=$pairs BENCH_ROUNDS=$rounds BENCH_ROUND_PAIRS=$round_pairs BENCH_SUITE_PAIRS=$suite_pairs BENCH_QUICK=${BENCH_QUICK:-0} \
  BENCH_PERCHES="${perch_counts[*]}" BENCH_CHANGELOGS="${changelog_sizes[*]}" \
  BENCH_SPOOL_ROWS=$spool_rows bash "$root/bench/report.sh" >"$doc"
echo "bench: rewrote $doc and $plot (tracked files: commit them with what they measure)" >&2
bash "$root/bench/summary.sh" "$doc"
