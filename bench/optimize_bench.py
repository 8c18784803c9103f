#!/usr/bin/python3
"""optimize against RDKit's MMFF94 minimisation on the same 20 molecules.

For each molecule (3D from RDKit's embedding, fixed seed) this times
  - RDKit: MMFFOptimizeMolecule to convergence, in process;
  - molwb: `molwb run` of LOAD + `start optimize` + SAVE, less the same script
    without `start optimize` (host start, load and save), best of three each;
and prints the time per molecule of each, their ratio, and the MMFF94 energy (as
RDKit computes it) of both minimised geometries; then the part of molwb's time that
is the optimize process starting and ending alone (run outside a host, it ends at
once). With a folder of SDF files (the twenty molecules of the optimize tests,
tests/fixtures/optimize) it times those, from the file's coordinates, instead.
Run with Debian's python:
    /usr/bin/python3 bench/optimize_bench.py out/bin/molwb [FOLDER]
"""
import os
import subprocess
import sys
import tempfile
import time

from rdkit import Chem
from rdkit.Chem import AllChem

MOLECULES = {
    "butane": "CCCC", "ethanol": "CCO", "toluene": "Cc1ccccc1", "biphenyl": "c1ccccc1-c1ccccc1",
    "o-di-tBu-benzene": "CC(C)(C)c1ccccc1C(C)(C)C", "cyclohexylbenzene": "C1CCC(CC1)c1ccccc1",
    "N-methylacetamide": "CNC(C)=O", "aspirin": "CC(=O)Oc1ccccc1C(=O)O",
    "paracetamol": "CC(=O)Nc1ccc(O)cc1", "ibuprofen": "CC(C)Cc1ccc(cc1)C(C)C(=O)O",
    "caffeine": "Cn1cnc2c1c(=O)n(C)c(=O)n2C", "naphthalene": "c1ccc2ccccc2c1",
    "adamantane": "C1C2CC3CC1CC(C2)C3", "decane": "CCCCCCCCCC",
    "nitrobenzene": "[O-][N+](=O)c1ccccc1", "benzamide": "NC(=O)c1ccccc1",
    "anisole": "COc1ccccc1", "thiophenol": "Sc1ccccc1", "pyridine": "c1ccncc1",
    "cholesterol-core": "CC12CCC3C(CCC4CCCCC34)C1CCC2",
}


def best_of(n, f):
    return min(f() for _ in range(n))


def run_molwb(molwb, script):
    t = time.perf_counter()
    subprocess.run([molwb, "run", script], check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - t


def mmff_energy(mol):
    props = AllChem.MMFFGetMoleculeProperties(mol)
    return AllChem.MMFFGetMoleculeForceField(mol, props).CalcEnergy()


def starts(work, folder):
    """(name, RDKit molecule, its SDF file) of each molecule to time."""
    if folder:
        for f in sorted(os.listdir(folder)):
            if f.endswith(".sdf"):
                path = os.path.join(folder, f)
                yield f[:-4], Chem.MolFromMolFile(path, removeHs=False), path
        return
    for name, smiles in MOLECULES.items():
        mol = Chem.AddHs(Chem.MolFromSmiles(smiles))
        AllChem.EmbedMolecule(mol, randomSeed=7)
        start = os.path.join(work, f"{name}.sdf")
        Chem.MolToMolFile(mol, start)
        yield name, mol, start


def main():
    molwb = sys.argv[1] if len(sys.argv) > 1 else "out/bin/molwb"
    folder = sys.argv[2] if len(sys.argv) > 2 else None
    work = tempfile.mkdtemp(prefix="molwb-optbench-")
    print(f"{'molecule':<20}{'atoms':>6}{'RDKit ms':>10}{'molwb ms':>10}{'ratio':>8}"
          f"{'E RDKit':>11}{'E molwb':>11}")
    ratios = []
    for name, mol, start in starts(work, folder):

        def rdkit_once():
            m = Chem.Mol(mol)
            t = time.perf_counter()
            AllChem.MMFFOptimizeMolecule(m, maxIters=100000)
            return time.perf_counter() - t

        t_rd = best_of(3, rdkit_once)
        ref = Chem.Mol(mol)
        AllChem.MMFFOptimizeMolecule(ref, maxIters=100000)

        result = os.path.join(work, f"{name}-opt.sdf")
        base = os.path.join(work, f"{name}-base.mwb")
        full = os.path.join(work, f"{name}-opt.mwb")
        with open(base, "w") as f:
            f.write(f"load {start} main\nsave #1 {result}\n")
        with open(full, "w") as f:
            f.write(f"load {start} main\nstart optimize\nsave #1 {result}\n")
        t_base = best_of(3, lambda: run_molwb(molwb, base))
        t_full = best_of(3, lambda: run_molwb(molwb, full))
        t_mw = max(t_full - t_base, 1e-6)
        opt = Chem.MolFromMolFile(result, removeHs=False)
        ratio = t_mw / t_rd
        ratios.append(ratio)
        print(f"{name:<20}{mol.GetNumAtoms():>6}{t_rd * 1e3:>10.2f}{t_mw * 1e3:>10.2f}"
              f"{ratio:>8.1f}{mmff_energy(ref):>11.3f}{mmff_energy(opt):>11.3f}")
    ratios.sort()
    print(f"median ratio molwb/RDKit: {ratios[len(ratios) // 2]:.1f} "
          "(molwb's time includes starting the optimize process)")
    optimize = os.path.join(os.path.dirname(os.path.abspath(molwb)), "optimize")

    def start_once():
        t = time.perf_counter()
        subprocess.run([optimize], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return time.perf_counter() - t

    print(f"optimize process start and exit alone: {best_of(20, start_once) * 1e3:.1f} ms")


if __name__ == "__main__":
    main()
