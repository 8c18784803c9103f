#!/usr/bin/python3
"""filler's ALL TO TYPE and ALL TO H on long alkanes: the time to fill every unfilled
valence with C3 for alkanes of 5,000 to 10,001 atoms (7,502 among them), and with H up to 30,002
atoms (carbons with unfilled valences where the hydrogens go, the chain folded into
rows of 50 so that coordinates stay short), and the growth exponent between each two
sizes (1 for a fill linear in the atoms). The machine's load average is printed: the
times are those of a loaded machine when it is high.

Each time is `molwb run` of LOAD + the fill + DUMP MOLS, less the same script without
the fill (host start, load), best of seven. Run as
    /usr/bin/python3 bench/fill_bench.py out/bin/molwb
"""
import math
import os
import subprocess
import sys
import tempfile
import time

ROW = 50
REPEATS = 7  # best of: the machine may be busy


def alkane_file(carbons):
    """C(n)H(2n+2) with "~" for every hydrogen, as a .FRG file's text."""
    atoms, bonds = [], []

    def atom(t, x, y, z):
        atoms.append((t, x, y, z))
        return len(atoms)

    half = math.radians(109.47 / 2)
    dx, dy = 1.53 * math.sin(half), 1.53 * math.cos(half)
    chain = []
    for i in range(carbons):
        row, k = divmod(i, ROW)
        x = (k if row % 2 == 0 else ROW - 1 - k) * dx
        chain.append(atom("C3", x, (i % 2) * dy, 4.0 * row))
    bonds += [(chain[i - 1], chain[i]) for i in range(1, carbons)]
    for i, c in enumerate(chain):
        x, y, z = atoms[c - 1][1:]
        s = -1 if i % 2 == 0 else 1
        dirs = [(0.0, s * 0.577, 0.816), (0.0, s * 0.577, -0.816)]
        if i == 0:
            dirs.append((-0.943, s * 0.333, 0.0))
        if i == carbons - 1:
            dirs.append((0.943, s * 0.333, 0.0))
        for d in dirs:
            bonds.append((c, atom("~", x + d[0], y + d[1], z + d[2])))
    lines = [f"{len(atoms):5d}        {len(bonds):5d}  alkane\n"]
    lines += [f"{k:5d} {t:<4s} {x:9.5f}{y:9.5f}{z:9.5f}\n" for k, (t, x, y, z) in enumerate(atoms, 1)]
    lines += [f"{k:5d} {a:5d} {b:5d}  SINGLE\n" for k, (a, b) in enumerate(bonds, 1)]
    return len(atoms), "".join(lines)


def run_molwb(molwb, script):
    t = time.perf_counter()
    subprocess.run([molwb, "run", script], check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - t


# The fills measured: the filler's menu items picked (its type list starts at item 9
# with H, so item 10 is C3; 1 is ALL TO H, 2 ALL TO TYPE, 4 DONE).
FILLS = {"type": ("ALL TO TYPE C3", "menu 10\nmenu 2\nmenu 4\n"),
         "h": ("ALL TO H", "menu 1\nmenu 4\n")}


def measure(molwb, work, fill, carbons_list):
    title, items = FILLS[fill]
    times = {}
    print(f"{title}  (load average {os.getloadavg()[0]:.1f})")
    print(f"{'atoms':>7}{'after':>8}{'fill s':>10}")
    for carbons in carbons_list:
        natoms, text = alkane_file(carbons)
        frg = os.path.join(work, f"ALK{natoms}.FRG")
        with open(frg, "w") as f:
            f.write(text)
        base = os.path.join(work, f"base{natoms}.mwb")
        full = os.path.join(work, f"{fill}{natoms}.mwb")
        with open(base, "w") as f:
            f.write(f"load {frg} main\ndump mols\n")
        with open(full, "w") as f:
            f.write(f"load {frg} main\nstart filler\n{items}dump mols\n")
        out = subprocess.run([molwb, "run", full], check=True, capture_output=True, text=True)
        after = out.stdout.rsplit('"natoms":', 1)[1].split(",", 1)[0]
        t_base = min(run_molwb(molwb, base) for _ in range(REPEATS))
        t_full = min(run_molwb(molwb, full) for _ in range(REPEATS))
        times[natoms] = max(t_full - t_base, 1e-6)
        print(f"{natoms:>7}{after:>8}{times[natoms]:>10.3f}")
    sizes = sorted(times)
    for n1, n2 in zip(sizes, sizes[1:]):
        k = math.log(times[n2] / times[n1]) / math.log(n2 / n1)
        print(f"growth exponent {k:.2f} between {n1} and {n2} atoms (time ~ atoms^k; 1 is linear)")
    # A least-squares line through every size: steadier than one pair on a busy machine.
    xs = [math.log(n) for n in sizes]
    ys = [math.log(times[n]) for n in sizes]
    mx, my = sum(xs) / len(xs), sum(ys) / len(ys)
    k = sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)
    print(f"growth exponent {k:.2f} fitted over {sizes[0]} to {sizes[-1]} atoms")


def main():
    molwb = sys.argv[1] if len(sys.argv) > 1 else "out/bin/molwb"
    work = tempfile.mkdtemp(prefix="molwb-fillbench-")
    # 5,000 and 7,502 atoms, then 10,001 (a C3 fill of more would pass 32,767 atoms).
    measure(molwb, work, "type", (1666, 2000, 2500, 3000, 3333))
    # ALL TO H keeps the atoms: up to 30,002.
    measure(molwb, work, "h", (1666, 2500, 5000, 7500, 10000))


if __name__ == "__main__":
    main()
