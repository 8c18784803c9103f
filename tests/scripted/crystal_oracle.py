#!/usr/bin/python3
"""What independent tools say of a crystal, for the crystal tools' session tests.

  spacegroup CIF...          -> [{"file", "number", "symbol"}] as gemmi reads them (null: none)
  neighbours CIF MAXDIST     -> the atoms of one unit cell ("element", "frac") with the count
                                of neighbours gemmi's neighbour search finds within MAXDIST
                                over the symmetry images
  repeat CRY N A-B:CUT...    -> ASE: the crystal file's atoms repeated N x N x N, and each
                                atom's bonded neighbours by ASE's neighbour list (no periodic
                                boundary, as a drawn molecule has none; CUT per pair)
"""
import json
import sys


def spacegroup(paths):
    import gemmi
    out = []
    for p in paths:
        sg = gemmi.read_small_structure(p).find_spacegroup()
        out.append({"file": p, "number": sg.number if sg else None, "symbol": sg.xhm() if sg else None})
    return out


def neighbours(path, maxdist):
    import gemmi
    st = gemmi.read_small_structure(path)
    ns = gemmi.NeighborSearch(st, 5).populate()
    out = []
    for s in st.get_all_unit_cell_sites():
        marks = ns.find_site_neighbors(s, min_dist=0.1, max_dist=maxdist)
        out.append({"element": s.element.name, "frac": [s.fract.x, s.fract.y, s.fract.z],
                    "count": len(marks)})
    return out


def repeat(path, n, cuts):
    import numpy as np
    from ase import Atoms
    from ase.neighborlist import neighbor_list
    words = open(path).read().split()
    cell = [float(w) for w in words[:6]]
    symbols, fracs = [], []
    k = 6
    while k + 3 < len(words) + 1 and k + 3 <= len(words):
        try:
            f = [float(w) for w in words[k + 1:k + 4]]
        except ValueError:
            break
        symbols.append(words[k].capitalize())
        fracs.append(f)
        k += 4
    atoms = Atoms(symbols=symbols, scaled_positions=fracs, cell=cell, pbc=False)
    big = atoms.repeat((n, n, n))
    cutoff = {}
    for c in cuts:
        pair, d = c.split(":")
        a, b = pair.split("-")
        cutoff[(a, b)] = float(d)
    i, j = neighbor_list("ij", big, cutoff)
    degree = np.bincount(i, minlength=len(big))
    return {"positions": big.get_positions().round(4).tolist(),
            "symbols": big.get_chemical_symbols(), "degree": degree.tolist()}


def main():
    cmd = sys.argv[1]
    if cmd == "spacegroup":
        print(json.dumps(spacegroup(sys.argv[2:])))
    elif cmd == "neighbours":
        print(json.dumps(neighbours(sys.argv[2], float(sys.argv[3]))))
    elif cmd == "repeat":
        print(json.dumps(repeat(sys.argv[2], int(sys.argv[3]), sys.argv[4:])))
    else:
        sys.exit("unknown command " + cmd)


if __name__ == "__main__":
    main()
