#!/usr/bin/env bash
# The crystal tools' supercell beside ASE and gemmi, in one run: alpha-quartz (the
# bundled AQUARTZ.CRY, 9 atoms a cell) made a 10 x 10 x 10 supercell of 9,000 atoms and
# bonded. molwb's step is a whole `molwb run` session that imports the crystal and makes
# the supercell (host start, import, the tool module, its display), less the same
# session without the supercell; the peers' steps are ASE's Atoms.repeat with its
# neighbour list and gemmi's small structure of the same sites with its neighbour search
# (bench/supercell_peers.py), and their whole processes. Every tool must find the same
# bonds. Ratios are the peer's time over molwb's (above 1: molwb is faster); times are
# hyperfine's medians and the peers' best of 5 in-process runs.
#
# Usage: bench/supercell_bench.sh MOLWB_BINARY
set -euo pipefail

molwb=$(realpath "$1")
here=$(cd "$(dirname "$0")/.." && pwd)
python=/usr/bin/python3  # Debian's python, which has the peers' modules
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
n=10

cp "$here/data/crystals/AQUARTZ.CRY" "$work/"
import="set molpath $work
start crystal
menu 1
type
menu -1"
printf '%s\n' "$import" > "$work/import.mwb"
printf '%s\nstart crytools\nmenu 1\ntype %d %d %d\n' "$import" "$n" "$n" "$n" > "$work/super.mwb"
printf '%s\nstart crytools\nmenu 1\ntype %d %d %d\ndump mol #3\n' "$import" "$n" "$n" "$n" \
  > "$work/check.mwb"
"$molwb" run "$work/check.mwb" | tail -1 > "$work/mol.json"

echo "timing molwb and the peers' processes (hyperfine)..." >&2
hyperfine -N --warmup 3 --runs 30 --export-json "$work/import.json" "$molwb run $work/import.mwb" \
  > /dev/null
hyperfine -N --warmup 3 --runs 30 --export-json "$work/super.json" "$molwb run $work/super.mwb" \
  > /dev/null
for peer in ase gemmi; do
  hyperfine -N --warmup 1 --runs 7 --export-json "$work/$peer.json" \
    "$python $here/bench/supercell_peers.py --only $peer $work/AQUARTZ.CRY $n" > /dev/null
done
echo "timing the peers' steps..." >&2
"$python" "$here/bench/supercell_peers.py" --repeat 5 "$work/AQUARTZ.CRY" "$n" > "$work/steps.jsonl"

"$python" - "$work" <<'PY'
import json, os, sys

work = sys.argv[1]
median = lambda name: json.load(open(os.path.join(work, name)))["results"][0]["median"]
mol = json.load(open(os.path.join(work, "mol.json")))
dummy = {a["id"] for a in mol["atoms"] if a["type"] == "~"}
atoms = mol["natoms"] - len(dummy)
bonds = sum(1 for b in mol["bonds"] if b["a1"] not in dummy and b["a2"] not in dummy)
whole, base = median("super.json"), median("import.json")
step = whole - base
print()
print(f"10 x 10 x 10 supercell of alpha-quartz: molwb {atoms} atoms, {bonds} bonds")
print(f"  molwb session with the supercell {whole * 1e3:8.1f} ms, without {base * 1e3:6.1f} ms:"
      f" the supercell step {step * 1e3:6.1f} ms")
ok = True
for line in open(os.path.join(work, "steps.jsonl")):
    r = json.loads(line)
    proc = median(r["peer"] + ".json")
    same = r["atoms"] == atoms and r["bonds"] == bonds
    ok &= same and r["seconds"] > step and proc > whole
    print(f"  {r['peer']:<6} step {r['seconds'] * 1e3:8.1f} ms  ratio {r['seconds'] / step:6.1f}"
          f" | process {proc * 1e3:8.1f} ms  ratio {proc / whole:6.1f}"
          f" | {r['atoms']} atoms, {r['bonds']} bonds{'' if same else '  (NOT THE SAME)'}")
print("molwb faster than both, with the same bonds: " + ("yes" if ok else "no"))
PY
