#!/usr/bin/python3
"""RDKit's MMFF94 on molecule files the session tests saved, as an independent check of
the energies and minima optimize and rotor get from Open Babel's MMFF94.

    mmff_reference.py energy FILE...        the energy of each file's coordinates
    mmff_reference.py minimum FILE...       the energy RDKit's minimiser reaches from them
    mmff_reference.py scan FILE I J K L     the energy with torsion I-J-K-L (1-based
                                            atoms) set rigidly to -180, -170, ..., 170

One energy (kcal/mol) a line. Run with Debian's python, which has RDKit.
"""
import sys

from rdkit import Chem
from rdkit.Chem import AllChem, rdMolTransforms


def read(path):
    mol = Chem.MolFromMolFile(path, removeHs=False)
    if mol is None:
        sys.exit(f"{path}: RDKit cannot read it")
    return mol


def energy(mol):
    # The molecule and its properties must outlive the force field made of them.
    props = AllChem.MMFFGetMoleculeProperties(mol)
    if props is None:
        sys.exit("RDKit's MMFF94 has no parameters for the molecule")
    return AllChem.MMFFGetMoleculeForceField(mol, props).CalcEnergy()


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    what, files = argv[0], argv[1:]
    if what == "energy":
        for f in files:
            mol = read(f)
            print(f"{energy(mol):.6f}")
    elif what == "minimum":
        for f in files:
            mol = read(f)
            AllChem.MMFFOptimizeMolecule(mol, maxIters=100000)
            print(f"{energy(mol):.6f}")
    elif what == "scan" and len(files) == 5:
        mol = read(files[0])
        i, j, k, l = (int(a) - 1 for a in files[1:])
        conf = mol.GetConformer()
        for step in range(36):
            rdMolTransforms.SetDihedralDeg(conf, i, j, k, l, -180.0 + 10.0 * step)
            print(f"{energy(mol):.6f}")
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
