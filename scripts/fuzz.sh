#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz/ with clang in their own build
# directory and runs each for a bounded time.
#   FUZZ_SECONDS  seconds per target (default 60)
#   FUZZ_TARGETS  which targets (default: all five)
#   FUZZ_BUILD    build directory (default build-fuzz)
#   FUZZ_CXX      the clang++ to use (default: the newest one that works)
#   FUZZ_JOBS     parallel compile jobs (default: every core; make fuzz passes JOBS)
# A crash leaves its input under $FUZZ_BUILD/fuzz-artifacts/<target>/: fix the
# bug, then add the input to tests/fuzz/regressions/<target>/ so that
# 'make test' replays it from then on.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${FUZZ_BUILD:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}
targets=${FUZZ_TARGETS:-"payload sentinel changelog semver descriptor"}
jobs=${FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}

# libstdc++ 12 offers std::expected only when the compiler reports C++20's
# final concepts (__cpp_concepts >= 202002L). Clang 16 to 18 implement them
# (conditionally trivial special members) but still report the older value,
# so for those we raise the macro; clang 14 and 15 cannot build vesk at all.
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
cat > "$probe/p.cpp" <<'CPP'
#include <expected>
#include <string>
std::expected<std::string, std::string> f(int x) {
  if (x) return std::unexpected(std::string("e"));
  return "ok";
}
extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long n) {
  return static_cast<int>(f(static_cast<int>(n)).has_value());
}
CPP
cxx='' extra=''
for candidate in ${FUZZ_CXX:-} clang++-19 clang++-18 clang++-17 clang++-16 clang++; do
  command -v "$candidate" >/dev/null 2>&1 || continue
  for flags in "" "-D__cpp_concepts=202002L -Wno-macro-redefined"; do
    # shellcheck disable=SC2086
    if "$candidate" -std=c++2b $flags -fsanitize=fuzzer,address,undefined \
        "$probe/p.cpp" -o "$probe/p" >/dev/null 2>&1; then
      cxx=$candidate extra=$flags
      break 2
    fi
  done
done
if [ -z "$cxx" ]; then
  echo "fuzz: no clang++ that builds libFuzzer targets with std::expected;" >&2
  echo "fuzz: install clang-16 and libclang-rt-16-dev (or newer)" >&2
  exit 2
fi
echo "fuzz: $cxx $extra"

# Every object gets coverage instrumentation and the sanitizers; only the
# fuzz targets link libFuzzer's main. Ninja, as every other tree; a tree that
# another generator made is configured afresh (CMake cannot switch in place).
if [ -f "$build/CMakeCache.txt" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$build/CMakeCache.txt"; then
  rm -rf "$build"
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=all -fno-omit-frame-pointer $extra" \
  -DVESK_FUZZ=ON >/dev/null
build_targets=()
for t in $targets; do build_targets+=(--target "vesk_fuzz_$t"); done
cmake --build "$build" -j "$jobs" "${build_targets[@]}"

# The longest input each target is given. Without a limit libFuzzer takes the
# size of the largest seed, and the 100-200 kB hostile shapes of regressions/
# (replayed whole by 'make test') would make it mutate inputs of that size,
# a few hundred a second instead of thousands. The limits reach every path
# of each parser: the payload reader looks at the first KiB of a string and
# skips the rest (a host's payload, with its last reply, may be far longer,
# but 4 kB already crosses that cut-off; 32 kB ran four times fewer inputs
# for less coverage); vesk writes a sentinel of about 60 bytes; the
# changelog's is twice the longest line vesk looks at.
max_len() {
  case "$1" in
    payload|descriptor) echo 4096 ;;
    sentinel|semver) echo 1024 ;;
    changelog) echo 8192 ;;
    *) echo 4096 ;;
  esac
}

failed=()
for t in $targets; do
  corpus="$build/fuzz-corpus/$t" artifacts="$build/fuzz-artifacts/$t"
  mkdir -p "$corpus" "$artifacts"
  log="$build/fuzz-$t.log"
  # New inputs go to the build's corpus; the committed seeds and regression
  # inputs are read only.
  status=0
  "$build/bin/vesk_fuzz_$t" -max_total_time="$seconds" -max_len="$(max_len "$t")" \
    -print_final_stats=1 -timeout=10 \
    -rss_limit_mb=2048 -artifact_prefix="$artifacts/" \
    "$corpus" "tests/fuzz/corpus/$t" "tests/fuzz/regressions/$t" >"$log" 2>&1 || status=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  size=$(find "$corpus" -type f | wc -l)
  crashes=$(find "$artifacts" -type f | wc -l)
  rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log" | tail -1)
  echo "fuzz $t: ${execs:-?} inputs in ${seconds} s, corpus $size, peak RSS ${rss:-?} MB, crashes $crashes (exit $status)"
  if [ "$status" -ne 0 ] || [ "$crashes" -ne 0 ]; then
    failed+=("$t")
    tail -40 "$log" >&2
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: crashes in: ${failed[*]} (inputs under $build/fuzz-artifacts/)" >&2
  exit 1
fi
