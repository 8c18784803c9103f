#!/usr/bin/python3
"""Writes the stereocentre fixtures of tests/fixtures/cip_suite from SMILES with
known labels: suite.smi (SMILES, id, the expected labels by 1-based SMILES atom
number) and the small per-rule molecules listed below.

Every molecule is embedded in 3D with all its hydrogens (ETKDG, then MMFF where it
has parameters); the embedding is kept only when the configuration read back from
its coordinates is the one the SMILES gives. The SDF files carry no stereo flags,
so only the coordinates hold the configuration; atoms keep their SMILES order, the
added hydrogens follow. expected.json gives each record's labels and isotopes (the
host keeps no mass numbers; the tests hand them to the ranker).

Needs RDKit (Debian's python3-rdkit): run with /usr/bin/python3.
"""
import json
import multiprocessing
import os
import sys
import time

from rdkit import Chem
from rdkit.Chem import AllChem

# The newer stereo perception keeps the configuration of centres whose branches
# differ only in configuration (pseudo-asymmetric ones, rule 4 and 5 cases), which
# the legacy one drops from the SMILES.
Chem.SetUseLegacyStereoPerception(False)

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "tests", "fixtures", "cip_suite")
EMBED_SECONDS = 90

# Small molecules where one rule alone decides: id, SMILES, labels, rule.
RULES = [
    ("R1A01", "Cl[C@H](Br)F", "2R", "1a"),
    ("R1A02", "C[C@H](O)CC", "2S", "1a"),
    ("R1A03", "O[C@H](/C=N\\C)C1=NC=CC=C1", "2S", "1a"),
    ("R1A04", "O[C@H](/C=N\\C)C=1N=CC=CC1", "2S", "1a"),
    ("R1B01", "C1[C@H]2CC=C[C@@H]12", "2R 6S", "1b"),
    ("R1B02", "C1CCC=C[C@H]2[C@H]1CCC2", "6R 7R", "1b"),
    ("R201", "C[C@H](O)[2H]", "2R", "2"),
    ("R202", "[2H][C@@H](Br)Cl", "2R", "2"),
    ("R301", "C/C=C\\C[C@@H](C/C=C/C)O", "5R", "3"),
    ("R302", "C/C=C\\CCC[C@@H](CCC/C=C/C)O", "7R", "3"),
    ("R4B01", "CO[C@@H]1[C@@H]([C@@H]([C@H]1OC)OC)OC", "3S 4s 5R 6r", "4b"),
    ("R4C01", "O[C@@H](C[C@H]1CC[C@@H](CC1)C)C[C@@H]2CC[C@@H](CC2)C", "2R 4r 7S 12s 15S", "4c"),
    ("R501", "O=C([C@H]([C@@H]([C@H](C(O)=O)Cl)Cl)Cl)O", "3R 4r 5S", "5"),
    ("R502", "O[C@H]1C[C@@H](C1)O", "2r 4r", "5"),
    ("R503", "O[C@@H]1CC[C@H](CC1)O", "2r 5r", "5"),
    ("RSP01", "C[S@](=O)C=1C=CC=CC1", "2S", "S"),
    ("RSP02", "O=[P@@](C=1C=CC=CC1)(C)OC", "2S", "P"),
    ("RSP03", "C[P@@](C=1C=CC=CC1)CCC", "2R", "P"),
]


# The timing molecule: 500 atoms with all hydrogens, 20 secondary alcohol centres
# along one chain, each centre's two chain branches alike for many spheres.
PERF = [("CHAIN500", "C" + "".join("[C@H](O)CCCCCCC" if i % 2 else "[C@@H](O)CCCCCCC"
                                   for i in range(20)) + "C", "", "perf")]


def embed(smiles, seed0):
    mol = Chem.MolFromSmiles(smiles)
    if mol is None:
        return None, "unreadable"
    molh = Chem.AddHs(mol)
    # A three-coordinate nitrogen's tag is not kept by the embedding (it inverts).
    want = {a.GetIdx(): a.GetChiralTag() for a in molh.GetAtoms()
            if a.GetChiralTag() != Chem.ChiralType.CHI_UNSPECIFIED
            and not (a.GetAtomicNum() == 7 and a.GetDegree() == 3)}
    big = molh.GetNumAtoms() > 300
    for attempt in range(6):
        p = AllChem.ETKDGv3()
        p.randomSeed = seed0 + attempt
        p.useRandomCoords = big or attempt >= 3
        m = Chem.Mol(molh)
        if AllChem.EmbedMolecule(m, p) != 0:
            continue
        if not big and AllChem.MMFFHasAllMoleculeParams(m):
            AllChem.MMFFOptimizeMolecule(m, maxIters=2000)
        back = Chem.Mol(m)
        Chem.AssignStereochemistryFrom3D(back)
        got = {a.GetIdx(): a.GetChiralTag() for a in back.GetAtoms()}
        # A centre the perception does not read back from coordinates is not compared.
        if all(got[k] in (v, Chem.ChiralType.CHI_UNSPECIFIED) for k, v in want.items()):
            return m, None
    return None, "no embedding keeps the configuration"


def embed_block(job):
    """The SDF record of one molecule (or None and why), for a worker process."""
    mid, smiles, seed = job
    mol, why = embed(smiles, seed)
    if mol is None:
        return None, why
    mol.SetProp("_Name", mid)
    # No parity flags and no wedges: the coordinates alone carry the configuration.
    flat = Chem.Mol(mol)
    for a in flat.GetAtoms():
        a.SetChiralTag(Chem.ChiralType.CHI_UNSPECIFIED)
    for b in flat.GetBonds():
        b.SetStereo(Chem.BondStereo.STEREONONE)
        b.SetBondDir(Chem.BondDir.NONE)
    block = Chem.MolToMolBlock(flat, includeStereo=False, kekulize=True)
    isotopes = {str(a.GetIdx() + 1): a.GetIsotope() for a in mol.GetAtoms() if a.GetIsotope()}
    return (block, mol.GetNumAtoms(), isotopes), None


def write_set(rows, sdf_name, json_name):
    jobs = [(mid, smiles, 1000 + 17 * k) for k, (mid, smiles, _, _) in enumerate(rows)]
    # Some embeddings never end (strained cyclophanes): each gets a time limit.
    pool = multiprocessing.Pool(max(1, min(12, os.cpu_count() or 1)))
    pending = [pool.apply_async(embed_block, (j,)) for j in jobs]
    records, skipped = [], []
    with open(os.path.join(OUT, sdf_name), "w") as writer:
        for (mid, smiles, labels, note), job in zip(rows, pending):
            centres = [{"atom": int(t[:-1]), "label": t[-1]} for t in labels.split() if t[-1] in "RSrs"]
            try:
                result, why = job.get(timeout=EMBED_SECONDS)
            except multiprocessing.TimeoutError:
                result, why = None, f"no embedding within {EMBED_SECONDS} s"
            if result is None:
                skipped.append({"id": mid, "smiles": smiles, "why": why, "centres": len(centres)})
                print("  skipped", mid, why, file=sys.stderr, flush=True)
                continue
            block, natoms, isotopes = result
            writer.write(block + "$$$$\n")
            records.append({"id": mid, "smiles": smiles, "natoms": natoms, "note": note,
                            "centres": centres, "isotopes": isotopes})
    pool.terminate()
    with open(os.path.join(OUT, json_name), "w") as f:
        json.dump({"molecules": records, "skipped": skipped}, f, indent=1)
        f.write("\n")
    return len(records), skipped


def main():
    if sys.argv[1:] == ["--rules"]:  # the small sets only
        write_set(RULES, "rules.sdf", "rules.json")
        write_set(PERF, "perf.sdf", "perf.json")
        return
    suite = []
    with open(os.path.join(OUT, "suite.smi")) as f:
        for line in f:
            if line.strip():
                smiles, mid, labels, rules = line.rstrip("\n").split("\t")[:4]
                suite.append((mid, smiles, labels, rules))
    n, skipped = write_set(suite, "suite.sdf", "suite.json")
    print(f"suite: {n} molecules, {len(skipped)} skipped", file=sys.stderr)
    n, skipped = write_set(RULES, "rules.sdf", "rules.json")
    print(f"rules: {n} molecules, {len(skipped)} skipped", file=sys.stderr)
    write_set(PERF, "perf.sdf", "perf.json")


if __name__ == "__main__":
    main()
