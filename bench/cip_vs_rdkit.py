#!/usr/bin/python3
"""Labelling time per molecule of the chirality module against RDKit's CIP labeller
(rdkit.Chem.rdCIPLabeler) on the same fixtures (tests/fixtures/cip_suite), in one run.

    /usr/bin/python3 bench/cip_vs_rdkit.py [BUILD_DIR]

The module's figure comes from chiral_bench (the whole scan in process: tree search
and digraph review, coordinates to labels); RDKit's from reading configuration off
the coordinates (AssignStereochemistryFrom3D) and labelling, the same work, and from
the labeller alone. Each is the best of several repeats over all molecules.
"""
import json
import os
import subprocess
import sys
import time

from rdkit import Chem
from rdkit.Chem import rdCIPLabeler

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
FIXTURES = os.path.join(ROOT, "tests", "fixtures", "cip_suite")


def rdkit_times(path, repeats=5):
    mols = [m for m in Chem.SDMolSupplier(path, removeHs=False) if m is not None]
    best_all = best_labeller = float("inf")
    for _ in range(repeats):
        total = labeller = 0.0
        for m in mols:
            work = Chem.Mol(m)
            t0 = time.perf_counter()
            Chem.AssignStereochemistryFrom3D(work)
            t1 = time.perf_counter()
            rdCIPLabeler.AssignCIPLabels(work)
            t2 = time.perf_counter()
            total += t2 - t0
            labeller += t2 - t1
        best_all = min(best_all, total)
        best_labeller = min(best_labeller, labeller)
    return len(mols), best_all / len(mols), best_labeller / len(mols)


def module_times(build):
    out = subprocess.run([os.path.join(build, "bin", "chiral_bench"), "--benchmark_format=json",
                          "--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true"],
                         check=True, capture_output=True, text=True).stdout
    res = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "min" or (b.get("aggregate_name") == "mean" and b["run_name"] not in res):
            res[b["run_name"]] = b
    suite = res["BM_ScanSuite"]
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[suite["time_unit"]]
    per_molecule = suite["real_time"] * scale / suite["molecules"]
    chain = res.get("BM_ScanChain500")
    chain_s = chain["real_time"] * {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[chain["time_unit"]] if chain else None
    return int(suite["molecules"]), per_molecule, chain_s


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "out")
    n_mod, ours, chain = module_times(build)
    n_rd, theirs, labeller = rdkit_times(os.path.join(FIXTURES, "suite.sdf"))
    print(f"molecules: module {n_mod}, RDKit {n_rd}")
    print(f"module scan per molecule:            {ours * 1e3:8.3f} ms")
    print(f"RDKit 3D stereo + CIP labels:        {theirs * 1e3:8.3f} ms")
    print(f"RDKit CIP labeller alone:            {labeller * 1e3:8.3f} ms")
    print(f"ratio module / RDKit (same work):    {ours / theirs:8.2f}")
    print(f"ratio module / RDKit labeller alone: {ours / labeller:8.2f}")
    if chain is not None:
        print(f"500-atom chain, 20 centres:          {chain * 1e3:8.3f} ms")
    rd_chain = rdkit_times(os.path.join(FIXTURES, "perf.sdf"))
    print(f"RDKit on the 500-atom chain:         {rd_chain[1] * 1e3:8.3f} ms")


if __name__ == "__main__":
    main()
