#!/usr/bin/env python3
"""Writes the chirality test molecules (tests/fixtures/chiral/*.FRG).

Each molecule is built around its centres from ideal directions: a centre's four
bonds point along a regular tetrahedron with the lowest-priority one along -Z and
the other three at 90, -30 and 210 degrees about Z (clockwise seen from +Z, that is
R) or at 90, 210 and -30 (S). Further atoms hang off tetrahedral or trigonal
directions at standard bond lengths. Standard library only.
"""
import math
import os
import sys

LEN = {("C", "C"): 1.53, ("C", "H"): 1.09, ("C", "N"): 1.47, ("C", "O"): 1.43,
       ("C", "O="): 1.21, ("O", "H"): 0.96, ("N", "H"): 1.01, ("C", "F"): 1.35,
       ("C", "CL"): 1.77, ("C", "BR"): 1.94}
ELEMENT = {"C3": "C", "C2": "C", "H": "H", "N3": "N", "O3": "O", "O2": "O=", "F": "F",
           "CL": "CL", "BR": "BR"}


def bond_length(t1, t2):
    a, b = ELEMENT[t1], ELEMENT[t2]
    for k in ((a, b), (b, a)):
        if k in LEN:
            return LEN[k]
    if "O=" in (a, b):
        return LEN[("C", "O=")]
    raise KeyError((t1, t2))


def add(u, v, s=1.0):
    return tuple(a + s * b for a, b in zip(u, v))


def unit(u):
    n = math.sqrt(sum(a * a for a in u))
    return tuple(a / n for a in u)


def cross(u, v):
    return (u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0])


def frame(back):
    ref = (0.0, 0.0, 1.0) if abs(back[2]) < 0.9 else (1.0, 0.0, 0.0)
    p = unit(cross(back, ref))
    return p, cross(back, p)


def around(back, angle_deg, n, roll=0.0):
    """n directions at angle_deg from back, spread evenly about it."""
    p, q = frame(back)
    c, s = math.cos(math.radians(angle_deg)), math.sin(math.radians(angle_deg))
    out = []
    for i in range(n):
        phi = math.radians(roll + 360.0 * i / n)
        out.append(unit(add(tuple(c * b for b in back),
                            add(tuple(s * math.cos(phi) * a for a in p),
                                tuple(s * math.sin(phi) * a for a in q)))))
    return out


def centre_dirs(sense):
    r, z = math.sqrt(8.0) / 3.0, 1.0 / 3.0
    angles = (90.0, -30.0, 210.0) if sense == "R" else (90.0, 210.0, -30.0)
    dirs = [(r * math.cos(math.radians(a)), r * math.sin(math.radians(a)), z) for a in angles]
    return dirs + [(0.0, 0.0, -1.0)]


class Mol:
    def __init__(self, title):
        self.title, self.atoms, self.bonds = title, [], []

    def atom(self, t, pos):
        self.atoms.append((t, pos))
        return len(self.atoms)

    def bonded(self, parent, t, direction, btype="SINGLE"):
        pt, pp = self.atoms[parent - 1]
        k = self.atom(t, add(pp, unit(direction), bond_length(pt, t)))
        self.bonds.append((parent, k, btype))
        return k

    def back(self, k, parent):
        return unit(add(self.atoms[parent - 1][1], self.atoms[k - 1][1], -1.0))

    def fill(self, k, parent, types, angle=109.47, roll=0.0):
        """The further substituents of k (bonded to parent) on tetrahedral directions."""
        n = len(types)
        dirs = around(self.back(k, parent), angle, n if angle != 109.47 else 3, roll)
        return [self.bonded(k, t, d) for t, d in zip(types, dirs)]

    def methyl(self, k, parent):
        self.fill(k, parent, ["H", "H", "H"])

    def carboxyl(self, c, parent):
        b = self.back(c, parent)
        d1, d2 = around(b, 120.0, 2)
        self.bonded(c, "O2", d1, "DOUBLE")
        o = self.bonded(c, "O3", d2)
        self.fill(o, c, ["H"], roll=0.0)

    def write(self, path):
        with open(path, "w") as f:
            f.write("%5d        %5d   %s\n" % (len(self.atoms), len(self.bonds), self.title))
            for i, (t, (x, y, z)) in enumerate(self.atoms, 1):
                f.write("%5d %-4s %9.5f%9.5f%9.5f\n" % (i, t, x, y, z))
            for i, (a, b, t) in enumerate(self.bonds, 1):
                f.write("%5d %5d %5d  %s\n" % (i, a, b, t))


def centre(m, pos, sense, types, parent=None):
    """A C3 centre with substituents of priority order types[0] > ... > types[3].
    With parent given, the centre is placed at pos and the bond to parent takes the
    slot of the substituent named "PARENT"."""
    c = m.atom("C3", pos)
    out = []
    for t, d in zip(types, centre_dirs(sense)):
        out.append(m.bonded(c, t, d) if t != "PARENT" else None)
    return c, out


def bromochlorofluoromethane(sense):
    m = Mol("%s-BROMOCHLOROFLUOROMETHANE" % sense)
    centre(m, (0.0, 0.0, 0.0), sense, ["BR", "CL", "F", "H"])
    return m


def alanine():
    # L-alanine is S: N > COOH > CH3 > H.
    m = Mol("L-ALANINE")
    c, (n, cooh, me, h) = centre(m, (0.0, 0.0, 0.0), "S", ["N3", "C2", "C3", "H"])
    m.fill(n, c, ["H", "H"], roll=30.0)
    m.carboxyl(cooh, c)
    m.methyl(me, c)
    return m


def ethylmethylamine():
    # A pyramidal N: ethyl > methyl > H > lone pair (along -Z).
    m = Mol("N-ETHYL-N-METHYLAMINE, R")
    n = m.atom("N3", (0.0, 0.0, 0.0))
    r, z = math.sqrt(8.0) / 3.0, 1.0 / 3.0
    dirs = [(r * math.cos(math.radians(a)), r * math.sin(math.radians(a)), z)
            for a in (90.0, -30.0, 210.0)]
    et = m.bonded(n, "C3", dirs[0])
    me = m.bonded(n, "C3", dirs[1])
    m.bonded(n, "H", dirs[2])
    ch3 = m.fill(et, n, ["C3", "H", "H"])[0]
    m.methyl(ch3, et)
    m.methyl(me, n)
    return m


def hexanol():
    # (S)-hexan-3-ol: O > propyl > ethyl > H; the chains differ only two bonds out.
    m = Mol("S-HEXAN-3-OL")
    c, (o, pr, et, h) = centre(m, (0.0, 0.0, 0.0), "S", ["O3", "C3", "C3", "H"])
    m.fill(o, c, ["H"])
    c2 = m.fill(pr, c, ["C3", "H", "H"])[0]
    c3 = m.fill(c2, pr, ["C3", "H", "H"])[0]
    m.methyl(c3, c2)
    c4 = m.fill(et, c, ["C3", "H", "H"])[0]
    m.methyl(c4, et)
    return m


def pentanol():
    # Pentan-3-ol: two equal ethyls, never told apart.
    m = Mol("PENTAN-3-OL")
    c, (o, e1, e2, h) = centre(m, (0.0, 0.0, 0.0), "R", ["O3", "C3", "C3", "H"])
    m.fill(o, c, ["H"])
    for e in (e1, e2):
        m.methyl(m.fill(e, c, ["C3", "H", "H"])[0], e)
    return m


def butanediol(senses, title):
    # Butane-2,3-diol: O > the other CH(OH) > CH3 > H at both centres.
    m = Mol(title)
    c2, (o2, c3pos, me2, h2) = centre(m, (0.0, 0.0, 0.0), senses[0], ["O3", "C3", "C3", "H"])
    # The second centre: its bond back to C2 is its second priority; build its
    # frame so that the sense is what was asked for.
    m.fill(o2, c2, ["H"])
    m.methyl(me2, c2)
    # Replace atom c3pos by a centre: its substituents O, (C2), CH3, H.
    back = m.back(c3pos, c2)
    m.atoms[c3pos - 1] = ("C3", m.atoms[c3pos - 1][1])
    others = around(back, 109.47, 3)
    # Directions in order O, CH3, H; choose the order that gives the wanted sense.
    def sense_of(o_dir, me_dir, h_dir):
        # Priorities O > C2 > CH3 > H; viewed with H away, O -> C2 -> CH3.
        hz = unit(h_dir)
        p, q = frame(tuple(-a for a in hz))
        def ang(d):
            return math.atan2(sum(a * b for a, b in zip(d, q)), sum(a * b for a, b in zip(d, p)))
        a1, a2 = ang(o_dir), ang(back)
        turn = (a2 - a1) % (2 * math.pi)
        return "S" if turn < math.pi else "R"
    o_d, me_d, h_d = others
    if sense_of(o_d, me_d, h_d) != senses[1]:
        o_d, me_d = me_d, o_d
    o3 = m.bonded(c3pos, "O3", o_d)
    me3 = m.bonded(c3pos, "C3", me_d)
    m.bonded(c3pos, "H", h_d)
    m.fill(o3, c3pos, ["H"])
    m.methyl(me3, c3pos)
    return m


def sixteen():
    # Sixteen separate CHBrClF units in one molecule, alternately R and S: 80 atoms
    # across three atom blocks and two display blocks.
    m = Mol("SIXTEEN BROMOCHLOROFLUOROMETHANES")
    for i in range(16):
        sense = "R" if i % 2 == 0 else "S"
        c = m.atom("C3", (3.0 * (i % 4), 3.0 * (i // 4), 0.0))
        for t, d in zip(["BR", "CL", "F", "H"], centre_dirs(sense)):
            m.bonded(c, t, d)
    return m


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(__file__), "..", "tests", "fixtures", "chiral")
    mols = {
        "RCHBRCLF.FRG": bromochlorofluoromethane("R"),
        "SCHBRCLF.FRG": bromochlorofluoromethane("S"),
        "LALANINE.FRG": alanine(),
        "ETMEAMIN.FRG": ethylmethylamine(),
        "HEXANOL.FRG": hexanol(),
        "PENTANOL.FRG": pentanol(),
        "MESODIOL.FRG": butanediol("RS", "MESO-BUTANE-2,3-DIOL (2R,3S)"),
        "RRDIOL.FRG": butanediol("RR", "(2R,3R)-BUTANE-2,3-DIOL"),
        "SIXTEEN.FRG": sixteen(),
    }
    for name, m in mols.items():
        m.write(os.path.join(out, name))


if __name__ == "__main__":
    main()
