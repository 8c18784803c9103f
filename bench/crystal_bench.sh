#!/usr/bin/env bash
# Times whole `molwb run` sessions that import a crystal: the bond search issues one
# text request per atom pair, so this measures what that costs a user. Imports the
# largest reference structure (when the reference data is there) and blocks of our
# own diamond sample of about 1000 and 3000 atoms.
#
# Usage: bench/crystal_bench.sh MOLWB_BINARY [REFERENCE_CRYSTAL_DIR]
set -euo pipefail

molwb=$(realpath "$1")
reference=${2:-}
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A block of n x n x n cells of a crystal file: the records shifted by whole cells.
block() {
  awk -v n="$2" 'NR == 1 { print; next }
    NF == 4 { for (i = 0; i < n; i++) for (j = 0; j < n; j++) for (k = 0; k < n; k++)
                printf "%s %.6f %.6f %.6f\n", $1, $2 + i, $3 + j, $4 + k }' "$1"
}

session() {  # directory, file stem: the script that imports it at the default tolerance
  printf 'set molpath %s\nstart crystal\nmenu 1\ntype\nmenu -1\ndump mols\n' "$1" \
    > "$1/import.mwb"
  echo "$1/import.mwb"
}

commands=()
if [ -n "$reference" ] && [ -d "$reference" ]; then
  largest=$(for f in "$reference"/*.CRY; do
    echo "$(($(wc -l < "$f") - 1)) $f"; done | sort -n | tail -1 | cut -d' ' -f2)
  mkdir -p "$work/ref"
  cp "$largest" "$work/ref/"
  commands+=(-n "$(basename "$largest") ($(($(wc -l < "$largest") - 1)) atoms)"
             "$molwb run $(session "$work/ref")")
fi
for n in 5 7; do
  mkdir -p "$work/d$n"
  block "$here/data/crystals/DIAMOND.CRY" "$n" > "$work/d$n/DIAMOND.CRY"
  commands+=(-n "diamond ${n}x${n}x${n} ($((8 * n * n * n)) atoms)"
             "$molwb run $(session "$work/d$n")")
done

# The transcript goes to hyperfine's null output; -N: no shell around the command.
hyperfine --warmup 1 --runs 5 -N "${commands[@]}"
