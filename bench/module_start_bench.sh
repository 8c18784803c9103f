#!/usr/bin/env bash
# What a module run costs a session: `molwb run` of a script that starts delmol, which
# finds no molecules and quits at once, against `molwb run` of an empty script, in one
# hyperfine run (the host's start and its tables are in both). The difference is the
# module's spawn, attach, one message and exit.
#
# Usage: bench/module_start_bench.sh MOLWB_BINARY
set -euo pipefail

molwb=$(realpath "$1")
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

: > "$work/empty.mwb"
printf 'start delmol\n' > "$work/delmol.mwb"
hyperfine -N --warmup 3 --export-json "$work/times.json" \
  "$molwb run --data $here/data $work/empty.mwb" \
  "$molwb run --data $here/data $work/delmol.mwb" > /dev/null

/usr/bin/python3 - "$work/times.json" <<'PY'
import json, sys

empty, delmol = json.load(open(sys.argv[1]))["results"]
e, d = empty["mean"] * 1e3, delmol["mean"] * 1e3
print(f"empty script:             {e:8.2f} ms  (+/- {empty['stddev'] * 1e3:.2f})")
print(f"delmol, quitting at once: {d:8.2f} ms  (+/- {delmol['stddev'] * 1e3:.2f})")
print(f"module run (difference):  {d - e:8.2f} ms   ratio {d / e:.2f}")
PY
