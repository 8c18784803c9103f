#!/usr/bin/env python3
"""Writes data/ATOMTYPE.TAB and data/BONDPARM.TAB, the host's atom type table and
bond parameter table.

Atom types: ids 1-4 are fixed ("~" unfilled valence, "*" selected valence, "DU"
dummy, "LP" the lone-pair dummy of the centre inversion); then the organic types
with their hybridisation; then one generic type per element, named by its symbol.
Geometry numbers are positions in data/GEOMDEF.TAB (tools/gen_geomdef.py). Colours
are the 16 colours of the classic PC palette, chosen after the CPK scheme for a dark
background.

Bond parameters, for every unordered pair of types:
- organic type pairs: typical bond lengths from X-ray and neutron diffraction,
  F. H. Allen, O. Kennard, D. G. Watson, L. Brammer, A. G. Orpen, R. Taylor,
  J. Chem. Soc. Perkin Trans. 2 1987, S1-S19; X-H lengths from neutron data,
  F. H. Allen, I. J. Bruno, Acta Cryst. B66 (2010) 380-386;
- frequent inorganic pairs (Si-O, P-O, S-O, Ti-O, ...): mean distances in oxide
  and oxoanion crystal structures (I. D. Brown, R. D. Shannon, Acta Cryst. A29
  (1973) 266-282; F. Liebau, Structural Chemistry of Silicates, Springer 1985);
- every other pair: the sum of the covalent radii of B. Cordero, V. Gomez,
  A. E. Platero-Prats, M. Reves, J. Echeverria, E. Cremades, F. Barragan,
  S. Alvarez, Dalton Trans. 2008, 2832-2838 (low-spin values for Mn, Fe, Co; the
  hybrid radius of carbon for the carbon types), as a single bond.
Pairs that never form a bond (anything with "DU", helium, neon or argon; the other
noble gases except with F, O and Cl; the dummies among themselves) are written
NONE. The dummies "~", "*" and "LP" sit 1.0 A from the atom they belong to.

Usage: tools/gen_atomtables.py data/     (writes both files into that folder)
"""
import os
import sys

# Geometry type numbers (GEOMDEF.TAB order).
TH, PYR, TRI, ARO, LIN, LN2, BNT, TS, TD, TT, OCT, TBP, SQP, NON, TRS, BN2, ARN, THD, \
    PYD, TD2, AMN, AMC = range(1, 23)

LABEL = {1: "SINGLE", 2: "DOUBLE", 3: "TRIPLE", 4: "AMIDE", 5: "AROMATIC"}
S, D, T, AM, A = 1, 2, 3, 4, 5

# Elements: symbol, atomic number, colour, geometry of the generic type, covalent
# radius (Cordero et al. 2008).
ELEMENTS = [
    ("H", 1, 15, TS, 0.31), ("HE", 2, 11, NON, 0.28), ("LI", 3, 5, NON, 1.28),
    ("BE", 4, 10, NON, 0.96), ("B", 5, 13, TRS, 0.84), ("C", 6, 7, TH, 0.76),
    ("N", 7, 9, PYR, 0.71), ("O", 8, 12, BNT, 0.66), ("F", 9, 10, TS, 0.57),
    ("NE", 10, 11, NON, 0.58), ("NA", 11, 5, NON, 1.66), ("MG", 12, 2, NON, 1.41),
    ("AL", 13, 8, NON, 1.21), ("SI", 14, 6, TH, 1.11), ("P", 15, 5, PYR, 1.07),
    ("S", 16, 14, BNT, 1.05), ("CL", 17, 2, TS, 1.02), ("AR", 18, 3, NON, 1.06),
    ("K", 19, 5, NON, 2.03), ("CA", 20, 8, NON, 1.76), ("SC", 21, 7, NON, 1.70),
    ("TI", 22, 7, NON, 1.60), ("V", 23, 7, NON, 1.53), ("CR", 24, 9, NON, 1.39),
    ("MN", 25, 5, NON, 1.39), ("FE", 26, 6, NON, 1.32), ("CO", 27, 13, NON, 1.26),
    ("NI", 28, 2, NON, 1.24), ("CU", 29, 6, NON, 1.32), ("ZN", 30, 9, NON, 1.22),
    ("GA", 31, 12, NON, 1.22), ("GE", 32, 3, TH, 1.20), ("AS", 33, 13, PYR, 1.19),
    ("SE", 34, 6, BNT, 1.20), ("BR", 35, 4, TS, 1.20), ("KR", 36, 11, NON, 1.16),
    ("RB", 37, 5, NON, 2.20), ("SR", 38, 10, NON, 1.95), ("Y", 39, 11, NON, 1.90),
    ("ZR", 40, 11, NON, 1.75), ("NB", 41, 3, NON, 1.64), ("MO", 42, 3, NON, 1.54),
    ("TC", 43, 3, NON, 1.47), ("RU", 44, 3, NON, 1.46), ("RH", 45, 3, NON, 1.42),
    ("PD", 46, 3, NON, 1.39), ("AG", 47, 7, NON, 1.45), ("CD", 48, 14, NON, 1.44),
    ("IN", 49, 5, NON, 1.42), ("SN", 50, 8, NON, 1.39), ("SB", 51, 5, PYR, 1.39),
    ("TE", 52, 6, BNT, 1.38), ("I", 53, 13, TS, 1.39), ("XE", 54, 3, NON, 1.40),
    ("CS", 55, 5, NON, 2.44), ("BA", 56, 2, NON, 2.15), ("LA", 57, 11, NON, 2.07),
    ("CE", 58, 11, NON, 2.04), ("PR", 59, 11, NON, 2.03), ("ND", 60, 11, NON, 2.01),
    ("PM", 61, 11, NON, 1.99), ("SM", 62, 11, NON, 1.98), ("EU", 63, 11, NON, 1.98),
    ("GD", 64, 11, NON, 1.96), ("TB", 65, 11, NON, 1.94), ("DY", 66, 11, NON, 1.92),
    ("HO", 67, 11, NON, 1.92), ("ER", 68, 11, NON, 1.89), ("TM", 69, 11, NON, 1.90),
    ("YB", 70, 11, NON, 1.87), ("LU", 71, 11, NON, 1.87), ("HF", 72, 9, NON, 1.75),
    ("TA", 73, 9, NON, 1.70), ("W", 74, 9, NON, 1.62), ("RE", 75, 9, NON, 1.51),
    ("OS", 76, 9, NON, 1.44), ("IR", 77, 1, NON, 1.41), ("PT", 78, 7, NON, 1.36),
    ("AU", 79, 14, NON, 1.36), ("HG", 80, 7, NON, 1.32), ("TL", 81, 4, NON, 1.45),
    ("PB", 82, 8, NON, 1.46), ("BI", 83, 5, NON, 1.48), ("PO", 84, 6, NON, 1.40),
    ("AT", 85, 4, TS, 1.50), ("RN", 86, 3, NON, 1.50), ("TH", 90, 9, NON, 2.06),
    ("U", 92, 9, NON, 1.96),
]
ELEMENT = {e[0]: e for e in ELEMENTS}
NOBLE_INERT = {"HE", "NE", "AR"}
NOBLE_HEAVY = {"KR", "XE", "RN"}
NOBLE_PARTNERS = {"F", "O", "CL"}

# Special types: name, colour, geometry, description.
SPECIALS = [
    ("~", 13, TS, "unfilled valence"),
    ("*", 14, TS, "selected valence of the fragment"),
    ("DU", 3, NON, "dummy atom (unknown type)"),
    ("LP", 11, TS, "lone-pair dummy"),
]
DUMMIES = {"~", "*", "LP"}  # 1.0 A from their atom

# Organic types: name, element, geometry, carbon radius class, description.
ORGANIC = [
    ("H", "H", TS, "hydrogen"),
    ("C3", "C", TH, "carbon sp3"),
    ("C2", "C", TRI, "carbon sp2"),
    ("C1", "C", LIN, "carbon sp"),
    ("CAR", "C", ARO, "carbon aromatic"),
    ("CAM", "C", AMC, "carbon amide carbonyl"),
    ("N3", "N", PYR, "nitrogen amine"),
    ("N4", "N", TH, "nitrogen ammonium"),
    ("N2", "N", BN2, "nitrogen imine"),
    ("N1", "N", TT, "nitrogen nitrile"),
    ("NAR", "N", ARN, "nitrogen aromatic, pyridine type"),
    ("NPL", "N", ARO, "nitrogen aromatic, pyrrole type"),
    ("NAM", "N", AMN, "nitrogen amide"),
    ("NTR", "N", TRI, "nitrogen nitro"),
    ("O3", "O", BNT, "oxygen sp3"),
    ("O2", "O", TD, "oxygen carbonyl"),
    ("OAR", "O", ARN, "oxygen aromatic, furan type"),
    ("OM", "O", TS, "oxygen terminal single (nitro, carboxylate)"),
    ("S3", "S", BNT, "sulfur sp3"),
    ("S2", "S", TD, "sulfur thione"),
    ("SAR", "S", ARN, "sulfur aromatic, thiophene type"),
    ("SO", "S", PYD, "sulfur sulfoxide"),
    ("SO2", "S", TD2, "sulfur sulfone"),
    ("P3", "P", PYR, "phosphorus phosphine"),
    ("P4", "P", THD, "phosphorus phosphate"),
    ("F", "F", TS, "fluorine"),
    ("CL", "CL", TS, "chlorine"),
    ("BR", "BR", TS, "bromine"),
    ("I", "I", TS, "iodine"),
    ("SI", "SI", TH, "silicon"),
    ("B", "B", TRS, "boron"),
]
CARBON_RADIUS = {"C2": 0.73, "CAR": 0.73, "CAM": 0.73, "C1": 0.69}

# Organic pairs (Allen et al. 1987; X-H Allen & Bruno 2010). C3-F is the mean of
# Allen's CH2-F 1.399, CHF2 1.349 and CF3 1.336: one length serves a fluoroalkyl and
# a trifluoromethyl group within 0.04 A.
ORGANIC_PAIRS = """
C3 C3 1.530 S    C3 C2 1.507 S    C3 C1 1.466 S    C3 CAR 1.513 S   C3 CAM 1.520 S
C2 C2 1.331 D    C2 C1 1.431 S    C2 CAR 1.483 S   C2 CAM 1.480 S   C1 C1 1.183 T
C1 CAR 1.434 S   CAR CAR 1.384 A  CAR CAM 1.500 S  CAM CAM 1.530 S
C3 H 1.092 S     C2 H 1.082 S     C1 H 1.055 S     CAR H 1.083 S    CAM H 1.100 S
N3 H 1.009 S     N4 H 1.033 S     N2 H 1.010 S     NAR H 1.010 S    NPL H 1.010 S
NAM H 1.010 S    O3 H 0.967 S     S3 H 1.338 S     P3 H 1.420 S     SI H 1.480 S
B H 1.190 S      H H 0.740 S
C3 N3 1.469 S    C3 N4 1.499 S    C3 N2 1.465 S    C3 NAM 1.454 S   C3 NPL 1.466 S
C3 NTR 1.485 S   C3 NAR 1.485 S   C3 N1 1.440 S
C2 N3 1.380 S    C2 N2 1.279 D    C2 NAM 1.410 S   C2 NPL 1.380 S   C2 N4 1.470 S
C2 NTR 1.460 S
CAR N3 1.394 S   CAR N4 1.465 S   CAR N2 1.431 S   CAR NAM 1.417 S  CAR NAR 1.337 A
CAR NPL 1.372 A  CAR NTR 1.468 S
C1 N1 1.136 T    C1 N3 1.346 S
CAM NAM 1.334 AM CAM N3 1.346 AM
C3 O3 1.432 S    C2 O3 1.336 S    CAR O3 1.362 S   CAM O3 1.340 S   C2 O2 1.210 D
CAM O2 1.231 D   CAR OAR 1.368 A  C2 OM 1.254 S    C3 OM 1.430 S    C1 O3 1.310 S
C3 S3 1.817 S    C2 S3 1.751 S    CAR S3 1.773 S   C2 S2 1.671 D    CAR SAR 1.712 A
C3 SO 1.809 S    CAR SO 1.790 S   C3 SO2 1.779 S   CAR SO2 1.763 S  C2 SO2 1.760 S
C1 S3 1.680 S
C3 P3 1.855 S    CAR P3 1.836 S   C3 P4 1.800 S    CAR P4 1.790 S
C3 F 1.361 S     C2 F 1.340 S     CAR F 1.363 S    C1 F 1.270 S
C3 CL 1.790 S    C2 CL 1.734 S    CAR CL 1.739 S   C1 CL 1.630 S
C3 BR 1.966 S    C2 BR 1.883 S    CAR BR 1.899 S   C1 BR 1.790 S
C3 I 2.162 S     C2 I 2.090 S     CAR I 2.095 S    C1 I 1.990 S
C3 SI 1.863 S    CAR SI 1.868 S   C2 SI 1.850 S
C3 B 1.597 S     CAR B 1.556 S
N3 N3 1.454 S    N2 N2 1.240 D    N2 N3 1.370 S    NAR NAR 1.340 A  NAR NPL 1.366 A
NPL NPL 1.360 A  NAM N3 1.400 S   NAM N2 1.390 S
N3 O3 1.463 S    N2 O3 1.416 S    N2 O2 1.210 D    NAR OM 1.304 S   NTR OM 1.217 S
NTR O2 1.217 D   NAR OAR 1.390 A  NAR SAR 1.630 A
O3 O3 1.464 S    S3 S3 2.048 S
SO O2 1.497 D    SO2 O2 1.436 D   SO2 O3 1.570 S   SO2 OM 1.459 S   SO2 N3 1.633 S
SO2 NAM 1.633 S  SO2 F 1.550 S    SO2 CL 2.030 S
P4 O2 1.480 D    P4 O3 1.570 S    P4 OM 1.510 S    P4 N3 1.660 S    P3 O3 1.620 S
P3 CL 2.040 S    P3 P3 2.210 S    P4 F 1.550 S
SI O3 1.631 S    SI SI 2.359 S    SI F 1.570 S     SI CL 2.020 S    SI N3 1.740 S
B O3 1.367 S     B F 1.310 S      B N3 1.400 S     B CL 1.750 S
"""

# Element pairs: the generic types, and the fallback of organic types (sp3 values
# for the organic elements; mean crystal distances for the inorganic ones).
ELEMENT_PAIRS = """
C C 1.530 S      C H 1.090 S      C N 1.470 S      C O 1.430 S      C S 1.817 S
C P 1.855 S      C F 1.350 S      C CL 1.770 S     C BR 1.940 S     C I 2.140 S
C SI 1.863 S     C B 1.580 S      H H 0.740 S      N H 1.010 S      O H 0.967 S
S H 1.338 S      P H 1.420 S      SI H 1.480 S     B H 1.190 S      N N 1.450 S
N O 1.400 S      O O 1.464 S      S S 2.048 S      S O 1.470 S      P O 1.540 S
SI O 1.610 S     B O 1.370 S      AL O 1.800 S     TI O 1.960 S     GE O 1.740 S
AS O 1.690 S     SE O 1.640 S     V O 1.720 S      CR O 1.650 S     MO O 1.770 S
W O 1.780 S
"""


def parse_pairs(text):
    table = {}
    fields = text.split()
    for i in range(0, len(fields), 4):
        a, b, length, bt = fields[i:i + 4]
        key = frozenset((a, b))
        assert key not in table, (a, b)
        table[key] = (float(length), {"S": S, "D": D, "T": T, "AM": AM, "A": A}[bt])
    return table


def atom_types():
    """(name, atomic number, colour, geometry, element, description) in id order."""
    types = [(n, 0, c, g, None, d) for n, c, g, d in SPECIALS]
    taken = set()
    for name, el, geom, desc in ORGANIC:
        types.append((name, ELEMENT[el][1], ELEMENT[el][2], geom, el, desc))
        taken.add(name)
    for sym, z, colour, geom, _ in ELEMENTS:
        if sym not in taken:
            types.append((sym, z, colour, geom, sym, "element, generic"))
    names = [t[0] for t in types]
    assert len(names) == len(set(names)) and names[3] == "LP"
    assert all(1 <= len(n) <= 4 for n in names)
    return types


def bond(t1, t2, organic, element):
    """(length, bond type) or None for no bond."""
    n1, n2 = t1[0], t2[0]
    e1, e2 = t1[4], t2[4]
    if e1 is None or e2 is None:
        if n1 in DUMMIES and e2 is not None or n2 in DUMMIES and e1 is not None:
            return 1.0, S
        return None
    for e, f in ((e1, e2), (e2, e1)):
        if e in NOBLE_INERT or (e in NOBLE_HEAVY and f not in NOBLE_PARTNERS):
            return None
    key = frozenset((n1, n2))
    if key in organic:
        return organic[key]
    key = frozenset((e1, e2))
    if key in element:
        return element[key]
    r1 = CARBON_RADIUS.get(n1, ELEMENT[e1][4])
    r2 = CARBON_RADIUS.get(n2, ELEMENT[e2][4])
    return r1 + r2, S


def write_atom_types(path, types):
    with open(path, "w") as f:
        f.write("# ATOMTYPE.TAB: the atom types of the workbench, one a line.\n"
                "# Written by tools/gen_atomtables.py; edit that, not this file.\n"
                "# Fields, separated by blanks: ID (1, 2, 3, ... in order), NAME (1-4\n"
                "# characters, upper case for every name a file may use), ATOMIC_NO,\n"
                "# COLOUR (0-15, the PC palette), GEOMETRY (number of the template in\n"
                "# GEOMDEF.TAB), then an optional description. '#' starts a comment.\n"
                "# Ids 1-4 are fixed: ~ unfilled valence, * selected valence, DU dummy,\n"
                "# LP lone-pair dummy.\n"
                "#\n# ID NAME  Z  COLOUR GEOM  DESCRIPTION\n")
        for i, (name, z, colour, geom, _, desc) in enumerate(types, 1):
            f.write("%4d %-4s %3d %4d %4d   %s\n" % (i, name, z, colour, geom, desc))


def write_bond_params(path, types):
    organic, element = parse_pairs(ORGANIC_PAIRS), parse_pairs(ELEMENT_PAIRS)
    names = {t[0] for t in types}
    for key in list(organic) + list(element):
        assert key <= names or key <= {t[4] for t in types}, key
    with open(path, "w") as f:
        f.write("# BONDPARM.TAB: standard bond length and bond type for every pair of\n"
                "# atom types of ATOMTYPE.TAB, one pair a line, in either order.\n"
                "# Written by tools/gen_atomtables.py; edit that, not this file.\n"
                "# Fields: TYPE1 TYPE2 LENGTH BONDTYPE, LENGTH in angstrom, BONDTYPE one\n"
                "# of SINGLE DOUBLE TRIPLE AMIDE AROMATIC; or TYPE1 TYPE2 NONE for a pair\n"
                "# that forms no bond. '#' starts a comment.\n"
                "# Sources: organic pairs Allen et al., J. Chem. Soc. Perkin Trans. 2\n"
                "# 1987, S1-S19 (X-H: Allen & Bruno, Acta Cryst. B66 (2010) 380); frequent\n"
                "# inorganic pairs mean crystal distances (Brown & Shannon, Acta Cryst.\n"
                "# A29 (1973) 266); all others the sum of the covalent radii of Cordero et\n"
                "# al., Dalton Trans. 2008, 2832, as a single bond.\n")
        for i, t1 in enumerate(types):
            for t2 in types[:i + 1]:
                b = bond(t1, t2, organic, element)
                if b is None:
                    f.write("%-4s %-4s NONE\n" % (t1[0], t2[0]))
                else:
                    f.write("%-4s %-4s %6.3f %s\n" % (t1[0], t2[0], b[0], LABEL[b[1]]))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    types = atom_types()
    write_atom_types(os.path.join(sys.argv[1], "ATOMTYPE.TAB"), types)
    write_bond_params(os.path.join(sys.argv[1], "BONDPARM.TAB"), types)


if __name__ == "__main__":
    main()
