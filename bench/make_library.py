#!/usr/bin/python3
"""Writes the benchmark library: drug-like amides (an amine and an acid of the lists
below, every stereoisomer), embedded in 3D with RDKit's ETKDG (fixed seed) and
MMFF94-optimised, explicit hydrogens, as one SDF file of N records.

usage: make_library.py N OUT.sdf [--smi OUT.smi]
"""
import itertools
import multiprocessing
import sys

from rdkit import Chem
from rdkit.Chem import AllChem
from rdkit.Chem.EnumerateStereoisomers import EnumerateStereoisomers

AMINES = [
    "NC(C)c1ccccc1", "NC(CC)C(=O)OC", "N[C@@H](C)CO", "NC1CCCC1O", "NC(C)CC(C)C",
    "NC1CCOC1", "NC(C)c1ccc(Cl)cc1", "NC(CO)Cc1ccccc1", "N1CCCC1C", "NC1CC1C",
    "NC(C)C(F)(F)F", "NC(c1ccccc1)C(=O)N", "N1CCC(O)C1", "NC(C)CN(C)C", "NC1CCCCC1C",
    "NC(C)CS", "NC(C)c1ccncc1", "NC1COCC1C", "NC(CC)CC=C", "N[C@H](C(C)C)CO",
]
ACIDS = [
    "OC(=O)C(C)Cl", "OC(=O)C(O)c1ccccc1", "OC(=O)C(C)CC", "OC(=O)C1CCCO1", "OC(=O)C(N)CS",
    "OC(=O)C(C)Br", "OC(=O)C1CC1C", "OC(=O)C(F)CC", "OC(=O)C(C)Oc1ccccc1", "OC(=O)C1CCC(C)CC1",
    "OC(=O)C(CC)C#N", "OC(=O)C(O)C(C)C", "OC(=O)c1ccccc1", "OC(=O)C(C)c1ccc(O)cc1",
    "OC(=O)C1CCNC1", "OC(=O)C(C)SC", "OC(=O)C(Cl)C=C", "OC(=O)C1OCCC1", "OC(=O)C(C)P(C)C",
    "OC(=O)C(C)N(C)C",
]


def amides():
    rxn = AllChem.ReactionFromSmarts("[N;!H0:1].[C:2](=O)[OH]>>[N:1][C:2]=O")
    for amine, acid in itertools.product(AMINES, ACIDS):
        for p in rxn.RunReactants((Chem.MolFromSmiles(amine), Chem.MolFromSmiles(acid))):
            m = p[0]
            try:
                Chem.SanitizeMol(m)
            except Exception:
                continue
            for iso in EnumerateStereoisomers(m):
                yield Chem.MolToSmiles(iso)
            break


def embed(item):
    k, smi = item
    m = Chem.AddHs(Chem.MolFromSmiles(smi))
    p = AllChem.ETKDGv3()
    p.randomSeed = 0xF00D + k
    if AllChem.EmbedMolecule(m, p) != 0:
        return None
    AllChem.MMFFOptimizeMolecule(m)
    m.SetProp("_Name", "LIB%05d" % k)
    return Chem.MolToMolBlock(m), smi


def main():
    n, out = int(sys.argv[1]), sys.argv[2]
    smi_out = sys.argv[sys.argv.index("--smi") + 1] if "--smi" in sys.argv else None
    seen, unique = set(), []
    for s in amides():
        if s not in seen:
            seen.add(s)
            unique.append(s)
    # Repeat the set (with other conformers from other seeds) up to N.
    items = [(k, unique[k % len(unique)]) for k in range(int(n * 1.05) + 10)]
    with multiprocessing.Pool(min(8, multiprocessing.cpu_count())) as pool:
        done = [r for r in pool.map(embed, items, chunksize=50) if r]
    done = done[:n]
    with open(out, "w") as f:
        for block, _ in done:
            f.write(block + "$$$$\n")
    if smi_out:
        with open(smi_out, "w") as f:
            for k, (_, smi) in enumerate(done):
                f.write("%s LIB%05d\n" % (smi, k))
    print("%d molecules (%d distinct) in %s" % (len(done), len(unique), out))


if __name__ == "__main__":
    main()
