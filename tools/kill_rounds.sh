#!/usr/bin/env bash
# Kill rounds: hosts and modules killed with SIGKILL at random moments of a busy session
# on a session file (tests/scripted/kill_test.cpp), ROUNDS of them (half host kills, half
# module kills), and the figures: molecules lost, files that did not open, and molecules
# a cut run left behind. Usage: tools/kill_rounds.sh [ROUNDS] [BUILD_DIR]
set -euo pipefail
rounds=${1:-1000}
build=${2:-out}
test_bin="$build/bin/scripted_kill_test"
if [ ! -x "$test_bin" ]; then
  echo "no $test_bin: build it first (cmake --build $build --target scripted_kill_test)" >&2
  exit 2
fi
start=$(date +%s)
status=0
MOLWB_KILL_ROUNDS=$rounds "$test_bin" \
  --gtest_filter='KillRounds.AfterAKilledHostOrModuleTheFileOpensWithTheLastCompletedStep' \
  > "$build/kill_rounds.log" 2>&1 || status=$?
grep -E '^kill rounds:' "$build/kill_rounds.log" || true
grep -E 'Failure|FAILED' -A4 "$build/kill_rounds.log" | head -40 || true
echo "took $(( $(date +%s) - start )) s; the whole output is in $build/kill_rounds.log"
exit "$status"
