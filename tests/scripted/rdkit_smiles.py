#!/usr/bin/python3
"""RDKit's canonical SMILES of saved molecule files, one a line in the order given
(SDF/MOL, MOL2 and PDB by their extension; UNREADABLE when RDKit cannot read one), as
the independent check of what the session tests saved. Run with Debian's python.

    rdkit_smiles.py FILE...
    rdkit_smiles.py --formula FILE...     the formula of each file's molecule instead
"""
import sys

from rdkit import Chem, RDLogger
from rdkit.Chem.rdMolDescriptors import CalcMolFormula


def read(path):
    if path.lower().endswith(".mol2"):
        return Chem.MolFromMol2File(path, removeHs=False)
    if path.lower().endswith(".pdb"):
        return Chem.MolFromPDBFile(path, removeHs=False)
    return Chem.MolFromMolFile(path, removeHs=False)


def main(argv):
    RDLogger.DisableLog("rdApp.*")
    formula = argv[:1] == ["--formula"]
    for path in argv[1:] if formula else argv:
        mol = read(path)
        if mol is None:
            print("UNREADABLE")
        elif formula:
            print(CalcMolFormula(mol))
        else:
            print(Chem.MolToSmiles(Chem.RemoveHs(mol)))


if __name__ == "__main__":
    main(sys.argv[1:])
