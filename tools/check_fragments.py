#!/usr/bin/env python3
"""Checks the fragment and group files (data/fragments/*.FRG, data/groups/*.GRP):
the fixed column layout that the molecule file reader expects, the unfilled
valences (each "~" the second atom of its only bond, 1.0 A from its atom), bond
lengths against the standard table of tools/gen_fragments.py, and valence angles
against the atom's geometry type, with the ring exceptions that the generator
explains. Standard library only.

Usage: tools/check_fragments.py [DATA_DIR]     exit status 0 when every file passes
"""
import math
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_fragments import (AROMATIC_ALT_TOLERANCE, IDEAL_ANGLE, ONE_VALENCE, PLANAR,  # noqa: E402
                           TET, TOLERANCE, standard_length)

LABELS = ("SINGLE", "DOUBLE", "TRIPLE", "AMIDE", "AROMATIC")
KNOWN_TYPES = set(IDEAL_ANGLE) | {"~", "H", "N1", "O2", "OM", "S2", "F", "CL", "BR", "I"}
ANGLE_TOL = 0.5
VALENCE_TOL = 0.001
NAME_83 = re.compile(r"^[A-Z0-9_]{1,8}\.(FRG|GRP)$")


class FileCheck:
    def __init__(self, path):
        self.path = path
        self.errors = []

    def fail(self, line, text):
        self.errors.append("%s:%s: %s" % (os.path.basename(self.path), line, text))


def cols(line, first, last):
    """Columns first..last (1-based, inclusive), blank-padded."""
    return line[first - 1:last].ljust(last - first + 1)


def parse_int(text):
    t = text.strip()
    return int(t) if re.fullmatch(r"[+-]?\d+", t) else None


def parse_float(text):
    t = text.strip()
    return float(t) if re.fullmatch(r"[+-]?(\d+\.?\d*|\.\d+)", t) else None


def read_file(fc):
    with open(fc.path, newline="") as f:
        raw = f.read()
    if "\r" in raw:
        fc.fail(0, "carriage return in file")
    lines = raw.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    for n, line in enumerate(lines, 1):
        if len(line) > 80:
            fc.fail(n, "longer than 80 characters")
    if not lines:
        fc.fail(1, "empty file")
        return None
    head = lines[0]
    natoms, nbonds = parse_int(cols(head, 1, 5)), parse_int(cols(head, 14, 18))
    if natoms is None or nbonds is None or cols(head, 6, 13).strip() or cols(head, 19, 19).strip():
        fc.fail(1, "counts not in columns 1-5 and 14-18")
        return None
    if len(lines) != 1 + natoms + nbonds:
        fc.fail(len(lines), "%d lines, counts ask for %d" % (len(lines), 1 + natoms + nbonds))
        return None
    atoms, bonds = [], []
    for n in range(2, 2 + natoms):
        line = lines[n - 1]
        name = cols(line, 7, 10)
        t = name.split(" ")[0]
        xyz = [parse_float(cols(line, a, b)) for a, b in ((12, 20), (21, 29), (30, 38))]
        if cols(line, 6, 6).strip() or cols(line, 11, 11).strip() or line[38:].strip():
            fc.fail(n, "text outside the atom columns")
        if not t or name[0] == " " or name.rstrip() != t or t != t.upper() or t not in KNOWN_TYPES:
            fc.fail(n, "atom type %r not a known type in columns 7-10" % name)
        if None in xyz:
            fc.fail(n, "coordinates not numbers in columns 12-20, 21-29, 30-38")
            xyz = [0.0, 0.0, 0.0]
        atoms.append((t, xyz))
    for n in range(2 + natoms, 2 + natoms + nbonds):
        line = lines[n - 1]
        a1, a2 = parse_int(cols(line, 7, 11)), parse_int(cols(line, 13, 17))
        rest = line[19:].split()
        if cols(line, 6, 6).strip() or cols(line, 12, 12).strip() or cols(line, 18, 19).strip():
            fc.fail(n, "text outside the bond columns")
        if a1 is None or a2 is None or not (1 <= a1 <= natoms and 1 <= a2 <= natoms) or a1 == a2:
            fc.fail(n, "bond atoms not in columns 7-11 and 13-17 or out of range")
            continue
        if len(rest) != 1 or rest[0] not in LABELS or line[19] == " ":
            fc.fail(n, "bond label not one of %s from column 20" % "/".join(LABELS))
            continue
        bonds.append((a1, a2, rest[0], n))
    return atoms, bonds


def dist(p, q):
    return math.sqrt(sum((a - b) ** 2 for a, b in zip(p, q)))


def sub(p, q):
    return [a - b for a, b in zip(p, q)]


def unit(v):
    n = math.sqrt(sum(c * c for c in v))
    return [c / n for c in v]


def angle(u, v):
    d = sum(a * b for a, b in zip(unit(u), unit(v)))
    return math.degrees(math.acos(max(-1.0, min(1.0, d))))


def shortest_cycle(adj, a, b):
    """Length of the shortest ring through the bond a-b, or 0 when it is in none."""
    seen, frontier, depth = {a}, [a], 0
    while frontier:
        depth += 1
        nxt = []
        for x in frontier:
            for y in adj[x]:
                if x == a and y == b:
                    continue
                if y == b:
                    return depth + 1
                if y not in seen:
                    seen.add(y)
                    nxt.append(y)
        frontier = nxt
    return 0


def check(fc, is_group):
    parsed = read_file(fc)
    if parsed is None:
        return
    atoms, bonds = parsed
    n = len(atoms)
    adj = {i: [] for i in range(1, n + 1)}
    for a1, a2, _, _ in bonds:
        adj[a1].append(a2)
        adj[a2].append(a1)
    types = {i: atoms[i - 1][0] for i in range(1, n + 1)}
    pos = {i: atoms[i - 1][1] for i in range(1, n + 1)}

    valences = [i for i in types if types[i] == "~"]
    if is_group and len(valences) != 1:
        fc.fail(0, "a group has %d unfilled valences, not 1" % len(valences))
    if not is_group and (not valences or "H" in types.values()):
        fc.fail(0, "a fragment has its open positions as unfilled valences, no hydrogens")
    for v in valences:
        own = [b for b in bonds if v in b[:2]]
        if len(own) != 1 or own[0][1] != v or types[own[0][0]] == "~":
            fc.fail(0, "unfilled valence %d is not the second atom of one bond" % v)
            continue
        d = dist(pos[own[0][0]], pos[v])
        if abs(d - ONE_VALENCE) > VALENCE_TOL:
            fc.fail(own[0][3], "unfilled valence %.4f A from its atom" % d)
    seen, stack = {1}, [1]
    while stack:
        for y in adj[stack.pop()]:
            if y not in seen:
                seen.add(y)
                stack.append(y)
    if len(seen) != n:
        fc.fail(0, "molecule is not in one piece")

    ring_bond = set()
    for a1, a2, label, line in bonds:
        size = shortest_cycle(adj, a1, a2)
        if size:
            ring_bond |= {(a1, a2), (a2, a1)}
        if "~" in (types[a1], types[a2]):
            continue
        std = standard_length(types[a1], types[a2], label)
        if std is None:
            fc.fail(line, "no standard length for %s-%s %s" % (types[a1], types[a2], label))
            continue
        fusion = any(sum(1 for y in adj[x] if shortest_cycle(adj, x, y)) >= 3 for x in (a1, a2))
        alternating = label == "AROMATIC" and (size == 5 or fusion)
        tol = AROMATIC_ALT_TOLERANCE if alternating else TOLERANCE
        d = dist(pos[a1], pos[a2])
        if abs(d - std) > tol:
            fc.fail(line, "%s-%s %s %.3f A, standard %.2f" % (types[a1], types[a2], label, d, std))

    for x in range(1, n + 1):
        ideal = IDEAL_ANGLE.get(types[x])
        if ideal is None or len(adj[x]) < 2:
            continue
        vec = {y: sub(pos[y], pos[x]) for y in adj[x]}
        rn = [y for y in adj[x] if (x, y) in ring_bond]
        ex = [y for y in adj[x] if (x, y) not in ring_bond]
        bad = []
        if not rn:
            for i, y in enumerate(adj[x]):
                for z in adj[x][i + 1:]:
                    if abs(angle(vec[y], vec[z]) - ideal) > ANGLE_TOL:
                        bad.append("%d-%d-%d %.2f" % (y, x, z, angle(vec[y], vec[z])))
        elif ex:
            bis = [-sum(c) for c in zip(*(unit(vec[r]) for r in rn))]
            if len(rn) >= 3 or types[x] in PLANAR:
                if len(ex) != 1:
                    bad.append("%d exocyclic bonds" % len(ex))
                elif angle(vec[ex[0]], bis) > ANGLE_TOL:
                    bad.append("off the external bisector by %.2f" % angle(vec[ex[0]], bis))
            else:
                for e in ex:
                    skew = angle(vec[rn[0]], vec[e]) - angle(vec[rn[1]], vec[e])
                    tilt = angle(vec[e], bis) - TET / 2
                    if abs(skew) > ANGLE_TOL or abs(tilt) > ANGLE_TOL:
                        bad.append("valence %d not on the external bisector" % e)
                if len(ex) == 2 and abs(angle(vec[ex[0]], vec[ex[1]]) - ideal) > ANGLE_TOL:
                    bad.append("exocyclic angle %.2f" % angle(vec[ex[0]], vec[ex[1]]))
        for b in bad:
            fc.fail(0, "atom %d (%s): %s" % (x, types[x], b))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    data = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "data")
    total, failed = 0, 0
    for sub_dir, ext, is_group in (("fragments", ".FRG", False), ("groups", ".GRP", True)):
        folder = os.path.join(data, sub_dir)
        names = sorted(f for f in os.listdir(folder) if f.upper().endswith(ext))
        for name in names:
            fc = FileCheck(os.path.join(folder, name))
            if not NAME_83.match(name) or not name.endswith(ext):
                fc.fail(0, "file name is not an upper-case 8.3 name ending in %s" % ext)
            check(fc, is_group)
            total += 1
            if fc.errors:
                failed += 1
                print("\n".join(fc.errors))
    print("%d files checked, %d failed" % (total, failed))
    return 1 if failed or not total else 0


if __name__ == "__main__":
    sys.exit(main())
