#!/usr/bin/env bash
# `molwb batch --slurm` end to end on a one-machine cluster this test starts itself:
# the array of shards and the merge job that depends on it, submitted with sbatch,
# leave the outputs a run on this machine leaves. usage: slurm_test.sh BIN_DIR SOURCE_DIR SHARED_DATA
set -euo pipefail
bin=$1 src=$2 shared=$3
for tool in munged slurmctld slurmd sbatch squeue sinfo; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (tools/install-deps.sh installs slurm-wlm and munge)"; exit 1; }
done
lib=$shared/cip/molecules.sdf
[ -f "$lib" ] || { echo "FAIL: no reference library $lib"; exit 1; }
source "$(dirname "$0")"/slurm_cluster.sh
dir=$(mktemp -d /tmp/molwb-slurm-XXXXXX)
trap 'cluster_stop "$dir/cluster"; rm -rf "$dir"' EXIT
cluster_start "$dir"/cluster

fail() { echo "FAIL: $*"; exit 1; }
job=$src/data/jobs/chirality.mwb
n=$(grep -c '^\$\$\$\$' "$lib")

# The dry run prints the array of shards and the merge job, and submits nothing.
"$bin"/molwb batch "$job" "$lib" --out "$dir"/res --slurm-dry-run --slurm-shards 3 > "$dir"/dry.txt
grep -q '^#SBATCH --array=0-2$' "$dir"/dry.txt || fail "no array of 3 in the dry run: $(cat "$dir"/dry.txt)"
grep -q -- '--shard "$SLURM_ARRAY_TASK_ID/3"' "$dir"/dry.txt || fail "the shards are not the array's tasks"
grep -q -- "batch --merge" "$dir"/dry.txt || fail "no merge job in the dry run"
[ ! -e "$dir"/res ] || fail "a dry run wrote the output folder"

"$bin"/molwb batch "$job" "$lib" --out "$dir"/res --slurm --slurm-shards 3 \
  --slurm-arg=--cpus-per-task=1 > "$dir"/submitted.json
grep -q '"array_job"' "$dir"/submitted.json || fail "nothing submitted: $(cat "$dir"/submitted.json)"
for _ in $(seq 1 600); do
  [ -z "$(squeue -h 2>/dev/null)" ] && [ -f "$dir"/res/summary.json ] && break
  sleep 0.2
done
[ -f "$dir"/res/summary.json ] || { tail -n 20 "$dir"/res/slurm/*.log "$dir"/cluster/slurmctld.log || true; fail "the merge job left no summary"; }
for i in 0 1 2; do [ -s "$dir/res/journal.$i-of-3.jsonl" ] || fail "shard $i left no journal"; done
# Every molecule once, in input order, as a run on this machine does them.
"$bin"/molwb batch "$job" "$lib" --out "$dir"/local -j 2 2> /dev/null
python3 - "$dir"/res "$dir"/local "$n" <<'PY' || fail "the cluster's outputs differ from this machine's"
import json, sys
res, local, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
def rows(d):
    return [json.loads(l) for l in open(d + "/results.jsonl")]
a, b = rows(res), rows(local)
assert [r["index"] for r in a] == list(range(n)), [r["index"] for r in a]
assert all(r["status"] == "ok" for r in a), [r for r in a if r["status"] != "ok"]
labels = lambda rs: [[d for d in r["dumps"] if d["ev"] == "labels"] for r in rs]
assert labels(a) == labels(b)
assert json.load(open(res + "/summary.json"))["by_status"] == {"ok": n}
titles = [r.split("\n")[0] for r in open(res + "/results.sdf").read().split("$$$$\n") if r.strip()]
assert titles == [r["name"] for r in b], titles
PY
echo "ok: $n molecules in 3 shards and a merge on Slurm"
