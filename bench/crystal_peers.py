#!/usr/bin/python3
"""Bond perception by distance in three libraries of the field, on the atoms of a
crystal file, for the crystal import benchmark (bench/crystal_bench.sh).

The file's fractional coordinates are orthogonalised as the import does (x along a,
b in the ab plane), without periodic images. Each library finds the pairs closer
than r1 + r2 + 0.45 A (covalent radii): Open Babel's connect-only perception
(OBMol.ConnectTheDots, whose own rule this is), gemmi's neighbour search with its
contact search, and ASE's neighbour list with a cutoff for each element pair.

Prints one JSON object a line per file and library: the atoms, the bonds found and
the seconds of the perception step alone (the best of --repeat runs; reading the file
and building the library's structure are not timed). With --only LIB it runs that
library once and prints nothing else, for timing a whole process.

Usage: bench/crystal_peers.py [--repeat N] [--only obabel|gemmi|ase] FILE.CRY...
"""
import argparse
import json
import math
import time


def read_crystal(path):
    with open(path) as f:
        words = f.read().split()
    a, b, c, al, be, ga = (float(w) for w in words[:6])
    ca, cb, cg = (math.cos(math.radians(x)) for x in (al, be, ga))
    sg = math.sin(math.radians(ga))
    v = math.sqrt(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg)
    m = [[a, b * cg, c * cb], [0, b * sg, c * (ca - cb * cg) / sg], [0, 0, c * v / sg]]
    atoms = []
    rest = words[6:]
    for k in range(0, len(rest) - 3, 4):
        f = [float(x) for x in rest[k + 1:k + 4]]
        p = [sum(m[i][j] * f[j] for j in range(3)) for i in range(3)]
        atoms.append((rest[k].capitalize(), p))
    return atoms


def best_of(repeat, prepare, step):
    best, result = math.inf, None
    for _ in range(repeat):
        state = prepare()
        t = time.perf_counter()
        result = step(state)
        best = min(best, time.perf_counter() - t)
    return best, result


def run_obabel(atoms, repeat):
    from openbabel import openbabel as ob

    table = ob.OBElementTable() if hasattr(ob, "OBElementTable") else None

    def prepare():
        mol = ob.OBMol()
        mol.BeginModify()
        for el, p in atoms:
            a = mol.NewAtom()
            a.SetAtomicNum(table.GetAtomicNum(el) if table else ob.GetAtomicNum(el))
            a.SetVector(*p)
        mol.EndModify()
        return mol

    def step(mol):
        mol.ConnectTheDots()
        return mol.NumBonds()

    return best_of(repeat, prepare, step)


def run_gemmi(atoms, repeat):
    import gemmi

    radius = {el: gemmi.Element(el).covalent_r for el in {el for el, _ in atoms}}
    reach = 2 * max(radius.values()) + 0.45

    def prepare():
        st = gemmi.Structure()
        model = gemmi.Model("1")
        chain = gemmi.Chain("A")
        res = gemmi.Residue()
        res.name = "XTL"
        for k, (el, p) in enumerate(atoms):
            at = gemmi.Atom()
            at.name = f"{el}{k}"
            at.element = gemmi.Element(el)
            at.pos = gemmi.Position(*p)
            res.add_atom(at)
        chain.add_residue(res)
        model.add_chain(chain)
        st.add_model(model)
        return st

    def step(st):
        ns = gemmi.NeighborSearch(st[0], gemmi.UnitCell(), reach).populate()
        cs = gemmi.ContactSearch(reach)
        cs.ignore = gemmi.ContactSearch.Ignore.Nothing
        bonds = 0
        for r in cs.find_contacts(ns):
            limit = radius[r.partner1.atom.element.name] + radius[r.partner2.atom.element.name] + 0.45
            if r.dist < limit:
                bonds += 1
        return bonds

    return best_of(repeat, prepare, step)


def run_ase(atoms, repeat):
    from ase import Atoms
    from ase.data import atomic_numbers, covalent_radii
    from ase.neighborlist import neighbor_list

    elements = sorted({el for el, _ in atoms})
    r = {el: covalent_radii[atomic_numbers[el]] for el in elements}
    cutoff = {(x, y): r[x] + r[y] + 0.45 for x in elements for y in elements}

    # A box around the atoms (without one the list bins a zero cell): no periodic
    # images, so the box only bounds the bins.
    lo = [min(p[a] for _, p in atoms) - 1.0 for a in range(3)]
    hi = [max(p[a] for _, p in atoms) + 1.0 for a in range(3)]

    def prepare():
        return Atoms([el for el, _ in atoms], positions=[[p[a] - lo[a] for a in range(3)] for _, p in atoms],
                     cell=[hi[a] - lo[a] for a in range(3)], pbc=False)

    def step(system):
        i, j = neighbor_list("ij", system, cutoff)
        return int((i < j).sum())

    return best_of(repeat, prepare, step)


PEERS = {"obabel": run_obabel, "gemmi": run_gemmi, "ase": run_ase}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--only", choices=sorted(PEERS))
    ap.add_argument("files", nargs="+")
    args = ap.parse_args()
    for path in args.files:
        atoms = read_crystal(path)
        if args.only:
            PEERS[args.only](atoms, 1)
            continue
        for name, run in PEERS.items():
            seconds, bonds = run(atoms, args.repeat)
            print(json.dumps({"file": path, "peer": name, "atoms": len(atoms), "bonds": bonds,
                              "seconds": seconds}), flush=True)


if __name__ == "__main__":
    main()
