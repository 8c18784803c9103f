#!/usr/bin/env python3
"""Writes a large crystal file for the import benchmark: a block of cells of a
molecular crystal, one benzene ring per cell, stacked in columns along c.

The ring is regular (C-C 1.397 A, C-H 1.084 A) in the ab plane; the cell is
a = b = 7.6 A, c = 3.8 A, so that the closest contacts between rings (H...H 3.09 A
in the plane, C...C 3.8 A along a column) are far from any bond length of the
bond parameter table and of the covalent-radius rule: every tool that perceives
bonds by distance finds exactly the twelve bonds of each ring.

Usage: tools/gen_bench_crystal.py NA NB NC > FILE.CRY   (12 * NA * NB * NC atoms)
"""
import math
import sys

A = B = 7.6
C = 3.8
CC, CH = 1.397, 1.084


def ring():
    """The twelve atoms of one ring, Cartesian, about the cell's centre."""
    atoms = []
    for k in range(6):
        t = math.radians(60 * k + 15)  # turned off the axes: no two H face each other
        atoms.append(("C", CC * math.cos(t), CC * math.sin(t)))
        atoms.append(("H", (CC + CH) * math.cos(t), (CC + CH) * math.sin(t)))
    return atoms


def main(na, nb, nc):
    out = [f"{A:.6f} {B:.6f} {C:.6f} 90.000000 90.000000 90.000000"]
    atoms = ring()
    for i in range(na):
        for j in range(nb):
            for k in range(nc):
                for t, x, y in atoms:
                    out.append(f"{t:<2} {i + 0.5 + x / A:.6f} {j + 0.5 + y / B:.6f} {k + 0.5:.6f}")
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*(int(v) for v in sys.argv[1:]))
