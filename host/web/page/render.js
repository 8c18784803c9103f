// What a window shows, worked out from the host's display records: the atoms and bonds
// for the 3D view (each point through its segment's view transform, display units of
// 1/400 angstrom), and what is drawn over it (labels, markers, module-set bond-half
// colours). No drawing here, so the rules can be read (and tested) apart from WebGL.

// The 16 colours of the classic PC palette, as the host's records name them.
export const PALETTE = [
  '#000000', '#0000aa', '#00aa00', '#00aaaa', '#aa0000', '#aa00aa', '#aa5500', '#aaaaaa',
  '#555555', '#5555ff', '#55ff55', '#55ffff', '#ff5555', '#ff55ff', '#ffff55', '#ffffff',
];

export const FIRST_HALF = 0x40;
export const SECOND_HALF = 0x80;
export const DISPLAY_UNITS = 400; // per angstrom
export const UNFILLED = '~';

export function colour(c) {
  return PALETTE[c & 15];
}

const SYMBOLS = ('X H He Li Be B C N O F Ne Na Mg Al Si P S Cl Ar K Ca Sc Ti V Cr Mn Fe Co Ni Cu Zn ' +
  'Ga Ge As Se Br Kr Rb Sr Y Zr Nb Mo Tc Ru Rh Pd Ag Cd In Sn Sb Te I Xe Cs Ba La Ce Pr Nd Pm ' +
  'Sm Eu Gd Tb Dy Ho Er Tm Yb Lu Hf Ta W Re Os Ir Pt Au Hg Tl Pb Bi Po At Rn Fr Ra Ac Th Pa U').split(' ');

// Element colours of the 3D view (the usual ones of the field), by symbol.
const ELEMENT_COLOURS = {
  H: 0xf2f2f2, C: 0x9a9a9a, N: 0x3f5fff, O: 0xff2a1a, F: 0x8fe04f, Cl: 0x1fd01f, Br: 0xa62929,
  I: 0x940094, S: 0xffd22f, P: 0xff8000, Si: 0xf0c8a0, B: 0xffb5b5, Na: 0xab5cf2, K: 0x8f40d4,
  Li: 0xcc80ff, Mg: 0x8aff00, Ca: 0x3dff00, Al: 0xbfa6a6, Ti: 0xbfc2c7, Fe: 0xe06633, Cu: 0xc88033,
  Zn: 0x7d80b0, Se: 0xffa100, Sn: 0x668080, Ag: 0xc0c0c0, Au: 0xffd123, Pt: 0xd0d0e0, Hg: 0xb8b8d0,
};

// The palette colour of a point, in the shade the 3D view draws it when the element is
// not known.
const PALETTE_SHADES = [
  0x404040, 0x3050d0, 0x20b020, 0x20b0b0, 0xb02020, 0xb020b0, 0xb06020, 0x9a9a9a,
  0x707070, 0x6a7aff, 0x70ff70, 0x70ffff, 0xff6060, 0xff60ff, 0xffff60, 0xf2f2f2,
];

// The colour the 3D view draws an element in: its own, or the shade of its type's
// palette colour where the view has none for it.
export function elementHex(symbol, pal) {
  return ELEMENT_COLOURS[symbol] ?? PALETTE_SHADES[pal & 15];
}

export const STEREO_COLOURS = { R: '#ff9f1c', S: '#3ad1ff', r: '#ffc46b', s: '#8be4ff' };

// The atom type table (ATOMTYPE.TAB): name -> {id, z, colour, symbol}.
export function parseTypeTable(text) {
  const types = new Map();
  for (const line of text.split('\n')) {
    const t = line.replace(/#.*/, '').trim().split(/\s+/);
    if (t.length < 5 || !/^\d+$/.test(t[0])) continue;
    const z = Number(t[2]);
    types.set(t[1], { id: Number(t[0]), name: t[1], z, colour: Number(t[3]), symbol: SYMBOLS[z] || 'X' });
  }
  return types;
}

const AROMATIC_TYPES = new Set(['CAR', 'NAR', 'NPL', 'OAR', 'SAR']);

// Where point i of a segment is seen, in angstrom: R^T p + t.
export function seen(seg, i) {
  return seenAt(seg, seg.points[i]);
}

// Where a position of the segment's own frame (display units) is seen, in angstrom.
export function seenAt(seg, p) {
  const r = seg.rotation;
  const t = seg.translation;
  const out = [0, 0, 0];
  for (let k = 0; k < 3; k++) out[k] = (r[k] * p[0] + r[3 + k] * p[1] + r[6 + k] * p[2] + t[k]) / DISPLAY_UNITS;
  return out;
}

// The bonds of a segment: pairs of vector entries, a first half then a second.
export function segmentBonds(seg) {
  const bonds = [];
  const v = seg.vectors;
  for (let i = 0; i + 1 < v.length; i++) {
    const [c1, p1] = v[i];
    const [c2, p2] = v[i + 1];
    if (!(c1 & FIRST_HALF) || !(c2 & SECOND_HALF)) continue;
    if (p1 >= 0 && p2 >= 0 && p1 < seg.points.length && p2 < seg.points.length)
      bonds.push({ a: p1, b: p2, style: c1 & 3 || 1, ca: (c1 >> 2) & 15, cb: (c2 >> 2) & 15 });
    i++;
  }
  return bonds;
}

// Remembers the atom types of each segment's points from the type labels the host draws
// with a molecule, so they are known after a module replaces the labels (R and S).
export class TypeMemory {
  constructor(table) {
    this.table = table;
    this.bySeg = new Map();
  }

  learn(seg) {
    const n = seg.points.length;
    const known = this.bySeg.get(seg.seg);
    if (known && known.length !== n) this.bySeg.delete(seg.seg);
    if (!seg.labels.length) return;
    const typeLabels = seg.labels.filter(([p, text]) => this.table.has(text) && p < n);
    // A set of type labels, as a molecule's display is first drawn (a module's few
    // labels, the R and S of its centres, are not one).
    if (typeLabels.length < seg.labels.length || typeLabels.length < Math.max(1, n / 2)) return;
    const types = this.bySeg.get(seg.seg) || new Array(n).fill(null);
    for (const [p, text] of typeLabels) types[p] = text;
    this.bySeg.set(seg.seg, types);
  }

  typeOf(seg, i) {
    const t = this.bySeg.get(seg);
    return (t && t[i]) || null;
  }

  forget(liveSegs) {
    for (const s of this.bySeg.keys()) if (!liveSegs.has(s)) this.bySeg.delete(s);
  }
}

// A label is a type label when it names the atom's own type (or any type, for an
// atom whose type is not known); one letter R, S, r or s is a stereo label otherwise.
export function labelKind(text, atomType, table) {
  if (atomType ? text === atomType : table.has(text) && !STEREO_COLOURS[text]) return 'type';
  if (STEREO_COLOURS[text]) return 'stereo';
  return 'text';
}

// A formal charge as a chemist writes it by the atom: +, −, 2+, 3−.
export function chargeText(q) {
  const sign = q > 0 ? '+' : '\u2212';
  return Math.abs(q) === 1 ? sign : `${Math.abs(q)}${sign}`;
}

// Bonds in a ring: an edge whose ends stay connected without it.
function ringBonds(n, bonds) {
  const adj = Array.from({ length: n }, () => []);
  bonds.forEach((b, k) => {
    adj[b.a].push([b.b, k]);
    adj[b.b].push([b.a, k]);
  });
  const inRing = new Array(bonds.length).fill(false);
  bonds.forEach((b, k) => {
    const seenAt = new Uint8Array(n);
    const stack = [b.a];
    seenAt[b.a] = 1;
    let depth = 0;
    while (stack.length && depth++ < 4000) {
      const x = stack.pop();
      for (const [y, e] of adj[x]) {
        if (e === k || seenAt[y]) continue;
        if (y === b.b) {
          inRing[k] = true;
          stack.length = 0;
          break;
        }
        seenAt[y] = 1;
        stack.push(y);
      }
    }
  });
  return inRing;
}

// The 3D library's bond order for a bond type code: amide and aromatic bonds are drawn
// as the library draws a delocalised one.
const BOND_ORDERS = { 1: 1, 2: 2, 3: 3, 4: 4, 5: 4 };

// The scene of one window. mols gives each segment's molecule (name, atom count, and
// when the host sends them its atom types and bond types, in record order: the host
// draws atom k as point k - 1 and bond k as the k-th pair of halves).
export function buildScene(segments, mols, memory) {
  const table = memory.table;
  const molOfSeg = new Map(mols.map((m) => [m.seg, m]));
  const atoms = [];
  const overlay = { labels: [], markers: [], halves: [] };
  const points = []; // every point of the window: {seg, point, pos, atom}
  for (const seg of segments) {
    memory.learn(seg);
    const mol = molOfSeg.get(seg.seg);
    const bonds = segmentBonds(seg);
    const n = seg.points.length;
    const molTypes = mol && Array.isArray(mol.atom_types) && mol.atom_types.length === mol.natoms ? mol.atom_types : null;
    const typeAt = (i) => (molTypes ? (i < molTypes.length && molTypes[i]) || null : memory.typeOf(seg.seg, i));
    const bondTypes = mol && Array.isArray(mol.bond_types) && mol.bond_types.length === bonds.length ? mol.bond_types : null;
    const firstColour = new Array(n).fill(null);
    const degree = new Array(n).fill(0);
    for (const b of bonds) {
      firstColour[b.a] ??= b.ca;
      firstColour[b.b] ??= b.cb;
      degree[b.a]++;
      degree[b.b]++;
    }
    const labelColour = new Map(seg.labels.map(([p, , c]) => [p, c]));
    // Atoms: the molecule's own points, or (a module's drawing) every point a bond uses.
    const isAtom = (i) => (mol ? i < mol.natoms : degree[i] > 0);
    const index = new Array(n).fill(-1);
    for (let i = 0; i < n; i++) {
      const pos = seen(seg, i);
      const entry = { seg: seg.seg, point: i, pos, atom: -1 };
      if (isAtom(i)) {
        const type = typeAt(i);
        const t = type ? table.get(type) : null;
        const pal = firstColour[i] ?? labelColour.get(i) ?? (t ? t.colour : 7);
        const unfilled = type === UNFILLED || (!type && !!mol && pal === 13 && degree[i] === 1);
        const symbol = t ? t.symbol : null;
        // The element colour where the host's colour is the type's own; the host's
        // colour where a module chose another.
        const hex = symbol && t.colour === pal && ELEMENT_COLOURS[symbol] !== undefined && !unfilled
          ? ELEMENT_COLOURS[symbol]
          : unfilled ? 0xff55ff : PALETTE_SHADES[pal];
        index[i] = atoms.length;
        entry.atom = atoms.length;
        atoms.push({
          seg: seg.seg, point: i, mol: mol ? mol.name : null, type, symbol, pal, hex, unfilled,
          pos, bonds: [], orders: [],
        });
      }
      points.push(entry);
    }
    // Without the bond types, a ring bond between aromatic atom types is taken for an
    // aromatic bond.
    const aromaticPair = (b) => AROMATIC_TYPES.has(typeAt(b.a)) && AROMATIC_TYPES.has(typeAt(b.b));
    const aromatic = !bondTypes && bonds.some(aromaticPair) ? ringBonds(n, bonds) : null;
    bonds.forEach((b, k) => {
      const ia = index[b.a];
      const ib = index[b.b];
      let order = b.style;
      if (bondTypes) order = BOND_ORDERS[bondTypes[k]] ?? b.style;
      else if (aromatic && aromatic[k] && aromaticPair(b)) order = 4; // the 3D library's code for an aromatic bond
      if (ia >= 0 && ib >= 0) {
        atoms[ia].bonds.push(ib);
        atoms[ia].orders.push(order);
        atoms[ib].bonds.push(ia);
        atoms[ib].orders.push(order);
      }
      // A half whose colour is not its atom's: a module coloured it; drawn over.
      for (const [from, to, c] of [[b.a, b.b, b.ca], [b.b, b.a, b.cb]]) {
        const ai = index[from];
        if (ai < 0 || atoms[ai].pal !== c) overlay.halves.push({ seg: seg.seg, from, to, colour: c });
      }
    });
    for (const [p, text, c] of seg.labels) {
      if (p < 0 || p >= n) continue;
      overlay.labels.push({ seg: seg.seg, point: p, text, colour: c, kind: labelKind(text, typeAt(p), table) });
    }
    // The formal charges of the molecule's table: a small sign by the atom.
    const charges = mol && Array.isArray(mol.atom_charges) ? mol.atom_charges : [];
    charges.forEach((q, i) => {
      if (q && i < n) overlay.labels.push({ seg: seg.seg, point: i, text: chargeText(q), charge: q, kind: 'charge' });
    });
  }
  // Unfilled valences first: the 3D library draws a bond in the style of its lower
  // atom, so theirs stay thin.
  const order = atoms.map((a, i) => i).sort((i, j) => (atoms[j].unfilled - atoms[i].unfilled) || i - j);
  const newIndex = new Array(atoms.length);
  order.forEach((old, k) => (newIndex[old] = k));
  const sorted = order.map((old) => {
    const a = atoms[old];
    a.bonds = a.bonds.map((b) => newIndex[b]);
    return a;
  });
  for (const p of points) if (p.atom >= 0) p.atom = newIndex[p.atom];
  const scene = { atoms: sorted, points, overlay, byKey: new Map(points.map((p) => [`${p.seg}:${p.point}`, p])) };
  scene.overlay.markers = markersOf(segments, scene);
  return scene;
}

// The markers of the segments, on the points of a scene built from the same geometry.
export function markersOf(segments, scene) {
  const markers = [];
  for (const seg of segments)
    for (const [p, ch, c] of seg.markers) {
      const at = scene.byKey.get(`${seg.seg}:${p}`);
      if (at) markers.push({ seg: seg.seg, point: p, ch, colour: c, onAtom: at.atom >= 0 });
    }
  return markers;
}

// Everything a scene is built from but the markers, which change most often (pick
// marks) and are laid on a scene as it is.
export function geometryKey(segments, mols, memory) {
  const mol = new Map(mols.map((m) => [m.seg, [m.name, m.natoms, m.atom_types || null, m.bond_types || null, m.atom_charges || null]]));
  return JSON.stringify(
    segments.map((s) => [s.seg, mol.get(s.seg), s.rotation, s.translation, s.points, s.vectors, s.labels, memory.bySeg.get(s.seg) || null]),
  );
}

// Distance, angle and torsion of 2, 3 or 4 positions (angstrom, degrees).
export function measure(ps) {
  const sub = (a, b) => a.map((v, i) => v - b[i]);
  const dot = (a, b) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  const cross = (a, b) => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
  const len = (a) => Math.sqrt(dot(a, a));
  if (ps.length === 2) return { what: 'distance', value: len(sub(ps[1], ps[0])), unit: 'Å' };
  if (ps.length === 3) {
    const u = sub(ps[0], ps[1]);
    const v = sub(ps[2], ps[1]);
    return { what: 'angle', value: (Math.acos(Math.max(-1, Math.min(1, dot(u, v) / (len(u) * len(v))))) * 180) / Math.PI, unit: '°' };
  }
  if (ps.length === 4) {
    const b1 = sub(ps[1], ps[0]);
    const b2 = sub(ps[2], ps[1]);
    const b3 = sub(ps[3], ps[2]);
    const n1 = cross(b1, b2);
    const n2 = cross(b2, b3);
    const y = dot(cross(n1, n2), b2) / len(b2);
    return { what: 'torsion', value: (Math.atan2(y, dot(n1, n2)) * 180) / Math.PI, unit: '°' };
  }
  return null;
}
