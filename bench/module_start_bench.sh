#!/usr/bin/env bash
# What a module run costs a session: `molwb run` of a script that starts delmol, which
# finds no molecules and quits at once, against `molwb run` of an empty script (the
# host's start and its tables are in both). The difference is the module's spawn,
# start-up, one message and exit. The two alternate in ROUNDS hyperfine runs of RUNS
# each, and the medians are compared: on a machine busy with other work the means
# drift with its load. A resident host runs many modules: a script of SESSION_RUNS
# delmol runs gives the cost of each run after the first (the undo copy's buffer and
# the host's first-use costs then paid).
#
# Usage: bench/module_start_bench.sh MOLWB_BINARY   (ROUNDS=4 RUNS=50 by default)
set -euo pipefail

molwb=$(realpath "$1")
here=$(cd "$(dirname "$0")/.." && pwd)
rounds=${ROUNDS:-4}
runs=${RUNS:-50}
session_runs=${SESSION_RUNS:-20}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

: > "$work/empty.mwb"
printf 'start delmol\n' > "$work/delmol.mwb"
for i in $(seq "$session_runs"); do printf 'start delmol\n'; done > "$work/session.mwb"
for r in $(seq "$rounds"); do
  hyperfine -N --warmup 3 --runs "$runs" --export-json "$work/times$r.json" \
    "$molwb run --data $here/data $work/empty.mwb" \
    "$molwb run --data $here/data $work/delmol.mwb" \
    "$molwb run --data $here/data $work/session.mwb" > /dev/null
done

/usr/bin/python3 - "$work" "$rounds" "$session_runs" <<'PY'
import json, statistics, sys

work, rounds, session_runs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
session = []
empty, delmol, diffs = [], [], []
for r in range(1, rounds + 1):
    e, d, s = json.load(open(f"{work}/times{r}.json"))["results"]
    empty += e["times"]
    delmol += d["times"]
    session += s["times"]
    diffs.append(statistics.median(d["times"]) - statistics.median(e["times"]))
e, d = statistics.median(empty) * 1e3, statistics.median(delmol) * 1e3
print(f"empty script:             {e:8.2f} ms median of {len(empty)}")
print(f"delmol, quitting at once: {d:8.2f} ms median of {len(delmol)}")
print(f"module run (difference):  {d - e:8.2f} ms   ratio {d / e:.2f}   by round: "
      + " ".join(f"{x * 1e3:.2f}" for x in diffs))
s = statistics.median(session) * 1e3
print(f"each further run of a session of {session_runs}: {(s - d) / (session_runs - 1):6.2f} ms")
PY
