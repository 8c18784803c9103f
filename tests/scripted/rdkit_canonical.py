#!/usr/bin/python3
"""RDKit's canonical SMILES, the oracle of the SMILES session test: for each file
named, a line for each molecule of it (an SDF's records, hydrogens removed; a SMILES
file's lines, a header line "SMILES ..." skipped), "UNREADABLE" for one RDKit cannot
read. Run with Debian's python: /usr/bin/python3 rdkit_canonical.py FILE...
"""
import sys

from rdkit import Chem, RDLogger


def canonical(mol):
    return Chem.MolToSmiles(Chem.RemoveHs(mol)) if mol is not None else "UNREADABLE"


def main():
    RDLogger.DisableLog("rdApp.*")
    for path in sys.argv[1:]:
        if path.lower().endswith((".sdf", ".sd", ".mol")):
            for mol in Chem.SDMolSupplier(path, removeHs=False):
                print(canonical(mol))
            continue
        with open(path) as f:
            for k, line in enumerate(f):
                words = line.split()
                if not words or (k == 0 and words[0].upper() == "SMILES"):
                    continue
                print(canonical(Chem.MolFromSmiles(words[0])))


if __name__ == "__main__":
    main()
