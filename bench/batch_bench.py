#!/usr/bin/python3
"""molwb batch against RDKit on the same generated library (bench/make_library.py),
on the same cores: the chirality job (read, label R/S, write) serially and with all
cores, RDKit serially and with multiprocessing; the MMFF94 job per molecule; molwb's
scaling with 1, 2, 4, 8 and all cores; a worker's peak memory; reading growth (a plain
LOAD of N records, from bench/session_growth). Prints one JSON object a line and the
ratios at the end (above 1: molwb faster).

usage: batch_bench.py BUILD_DIR [--small]   (--small: 1,000 molecules only)
"""
import json
import multiprocessing
import os
import shutil
import subprocess
import sys
import tempfile
import time

from rdkit import Chem, RDLogger
from rdkit.Chem import AllChem
from rdkit.Chem import rdCIPLabeler

RDLogger.DisableLog("rdApp.*")
HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)


def emit(row):
    # The machine is shared: the load beside each figure says how quiet it was.
    row["load_1min"] = os.getloadavg()[0]
    print(json.dumps(row), flush=True)


def library(build, n):
    folder = os.path.join(build, "bench-data")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "library-%d.sdf" % n)
    if not os.path.exists(path):
        subprocess.run(["/usr/bin/python3", os.path.join(HERE, "make_library.py"), str(n), path],
                       check=True, stdout=subprocess.DEVNULL)
    return path


def first(path, n, out):
    with open(path) as f, open(out, "w") as o:
        k = 0
        for line in f:
            o.write(line)
            if line.startswith("$$$$"):
                k += 1
                if k == n:
                    break
    return out


def molwb_batch(build, job, lib, workers, tmp):
    out = os.path.join(tmp, "res-%d-%d" % (workers, time.monotonic_ns()))
    t0 = time.perf_counter()
    subprocess.run([os.path.join(build, "bin", "molwb"), "batch", job, lib, "--out", out, "-j", str(workers),
                    "--progress", "json"], check=True, stderr=subprocess.DEVNULL)
    s = time.perf_counter() - t0
    summary = json.load(open(os.path.join(out, "summary.json")))
    shutil.rmtree(out)
    return s, summary


def rdkit_label_one(block):
    m = Chem.MolFromMolBlock(block, removeHs=False)
    if m is None:
        return ""
    Chem.AssignStereochemistryFrom3D(m)
    rdCIPLabeler.AssignCIPLabels(m)
    m.SetProp("cip", " ".join("%d:%s" % (a.GetIdx() + 1, a.GetProp("_CIPCode"))
                              for a in m.GetAtoms() if a.HasProp("_CIPCode")))
    return Chem.MolToMolBlock(m)


def blocks(lib):
    return [b + "$$$$\n" for b in open(lib).read().split("$$$$\n") if b.strip()]


def rdkit_chirality(lib, out, processes):
    t0 = time.perf_counter()
    bl = blocks(lib)
    if processes == 1:
        done = [rdkit_label_one(b) for b in bl]
    else:
        with multiprocessing.Pool(processes) as p:
            done = p.map(rdkit_label_one, bl, chunksize=64)
    with open(out, "w") as f:
        for d in done:
            f.write(d + "$$$$\n")
    return time.perf_counter() - t0


def rdkit_mmff_one(block):
    m = Chem.MolFromMolBlock(block, removeHs=False)
    props = AllChem.MMFFGetMoleculeProperties(m)
    ff = AllChem.MMFFGetMoleculeForceField(m, props)
    ff.Minimize(maxIts=100000, forceTol=1e-4, energyTol=1e-8)
    return ff.CalcEnergy()


def main():
    build = os.path.abspath(sys.argv[1])
    small = "--small" in sys.argv
    cores = os.cpu_count()
    tmp = tempfile.mkdtemp(prefix="molwb-batch-bench-")
    chirality = os.path.join(SOURCE, "data", "jobs", "chirality.mwb")
    optimise = os.path.join(SOURCE, "data", "jobs", "optimise.mwb")
    figures = {}
    sizes = [1000] if small else [1000, 10000]
    big = library(build, max(sizes))
    for n in sizes:
        lib = first(big, n, os.path.join(tmp, "lib-%d.sdf" % n))
        s1, sum1 = molwb_batch(build, chirality, lib, 1, tmp) if n == 1000 else (None, None)
        sa, suma = molwb_batch(build, chirality, lib, cores, tmp)
        r1 = rdkit_chirality(lib, os.path.join(tmp, "rd.sdf"), 1)
        ra = rdkit_chirality(lib, os.path.join(tmp, "rd.sdf"), cores)
        row = {"job": "chirality", "molecules": n, "cores": cores,
               "molwb_all_cores_mol_per_s": n / sa, "rdkit_serial_mol_per_s": n / r1,
               "rdkit_multiprocessing_mol_per_s": n / ra,
               "molwb_worker_peak_rss_kb": suma["this_run"]["worker_peak_rss_kb"],
               "molwb_pool_cpu_ms_per_mol": 1000 * suma["this_run"].get("pool_cpu_s", 0) / n}
        if s1:
            row["molwb_serial_mol_per_s"] = n / s1
        emit(row)
        figures["chirality-%d" % n] = row
    # Scaling of the chirality job, on the largest library: on 1,000 molecules all
    # cores have a tenth of a second of work, which the workers' start and the merge
    # of the outputs (done once, whatever the cores) would stand for.
    scaled = max(sizes)
    lib = first(big, scaled, os.path.join(tmp, "lib-%d.sdf" % scaled))
    base = None
    for w in sorted(set([1, 2, 4, 8, cores])):
        if w > cores:
            continue
        s, _ = molwb_batch(build, chirality, lib, w, tmp)
        base = base or s
        row = {"scaling": w, "molecules": scaled, "mol_per_s": scaled / s, "efficiency": base / s / w}
        emit(row)
        figures["scaling-%d" % w] = row
    # MMFF94: one core each, per molecule.
    lib = first(big, 100, os.path.join(tmp, "lib-100.sdf"))
    s, _ = molwb_batch(build, optimise, lib, 1, tmp)
    t0 = time.perf_counter()
    for b in blocks(lib):
        rdkit_mmff_one(b)
    r = time.perf_counter() - t0
    row = {"job": "mmff94", "molecules": 100, "molwb_ms_per_mol": s * 10, "rdkit_ms_per_mol": r * 10}
    emit(row)
    figures["mmff94"] = row
    # Reading growth: a plain LOAD of N records.
    growth = subprocess.run([os.path.join(build, "bin", "session_growth"), big, "1000", "2000", "5000"] +
                            ([] if small else ["10000"]), check=True, capture_output=True, text=True).stdout
    for line in growth.splitlines():
        print(line, flush=True)
        rec = json.loads(line)
        if "exponent_from_first" in rec:
            figures["load-exponent"] = rec["exponent_from_first"]
    shutil.rmtree(tmp)

    c = figures["chirality-1000"]
    ratios = {
        "chirality serial, molwb / RDKit (target >= 1)": c["molwb_serial_mol_per_s"] / c["rdkit_serial_mol_per_s"],
        "chirality all cores, molwb / RDKit multiprocessing (target >= 1)":
            figures["chirality-%d" % max(sizes)]["molwb_all_cores_mol_per_s"] /
            figures["chirality-%d" % max(sizes)]["rdkit_multiprocessing_mol_per_s"],
        "MMFF94 per molecule, molwb / RDKit time (target <= 1.5)":
            figures["mmff94"]["molwb_ms_per_mol"] / figures["mmff94"]["rdkit_ms_per_mol"],
        "reading growth exponent (target <= 1.1)": figures.get("load-exponent"),
        "efficiency with all cores (target >= 0.8)": figures["scaling-%d" % cores]["efficiency"],
    }
    for k, v in ratios.items():
        print("%-70s %.3f" % (k, v) if v is not None else k)


if __name__ == "__main__":
    main()
