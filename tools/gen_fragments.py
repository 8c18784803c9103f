#!/usr/bin/python3
"""Writes the fragment library (data/fragments/*.FRG) and the group library
(data/groups/*.GRP) that the build module attaches to molecules.

Each entry is built from SMILES with RDKit (Debian python3-rdkit), optimised with
the MMFF94 force field, typed with our atom type names and written as a molecule
file in the fixed columns that the molecule file reader expects. Only regenerating
needs RDKit (apt-get install python3-rdkit); the tests read the files as written.

Fragments and groups differ in their open positions:
- A fragment (ring system or framework) has an unfilled valence "~" at every
  position that carries a hydrogen in the parent compound: the user picks in the
  small window which one to attach by; the first "~" bond in the file is the one
  selected on load.
- A group (substituent) has exactly one "~", its attachment point; every other
  position carries its explicit hydrogen. The attachment point is a "[*]" in the
  SMILES; for the optimisation it is a methyl carbon, so that the group takes the
  geometry it has on a carbon skeleton.
Neither kind contains a "*" atom: the build module turns the first "~" into "*"
when it loads the file, and a second "*" would leave two selected valences.

Every "~" is the second atom of its bond, 1.0 A from its atom, along the optimised
direction of the hydrogen (or placeholder carbon) it replaces.

Geometry beyond the plain force field optimisation:
- Atoms outside rings are reoptimised with angle restraints that hold every valence
  angle at the ideal angle of the atom's geometry type (tetrahedral 109.47,
  trigonal 120; linear centres come out at 180 unrestrained), so that what the
  builder attaches there sits on the valence templates it uses itself.
- At ring atoms the ring angles are whatever the ring needs and are excepted
  from the angle check (a ring of n atoms cannot have ideal angles at all of them:
  cyclopropane 60, cyclobutane 88, cyclopentane 102-106, fused and bridged rings
  anything in between). Their open valences (hydrogens) are placed so that they
  bisect the external angle: one valence of a planar ring atom along
  -(u1 + u2); two valences of a tetrahedral ring atom symmetric about that
  bisector, in the plane normal to the ring angle's plane, 109.47 apart; the one
  valence of a pyramidal ring nitrogen (piperidine N-H) in that same plane at the
  tetrahedral position the force field chose (axial or equatorial); the valence of
  a bridgehead (three ring neighbours) along -(u1 + u2 + u3). A heavy exocyclic
  substituent of a planar ring atom (the other ring of biphenyl) is restrained to
  the bisector in the same way.

Bond lengths are compared against STANDARD_LENGTHS below (tools/check_fragments.py
imports it). Its values are mean bond lengths of organic compounds from
F. H. Allen, O. Kennard, D. G. Watson, L. Brammer, A. G. Orpen, R. Taylor,
"Tables of bond lengths determined by X-ray and neutron diffraction. Part 1",
J. Chem. Soc., Perkin Trans. 2 (1987) S1-S19, rounded to 0.01 A (X-H lengths are
the neutron values). Bonds may differ from the table by TOLERANCE; exceptions:
- aromatic bonds that alternate get AROMATIC_ALT_TOLERANCE: the bonds of
  five-membered aromatic rings (furan, thiophene, pyrrole, imidazole, the
  five-membered rings of indole and purine), where the "C2=C3" bond is near 1.36
  and the "C3-C4" bond near 1.43 A, and the aromatic bonds at a ring fusion of a
  polycyclic aromatic (phenanthrene C4a-C4b is 1.45 A, anthracene C4a-C9a 1.44):
  a single aromatic value cannot fit both ends of such a ring.
- strained rings (cyclopropane 1.51, cyclobutane 1.55 A) stay within TOLERANCE
  of the sp3-sp3 value and need no exception.

Usage: tools/gen_fragments.py [DATA_DIR]     (default: data/ beside tools/)
Runs with the system Python, where Debian installs RDKit. The output is the same
on every run (fixed embedding seed), so regenerated files diff cleanly.
"""
import math
import os
import sys

TOLERANCE = 0.05
AROMATIC_ALT_TOLERANCE = 0.08
ONE_VALENCE = 1.0  # distance of an unfilled valence from its atom

# Standard lengths (A) by the two atom types and the bond label; see the module
# docstring for the source. Keys are (type, type, label) with the types sorted.
_STD = [
    # carbon-carbon
    ("C3", "C3", "SINGLE", 1.53), ("C2", "C3", "SINGLE", 1.50),
    ("C3", "CAR", "SINGLE", 1.51), ("C1", "C3", "SINGLE", 1.47),
    ("C3", "CAM", "SINGLE", 1.51), ("C2", "C2", "SINGLE", 1.47),
    ("C2", "CAR", "SINGLE", 1.48), ("CAR", "CAR", "SINGLE", 1.49),
    ("C1", "CAR", "SINGLE", 1.43), ("C1", "C2", "SINGLE", 1.43),
    ("CAM", "CAR", "SINGLE", 1.50),
    ("C2", "C2", "DOUBLE", 1.33), ("C1", "C1", "TRIPLE", 1.19),
    ("CAR", "CAR", "AROMATIC", 1.39),
    # carbon-hydrogen and other X-H (neutron values)
    ("C3", "H", "SINGLE", 1.09), ("C2", "H", "SINGLE", 1.08),
    ("CAR", "H", "SINGLE", 1.08), ("C1", "H", "SINGLE", 1.06),
    ("H", "N3", "SINGLE", 1.01), ("H", "NAM", "SINGLE", 1.01),
    ("H", "NPL", "SINGLE", 1.01), ("H", "O3", "SINGLE", 0.97),
    ("H", "S3", "SINGLE", 1.34),
    # carbon-nitrogen
    ("C3", "N3", "SINGLE", 1.47), ("CAR", "N3", "SINGLE", 1.40),
    ("C3", "NAM", "SINGLE", 1.46), ("CAM", "NAM", "AMIDE", 1.33),
    ("C2", "NAM", "AMIDE", 1.33), ("C3", "NTR", "SINGLE", 1.49),
    ("CAR", "NTR", "SINGLE", 1.47), ("C1", "N1", "TRIPLE", 1.14),
    ("CAR", "NAR", "AROMATIC", 1.34), ("CAR", "NPL", "AROMATIC", 1.37),
    ("NAR", "NPL", "AROMATIC", 1.35), ("NAR", "NAR", "AROMATIC", 1.33),
    ("N3", "SO2", "SINGLE", 1.62),
    # carbon-oxygen
    ("C3", "O3", "SINGLE", 1.43), ("CAR", "O3", "SINGLE", 1.36),
    ("C2", "O3", "SINGLE", 1.34), ("C2", "O2", "DOUBLE", 1.21),
    ("CAM", "O2", "DOUBLE", 1.23), ("CAR", "OAR", "AROMATIC", 1.36),
    ("NAR", "OAR", "AROMATIC", 1.40),
    # nitrogen-oxygen (nitro)
    ("NTR", "O2", "DOUBLE", 1.22), ("NTR", "OM", "SINGLE", 1.22),
    # sulfur
    ("C3", "S3", "SINGLE", 1.82), ("CAR", "S3", "SINGLE", 1.77),
    ("C3", "SO2", "SINGLE", 1.76), ("CAR", "SO2", "SINGLE", 1.76),
    ("O2", "SO2", "DOUBLE", 1.44), ("CAR", "SAR", "AROMATIC", 1.71),
    # halogens
    ("C3", "F", "SINGLE", 1.35), ("CAR", "F", "SINGLE", 1.36),
    ("C3", "CL", "SINGLE", 1.79), ("CAR", "CL", "SINGLE", 1.74),
    ("BR", "C3", "SINGLE", 1.97), ("BR", "CAR", "SINGLE", 1.90),
    ("C3", "I", "SINGLE", 2.16), ("CAR", "I", "SINGLE", 2.10),
]
STANDARD_LENGTHS = {(min(a, b), max(a, b), lab): d for a, b, lab, d in _STD}


def standard_length(t1, t2, label):
    """The standard length of a bond between types t1 and t2, or None."""
    return STANDARD_LENGTHS.get((min(t1, t2), max(t1, t2), label))


# Ideal valence angle of each organic atom type's geometry (GEOMDEF.TAB);
# terminal types (one valence) have none.
TET = math.degrees(math.acos(-1.0 / 3.0))
IDEAL_ANGLE = {
    "C3": TET, "N3": TET, "N4": TET, "O3": TET, "S3": TET, "SO": TET, "SO2": TET,
    "P3": TET, "P4": TET, "SI": TET,
    "C2": 120.0, "CAR": 120.0, "CAM": 120.0, "NAR": 120.0, "NPL": 120.0,
    "NAM": 120.0, "NTR": 120.0, "OAR": 120.0, "SAR": 120.0, "N2": 120.0, "B": 120.0,
    "C1": 180.0,
}
PLANAR = {t for t, a in IDEAL_ANGLE.items() if a == 120.0}

# (file name, SMILES, description). Fragments: ring systems and frameworks.
FRAGMENTS = [
    ("BENZENE", "c1ccccc1", "benzene"),
    ("CYCLOHEX", "C1CCCCC1", "cyclohexane, chair"),
    ("CYCLOPEN", "C1CCCC1", "cyclopentane, envelope"),
    ("CYCLOPRO", "C1CC1", "cyclopropane"),
    ("CYCLOBUT", "C1CCC1", "cyclobutane, puckered"),
    ("CYCLOHEP", "C1CCCCCC1", "cycloheptane, twist chair"),
    ("CYCLOOCT", "C1CCCCCCC1", "cyclooctane"),
    ("CYCLOHXE", "C1=CCCCC1", "cyclohexene, half chair"),
    ("NAPHTHAL", "c1ccc2ccccc2c1", "naphthalene"),
    ("ANTHRACN", "c1ccc2cc3ccccc3cc2c1", "anthracene"),
    ("PHENANTH", "c1ccc2c(c1)ccc1ccccc12", "phenanthrene"),
    ("BIPHENYL", "c1ccc(cc1)-c1ccccc1", "biphenyl, twisted"),
    ("INDANE", "C1Cc2ccccc2C1", "indane"),
    ("TETRALIN", "C1CCc2ccccc2C1", "1,2,3,4-tetrahydronaphthalene"),
    ("DECALIN", "C1CC[C@H]2CCCC[C@@H]2C1", "trans-decalin"),
    ("ADAMANTN", "C1C2CC3CC1CC(C2)C3", "adamantane"),
    ("NORBORN", "C1CC2CCC1C2", "norbornane, bicyclo[2.2.1]heptane"),
    # 5-alpha gonane, the steroid nucleus with the natural configuration
    # (all ring fusions trans, adjacent bridgehead hydrogens anti)
    ("STEROID", "C1CC[C@H]2[C@H](C1)CC[C@@H]1[C@@H]2CC[C@@H]2CCC[C@H]21",
     "steroid nucleus, 5-alpha gonane"),
    ("PYRIDINE", "c1ccncc1", "pyridine"),
    ("PYRIMIDN", "c1cncnc1", "pyrimidine"),
    ("PYRAZINE", "c1cnccn1", "pyrazine"),
    ("QUINOLIN", "c1ccc2ncccc2c1", "quinoline"),
    ("ISOQUINO", "c1ccc2cnccc2c1", "isoquinoline"),
    ("FURAN", "c1ccoc1", "furan"),
    ("THIOPHEN", "c1ccsc1", "thiophene"),
    ("PYRROLE", "c1cc[nH]c1", "pyrrole"),
    ("IMIDAZOL", "c1c[nH]cn1", "imidazole"),
    ("PYRAZOLE", "c1cc[nH]n1", "pyrazole"),
    ("OXAZOLE", "c1cocn1", "oxazole"),
    ("THIAZOLE", "c1cscn1", "thiazole"),
    ("INDOLE", "c1ccc2[nH]ccc2c1", "indole"),
    ("BENZOFUR", "c1ccc2occc2c1", "benzofuran"),
    ("BENZOTHI", "c1ccc2sccc2c1", "benzothiophene"),
    ("PURINE", "c1ncc2[nH]cnc2n1", "purine, 9H tautomer"),
    ("PIPERIDN", "C1CCNCC1", "piperidine, chair"),
    ("PIPERAZN", "C1CNCCN1", "piperazine, chair"),
    ("MORPHOLN", "C1COCCN1", "morpholine, chair"),
    ("PYRROLID", "C1CCNC1", "pyrrolidine"),
    ("THF", "C1CCOC1", "tetrahydrofuran"),
    ("THP", "C1CCOCC1", "tetrahydropyran, chair"),
    ("DIOXANE", "C1COCCO1", "1,4-dioxane, chair"),
]

# Groups: substituents with one attachment point "[*]".
GROUPS = [
    ("METHYL", "[*]C", "methyl"),
    ("ETHYL", "[*]CC", "ethyl"),
    ("PROPYL", "[*]CCC", "n-propyl"),
    ("IPROPYL", "[*]C(C)C", "isopropyl"),
    ("TBUTYL", "[*]C(C)(C)C", "tert-butyl"),
    ("CYHEXYL", "[*]C1CCCCC1", "cyclohexyl, equatorial"),
    ("VINYL", "[*]C=C", "vinyl"),
    ("ETHYNYL", "[*]C#C", "ethynyl"),
    ("PHENYL", "[*]c1ccccc1", "phenyl"),
    ("BENZYL", "[*]Cc1ccccc1", "benzyl"),
    ("PYRIDYL", "[*]c1ccncc1", "4-pyridyl"),
    ("HYDROXYL", "[*]O", "hydroxyl"),
    ("METHOXY", "[*]OC", "methoxy"),
    ("ACETOXY", "[*]OC(C)=O", "acetoxy"),
    ("FORMYL", "[*]C=O", "formyl"),
    ("ACETYL", "[*]C(C)=O", "acetyl"),
    ("CARBOXYL", "[*]C(=O)O", "carboxyl"),
    ("COOME", "[*]C(=O)OC", "ester, methoxycarbonyl"),
    ("CONH2", "[*]C(N)=O", "amide, carbamoyl"),
    ("NHAC", "[*]NC(C)=O", "acetamido"),
    ("AMINO", "[*]N", "amino"),
    ("NME2", "[*]N(C)C", "dimethylamino"),
    ("NITRO", "[*][N+](=O)[O-]", "nitro"),
    ("NITRILE", "[*]C#N", "nitrile, cyano"),
    ("CF3", "[*]C(F)(F)F", "trifluoromethyl"),
    ("FLUORO", "[*]F", "fluoro"),
    ("CHLORO", "[*]Cl", "chloro"),
    ("BROMO", "[*]Br", "bromo"),
    ("IODO", "[*]I", "iodo"),
    ("THIOL", "[*]S", "mercapto"),
    ("SME", "[*]SC", "methylthio"),
    ("SO2ME", "[*]S(C)(=O)=O", "sulfonyl, methylsulfonyl"),
    ("SO2NH2", "[*]S(N)(=O)=O", "sulfamoyl"),
]


# --- everything below needs RDKit and numpy -------------------------------------


def atom_type(a):
    """Our atom type name of an RDKit atom (explicit hydrogens present)."""
    from rdkit import Chem
    el = a.GetSymbol()
    arom = a.GetIsAromatic()
    bonds = a.GetBonds()
    dbl = [b.GetOtherAtom(a) for b in bonds if b.GetBondType() == Chem.BondType.DOUBLE]
    tpl = [b for b in bonds if b.GetBondType() == Chem.BondType.TRIPLE]
    if el == "H":
        return "H"
    if el == "C":
        if arom:
            return "CAR"
        if tpl or len(dbl) == 2:
            return "C1"
        if dbl:
            if is_amide_carbon(a):
                return "CAM"
            return "C2"
        return "C3"
    if el == "N":
        if a.GetFormalCharge() == 1 and any(n.GetFormalCharge() == -1 for n in a.GetNeighbors()):
            return "NTR"
        if a.GetFormalCharge() == 1:
            return "N4"
        if arom:
            return "NPL" if a.GetDegree() == 3 else "NAR"
        if tpl:
            return "N1"
        if dbl:
            return "N2"
        if any(n.GetSymbol() == "C" and is_amide_carbon(n) for n in a.GetNeighbors()):
            return "NAM"
        return "N3"
    if el == "O":
        if arom:
            return "OAR"
        if dbl:
            return "O2"
        if a.GetFormalCharge() == -1:
            return "OM"
        return "O3"
    if el == "S":
        if arom:
            return "SAR"
        n_o = sum(1 for n in dbl if n.GetSymbol() == "O")
        if n_o == 2:
            return "SO2"
        if n_o == 1:
            return "SO"
        if dbl:
            return "S2"
        return "S3"
    if el == "P":
        return "P4" if a.GetDegree() == 4 else "P3"
    return el.upper()


def is_amide_carbon(a):
    from rdkit import Chem
    if a.GetSymbol() != "C" or a.GetIsAromatic():
        return False
    has_o = any(b.GetBondType() == Chem.BondType.DOUBLE and b.GetOtherAtom(a).GetSymbol() == "O"
                for b in a.GetBonds())
    has_n = any(b.GetBondType() == Chem.BondType.SINGLE and b.GetOtherAtom(a).GetSymbol() == "N"
                and not b.GetOtherAtom(a).GetIsAromatic()
                and b.GetOtherAtom(a).GetFormalCharge() == 0 for b in a.GetBonds())
    return has_o and has_n


def bond_label(b, types):
    from rdkit import Chem
    if b.GetIsAromatic():
        return "AROMATIC"
    bt = b.GetBondType()
    if bt == Chem.BondType.DOUBLE:
        return "DOUBLE"
    if bt == Chem.BondType.TRIPLE:
        return "TRIPLE"
    pair = {types[b.GetBeginAtomIdx()], types[b.GetEndAtomIdx()]}
    if pair == {"CAM", "NAM"}:
        return "AMIDE"
    return "SINGLE"


def unit(v):
    import numpy as np
    return v / np.linalg.norm(v)


def build(smiles, is_group):
    """The optimised molecule with explicit hydrogens, its coordinates (numpy
    array) and the index of the placeholder atom (groups) or None."""
    import numpy as np
    from rdkit import Chem
    from rdkit.Chem import AllChem

    mol = Chem.MolFromSmiles(smiles)
    place = None
    if is_group:
        dummies = [a.GetIdx() for a in mol.GetAtoms() if a.GetAtomicNum() == 0]
        assert len(dummies) == 1, smiles
        place = dummies[0]
        a = mol.GetAtomWithIdx(place)
        a.SetAtomicNum(6)
        a.SetNoImplicit(False)
        a.SetIsAromatic(False)
        Chem.SanitizeMol(mol)
    molh = Chem.AddHs(mol)
    cids = list(AllChem.EmbedMultipleConfs(molh, numConfs=24, randomSeed=20240611))
    res = AllChem.MMFFOptimizeMoleculeConfs(molh, maxIters=20000)
    best = min(range(len(cids)), key=lambda i: res[i][1])
    cid = cids[best]
    props = AllChem.MMFFGetMoleculeProperties(molh)
    ring = molh.GetRingInfo()

    def xyz():
        return np.array(molh.GetConformer(cid).GetPositions())

    # Hydrogens of the placeholder are not written; leave them out of restraints.
    skip = set()
    if place is not None:
        skip = {place} | {n.GetIdx() for n in molh.GetAtomWithIdx(place).GetNeighbors()
                          if n.GetAtomicNum() == 1}
    types = {a.GetIdx(): atom_type(a) for a in molh.GetAtoms()}
    for _ in range(3):
        pos = xyz()
        ff = AllChem.MMFFGetMoleculeForceField(molh, props, confId=cid)
        for a in molh.GetAtoms():
            j = a.GetIdx()
            ideal = IDEAL_ANGLE.get(types[j])
            nbrs = [n.GetIdx() for n in a.GetNeighbors()]
            if ideal is None or ideal == 180.0 or len(nbrs) < 2 or j in skip:
                continue
            if not ring.NumAtomRings(j):
                for x in range(len(nbrs)):
                    for y in range(x + 1, len(nbrs)):
                        ff.MMFFAddAngleConstraint(nbrs[x], j, nbrs[y], False, ideal, ideal, 2.0e4)
            elif types[j] in PLANAR:
                rn = [n for n in nbrs if molh.GetBondBetweenAtoms(j, n).IsInRing()]
                ex = [n for n in nbrs if n not in rn and molh.GetAtomWithIdx(n).GetAtomicNum() > 1
                      and n != place]
                if len(rn) == 2 and len(ex) == 1:
                    u1, u2 = unit(pos[rn[0]] - pos[j]), unit(pos[rn[1]] - pos[j])
                    half = 180.0 - 0.5 * math.degrees(math.acos(float(np.dot(u1, u2))))
                    for r in rn:
                        ff.MMFFAddAngleConstraint(r, j, ex[0], False, half, half, 2.0e4)
        ff.Minimize(maxIts=20000)
    pos = xyz()
    place_ring_valences(molh, pos, types, place)
    return molh, pos, place, types


def branch(molh, root, first):
    """Atoms reachable from first without passing root."""
    seen, stack = {root, first}, [first]
    while stack:
        for n in molh.GetAtomWithIdx(stack.pop()).GetNeighbors():
            if n.GetIdx() not in seen:
                seen.add(n.GetIdx())
                stack.append(n.GetIdx())
    seen.discard(root)
    return seen


def rotation(a, b):
    """The proper rotation that turns unit vector a onto unit vector b."""
    import numpy as np
    v, c = np.cross(a, b), float(np.dot(a, b))
    k = np.array([[0, -v[2], v[1]], [v[2], 0, -v[0]], [-v[1], v[0], 0]])
    return np.eye(3) + k + k @ k / (1.0 + c)


def place_ring_valences(molh, pos, types, place):
    """Puts the hydrogens (and the placeholder) of ring atoms on the bisector of
    the external angle, keeping each one's length; turns a heavy substituent of a
    planar ring atom rigidly about that atom onto the bisector (angle restraints
    alone leave it a little out of the ring plane)."""
    import numpy as np
    # Repeated because turning one ring of biphenyl moves the other's bisector.
    for a in list(molh.GetAtoms()) * 3:
        j = a.GetIdx()
        if not molh.GetRingInfo().NumAtomRings(j) or types[j] not in PLANAR:
            continue
        rn = [n.GetIdx() for n in a.GetNeighbors() if molh.GetBondBetweenAtoms(j, n.GetIdx()).IsInRing()]
        ex = [n.GetIdx() for n in a.GetNeighbors() if n.GetIdx() not in rn]
        if len(rn) != 2 or len(ex) != 1 or molh.GetAtomWithIdx(ex[0]).GetAtomicNum() == 1:
            continue
        moving = branch(molh, j, ex[0])
        if j in moving or any(r in moving for r in rn):
            continue
        bis = unit(-(unit(pos[rn[0]] - pos[j]) + unit(pos[rn[1]] - pos[j])))
        rot = rotation(unit(pos[ex[0]] - pos[j]), bis)
        for k in moving:
            pos[k] = pos[j] + rot @ (pos[k] - pos[j])
    for a in molh.GetAtoms():
        j = a.GetIdx()
        if not molh.GetRingInfo().NumAtomRings(j) or a.GetAtomicNum() == 1:
            continue
        rn = [n.GetIdx() for n in a.GetNeighbors() if molh.GetBondBetweenAtoms(j, n.GetIdx()).IsInRing()]
        ex = [n.GetIdx() for n in a.GetNeighbors()
              if n.GetIdx() not in rn and (n.GetAtomicNum() == 1 or n.GetIdx() == place)]
        if not ex:
            continue
        us = [unit(pos[r] - pos[j]) for r in rn]
        bis = unit(-sum(us))
        if len(rn) >= 3 or (len(ex) == 1 and types[j] in PLANAR):
            assert len(ex) == 1
            dirs = [bis]
        else:
            assert len(rn) == 2 and len(ex) <= 2, (j, rn, ex)
            normal = unit(np.cross(us[0], us[1]))
            h = math.radians(TET) / 2
            dirs = [math.cos(h) * bis + math.sin(h) * normal, math.cos(h) * bis - math.sin(h) * normal]
        # Keep the force field's choice: each valence goes to the nearest position.
        old = {e: unit(pos[e] - pos[j]) for e in ex}
        if len(ex) == 2:
            keep = float(np.dot(old[ex[0]], dirs[0]) + np.dot(old[ex[1]], dirs[1]))
            swap = float(np.dot(old[ex[0]], dirs[1]) + np.dot(old[ex[1]], dirs[0]))
            chosen = dirs if keep >= swap else dirs[::-1]
        else:
            chosen = [max(dirs, key=lambda d: float(np.dot(d, old[ex[0]])))]
        for e, d in zip(ex, chosen):
            pos[e] = pos[j] + d * np.linalg.norm(pos[e] - pos[j])


def to_records(molh, pos, place, types, is_group):
    """Atoms (type, xyz) and bonds (a1, a2, label) in file order, 1-based."""
    import numpy as np
    heavy = [a.GetIdx() for a in molh.GetAtoms()
             if a.GetAtomicNum() > 1 and a.GetIdx() != place]
    place_h = set()
    if place is not None:
        place_h = {n.GetIdx() for n in molh.GetAtomWithIdx(place).GetNeighbors()
                   if n.GetAtomicNum() == 1}
    order = list(heavy)
    atoms = {}
    for j in heavy:
        atoms[j] = (types[j], pos[j])
    # Open positions and hydrogens follow the heavy atoms, each after its atom's
    # earlier ones, so that the heavy atom is always the first atom of the bond.
    tail = []
    for j in heavy:
        for n in molh.GetAtomWithIdx(j).GetNeighbors():
            k = n.GetIdx()
            if k == place or (n.GetAtomicNum() == 1 and k not in place_h):
                d = unit(pos[k] - pos[j])
                if k == place or not is_group:
                    atoms[k] = ("~", pos[j] + ONE_VALENCE * d)
                else:
                    atoms[k] = ("H", pos[k])
                tail.append((j, k))
    order += [k for _, k in tail]
    index = {k: i + 1 for i, k in enumerate(order)}
    bonds = []
    for b in molh.GetBonds():
        i, k = b.GetBeginAtomIdx(), b.GetEndAtomIdx()
        if i in index and k in index and i in heavy and k in heavy:
            bonds.append((index[i], index[k], bond_label(b, types)))
    bonds.sort()
    for j, k in tail:
        bonds.append((index[j], index[k], "SINGLE"))
    xyz = np.array([atoms[k][1] for k in order])
    xyz = orient(xyz)
    return [(atoms[k][0], xyz[i]) for i, k in enumerate(order)], bonds


def orient(xyz):
    """Centres the atoms at the origin with the longest extent along x; a proper
    rotation, so chirality is kept."""
    import numpy as np
    c = xyz - xyz.mean(axis=0)
    w, v = np.linalg.eigh(c.T @ c)
    v = v[:, ::-1]
    if np.linalg.det(v) < 0:
        v[:, 2] = -v[:, 2]
    return c @ v


def write(path, title, atoms, bonds):
    lines = ["%5d        %5d  %s" % (len(atoms), len(bonds), title)]
    for i, (t, (x, y, z)) in enumerate(atoms, 1):
        fields = ["%9.5f" % (round(float(c), 5) + 0.0) for c in (x, y, z)]
        assert all(len(f) == 9 for f in fields), (path, fields)
        lines.append("%5d %-4s %s" % (i, t, "".join(fields)))
    for i, (a1, a2, lab) in enumerate(bonds, 1):
        lines.append("%5d %5d %5d  %s" % (i, a1, a2, lab))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    data = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "data")
    for sub, ext, table, is_group in (("fragments", ".FRG", FRAGMENTS, False),
                                      ("groups", ".GRP", GROUPS, True)):
        folder = os.path.join(data, sub)
        os.makedirs(folder, exist_ok=True)
        for old in os.listdir(folder):
            if old.endswith(ext):
                os.remove(os.path.join(folder, old))
        for name, smiles, title in table:
            assert len(name) <= 8 and name == name.upper(), name
            molh, pos, place, types = build(smiles, is_group)
            atoms, bonds = to_records(molh, pos, place, types, is_group)
            write(os.path.join(folder, name + ext), title, atoms, bonds)
            print("%-12s %3d atoms %3d bonds" % (name + ext, len(atoms), len(bonds)))


if __name__ == "__main__":
    main()
