#!/usr/bin/python3
"""Writes tests/fixtures/optimize/NAME.sdf: twenty drug-like molecules (none of those
bench/optimize_bench.py times), each as RDKit's distance-geometry embedding (ETKDG,
fixed seed) with explicit hydrogens and no force-field clean-up, so that a
minimisation from it has real work to do. The optimize tests start from these and
compare with RDKit's MMFF94 minimum from the same start. Run with Debian's python:
    /usr/bin/python3 tools/gen_optimize_fixtures.py tests/fixtures/optimize
"""
import os
import sys

from rdkit import Chem
from rdkit.Chem import AllChem

MOLECULES = {
    "penicillin-G": "CC1(C)S[C@@H]2[C@H](NC(=O)Cc3ccccc3)C(=O)N2[C@H]1C(=O)O",
    "lidocaine": "CCN(CC)CC(=O)Nc1c(C)cccc1C",
    "procaine": "CCN(CC)CCOC(=O)c1ccc(N)cc1",
    "nicotine": "CN1CCC[C@H]1c1cccnc1",
    "cyclo-Gly6": "O=C1CNC(=O)CNC(=O)CNC(=O)CNC(=O)CNC(=O)CN1",
    "acetanilide": "CC(=O)Nc1ccccc1",
    "acetamide": "CC(N)=O",
    "phenacetin": "CCOc1ccc(NC(C)=O)cc1",
    "methyl-salicylate": "COC(=O)c1ccccc1O",
    "benzocaine": "CCOC(=O)c1ccc(N)cc1",
    "naproxen": "COc1ccc2cc([C@H](C)C(=O)O)ccc2c1",
    "mexiletine": "CC(N)COc1c(C)cccc1C",
    "propranolol": "CC(C)NCC(O)COc1cccc2ccccc12",
    "diphenhydramine": "CN(C)CCOC(c1ccccc1)c1ccccc1",
    "ethosuximide": "CCC1(C)CC(=O)NC1=O",
    "phenytoin": "O=C1NC(=O)C(N1)(c1ccccc1)c1ccccc1",
    "antipyrine": "CC1=CC(=O)N(N1C)c1ccccc1",
    "carbamazepine": "NC(=O)N1c2ccccc2C=Cc2ccccc12",
    "2-pyrrolidone": "O=C1CCCN1",
    "menthol": "CC(C)[C@@H]1CC[C@@H](C)C[C@H]1O",
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "tests/fixtures/optimize"
    os.makedirs(out, exist_ok=True)
    for name, smiles in MOLECULES.items():
        mol = Chem.AddHs(Chem.MolFromSmiles(smiles))
        if AllChem.EmbedMolecule(mol, randomSeed=2027) != 0:
            sys.exit(f"{name}: RDKit could not embed it")
        mol.SetProp("_Name", name)
        Chem.MolToMolFile(mol, os.path.join(out, f"{name}.sdf"))


if __name__ == "__main__":
    main()
