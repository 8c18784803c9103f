#!/usr/bin/env bash
# What a module run costs a session: `molwb run` of a script that starts delmol, which
# finds no molecules and quits at once, against `molwb run` of an empty script (the
# host's start and its tables are in both). The difference is the module's spawn,
# start-up, one message and exit. The two alternate in ROUNDS hyperfine runs of RUNS
# each, and the medians are compared: on a machine busy with other work the means
# drift with its load.
#
# Usage: bench/module_start_bench.sh MOLWB_BINARY   (ROUNDS=4 RUNS=50 by default)
set -euo pipefail

molwb=$(realpath "$1")
here=$(cd "$(dirname "$0")/.." && pwd)
rounds=${ROUNDS:-4}
runs=${RUNS:-50}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

: > "$work/empty.mwb"
printf 'start delmol\n' > "$work/delmol.mwb"
for r in $(seq "$rounds"); do
  hyperfine -N --warmup 3 --runs "$runs" --export-json "$work/times$r.json" \
    "$molwb run --data $here/data $work/empty.mwb" \
    "$molwb run --data $here/data $work/delmol.mwb" > /dev/null
done

/usr/bin/python3 - "$work" "$rounds" <<'PY'
import json, statistics, sys

work, rounds = sys.argv[1], int(sys.argv[2])
empty, delmol, diffs = [], [], []
for r in range(1, rounds + 1):
    e, d = json.load(open(f"{work}/times{r}.json"))["results"]
    empty += e["times"]
    delmol += d["times"]
    diffs.append(statistics.median(d["times"]) - statistics.median(e["times"]))
e, d = statistics.median(empty) * 1e3, statistics.median(delmol) * 1e3
print(f"empty script:             {e:8.2f} ms median of {len(empty)}")
print(f"delmol, quitting at once: {d:8.2f} ms median of {len(delmol)}")
print(f"module run (difference):  {d - e:8.2f} ms   ratio {d / e:.2f}   by round: "
      + " ".join(f"{x * 1e3:.2f}" for x in diffs))
PY
