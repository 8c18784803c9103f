#!/usr/bin/env bash
# The crystal import beside three libraries of the field, measured in one run: blocks
# of a molecular crystal of about 1,000, 3,000, 10,000 and 27,648 atoms
# (tools/gen_bench_crystal.py), each imported by a whole `molwb run` session at the
# default tolerance (host start, file, bond search, progress display, unfilled
# valences, molecule display, transcript), and perceived by Open Babel's
# connect-only perception, gemmi's neighbour search and ASE's neighbour list
# (bench/crystal_peers.py), both as the perception step alone and as a whole process
# that reads the file. Every tool must find the same bonds; the table gives each
# peer's time over molwb's (above 1: molwb is faster) and each one's growth exponent.
# Times are hyperfine's medians (other work on the machine makes the means jump).
#
# Usage: bench/crystal_bench.sh MOLWB_BINARY
set -euo pipefail

molwb=$(realpath "$1")
here=$(cd "$(dirname "$0")/.." && pwd)
python=/usr/bin/python3  # Debian's python, which has the peers' modules
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sizes=("3 4 7" "5 5 10" "8 8 13" "12 12 16")  # rings of 12 atoms: 1008 ... 27648 atoms
files=()
for s in "${sizes[@]}"; do
  read -r a b c <<< "$s"
  dir="$work/b${a}x${b}x${c}"
  mkdir -p "$dir"
  python3 "$here/tools/gen_bench_crystal.py" "$a" "$b" "$c" > "$dir/BENZ.CRY"
  printf 'set molpath %s\nstart crystal\nmenu 1\ntype\nmenu -1\ndump mols\n' "$dir" \
    > "$dir/import.mwb"
  "$molwb" run "$dir/import.mwb" | grep '"ev":"mols"' > "$dir/mols.json"
  files+=("$dir/BENZ.CRY")
done

echo "timing the molwb imports and the peers' whole processes (hyperfine)..." >&2
for f in "${files[@]}"; do
  dir=$(dirname "$f")
  hyperfine -N --warmup 2 --runs 15 --export-json "$dir/molwb.json" \
    "$molwb run $dir/import.mwb" > /dev/null
  for peer in obabel gemmi ase; do
    hyperfine -N --warmup 1 --runs 7 --export-json "$dir/$peer.json" \
      "$python $here/bench/crystal_peers.py --only $peer $f" > /dev/null
  done
done
echo "timing the peers' perception steps..." >&2
"$python" "$here/bench/crystal_peers.py" --repeat 3 "${files[@]}" > "$work/steps.jsonl"

"$python" - "$work" "${files[@]}" <<'EOF'
import json, math, os, sys

work, files = sys.argv[1], sys.argv[2:]
steps = {}
for line in open(os.path.join(work, "steps.jsonl")):
    r = json.loads(line)
    steps[(r["file"], r["peer"])] = r
peers = ["obabel", "gemmi", "ase"]
names = {"obabel": "Open Babel connect", "gemmi": "gemmi neighbours", "ase": "ASE neighbour list"}

def median(path):
    return json.load(open(path))["results"][0]["median"]

rows = []
for f in files:
    d = os.path.dirname(f)
    mol = json.loads(open(os.path.join(d, "mols.json")).read())["mols"][0]
    row = {"atoms": mol["natoms"], "bonds": mol["nbonds"], "molwb": median(os.path.join(d, "molwb.json"))}
    for p in peers:
        s = steps[(f, p)]
        row[p + "_bonds"] = s["bonds"]
        row[p + "_step"] = s["seconds"]
        row[p + "_proc"] = median(os.path.join(d, p + ".json"))
    rows.append(row)

print()
print("Crystal import (whole molwb run) beside the peers; ratio = peer time / molwb time")
print("(step: the perception call alone, in-process; process: a whole process that reads the file)")
head = f"{'atoms':>6} {'bonds':>6} {'molwb run':>10}"
for p in peers:
    head += f" | {names[p] + ' step':>24} {'ratio':>6} {'process':>8} {'ratio':>6}"
print(head)
same = True
for r in rows:
    line = f"{r['atoms']:>6} {r['bonds']:>6} {r['molwb']:>9.3f}s"
    for p in peers:
        same &= r[p + "_bonds"] == r["bonds"]
        line += (f" | {r[p + '_step']:>23.4f}s {r[p + '_step'] / r['molwb']:>6.2f}"
                 f" {r[p + '_proc']:>7.3f}s {r[p + '_proc'] / r['molwb']:>6.2f}")
    print(line)
print("molwb faster than every peer's process at every size: " +
      ("yes" if all(r[p + "_proc"] > r["molwb"] for r in rows for p in peers) else "no"))
print(f"molwb at {rows[-1]['atoms']} atoms against gemmi's neighbour search step: "
      f"{rows[-1]['molwb']:.3f}s / {rows[-1]['gemmi_step']:.3f}s")
print("bonds: " + ("every tool found the same bonds" if same else "THE TOOLS DISAGREE: " +
      "; ".join(f"{r['atoms']}: molwb {r['bonds']} " +
                " ".join(f"{p} {r[p + '_bonds']}" for p in peers) for r in rows)))

def exponent(key):
    xs = [math.log(r["atoms"]) for r in rows]
    ys = [math.log(r[key]) for r in rows]
    mx, my = sum(xs) / len(xs), sum(ys) / len(ys)
    fit = sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)
    ends = (ys[-1] - ys[0]) / (xs[-1] - xs[0])
    return fit, ends

print()
print(f"growth exponent t ~ n^k, {rows[0]['atoms']} to {rows[-1]['atoms']} atoms (least squares; first to last)")
for key, label in [("molwb", "molwb run")] + [(p + s, names[p] + (" step" if s == "_step" else " process"))
                                           for p in peers for s in ("_step", "_proc")]:
    fit, ends = exponent(key)
    print(f"  {label:<28} {fit:5.2f}  {ends:5.2f}")
EOF
