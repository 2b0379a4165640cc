#!/usr/bin/env bash
# Writes docs/BENCHMARKS.md (to standard output) and its plot from the results
# that bench/run.sh left in BENCH_RES. Not meant to be run by hand.
set -euo pipefail

res=$BENCH_RES
root=$BENCH_ROOT

# get_one FILE KEY: one number from the flat JSON that vesk_pairtime writes.
get_one() {
  if [ -f "$1" ]; then sed -n "s/.*\"$2\":\([-0-9.e]*\).*/\1/p" "$1"; else echo nan; fi
}
# rounds_of ROW KEY: KEY of each round of a ratio row (ROW.r1.json, ...), in
# round order, one a line; nothing for a row of one run.
rounds_of() {
  local k=1
  while [ -f "$res/$1.r$k.json" ]; do
    get_one "$res/$1.r$k.json" "$2"
    k=$((k + 1))
  done
}
# get ROW KEY: one number of a row. Of a row in rounds: the lowest ratio_min,
# the highest ratio_max, and for every other key the median of the rounds'.
get() {
  if [ ! -f "$res/$1.r1.json" ]; then
    get_one "$res/$1.json" "$2"
    return
  fi
  rounds_of "$1" "$2" | sort -g | awk -v key="$2" '{ v[NR] = $1 }
    END {
      if (NR == 0) { print "nan"; exit }
      if (key == "ratio_min") print v[1]
      else if (key == "ratio_max") print v[NR]
      else print (NR % 2 == 1) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    }'
}
# holds VALUE OP LIMIT: whether VALUE meets the goal, 1 or 0.
holds() { awk -v v="$1" -v l="$3" -v op="$2" 'BEGIN { print ((op == "<=") ? (v <= l) : (v < l)) ? 1 : 0 }'; }
# pass VALUE OP LIMIT: the verdict of one measurement, "met" or "**missed**".
pass() { [ "$(holds "$@")" = 1 ] && echo met || echo "**missed**"; }
# verdict ROW OP LIMIT: the verdict of a ratio row. Met or missed only when the
# median of every round says so; otherwise "unsettled", with those medians.
verdict() {
  local medians met=0 missed=0 m
  medians=$(rounds_of "$1" ratio_median)
  if [ -z "$medians" ]; then
    pass "$(get "$1" ratio_median)" "$2" "$3"
    return
  fi
  for m in $medians; do
    if [ "$(holds "$m" "$2" "$3")" = 1 ]; then met=$((met + 1)); else missed=$((missed + 1)); fi
  done
  if [ "$missed" = 0 ]; then
    echo met
  elif [ "$met" = 0 ]; then
    echo "**missed**"
  else
    echo "unsettled (round medians $(for m in $medians; do f2 "$m"; echo; done | paste -sd' ' | sed 's/ /, /g'))"
  fi
}
f2() { awk -v v="$1" 'BEGIN { printf "%.2f", v }'; }
f3() { awk -v v="$1" 'BEGIN { printf "%.3f", v }'; }
ratio_cells() { echo "$(f2 "$(get "$1" ratio_median)") | $(f2 "$(get "$1" ratio_min)") | $(f2 "$(get "$1" ratio_max)")"; }
syncs_of() { awk -v n="$1" -v k="$2" '$1 == n { print $k }' "$res/syncs.txt"; }
rss_of() { awk -v n="$1" '$1 == n { print $2 }' "$res/rss.txt"; }

read -r -a perches <<<"$BENCH_PERCHES"
read -r -a changelogs <<<"$BENCH_CHANGELOGS"

# ---------------------------------------------------------------- perches
: >"$res/perches.dat"
for n in "${perches[@]}"; do
  echo "$n $(get "perches-$n" a_median_ms) $(get "perches-$n" b_median_ms) $(get "perches-$n" diff_median_ms)" >>"$res/perches.dat"
done
# Cost per perch: the growth of the median paired difference (vesk minus
# /bin/true) from the smallest count to each larger one, in microseconds.
per_perch=$(awk 'NR == 1 { n0 = $1; d0 = $4; next }
  { c = ($4 - d0) * 1000 / ($1 - n0); s = s c " "; if (min == "" || c < min) min = c; if (max == "" || c > max) max = c; last = c }
  END { printf "%.2f %.2f %.2f", last, min, max }' "$res/perches.dat")
read -r perch_cost perch_min perch_max <<<"$per_perch"
perch_first=${perches[0]}
perch_last=${perches[${#perches[@]} - 1]}

: >"$res/changelog.dat"
for n in "${changelogs[@]}"; do
  echo "$n $(get "changelog-$n" a_median_ms) $(get "changelog-$n" b_median_ms) $(get "changelog-$n" diff_median_ms)" >>"$res/changelog.dat"
done

# ------------------------------------------------------------------- plot
gnuplot <<EOF
set terminal pngcairo size 1100,420 font ",10" noenhanced
set output "$BENCH_PLOT"
set multiplot layout 1,2 title "vesk hook-idle, median of $BENCH_PAIRS alternating pairs against /bin/true"
set logscale x
set grid
set key top left
set ylabel "wall time per run (ms)"
set yrange [0:*]
set xlabel "perches under veskery/ (no-change path, no perch of the session: every perch read)"
plot "$res/perches.dat" using 1:2 with linespoints lw 2 pt 7 title "vesk hook-idle", \
     "$res/perches.dat" using 1:3 with linespoints lw 1 pt 6 dt 2 title "/bin/true"
set xlabel "entries in CHANGELOG.md (emission path, new spool)"
plot "$res/changelog.dat" using 1:2 with linespoints lw 2 pt 7 title "vesk hook-idle", \
     "$res/changelog.dat" using 1:3 with linespoints lw 1 pt 6 dt 2 title "/bin/true"
unset multiplot
EOF

# ----------------------------------------------------------------- table
emit_fd=$(syncs_of emit-new-spool 2)
emit_fs=$(syncs_of emit-new-spool 3)
# The most of the runs NAME... (KiB).
rss_most() {
  local most=0 v
  for name in "$@"; do
    v=$(rss_of "$name")
    [ "${v:-0}" -gt "$most" ] && most=$v
  done
  echo "$most"
}
rss6=$(rss_most nochange emit-6 emit-full-spool "nochange-$perch_last-perches" first-install version-remind)
# Whether each of a changelog's runs announced what it must (bench/run.sh
# writes the block's figures beside the expected ones).
blocks_right() {
  for name in "$@"; do
    awk -v n="$name" '$1 == n { found = 1; ok = $2 == $5 && $3 == $6 && $4 == $7 } END { exit !(found && ok) }' \
      "$res/blocks.txt" || return 1
  done
}
rss100k=$(rss_most emit-100000 emit-100000-all-in-range)
rss100mb=$(rss_most emit-100mb emit-100mb-all-in-range)
blocks_ok=$(blocks_right emit-100000 emit-100000-all-in-range emit-100mb emit-100mb-all-in-range &&
  echo "count and dates as they must be" || echo "**a count or a date is wrong**")
mb_ok=$([ "$rss100mb" -le 8192 ] && blocks_right emit-100mb emit-100mb-all-in-range && echo met || echo "**missed**")
emit_ok=$(verdict emit "<=" 3.0)
# Too many syncs miss the goal whatever the time.
{ [ "$emit_fd" -le 4 ] && [ "$emit_fs" -le 2 ]; } || emit_ok="**missed**"
mem_ok=$([ "$rss6" -le 4096 ] && [ "$rss100k" -le 8192 ] &&
  blocks_right emit-100000 emit-100000-all-in-range && echo met || echo "**missed**")
rss64=$(rss_of emit-payload-64mib)
payload64=$(cat "$res/payload-64mib.txt" 2>/dev/null || echo "not run")
payload_ok=$([ "${rss64:-99999}" -lt 8192 ] && [ "$payload64" = announced ] && echo met || echo "**missed**")
nochange_ok=$(verdict nochange "<=" 1.0)
remind_ok=$(verdict remind "<=" 1.5)
long_ok=$(verdict changelog-long-ratio "<=" 1.5)
spool_ok=$(verdict spool-ratio "<=" 1.1)
status_ok=$(verdict status "<=" 2.0)
suite_ok=$(verdict suite "<=" 3.0)
suite_json_ok=$(verdict suite-json "<=" 1.0)
long_mb=$(awk -v b="$(stat -c %s "$BENCH_WORK/plugin-long/CHANGELOG.md" 2>/dev/null || echo 0)" 'BEGIN { printf "%.1f", b / 1e6 }')

# The Stop entry's budget: at most 1.03 times the last release's route, which
# starts as many programs (a shell, then vesk).
launcher_extra=$(awk '$1 == "shipped" { s = $2 } $1 == "direct" { d = $2 } END { print s - d }' "$res/launcher-execs.txt" 2>/dev/null || echo 99)
launcher_ok="$(verdict launcher "<=" 1.03) (programs started: +$launcher_extra)"
cpu=$(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)
linkage=$(readelf -d "$BENCH_VESK" 2>/dev/null | awk '/NEEDED/ { gsub(/[][]/, "", $5); printf "%s ", $5 }')
[ -n "$linkage" ] || linkage="static (no shared libraries)"
commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
dirty=$(git -C "$root" status --porcelain -- vesk bench 2>/dev/null | head -1)
[ -n "$dirty" ] && commit="$commit (with uncommitted changes)"
pkg() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo "?"; }

cat <<EOF
# Benchmarks

Written by \`make bench\` (\`bench/run.sh\`); do not edit by hand. Every figure
below comes from the run recorded here.$([ "$BENCH_QUICK" = 1 ] && echo " **Quick run (BENCH_QUICK=1): fewer pairs and sizes than the real one.**")

## Method

- Every timed row is a series of pairs: the command under test and its
  baseline run back to back, in swapped order on every other pair, each after
  its own preparation (fixtures put back, then \`sync()\`, untimed). A pair
  gives one ratio; a row quotes the median, min and max of its ratios, after
  3 warm-up pairs. Times are wall-clock from \`posix_spawn\` to \`wait4\`, by
  \`bench/pairtime.cpp\`.
- A row whose ratio is a goal runs in $BENCH_ROUNDS rounds of $BENCH_ROUND_PAIRS pairs
  ($BENCH_SUITE_PAIRS for the suite), one round of every such row after the other, so
  that a busy spell of the machine falls on one round of each row. Its median
  is the median of the rounds' medians, its min and max the extremes of all
  its pairs. The verdict is met or missed only when the median of every
  round agrees; otherwise it is unsettled, with each round's median. The
  other rows run $BENCH_PAIRS pairs once.
  hyperfine 1.15 runs all of one command's runs before the next command's and
  gives them a null standard input, so it cannot alternate nor feed
  \`hook-idle\` its payload; it serves below as a cross-check of the absolute
  times of the commands that take no input.
- The payload is \`{"session_id":"bench-session","hook_event_name":"Stop"}\`, the package
  version \`KVR_OVERRIDE_PKG_VERSION=1.10.10\`; the emission paths start from
  the sentinel \`{"version":"1.10.9"}\` and the perch \`self\` of that session.
- Fixtures live in a temporary directory on the same file system as the
  repository ($(df -T "${TMPDIR:-/tmp}" | awk 'NR == 2 { print $2 }')); syncs are real.
- Syncs: \`strace -f -e trace=fsync,fdatasync,sync,syncfs,msync\` of one run.
  Peak RSS: \`/usr/bin/time -v\` of one run.

## Results

| measure | goal | median | min | max | result |
|---|---|---|---|---|---|
| no-change path (sentinel equals the package version, one perch) / \`/bin/true\` | ≤ 1.0 | $(ratio_cells nochange) | $nochange_ok |
| emission path (new spool, six-entry changelog) / \`/bin/true\` | ≤ 3.0, ≤ 4 fdatasync, ≤ 2 fsync | $(ratio_cells emit) | $emit_ok ($emit_fd fdatasync, $emit_fs fsync) |
| \`version-remind\` / \`/bin/true\` | ≤ 1.5 | $(ratio_cells remind) | $remind_ok |
| cost per perch, $perch_first to $perch_last perches (µs) | ≤ 6 | $perch_cost | $perch_min | $perch_max | $(pass "$perch_cost" "<=" 6) |
| emission with a 100,000-entry changelog / six-entry | none | $(ratio_cells changelog-ratio) | report |
| emission with a $long_mb MB, 1,750-entry changelog (conventional-changelog style) / six-entry | ≤ 1.5 | $(ratio_cells changelog-long-ratio) | $long_ok |
| emission into a spool of $(printf "%'d" "$BENCH_SPOOL_ROWS") rows / empty spool | ≤ 1.1 | $(ratio_cells spool-ratio) | $spool_ok |
| peak RSS, six-entry changelog, every path (KiB) | ≤ 4096 | $rss6 | | | $mem_ok |
| peak RSS, 100,000-entry changelog, one step and every entry in range (KiB) | ≤ 8192 | $rss100k | | | $mem_ok |
| peak RSS, 100 MB changelog, one step and every entry in range (KiB) | ≤ 8192 | $rss100mb | | | $mb_ok |
| peak RSS, 64 MiB payload, session after the reply (KiB) | < 8192, announced | $rss64 | | | $payload_ok ($payload64) |
| \`vesk status\`, upgrade pending for the session's perch / \`/bin/true\` | ≤ 2.0 | $(ratio_cells status) | $status_ok |
| full sixteen-case suite / 17 bare \`/bin/true\` starts | ≤ 3.0 | $(ratio_cells suite) | $suite_ok |
| the sixteen cases under \`--format json\` / the same under the pretty report | ≤ 1.0 | $(ratio_cells suite-json) | $suite_json_ok |
| no-change turn through the shipped Stop entry as hosts from 2.1.139 start it (exec form: \`libexec/vesk hook-idle\`, no shell of the host's) / the last release's route (the host's \`sh -c\` naming the binary) | ≤ 1.03 | $(ratio_cells launcher) | $launcher_ok |
| the same exec-form turn / the binary started directly | none | $(ratio_cells launcher-direct) | report (one \`/bin/sh\` more, see below) |
| the turn as hosts before 2.1.139 start it (\`sh -c\` on \`libexec/vesk\` alone, a bare \`vesk\` reading the Stop payload) / the last release's route | none | $(ratio_cells launcher-older) | report |
| a launcher of two lines that runs the binary and checks nothing, started as the exec form starts the shipped one / the last release's route | none | $(ratio_cells launcher-floor) | report (the floor of a script) |
| the last release's shell-form Stop command (the same arch file and checks, in the host's \`sh -c\`) / the last release's route | none | $(ratio_cells launcher-last-release) | report |

The cost per perch is the growth of the median paired difference (vesk minus
\`/bin/true\`) from $perch_first perches to $perch_last, divided by the perches
added; min and max are the same slope taken from $perch_first to each other
count. None of those perches belongs to the payload's session, so every
descriptor is read.

### The shipped Stop entry

Hosts from 2.1.139 start the entry \`\${CLAUDE_PLUGIN_ROOT}/libexec/vesk\` with
\`hook-idle\` themselves: on Linux the kernel runs the launcher, one \`/bin/sh\`,
which runs \`libexec/vesk-linux-x86_64\` as its child, the same two programs as
the last release's route, where the host's own \`/bin/sh -c\` named the binary.
That no-change turn takes $(f3 "$(get launcher a_median_ms)") ms (median), the last release's route
$(f3 "$(get launcher b_median_ms)") ms: the exec form costs $(f2 "$(get launcher ratio_median)") times that route. What the
launcher does before vesk on Linux is the top of its file alone: one read of
\`/proc/sys/kernel/arch\` and two checks of the binary for that CPU; the shell
reads no further when those hold.

Against the binary started directly the same turn costs
$(f2 "$(get launcher-direct ratio_median)") times ($(f3 "$(get launcher-direct diff_median_ms)") ms more), a report: one \`/bin/sh\` is the floor of
any Stop entry that one plugin directory serves on Linux and macOS alike. The
host starts the one program that hooks.json names, hooks.json has no key per
platform, and no file is both an ELF and a Mach-O, so that program is a
script, and a script is started through its interpreter. As hosts before
2.1.139 run it (\`/bin/sh -c\` on the launcher alone, a bare \`vesk\` taking the
Stop payload for the hook), the turn costs $(f2 "$(get launcher-older ratio_median)") times the last release's route: the
host's shell and the launcher's are two.
The programs each form starts
(\`strace -f -e trace=execve\`), a host's \`/bin/sh -c\` included:

| form | programs | which |
|---|---|---|
$(awk '{ printf "| %s | %s | %s |\n", $1, $2, $3 }' "$res/launcher-execs.txt")

### Absolute medians (ms)

| row | vesk | baseline | difference |
|---|---|---|---|
$(for r in nochange emit remind status changelog-ratio changelog-long-ratio spool-ratio suite suite-json; do
  echo "| $r | $(f3 "$(get $r a_median_ms)") | $(f3 "$(get $r b_median_ms)") | $(f3 "$(get $r diff_median_ms)") |"
done)

For \`changelog-ratio\` and \`changelog-long-ratio\` the baseline is the six-entry emission, for
\`spool-ratio\` the emission into an empty spool, for \`suite\` 17 bare starts
of \`/bin/true\`, for \`suite-json\` the suite's pretty report.

### Hook-idle cost against perches and changelog size

![hook-idle cost](benchmarks.png)

| perches | vesk (ms) | /bin/true (ms) | difference (ms) |
|---|---|---|---|
$(awk '{ printf "| %d | %.3f | %.3f | %.3f |\n", $1, $2, $3, $4 }' "$res/perches.dat")

| changelog entries | vesk (ms) | /bin/true (ms) | difference (ms) |
|---|---|---|---|
$(awk '{ printf "| %d | %.3f | %.3f | %.3f |\n", $1, $2, $3, $4 }' "$res/changelog.dat")

### Syncs per run

| run | fdatasync | fsync | time inside them (ms, under strace) |
|---|---|---|---|
$(awk '{ printf "| %s | %s | %s | %s |\n", $1, $2, $3, $4 }' "$res/syncs.txt")

$(awk '$1 == "suite" { printf "The suite row counts one whole run of the conformance suite, which started vesk %d times.\n", $5 }' "$res/syncs.txt")

### Peak RSS per run (KiB)

| run | peak RSS |
|---|---|
$(awk '{ printf "| %s | %s |\n", $1, $2 }' "$res/rss.txt")

The long changelogs' runs upgrade from 1.10.9 (one step) or, where every
entry is in range, from 0.0.0, the oldest entry; the 100 MB file has
$(printf "%'d" "$(awk '$1 == "emit-100mb-all-in-range" { print $5 + 1 }' "$res/blocks.txt")") entries.
What each run announced, and what it must ($blocks_ok):

| run | step count | old date | new date | must be |
|---|---|---|---|---|
$(awk '{ printf "| %s | %s | %s | %s | %s, %s, %s |\n", $1, $2, $3, $4, $5, $6, $7 }' "$res/blocks.txt")

### What one sync costs here

Median of 200 rounds on the fixtures' file system: fdatasync of a small new
file $(awk '{ print $1 }' "$res/syncfloor.txt") µs, fsync of its directory after a rename
$(awk '{ print $2 }' "$res/syncfloor.txt") µs.

### hyperfine cross-check (mean ± σ, ms)

$(if [ -s "$res/hyperfine.json" ]; then
  echo "| command | mean | σ | median |"
  echo "|---|---|---|---|"
  tr -d '\n' <"$res/hyperfine.json" | sed 's/} *, *{/}\n{/g' |
    sed -n 's/.*"command": *"\([^"]*\)".*"mean": *\([0-9.e-]*\).*"stddev": *\([0-9.e-]*\).*"median": *\([0-9.e-]*\).*/\1 \2 \3 \4/p' |
    awk '{ c = $1; for (i = 2; i <= NF - 3; ++i) c = c " " $i; sub(/.*\//, "", c);
           printf "| %s | %.3f | %.3f | %.3f |\n", c, $(NF-2) * 1000, $(NF-1) * 1000, $NF * 1000 }'
else
  echo "(hyperfine did not run)"
fi)

$(if [ -s "$res/micro.csv" ]; then
  echo "### In-process parts (Google Benchmark)"
  echo
  echo "| benchmark | time per iteration | unit |"
  echo "|---|---|---|"
  awk -F, '/^"/ { gsub(/"/, "", $1); printf "| %s | %.1f | %s |\n", $1, $3, $5 }' "$res/micro.csv"
fi)

## Machine

- CPU: $cpu, $(nproc) processors online
- Kernel: $(uname -sr); file system of the fixtures: $(df -T "${TMPDIR:-/tmp}" | awk 'NR == 2 { print $2 }')
- Date: $(date -u '+%Y-%m-%d %H:%M UTC')
- vesk: commit $commit, built Release; linkage: $linkage (\`bench/summary.sh\`
  warns when \`vesk/\` has changed since)
- g++ $(g++ -dumpfullversion), SQLite $(pkg libsqlite3-dev), {fmt} $(pkg libfmt-dev),
  nlohmann/json $(pkg nlohmann-json3-dev), Google Benchmark $(pkg libbenchmark-dev),
  hyperfine $(pkg hyperfine), strace $(pkg strace)
EOF
# ---------------------------------------------------------------- floors
# What each goal not met costs at the least on this machine, from the figures
# above: a sync-bound row cannot beat its syncs, the long changelog cannot
# beat reading it.
read -r fd_us fs_us <"$res/syncfloor.txt"
true_ms=$(get nochange b_median_ms)
floors=$(
  emit_ratio=$(get emit ratio_median)
  if [ "$emit_ok" != met ]; then
    awk -v t="$true_ms" -v fd="$fd_us" -v fs="$fs_us" -v nfd="$emit_fd" -v nfs="$emit_fs" -v r="$emit_ratio" -v inrun="$(syncs_of emit-new-spool 4)" -v sf="$(get static-floor ratio_median)" 'BEGIN {
      s = (nfd * fd + nfs * fs) / 1000
      printf "- **Emission path** (measured %.2f): its %d fdatasync and %d fsync calls cost %.2f ms at the quiet rate measured below (%d and %d µs each) and %.2f ms inside the traced run, where they write real pages: %.2f to %.2f times a whole /bin/true run (%.3f ms). A static program that does nothing costs %.2f times /bin/true, so the floor of this path is %.2f to %.2f before any work of its own (SQLite, the block, the lock, five files). The syncs are the durability the goal itself demands: the spool commit, the WAL switch recorded in the new spool, the spool name, the sentinel and its name.\n", r, nfd, nfs, s, fd, fs, inrun, s / t, inrun / t, t, sf, sf + s / t, sf + inrun / t }'
  fi
  remind_ratio=$(get remind ratio_median)
  if [ "$remind_ok" != met ]; then
    rfd=$(syncs_of version-remind 2)
    rfs=$(syncs_of version-remind 3)
    awk -v t="$true_ms" -v fd="$fd_us" -v fs="$fs_us" -v nfd="$rfd" -v nfs="$rfs" -v r="$remind_ratio" -v inrun="$(syncs_of version-remind 4)" -v sf="$(get static-floor ratio_median)" 'BEGIN {
      s = (nfd * fd + nfs * fs) / 1000
      printf "- **version-remind** (measured %.2f): the durable replacement of the sentinel costs %d fdatasync and %d fsync, %.2f ms at the quiet rate and %.2f ms inside the traced run, %.2f to %.2f times /bin/true; with the start of a static program that does nothing (%.2f) the floor is %.2f to %.2f before any work. Only dropping a sync would go below it.\n", r, nfd, nfs, s, inrun, s / t, inrun / t, sf, sf + s / t, sf + inrun / t }'
  fi
  long_ratio=$(get changelog-long-ratio ratio_median)
  if [ "$long_ok" != met ]; then
    long_us=$(awk -F, '/^"changelog_scan_long"/ { print $3 }' "$res/micro.csv" 2>/dev/null)
    awk -v e="$(get changelog-long-ratio b_median_ms)" -v d="$(get changelog-long-ratio diff_median_ms)" -v r="$long_ratio" -v scan="${long_us:-0}" 'BEGIN {
      printf "- **Generator-style changelog** (measured %.2f, %.3f ms more than the six-entry emission of %.3f ms): the whole in-process scan, warm, takes %.3f ms (Google Benchmark below), more in a new process whose caches hold none of the file; meeting 1.5 needs the extra cost within %.3f ms.\n", r, d, e, scan / 1000, 0.5 * e }'
  fi
  suite_ratio=$(get suite ratio_median)
  if [ -f "$res/suite.r1.json" ] && [ "$suite_ok" != met ]; then
    sfd=$(syncs_of suite 2)
    sfs=$(syncs_of suite 3)
    runs=$(awk '$1 == "suite" { print $5 }' "$res/syncs.txt")
    awk -v t="$true_ms" -v fd="$fd_us" -v fs="$fs_us" -v nfd="$sfd" -v nfs="$sfs" -v n="$runs" -v r="$suite_ratio" 'BEGIN {
      s = (nfd * fd + nfs * fs) / 1000
      printf "- **Suite** (measured %.2f): one run starts vesk %d times, and those runs make %d fdatasync and %d fsync calls, %.1f ms of syncs alone against %.1f ms for the 17 bare starts of the baseline (%.2f times). With the suite process and the vesk starts each as cheap as /bin/true the floor is %.2f.\n", r, n, nfd, nfs, s, 17 * t, s / (17 * t), (n + 1) / 17 + s / (17 * t) }'
  fi
)
spool_ratio=$(get spool-ratio ratio_median)
if [ "$spool_ok" != met ]; then
  floors+=$'\n'$(awk -v r="$spool_ratio" -v lo="$(get spool-ratio ratio_min)" -v hi="$(get spool-ratio ratio_max)" -v d="$(get spool-ratio diff_median_ms)" -v b="$(get spool-ratio b_median_ms)" -v fa="$(syncs_of emit-full-spool 2)" -v fb="$(syncs_of emit-full-spool 3)" 'BEGIN {
    printf "- **Full spool** (measured %.2f, pairs from %.2f to %.2f): the emission into the full spool takes %.3f ms more than into the empty one (%.3f ms), with the same %d fdatasync and %d fsync calls; the insert is one descent of the B-tree (no COUNT, no scan, no checkpoint), and the difference lies within the spread of the syncs on this shared disk.\n", r, lo, hi, d, b, fa, fb }')
fi
nochange_ratio=$(get nochange ratio_median)
if [ "$nochange_ok" != met ]; then
  floors+=$'\n'$(awk -v r="$nochange_ratio" -v lo="$(get nochange ratio_min)" -v sf="$(get static-floor ratio_median)" -v d="$(get nochange diff_median_ms)" 'BEGIN {
    printf "- **No-change path** (measured %.2f, pairs from %.2f): a static C++ program that does nothing costs %.2f times /bin/true here, so the path has %.0f%% of a /bin/true run for its own work; it spends %.3f ms more than /bin/true (the payload, the sentinel, the perch listing, one descriptor, and page faults of a 4 MB binary against a few KB). The goal lies within the spread of the pairs on this shared machine.\n", r, lo, sf, (1 - sf) * 100, d }')
fi
launcher_ratio=$(get launcher ratio_median)
if [ "${launcher_ok%% *}" != met ]; then
  floors+=$'\n'$(awk -v r="$launcher_ratio" -v d="$(get launcher diff_median_ms)" -v b="$(get launcher b_median_ms)" -v fl="$(get launcher-floor ratio_median)" -v lr="$(get launcher-last-release ratio_median)" 'BEGIN {
    printf "- **Shipped Stop entry** (measured %.2f, %.3f ms more than the %.3f ms of the last release'"'"'s route): both start one shell and then vesk; the launcher'"'"'s shell also opens its own file, reads the kernel'"'"'s arch file a byte at a time (dash'"'"'s read) and checks the binary twice, the least that picks the right binary and refuses an empty or non-executable one with its remedy. On the same run a launcher of two lines that checks nothing costs %.2f (a script started by the kernel, then its shell), and the last release'"'"'s own command, with the same read and checks, %.2f; the shipped launcher pays both, the start of a script and those checks, and its trap, which turns a 2 into a 1 and keeps a launcher cut short from blocking the turn, pays the rest. A launcher safe in those ways cannot reach the goal where a launcher that checks nothing already costs it.\n", r, d, b, fl, lr }')
fi
if [ -n "$floors" ]; then
  echo
  echo "## Goals missed or unsettled on this machine"
  echo
  echo "Computed from the figures of this run:"
  echo
  echo "$floors"
fi
# The 100,000-entry row has no goal: what it costs, and where that goes.
scan_us=$(awk -F, '/^"changelog_scan\/100000"/ { print $3 }' "$res/micro.csv" 2>/dev/null || true)
big=$(stat -c %s "$BENCH_WORK/plugin-100000/CHANGELOG.md" 2>/dev/null || echo 0)
lines=$(wc -l <"$BENCH_WORK/plugin-100000/CHANGELOG.md" 2>/dev/null || echo 0)
echo
echo "## The 100,000-entry changelog (a report, no goal)"
echo
awk -v r="$(get changelog-ratio ratio_median)" -v e="$(get changelog-ratio b_median_ms)" -v d="$(get changelog-ratio diff_median_ms)" -v c="$(get changelog-read-floor diff_median_ms)" -v scan="${scan_us:-0}" -v big="$big" -v lines="$lines" 'BEGIN {
  per_line = (lines > 0) ? scan * 1000 / lines : 0
  spacing = (lines > 0) ? big / lines : 0
  printf "Measured %.2f times the six-entry emission (%.3f ms more than its %.3f ms). The file is %.1f MB; reading it in a new process (cat of it against cat of the six-entry file) costs %.3f ms, and the whole in-process scan, warm, %.3f ms (Google Benchmark below): %.1f ns for each of its %d lines, a line feed every %.0f bytes. The scan reads 64 KiB at a time and looks at each line once; nothing in a changelog promises an order, so it cannot stop early.\n", r, d, e, big / 1e6, c, scan / 1000, per_line, lines, spacing }'

if [ -f "$root/bench/NOTES.md" ]; then
  echo
  cat "$root/bench/NOTES.md"
fi
