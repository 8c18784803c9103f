#!/usr/bin/python3
"""The peers of the crystal tools' supercell: the crystal file's cell repeated
N x N x N and bonded, by ASE (Atoms.repeat and its neighbour list) and by gemmi (a
small structure of the repeated sites and its neighbour search), without periodic
boundaries, as the drawn supercell has none. The Si-O pairs within the import's rule
(the bond table's 1.61 A, tolerance 0.5) are the bonds.

  supercell_peers.py [--only ase|gemmi] [--repeat K] CRY N   -> a JSON line per peer:
      {"peer", "atoms", "bonds", "seconds"} (seconds: the best of K runs of the step)
"""
import argparse
import json
import time

LENGTH, TOLERANCE = 1.61, 0.5


def read_cry(path):
    words = open(path).read().split()
    cell = [float(w) for w in words[:6]]
    symbols, fracs = [], []
    k = 6
    while k + 4 <= len(words):
        try:
            f = [float(w) for w in words[k + 1:k + 4]]
        except ValueError:
            break
        symbols.append(words[k].capitalize())
        fracs.append(f)
        k += 4
    return cell, symbols, fracs


def with_ase(cell, symbols, fracs, n):
    from ase import Atoms
    from ase.neighborlist import neighbor_list
    atoms = Atoms(symbols=symbols, scaled_positions=fracs, cell=cell, pbc=False)
    big = atoms.repeat((n, n, n))
    i, j, d = neighbor_list("ijd", big, {("Si", "O"): LENGTH + TOLERANCE})
    bonds = sum(1 for a, b, r in zip(i, j, d) if a < b and abs(r - LENGTH) < TOLERANCE)
    return len(big), bonds


def with_gemmi(cell, symbols, fracs, n):
    import gemmi
    st = gemmi.SmallStructure()
    # A cell three times the block's edges: no periodic image lies within reach.
    st.cell = gemmi.UnitCell(3 * n * cell[0], 3 * n * cell[1], 3 * n * cell[2], *cell[3:])
    st.spacegroup_hm = "P 1"
    for ia in range(n):
        for ib in range(n):
            for ic in range(n):
                for s, f in zip(symbols, fracs):
                    site = gemmi.SmallStructure.Site()
                    site.element = gemmi.Element(s)
                    site.fract = gemmi.Fractional((f[0] + ia) / (3 * n), (f[1] + ib) / (3 * n),
                                                  (f[2] + ic) / (3 * n))
                    st.add_site(site)
    ns = gemmi.NeighborSearch(st, 3).populate()
    bonds = 0
    for k, site in enumerate(st.sites):
        if site.element.name != "Si":
            continue
        for m in ns.find_site_neighbors(site, min_dist=LENGTH - TOLERANCE, max_dist=LENGTH + TOLERANCE):
            bonds += m.element.name == "O"
    return len(st.sites), bonds


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--only")
    ap.add_argument("--repeat", type=int, default=1)
    ap.add_argument("cry")
    ap.add_argument("n", type=int)
    a = ap.parse_args()
    cell, symbols, fracs = read_cry(a.cry)
    for peer, fn in (("ase", with_ase), ("gemmi", with_gemmi)):
        if a.only and a.only != peer:
            continue
        best = None
        for _ in range(a.repeat):
            t = time.perf_counter()
            atoms, bonds = fn(cell, symbols, fracs, a.n)
            dt = time.perf_counter() - t
            best = dt if best is None else min(best, dt)
        print(json.dumps({"peer": peer, "atoms": atoms, "bonds": bonds, "seconds": best}), flush=True)


if __name__ == "__main__":
    main()
