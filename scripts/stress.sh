#!/usr/bin/env bash
# The heavy reliability trials: the same tests as 'make test' runs, with the
# counts raised (VESK_STRESS=1). Prints the figures that docs/RELIABILITY.md
# quotes. Usage: scripts/stress.sh [BUILD_DIR]
#   VESK_STRESS_KILLS          kill points (default 400 here, 120 in make test)
#   VESK_STRESS_ROUNDS         rounds of 32 runs started together (30 here, 3)
#   VESK_STRESS_FAULT_REPEATS  trials per fault (10 here, 1)
#   VESK_STRESS_SEED           seed of the kill delays (default: random)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
binary="$build/bin/vesk_reliability_tests"
if [ ! -x "$binary" ]; then
  echo "stress: $binary is missing; build first (make build)" >&2
  exit 2
fi

log="$build/stress.log"
status=0
VESK_STRESS=1 "$binary" --gtest_brief=1 >"$log" 2>&1 || status=$?
grep -E '^\[  (FAILED|PASSED) ' "$log" || true
echo "figures:"
sed -n 's/^\[figures\] /  /p' "$log"
if [ "$status" -ne 0 ]; then
  echo "stress: failures (full log: $log):" >&2
  grep -E -B2 -A12 'Failure$' "$log" | head -120 >&2 || true
fi
exit "$status"
