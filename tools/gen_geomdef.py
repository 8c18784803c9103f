#!/usr/bin/env python3
"""Writes data/GEOMDEF.TAB, the valence templates of every geometry type.

Each template lists an atom's valence directions in a local frame, unit length, the
first valence along +X, each with the bond type a bond along it gets (1 single,
2 double, 3 triple, 4 amide, 5 aromatic). Angles: tetrahedral arccos(-1/3) =
109.4712 degrees; trigonal 120; linear 180; octahedral and square planar 90.
The geometry type number of a template is its position in the file; the atom type
table refers to templates by these numbers.

Usage: tools/gen_geomdef.py > data/GEOMDEF.TAB
"""
import math

S, D, T, AM, A = 1, 2, 3, 4, 5
TET = math.acos(-1.0 / 3.0)


def tetrahedral():
    c, s = math.cos(TET), math.sin(TET)
    return [(1.0, 0.0, 0.0), (c, s, 0.0),
            (c, s * math.cos(2 * math.pi / 3), s * math.sin(2 * math.pi / 3)),
            (c, s * math.cos(-2 * math.pi / 3), s * math.sin(-2 * math.pi / 3))]


def trigonal():
    return [(math.cos(a), math.sin(a), 0.0) for a in (0.0, 2 * math.pi / 3, 4 * math.pi / 3)]


def bent(angle):
    return [(1.0, 0.0, 0.0), (math.cos(angle), math.sin(angle), 0.0)]


LINEAR = [(1.0, 0.0, 0.0), (-1.0, 0.0, 0.0)]
TERMINAL = [(1.0, 0.0, 0.0)]
OCTAHEDRAL = [(1, 0, 0), (-1, 0, 0), (0, 1, 0), (0, -1, 0), (0, 0, 1), (0, 0, -1)]
BIPYRAMID = [(1, 0, 0), (-1, 0, 0), (0, 1, 0),
             (0, math.cos(2 * math.pi / 3), math.sin(2 * math.pi / 3)),
             (0, math.cos(-2 * math.pi / 3), math.sin(-2 * math.pi / 3))]
SQUARE = [(1, 0, 0), (0, 1, 0), (-1, 0, 0), (0, -1, 0)]

# (name, description, directions, bond types); the order fixes the numbers.
TEMPLATES = [
    ("TH", "TETRAHEDRAL", tetrahedral(), [S, S, S, S]),
    ("PYR", "PYRAMIDAL", tetrahedral()[:3], [S, S, S]),
    ("TRI", "TRIGONAL PLANAR, ONE DOUBLE", trigonal(), [D, S, S]),
    ("ARO", "AROMATIC TRIGONAL", trigonal(), [A, A, S]),
    ("LIN", "LINEAR, TRIPLE AND SINGLE", LINEAR, [T, S]),
    ("LN2", "LINEAR, TWO DOUBLE", LINEAR, [D, D]),
    ("BNT", "BENT (TETRAHEDRAL ANGLE)", bent(TET), [S, S]),
    ("TS", "TERMINAL SINGLE", TERMINAL, [S]),
    ("TD", "TERMINAL DOUBLE", TERMINAL, [D]),
    ("TT", "TERMINAL TRIPLE", TERMINAL, [T]),
    ("OCT", "OCTAHEDRAL", OCTAHEDRAL, [S] * 6),
    ("TBP", "TRIGONAL BIPYRAMIDAL", BIPYRAMID, [S] * 5),
    ("SQP", "SQUARE PLANAR", SQUARE, [S] * 4),
    ("NON", "NO VALENCES", [], []),
    ("TRS", "TRIGONAL PLANAR, ALL SINGLE", trigonal(), [S, S, S]),
    ("BN2", "BENT TRIGONAL, ONE DOUBLE", bent(2 * math.pi / 3), [D, S]),
    ("ARN", "AROMATIC, TWO VALENCES", bent(2 * math.pi / 3), [A, A]),
    ("THD", "TETRAHEDRAL, ONE DOUBLE", tetrahedral(), [D, S, S, S]),
    ("PYD", "PYRAMIDAL, ONE DOUBLE", tetrahedral()[:3], [D, S, S]),
    ("TD2", "TETRAHEDRAL, TWO DOUBLE", tetrahedral(), [D, D, S, S]),
    ("AMN", "AMIDE NITROGEN, PLANAR", trigonal(), [AM, S, S]),
    ("AMC", "AMIDE CARBON, PLANAR", trigonal(), [D, AM, S]),
]


def main():
    print("/* GEOMDEF.TAB: valence templates of the geometry types.")
    print("/* Written by tools/gen_geomdef.py; edit that, not this file.")
    print("/* Per type: name (cols 1-3) and description (cols 6-37); valence count;")
    print("/* per valence: bond type (cols 1-5), x y z (cols 6-15, 16-25, 26-35).")
    print("%5d" % len(TEMPLATES))
    for name, text, dirs, types in TEMPLATES:
        # The reader takes the name from columns 1-3 and the text from 6-37.
        assert len(dirs) == len(types) and len(name) <= 3 and len(text) <= 32, name
        print("%-3s  %s" % (name, text))
        print("%5d" % len(dirs))
        for (x, y, z), bt in zip(dirs, types):
            n = math.sqrt(x * x + y * y + z * z)
            x, y, z = (0.0 if abs(v / n) < 5e-8 else v / n for v in (x, y, z))
            print("%5d%10.7f%10.7f%10.7f" % (bt, x, y, z))


if __name__ == "__main__":
    main()
