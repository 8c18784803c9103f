#!/usr/bin/python3
"""Writes tests/fixtures/charges: one SDF a charged species (RDKit's ETKDG and MMFF94
geometry, explicit hydrogens, charges in the atom block and on M  CHG lines) and
charged_molecules.json with each file's name and SMILES. Run with Debian's python, which has RDKit.
"""
import json
import os

from rdkit import Chem
from rdkit.Chem import AllChem

SPECIES = [
    ("pyridinium", "c1cc[nH+]cc1"),
    ("methylpyridinium", "C[n+]1ccccc1"),
    ("imidazolium", "c1c[nH+]c[nH]1"),
    ("pyridine_oxide", "[O-][n+]1ccccc1"),
    ("methanethiolate", "C[S-]"),
    ("methyl_azide", "CN=[N+]=[N-]"),
    ("tetrazolide", "c1nn[n-]n1"),
    ("methyl_isocyanide", "[C-]#[N+]C"),
    ("trimethylsulfonium", "C[S+](C)C"),
    ("sodium", "[Na+]"),
    ("ammonium", "[NH4+]"),
    ("tetramethylammonium", "C[N+](C)(C)C"),
    ("acetate", "CC(=O)[O-]"),
    ("nitromethane", "C[N+](=O)[O-]"),
    ("phenolate", "[O-]c1ccccc1"),
    ("guanidinium", "NC(N)=[NH2+]"),
    ("methoxide", "C[O-]"),
    ("chloride", "[Cl-]"),
    ("trimethyloxonium", "C[O+](C)C"),
    ("benzenediazonium", "N#[N+]c1ccccc1"),
    ("methylammonium", "C[NH3+]"),
]


def main():
    out = os.path.join(os.path.dirname(__file__), "..", "tests", "fixtures", "charges")
    os.makedirs(out, exist_ok=True)
    listed = []
    for name, smiles in SPECIES:
        mol = Chem.AddHs(Chem.MolFromSmiles(smiles))
        mol.SetProp("_Name", name)
        if mol.GetNumAtoms() > 1:
            AllChem.EmbedMolecule(mol, randomSeed=7)
            if AllChem.MMFFHasAllMoleculeParams(mol):
                AllChem.MMFFOptimizeMolecule(mol, maxIters=2000)
        else:
            mol.AddConformer(Chem.Conformer(1))
        Chem.MolToMolFile(mol, os.path.join(out, name + ".sdf"))
        listed.append({"name": name, "smiles": Chem.MolToSmiles(Chem.RemoveHs(mol))})
    with open(os.path.join(out, "charged_molecules.json"), "w") as f:
        json.dump({"species": listed}, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
