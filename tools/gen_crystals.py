#!/usr/bin/env python3
"""Writes the bundled sample crystal files data/crystals/*.CRY.

Each structure is given as its published cell and asymmetric unit (sources in
data/crystals/README.md); this script expands the asymmetric unit with the space
group's operators, wraps the images into the unit cell, merges atoms on special
positions, and writes the six cell constants and one "TYPE x y z" record per atom.
It then checks the chemistry that the sources report (the shortest distances of
each atom, with periodic images) so that a slip in an operator shows at once.

Usage: tools/gen_crystals.py data/crystals
"""
import itertools
import math
import os
import sys


def frac(v):
    return v - math.floor(v + 1e-9) if abs(v - round(v)) > 1e-9 else 0.0


def expand(sites, ops):
    atoms = []
    for name, xyz in sites:
        for op in ops:
            p = tuple(frac(c) for c in op(*xyz))
            if not any(n == name and all(abs(a - b) < 1e-6 for a, b in zip(q, p))
                       for n, q in atoms):
                atoms.append((name, p))
    return atoms


def matrix(a, b, c, al, be, ga):
    al, be, ga = (math.radians(x) for x in (al, be, ga))
    ca, cb, cg, sg = math.cos(al), math.cos(be), math.cos(ga), math.sin(ga)
    v = math.sqrt(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg)
    return [[a, b * cg, c * cb], [0, b * sg, c * (ca - cb * cg) / sg], [0, 0, c * v / sg]]


def cart(m, f):
    return [sum(m[i][j] * f[j] for j in range(3)) for i in range(3)]


def neighbours(cell, atoms, k, cutoff):
    """Distances from atom k to every atom and image within cutoff."""
    m = matrix(*cell)
    out = []
    for name, f in atoms:
        for shift in itertools.product((-1, 0, 1), repeat=3):
            d = math.dist(cart(m, atoms[k][1]), cart(m, [f[i] + shift[i] for i in range(3)]))
            if 1e-6 < d < cutoff:
                out.append((round(d, 3), name))
    return sorted(out)


def f_centred(ops):
    shifts = [(0, 0, 0), (0, .5, .5), (.5, 0, .5), (.5, .5, 0)]
    return [lambda x, y, z, o=o, s=s: tuple(c + t for c, t in zip(o(x, y, z), s))
            for o in ops for s in shifts]


IDENTITY = [lambda x, y, z: (x, y, z)]
# Fd-3m, origin choice 1: the diamond positions 8a are (0,0,0) and (1/4,1/4,1/4) with
# the face centring.
DIAMOND_OPS = f_centred([lambda x, y, z: (x, y, z), lambda x, y, z: (x + .25, y + .25, z + .25)])
# Fm-3m: 4a and 4b need only the face centring.
HALITE_OPS = f_centred(IDENTITY)
# P3_221 (No. 154) with the origin of the source, on a twofold axis along a at z = 0.
QUARTZ_OPS = [
    lambda x, y, z: (x, y, z),
    lambda x, y, z: (-y, x - y, z + 2 / 3),
    lambda x, y, z: (-x + y, -x, z + 1 / 3),
    lambda x, y, z: (x - y, -y, -z),
    lambda x, y, z: (y, x, -z + 2 / 3),
    lambda x, y, z: (-x, -x + y, -z + 1 / 3),
]
# P4_2/mnm (No. 136): Ti 2a (0,0,0), (1/2,1/2,1/2); O 4f (x,x,0), (-x,-x,0),
# (1/2+x,1/2-x,1/2), (1/2-x,1/2+x,1/2).
RUTILE_OPS = [
    lambda x, y, z: (x, y, z),
    lambda x, y, z: (-x, -y, z),
    lambda x, y, z: (.5 + x, .5 - y, .5 + z),
    lambda x, y, z: (.5 - x, .5 + y, .5 + z),
]

STRUCTURES = {
    # name: (cell, sites, operators, checks: (site index, cutoff, expected neighbours))
    "DIAMOND": ((3.56679, 3.56679, 3.56679, 90, 90, 90), [("C", (0, 0, 0))], DIAMOND_OPS,
                [(0, 1.6, ["C"] * 4)]),
    "HALITE": ((5.6402, 5.6402, 5.6402, 90, 90, 90),
               [("NA", (0, 0, 0)), ("CL", (.5, .5, .5))], HALITE_OPS,
               [(0, 2.9, ["CL"] * 6), (4, 2.9, ["NA"] * 6)]),
    "AQUARTZ": ((4.9160, 4.9160, 5.4054, 90, 90, 120),
                [("SI", (0.4697, 0, 0)), ("O", (0.4135, 0.2669, 0.1191))], QUARTZ_OPS,
                [(0, 1.7, ["O"] * 4), (3, 1.7, ["SI"] * 2)]),
    "RUTILE": ((4.5937, 4.5937, 2.9587, 90, 90, 90),
               [("TI", (0, 0, 0)), ("O", (0.30478, 0.30478, 0))], RUTILE_OPS,
               [(0, 2.1, ["O"] * 6), (2, 2.1, ["TI"] * 3)]),
}


def main(out_dir):
    for name, (cell, sites, ops, checks) in STRUCTURES.items():
        atoms = expand(sites, ops)
        for k, cutoff, expected in checks:
            found = neighbours(cell, atoms, k, cutoff)
            if sorted(n for _, n in found) != sorted(expected):
                sys.exit(f"{name}: atom {k + 1} ({atoms[k][0]}) has {found} within {cutoff} A")
            print(f"{name}: {atoms[k][0]} {[d for d, _ in found]}", file=sys.stderr)
        with open(os.path.join(out_dir, name + ".CRY"), "w") as f:
            f.write(" ".join(f"{c:.6f}" for c in cell) + "\n")
            for t, p in atoms:
                f.write(f"{t:<3}" + "".join(f" {c:9.6f}" for c in p) + "\n")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "data/crystals")
