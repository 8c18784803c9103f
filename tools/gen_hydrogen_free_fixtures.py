#!/usr/bin/python3
"""Writes tests/fixtures/no_hydrogens: 20 SDF files of drug-like and small organic
molecules with 3D heavy-atom coordinates (RDKit's ETKDG and MMFF94 with hydrogens, the
hydrogens then removed) and no hydrogen atoms. Run with Debian's python, which has
RDKit.
"""
import os

from rdkit import Chem
from rdkit.Chem import AllChem

MOLECULES = [
    ("ethanol", "CCO"),
    ("toluene", "Cc1ccccc1"),
    ("acetone", "CC(C)=O"),
    ("pyridine", "c1ccncc1"),
    ("phenol", "Oc1ccccc1"),
    ("aniline", "Nc1ccccc1"),
    ("acetamide", "CC(N)=O"),
    ("cyclohexane", "C1CCCCC1"),
    ("styrene", "C=Cc1ccccc1"),
    ("thiophene", "c1ccsc1"),
    ("chlorobenzene", "Clc1ccccc1"),
    ("methylamine", "CN"),
    ("ethanethiol", "CCS"),
    ("acetic_acid", "CC(=O)O"),
    ("isobutane", "CC(C)C"),
    ("naphthalene", "c1ccc2ccccc2c1"),
    ("paracetamol", "CC(=O)Nc1ccc(O)cc1"),
    ("ibuprofen", "CC(C)Cc1ccc(C(C)C(=O)O)cc1"),
    ("dimethyl_ether", "COC"),
    ("butadiene", "C=CC=C"),
]


def main():
    out = os.path.join(os.path.dirname(__file__), "..", "tests", "fixtures", "no_hydrogens")
    os.makedirs(out, exist_ok=True)
    for name, smiles in MOLECULES:
        mol = Chem.AddHs(Chem.MolFromSmiles(smiles))
        AllChem.EmbedMolecule(mol, randomSeed=11)
        AllChem.MMFFOptimizeMolecule(mol, maxIters=2000)
        heavy = Chem.RemoveHs(mol)
        heavy.SetProp("_Name", name)
        Chem.MolToMolFile(heavy, os.path.join(out, name + ".sdf"))


if __name__ == "__main__":
    main()
