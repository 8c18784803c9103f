#!/usr/bin/python3
"""RDKit's canonical SMILES of saved molecule files, one a line in the order given
(SDF/MOL, MOL2 and PDB by their extension; UNREADABLE when RDKit cannot read one), as
the independent check of what the session tests saved. Run with Debian's python.

    rdkit_smiles.py FILE...
    rdkit_smiles.py --formula FILE...     the formula RDKit's AddHs gives each file's
                                          molecule (its implicit hydrogens counted)
    rdkit_smiles.py --atoms FILE...       the formula of the atoms the file lists
"""
import sys

from rdkit import Chem, RDLogger
from rdkit.Chem.rdMolDescriptors import CalcMolFormula


def hill(mol):
    count = {}
    for a in mol.GetAtoms():
        count[a.GetSymbol()] = count.get(a.GetSymbol(), 0) + 1
    order = (["C", "H"] if "C" in count else []) + sorted(k for k in count if "C" not in count or k not in "CH")
    return "".join(k + (str(count[k]) if count[k] > 1 else "") for k in order if k in count)


def read(path):
    if path.lower().endswith(".mol2"):
        return Chem.MolFromMol2File(path, removeHs=False)
    if path.lower().endswith(".pdb"):
        return Chem.MolFromPDBFile(path, removeHs=False)
    return Chem.MolFromMolFile(path, removeHs=False)


def main(argv):
    RDLogger.DisableLog("rdApp.*")
    mode = argv[0] if argv[:1] in (["--formula"], ["--atoms"]) else ""
    for path in argv[1:] if mode else argv:
        mol = read(path)
        if mol is None:
            print("UNREADABLE")
        elif mode == "--formula":
            print(CalcMolFormula(Chem.AddHs(mol)))
        elif mode == "--atoms":
            print(hill(mol))
        else:
            print(Chem.MolToSmiles(Chem.RemoveHs(mol)))


if __name__ == "__main__":
    main(sys.argv[1:])
