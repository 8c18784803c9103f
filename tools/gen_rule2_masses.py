#!/usr/bin/python3
"""Prints the mass tables of chiral/digraph/rule2.cpp, in millionths of a dalton.

Rule 2 ranks an atom of a given mass number by its isotope's mass and an atom of
natural composition by its element's atomic weight. Within an element, isotopes
rank as their mass numbers do, and only the one or two isotopes whose mass number
lies within 1 of the atomic weight can fall on either side of it (31P at 30.97376
below natural phosphorus at 30.974, 19F at 18.998403 above natural fluorine at
18.998): their masses are listed, every other isotope ranks by its mass number.
Masses and weights are those of RDKit's periodic table. Run with Debian's python3.
"""
import math

from rdkit import Chem

LAST = 96  # Cm: the elements of the atom type table and beyond


def main():
    pt = Chem.GetPeriodicTable()
    weights = [0] + [round(pt.GetAtomicWeight(z) * 1e6) for z in range(1, LAST + 1)]
    border = []
    for z in range(1, LAST + 1):
        w = pt.GetAtomicWeight(z)
        for a in sorted({math.floor(w), math.ceil(w)}):
            m = pt.GetMassForIsotope(z, a)
            if m > 0:
                border.append((z, a, round(m * 1e6)))
    print("constexpr std::int32_t kAtomicWeight[] = {")
    for i in range(0, len(weights), 6):
        print("    " + " ".join(f"{v}," for v in weights[i:i + 6]))
    print("};")
    print("constexpr IsotopeMass kBorderIsotopes[] = {")
    for i in range(0, len(border), 3):
        print("    " + " ".join(f"{{{z}, {a}, {m}}}," for z, a, m in border[i:i + 3]))
    print("};")


if __name__ == "__main__":
    main()
