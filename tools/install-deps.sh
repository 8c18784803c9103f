#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing molwb need,
# skipping those already present. Runs apt-get as root, or through sudo.
# --bench adds the peers that `make bench` compares the crystal import with.
set -euo pipefail

packages=(
  cmake make g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev
  libopenbabel-dev  # molecule files of the field (SDF, MOL2, PDB, XYZ)
  liblbfgs-dev  # optimize's minimiser (on Open Babel's force fields)
  gemmi-dev tao-pegtl-dev  # CIF reading for cif2cry (gemmi's parser needs PEGTL)
  libcpp-httplib-dev  # the web front end (molwb serve)
  libcli11-dev  # the command line of every subcommand
  hyperfine
  clang libclang-rt-14-dev  # the fuzz build: clang with libFuzzer and the sanitizers
  clang-format  # make format, and make format-check in make test
  python3  # the data checks under tests
  python3-rdkit  # the tests' oracle (SMILES, MMFF94 energies, sanitisation), run by /usr/bin/python3
  python3-gemmi python3-ase  # the crystal tools' oracles (symmetry, neighbour search)
  chromium  # the web page's end-to-end tests (playwright-core drives it)
  slurm-wlm munge  # molwb batch --slurm, tested on a one-machine cluster of its own
)
if [ "${1:-}" = --bench ]; then
  # bench/crystal_peers.py and bench/cip_vs_rdkit.py, run by Debian's python3
  packages+=(openbabel python3-openbabel)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node.js and npm may come from elsewhere than Debian (npm is then part of nodejs).
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq || true
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
