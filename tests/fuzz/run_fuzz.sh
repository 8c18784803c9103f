#!/usr/bin/env bash
# Runs one fuzz target for SECONDS on a scratch copy of its seed corpus: every seed
# (each input that once found a fault among them) is run first, then new inputs.
# Usage: run_fuzz.sh TARGET CORPUS_DIR SECONDS [libFuzzer options...]
set -euo pipefail
target=$1 corpus=$2 seconds=$3
shift 3
work=$(mktemp -d "${TMPDIR:-/tmp}/molwb-fuzz-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$work/artifacts"
cp -r "$corpus"/. "$work/corpus/" 2>/dev/null || true
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Keywords of the input's language, where the corpus has them beside it.
dict=()
[ -f "$corpus.dict" ] && dict=(-dict="$corpus.dict")
status=0
"$target" "${dict[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -artifact_prefix="$work/artifacts/" -print_final_stats=1 "$@" "$work/corpus" || status=$?
if [ "$status" -ne 0 ]; then
  # Keep what failed where the developer can add it to the corpus.
  keep=${MOLWB_FUZZ_ARTIFACTS:-$PWD/fuzz-artifacts}
  mkdir -p "$keep"
  cp "$work"/artifacts/* "$keep"/ 2>/dev/null || true
  echo "fuzz target failed; inputs kept in $keep" >&2
fi
exit "$status"
