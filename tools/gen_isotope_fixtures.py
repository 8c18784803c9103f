#!/usr/bin/python3
"""Writes the isotope test molecules (tests/fixtures/isotopes) and their labels.

Each molecule is a stereocentre that only the mass numbers decide (rule 2 of the
priority rules), embedded in 3D by RDKit with a fixed seed and with every hydrogen.
The files give the mass numbers each in its own way: SDF "M  ISO" lines, the MOL
atom block's mass-difference column, a PDB element column of D with the hydrogen
named D, MOL2 hydrogens named D. expected.json lists per file its molecules: the
name, the mass number of each atom that has one, and the labels of
rdkit.Chem.rdCIPLabeler (atom ids 1-based). Run with Debian's python3 (python3-rdkit).
"""
import json
import os
import sys

from rdkit import Chem
from rdkit.Chem import AllChem, rdCIPLabeler

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "tests", "fixtures", "isotopes")

# (file, name, SMILES with isotopes and a configuration)
MOLECULES = [
    ("chdfcl.sdf", "CHDFCL", "[2H][C@](F)(Cl)[H]"),
    ("chdtf.mol", "CHDTF", "[3H][C@@](F)([2H])[H]"),
    ("butanol13c.sdf", "BUTANOL13C", "C[C@H](O)[13CH3]"),
    ("ethanol1d.pdb", "ethanol1d",  # a PDB molecule is named after its file
     "C[C@@H]([2H])O"),
    ("pentanol2d2.mol2", "PENTANOL2D2", "CC[C@H](O)C([2H])([2H])C"),
    # The same centre as CHDFCL with no mass numbers given: no stereocentre at all.
    ("chhfcl.sdf", "CHHFCL", "[H]C(F)(Cl)[H]"),
]

# One SDF of several molecules: isotopes against the natural element (which weighs
# its atomic weight: 31P below natural phosphorus, 19F and 127I above their elements,
# 1H and 35Cl below), isotopes met in a further sphere, through a duplicate and in a
# ring.
MANY = ("rule2.sdf", [
    ("VINYL13", "OC(C=C)C=[13CH2]"),
    ("O18", "CC(O)[18OH]"),
    ("CL3537", "FC([35Cl])[37Cl]"),
    ("CLNAT35", "FC(Cl)[35Cl]"),
    ("CLNAT37", "FC(Cl)[37Cl]"),
    ("HNAT1", "[1H]C([H])(F)Cl"),
    ("N15", "CC(N)[15NH2]"),
    ("RINGD", "OC1CC([2H])CCC1"),
    ("C13RING", "OC1C[13CH2]CCC1"),
    ("DD", "OC([2H])C([2H])([2H])C"),
    ("F19", "ClC(F)[19F]"),
    ("I127", "ClC(I)[127I]"),
    ("P31", "ClC(P)[31PH2]"),
    ("C12", "OC(C)[12CH3]"),
])


def embedded(smiles, name):
    mol = Chem.AddHs(Chem.MolFromSmiles(smiles))
    if AllChem.EmbedMolecule(mol, randomSeed=7) != 0:
        sys.exit(f"cannot embed {name}")
    AllChem.MMFFOptimizeMolecule(mol)
    Chem.AssignStereochemistryFrom3D(mol)
    mol.SetProp("_Name", name)
    return mol


def labels(mol):
    rdCIPLabeler.AssignCIPLabels(mol)
    return {str(a.GetIdx() + 1): a.GetProp("_CIPCode")
            for a in mol.GetAtoms() if a.HasProp("_CIPCode")}


def masses(mol):
    return {str(a.GetIdx() + 1): a.GetIsotope() for a in mol.GetAtoms() if a.GetIsotope()}


def plain_block(mol):
    """The V2000 block without stereo flags: the configuration is the coordinates'."""
    m = Chem.Mol(mol)
    for a in m.GetAtoms():
        a.SetChiralTag(Chem.ChiralType.CHI_UNSPECIFIED)
    return Chem.MolToMolBlock(m, includeStereo=False, kekulize=True)


def mass_difference_block(mol):
    """The block with each mass number in the atom line's mass-difference field
    (columns 35-36) instead of "M  ISO" lines."""
    lines = plain_block(mol).splitlines()
    natoms = mol.GetNumAtoms()
    out = []
    for i, line in enumerate(lines):
        if line.startswith("M  ISO"):
            continue
        if 4 <= i < 4 + natoms:
            a = mol.GetAtomWithIdx(i - 4)
            if a.GetIsotope():
                standard = round(Chem.GetPeriodicTable().GetAtomicWeight(a.GetAtomicNum()))
                line = line[:34] + "%2d" % (a.GetIsotope() - standard) + line[36:]
        out.append(line)
    return "\n".join(out) + "\n"


def atom_names(mol):
    names = []
    for a in mol.GetAtoms():
        symbol = a.GetSymbol()
        if a.GetAtomicNum() == 1 and a.GetIsotope() == 2:
            symbol = "D"
        names.append((symbol, f"{symbol}{a.GetIdx() + 1}"))
    return names


def pdb_text(mol):
    conf = mol.GetConformer()
    lines = [f"COMPND    {mol.GetProp('_Name')}"]
    for i, (symbol, name) in enumerate(atom_names(mol)):
        p = conf.GetAtomPosition(i)
        field = f" {name:<3}" if len(symbol) == 1 else f"{name:<4}"
        lines.append(f"HETATM{i + 1:5d} {field} UNL     1    {p.x:8.3f}{p.y:8.3f}{p.z:8.3f}"
                     f"  1.00  0.00          {symbol.upper():>2}")
    for a in mol.GetAtoms():
        partners = sorted(n.GetIdx() + 1 for n in a.GetNeighbors())
        lines.append("CONECT" + "".join(f"{k:5d}" for k in [a.GetIdx() + 1] + partners))
    lines.append("END")
    return "\n".join(lines) + "\n"


def mol2_text(mol):
    conf = mol.GetConformer()
    types = {1: "H", 6: "C.3", 7: "N.3", 8: "O.3", 9: "F", 17: "Cl"}
    lines = ["@<TRIPOS>MOLECULE", mol.GetProp("_Name"),
             f" {mol.GetNumAtoms()} {mol.GetNumBonds()} 0 0 0", "SMALL", "NO_CHARGES", "",
             "@<TRIPOS>ATOM"]
    for i, (_, name) in enumerate(atom_names(mol)):
        p = conf.GetAtomPosition(i)
        t = types[mol.GetAtomWithIdx(i).GetAtomicNum()]
        lines.append(f"{i + 1:7d} {name:<6}{p.x:11.4f}{p.y:10.4f}{p.z:10.4f} {t:<6}  1  UNL1  0.0000")
    lines.append("@<TRIPOS>BOND")
    for k, b in enumerate(mol.GetBonds()):
        lines.append(f"{k + 1:6d}{b.GetBeginAtomIdx() + 1:6d}{b.GetEndAtomIdx() + 1:6d}    1")
    return "\n".join(lines) + "\n"


def main():
    os.makedirs(OUT, exist_ok=True)
    files = []
    for file, name, smiles in MOLECULES:
        mol = embedded(smiles, name)
        ext = os.path.splitext(file)[1]
        if ext == ".sdf":
            text = plain_block(mol) + "$$$$\n"
        elif ext == ".mol":
            text = mass_difference_block(mol)
        elif ext == ".pdb":
            text = pdb_text(mol)
        else:
            text = mol2_text(mol)
        with open(os.path.join(OUT, file), "w") as f:
            f.write(text)
        files.append({"file": file, "molecules": [
            {"name": name, "masses": masses(mol), "labels": labels(mol)}]})
    file, cases = MANY
    text, molecules = "", []
    for name, smiles in cases:
        mol = embedded(smiles, name)
        text += plain_block(mol) + "$$$$\n"
        molecules.append({"name": name, "masses": masses(mol), "labels": labels(mol)})
    with open(os.path.join(OUT, file), "w") as f:
        f.write(text)
    files.append({"file": file, "molecules": molecules})
    with open(os.path.join(OUT, "expected.json"), "w") as f:
        json.dump({"files": files}, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
