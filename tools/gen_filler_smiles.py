#!/usr/bin/python3
"""Writes tests/siblings/filler_smiles.tsv: for every bundled group attached to
benzene, and for molecules built from atom types and groups, the molecule that
ADD_UNF's ALL TO H must give, as RDKit's canonical SMILES and Open Babel's canonical
SMILES of the same sanitised molecule. Run with Debian's python (RDKit, Open Babel):
    /usr/bin/python3 tools/gen_filler_smiles.py > tests/siblings/filler_smiles.tsv
Also used by the filler session test to read saved SDF files through RDKit:
    /usr/bin/python3 tools/gen_filler_smiles.py --read FILE...
"""
import sys

from rdkit import Chem

# Group file -> the substituted benzene; the last two are built from an atom type.
CASES = {
    "ACETOXY": "CC(=O)Oc1ccccc1", "ACETYL": "CC(=O)c1ccccc1", "AMINO": "Nc1ccccc1",
    "BENZYL": "c1ccc(cc1)Cc1ccccc1", "BROMO": "Brc1ccccc1", "CARBOXYL": "OC(=O)c1ccccc1",
    "CF3": "FC(F)(F)c1ccccc1", "CHLORO": "Clc1ccccc1", "CONH2": "NC(=O)c1ccccc1",
    "COOME": "COC(=O)c1ccccc1", "CYHEXYL": "C1CCC(CC1)c1ccccc1", "ETHYL": "CCc1ccccc1",
    "ETHYNYL": "C#Cc1ccccc1", "FLUORO": "Fc1ccccc1", "FORMYL": "O=Cc1ccccc1",
    "HYDROXYL": "Oc1ccccc1", "IODO": "Ic1ccccc1", "IPROPYL": "CC(C)c1ccccc1",
    "METHOXY": "COc1ccccc1", "METHYL": "Cc1ccccc1", "NHAC": "CC(=O)Nc1ccccc1",
    "NITRILE": "N#Cc1ccccc1", "NITRO": "[O-][N+](=O)c1ccccc1", "NME2": "CN(C)c1ccccc1",
    "PHENYL": "c1ccc(cc1)-c1ccccc1", "PROPYL": "CCCc1ccccc1",
    "PYRIDYL": "c1ccc(cc1)-c1ccncc1", "SME": "CSc1ccccc1", "SO2ME": "CS(=O)(=O)c1ccccc1",
    "SO2NH2": "NS(=O)(=O)c1ccccc1", "TBUTYL": "CC(C)(C)c1ccccc1", "THIOL": "Sc1ccccc1",
    "VINYL": "C=Cc1ccccc1",
    "ethanol": "CCO",  # ETHYL on the O3 atom type
    "N-methylacetamide": "CNC(C)=O",  # NHAC on the C3 atom type
}


def ob_canonical(mol):
    from openbabel import pybel
    block = Chem.MolToMolBlock(mol, kekulize=True)
    return pybel.readstring("mol", block).write("can").split()[0]


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--read":
        for path in sys.argv[2:]:
            try:
                m = Chem.MolFromMolFile(path, removeHs=False, sanitize=True)
            except OSError:
                m = None
            print(Chem.MolToSmiles(Chem.RemoveHs(m)) if m is not None else "UNSANITISABLE")
        return
    print("# case\tRDKit canonical SMILES\tOpen Babel canonical SMILES")
    print("# written by tools/gen_filler_smiles.py")
    for name, smiles in CASES.items():
        m = Chem.MolFromSmiles(smiles)
        assert m is not None, name
        print(f"{name}\t{Chem.MolToSmiles(m)}\t{ob_canonical(Chem.AddHs(m))}")


if __name__ == "__main__":
    main()
