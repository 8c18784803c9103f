#!/usr/bin/python3
"""Writes the stereocentre fixtures of tests/fixtures/cip_suite from SMILES with
known labels: suite.smi (SMILES, id, the expected labels by 1-based SMILES atom
number) and the small per-rule molecules listed below.

Every molecule is embedded in 3D with all its hydrogens (ETKDG, then MMFF where it
has parameters); the embedding is kept only when the configuration read back from
its coordinates is the one the SMILES gives, every centre and double bond. A record
written before whose coordinates still pass is kept as it is (--anew embeds all). The SDF files carry no stereo flags,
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
from rdkit.Chem import AllChem, rdMolTransforms

# The newer stereo perception keeps the configuration of centres whose branches
# differ only in configuration (pseudo-asymmetric ones, rule 4 and 5 cases), which
# the legacy one drops from the SMILES.
Chem.SetUseLegacyStereoPerception(False)

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "tests", "fixtures", "cip_suite")
# Seconds one molecule may take (--seconds N): some embeddings never end (strained
# cyclophanes), and the crowded ones take minutes on a busy machine.
EMBED_SECONDS = int(sys.argv[sys.argv.index("--seconds") + 1]) if "--seconds" in sys.argv else 240

# Small molecules where one rule alone decides: id, SMILES, labels, rule.
RULES = [
    ("R1A01", "Cl[C@H](Br)F", "2R", "1a"),
    ("R1A02", "C[C@H](O)CC", "2S", "1a"),
    ("R1A03", "O[C@H](/C=N\\C)C1=NC=CC=C1", "2S", "1a"),
    ("R1A04", "O[C@H](/C=N\\C)C=1N=CC=CC1", "2S", "1a"),
    ("R1A05", "C[C@H](c1ccc[nH]1)c1ccccn1", "2R", "1a"),
    ("R1A06", "O[C@H](c1ccccc1)c1ccc[n+](C)c1", "2R", "1a"),
    ("R1B01", "C1[C@H]2CC=C[C@@H]12", "2R 6S", "1b"),
    ("R1B02", "C1CCC=C[C@H]2[C@H]1CCC2", "6R 7R", "1b"),
    ("R201", "C[C@H](O)[2H]", "2R", "2"),
    ("R202", "[2H][C@@H](Br)Cl", "2R", "2"),
    ("R301", "C/C=C\\C[C@@H](C/C=C/C)O", "5R", "3"),
    ("R302", "C/C=C\\CCC[C@@H](CCC/C=C/C)O", "7R", "3"),
    ("R303", "C/C=C/1\\CC[C@H](C)CC1", "6R", "3"),
    ("R304", "C/C=C\\C/C(=C\\[C@H](C=C(C/C=C\\C)C/C=C\\C)O)/C/C=C/C", "7S", "3"),
    ("R4B01", "CO[C@@H]1[C@@H]([C@@H]([C@H]1OC)OC)OC", "3S 4s 5R 6r", "4b"),
    ("R4C01", "O[C@@H](C[C@H]1CC[C@@H](CC1)C)C[C@@H]2CC[C@@H](CC2)C", "2R 4r 7S 12s 15S", "4c"),
    ("R501", "O=C([C@H]([C@@H]([C@H](C(O)=O)Cl)Cl)Cl)O", "3R 4r 5S", "5"),
    ("R502", "O[C@H]1C[C@@H](C1)O", "2r 4r", "5"),
    ("R503", "O[C@@H]1CC[C@H](CC1)O", "2r 5r", "5"),
    ("R504", "C[C@@H]1CC[C@@H](CC1)[C@@H]2CC[C@@H](CC2)C", "2s 5s 8s 11s", "5"),
    ("R505", "CC[C@@H]1CC/C(/CC1)=C\\2/CC[C@H](CC2)CC", "3s 12s", "5"),
    # Two branches alike but for their descriptors, read against R and against S:
    # the readings agree (diastereomorphic branches, a chiral centre) or disagree
    # (mirror images, a pseudo-asymmetric one).
    ("R506", "C[C@@H](Cl)[C@H](Cl)[C@@H]([C@H](Cl)[C@H](C)Cl)CN(C[C@@H](CN(C[C@@H]([C@@H](Cl)[C@H](C)Cl)[C@H](Cl)[C@@H](C)Cl)C[C@@H]([C@H](Cl)[C@H](C)Cl)[C@@H](Cl)[C@@H](C)Cl)F)C[C@H]([C@@H](Cl)[C@H](C)Cl)[C@H](Cl)[C@@H](C)Cl",
     "2R 4R 6r 7S 9S 15R 19r 20R 22S 25S 27R 31s 32S 34S 37R 39R 44s 45R 47S 50S 52R", "5"),
    ("R507", "C[C@@H](Cl)[C@H](Cl)[C@@H]([C@H](Cl)[C@H](C)Cl)C[C@@H](C[C@@H](C[C@H](C[C@@H]([C@@H](Cl)[C@H](C)Cl)[C@H](Cl)[C@@H](C)Cl)C[C@@H]([C@H](Cl)[C@H](C)Cl)[C@@H](Cl)[C@@H](C)Cl)F)C[C@H]([C@@H](Cl)[C@H](C)Cl)[C@H](Cl)[C@@H](C)Cl",
     "2R 4R 6r 7S 9S 13S 15s 17R 19r 20R 22S 25S 27R 31s 32S 34S 37R 39R 44s 45R 47S 50S 52R", "5"),
    # A fused polycycle: each centre's two ways to the other meet it in mirror-image
    # contexts, told apart only where the duplicates do not follow one Kekule
    # structure and the way back to the root is ranked in its place.
    ("R508", "C1=CC2=CC=C3C=CC4=CC=C5C=CC6=CC=C1[C@H]1C2=C3[C@@H]4C5=C61", "19s 22s", "5"),
    ("R601", "C1[C@@]2(OCC1)OCCC2", "2R", "6"),
    ("R602", "O=C1[C@@]2(CCCC2=O)CCC1", "3S", "6"),
    ("R603", "Cl[C@H]1C[C@]2(C1)C[C@H](C2)Cl", "2R 4S 7R", "6"),
    ("RSP01", "C[S@](=O)C=1C=CC=CC1", "2S", "S"),
    ("RSP02", "O=[P@@](C=1C=CC=CC1)(C)OC", "2S", "P"),
    ("RSP03", "C[P@@](C=1C=CC=CC1)CCC", "2R", "P"),
]


# The timing molecule: 500 atoms with all hydrogens, 20 secondary alcohol centres
# along one chain, each centre's two chain branches alike for many spheres.
PERF = [("CHAIN500", "C" + "".join("[C@H](O)CCCCCCC" if i % 2 else "[C@@H](O)CCCCCCC"
                                   for i in range(20)) + "C", "", "perf")]


def parse(smiles):
    """The molecule with every configuration the SMILES gives. The parser's stereo
    perception drops the tag of a centre whose branches differ only by being
    different nodes (rule 6 centres); the tags of a parse without it are put back."""
    mol = Chem.MolFromSmiles(smiles)
    raw = Chem.MolFromSmiles(smiles, sanitize=False)
    if mol is None or raw is None:
        return None
    for a, r in zip(mol.GetAtoms(), raw.GetAtoms()):
        if a.GetChiralTag() == Chem.ChiralType.CHI_UNSPECIFIED:
            a.SetChiralTag(r.GetChiralTag())
    return mol


def signed_volume(mol, atom):
    """The sign of the volume of the first three neighbours (in bond order) and the
    fourth or the centre itself: CCW tags are negative, CW positive."""
    pos = mol.GetConformer().GetAtomPosition
    at = mol.GetAtomWithIdx(atom)
    pts = [pos(b.GetOtherAtomIdx(atom)) for b in at.GetBonds()]
    if len(pts) == 3:
        pts.append(pos(atom))
    if len(pts) != 4:
        return 0
    u, v, w = pts[1] - pts[0], pts[2] - pts[0], pts[3] - pts[0]
    return u.DotProduct(v.CrossProduct(w))


def trans_bonds(mol):
    """The double bonds the SMILES sets: (atom, atom, its neighbours that the bond
    stereo refers to, whether those are trans)."""
    out = []
    for b in mol.GetBonds():
        st = b.GetStereo()
        if b.GetBondType() != Chem.BondType.DOUBLE or st == Chem.BondStereo.STEREONONE:
            continue
        ref = list(b.GetStereoAtoms())
        if len(ref) != 2:
            continue
        trans = st in (Chem.BondStereo.STEREOE, Chem.BondStereo.STEREOTRANS)
        out.append((ref[0], b.GetBeginAtomIdx(), b.GetEndAtomIdx(), ref[1], trans))
    return out


def keeps_configuration(m, want, bonds):
    conf = m.GetConformer()
    for a, b, c, d, trans in bonds:
        if (abs(rdMolTransforms.GetDihedralDeg(conf, a, b, c, d)) > 90) != trans:
            return False
    back = Chem.Mol(m)
    Chem.AssignStereochemistryFrom3D(back)
    for k, v in want.items():
        got = back.GetAtomWithIdx(k).GetChiralTag()
        if got != Chem.ChiralType.CHI_UNSPECIFIED:
            if got != v:
                return False
            continue
        # A centre the perception does not read back is checked by its volume.
        vol = signed_volume(m, k)
        if m.GetAtomWithIdx(k).GetDegree() == 4 and (vol < 0) != (v == Chem.ChiralType.CHI_TETRAHEDRAL_CCW):
            return False
    return True


# The embeddings tried in turn: ETKDG (from random coordinates on the fourth try);
# then without the torsion knowledge and without the final chirality check
# (strained cyclophanes, where neither ever passes; the configuration is checked
# here instead); then ETKDG from random coordinates without that check (crowded
# molecules).
ATTEMPTS = [(AllChem.ETKDGv3, False, True), (AllChem.ETKDGv3, False, True),
            (AllChem.ETKDGv3, False, True), (AllChem.ETKDGv3, True, True),
            (AllChem.ETDG, False, False), (AllChem.ETKDGv3, True, False),
            (AllChem.ETKDGv3, True, False), (AllChem.ETDG, True, False)]


def embed(smiles, seed0, old=None):
    mol = parse(smiles)
    if mol is None:
        return None, "unreadable"
    # A three-coordinate nitrogen's configuration is not kept by the embedding (it
    # inverts), and a bridgehead one is set by its rings: its tag is dropped.
    for a in mol.GetAtoms():
        if a.GetAtomicNum() == 7 and a.GetDegree() + a.GetTotalNumHs() == 3:
            a.SetChiralTag(Chem.ChiralType.CHI_UNSPECIFIED)
    molh = Chem.AddHs(mol)
    want = {a.GetIdx(): a.GetChiralTag() for a in molh.GetAtoms()
            if a.GetChiralTag() in (Chem.ChiralType.CHI_TETRAHEDRAL_CW, Chem.ChiralType.CHI_TETRAHEDRAL_CCW)}
    bonds = trans_bonds(molh)
    if old is not None and old.GetNumAtoms() == molh.GetNumAtoms():
        m = Chem.Mol(molh)
        m.AddConformer(Chem.Conformer(old.GetConformer()), assignId=True)
        if keeps_configuration(m, want, bonds):
            return m, None
    big = molh.GetNumAtoms() > 300
    for attempt, (method, random_coords, enforce) in enumerate(ATTEMPTS):
        p = method()
        p.randomSeed = seed0 + attempt
        p.useRandomCoords = big or random_coords
        p.enforceChirality = enforce
        m = Chem.Mol(molh)
        if AllChem.EmbedMolecule(m, p) != 0:
            continue
        if not big and AllChem.MMFFHasAllMoleculeParams(m):
            AllChem.MMFFOptimizeMolecule(m, maxIters=2000)
        if keeps_configuration(m, want, bonds):
            return m, None
    return None, "no embedding keeps the configuration"


def embed_block(job):
    """The SDF record of one molecule (or None and why), for a worker process."""
    mid, smiles, seed, old = job
    mol, why = embed(smiles, seed, old)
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


def kept_records(sdf_name):
    """The records of the set as written before, by name: coordinates that still keep
    every configuration are kept (embedding the whole set takes many minutes)."""
    path = os.path.join(OUT, sdf_name)
    if "--anew" in sys.argv or not os.path.exists(path) or os.path.getsize(path) == 0:
        return {}
    kept = {}
    for m in Chem.SDMolSupplier(path, removeHs=False, sanitize=False):
        if m is not None and m.GetNumConformers():
            kept[m.GetProp("_Name")] = m
    return kept


def write_set(rows, sdf_name, json_name):
    kept = kept_records(sdf_name)
    jobs = [(mid, smiles, 1000 + 17 * k, kept.get(mid)) for k, (mid, smiles, _, _) in enumerate(rows)]
    pool = multiprocessing.Pool(max(1, min(12, os.cpu_count() or 1)))
    pending = [pool.apply_async(embed_block, (j,)) for j in jobs]
    records, skipped = [], []
    # Written beside and moved over the set at the end: a run stopped half-way
    # leaves the set as it was.
    with open(os.path.join(OUT, sdf_name + ".part"), "w") as writer:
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
    with open(os.path.join(OUT, json_name + ".part"), "w") as f:
        json.dump({"molecules": records, "skipped": skipped}, f, indent=1)
        f.write("\n")
    os.replace(os.path.join(OUT, sdf_name + ".part"), os.path.join(OUT, sdf_name))
    os.replace(os.path.join(OUT, json_name + ".part"), os.path.join(OUT, json_name))
    return len(records), skipped


def main():
    if "--rules" in sys.argv[1:]:  # the small sets only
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
