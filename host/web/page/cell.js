// The unit cell of a crystal as a window shows it: the cell's edge vectors from its
// constants, placed where the host says the crystal has gone since it was made (turned
// and moved with its atoms), or, from a host that kept only an anchor, slid with the
// crystal's first atom.
import { DISPLAY_UNITS, seenAt } from './render.js';

// The cell's edge vectors a, b, c in the crystal module's frame: a along x, b in the xy
// plane (the cell constants in angstrom and degrees).
export function cellVectors([a, b, c, alpha, beta, gamma]) {
  const rad = Math.PI / 180;
  const ca = Math.cos(alpha * rad);
  const cb = Math.cos(beta * rad);
  const cg = Math.cos(gamma * rad);
  const sg = Math.sin(gamma * rad);
  const v2 = 1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg;
  return [
    [a, 0, 0],
    [b * cg, b * sg, 0],
    [c * cb, (c * (ca - cb * cg)) / sg, (c * Math.sqrt(Math.max(v2, 0))) / sg],
  ];
}

// The unit cell of a molecule's segment as it is seen: its 8 corners (corner i at
// fractional (i & 1, i >> 1 & 1, i >> 2 & 1)) and its 12 edges (pairs of corners).
// When the crystal was made the cell's origin was the frame's. place, the host's
// [R (row-major), t], takes a point of that frame to where the crystal has put it
// since (display units); without one, anchor (where the first point was then) moves
// the cell as far as that point has moved.
export function cellBox(seg, constants, anchor = null, place = null) {
  const v = cellVectors(constants);
  if (!v.flat().every(Number.isFinite)) return null;
  let to;
  if (Array.isArray(place) && place.length === 12 && place.every(Number.isFinite)) {
    to = (p) => [0, 1, 2].map((k) => place[3 * k] * p[0] + place[3 * k + 1] * p[1] + place[3 * k + 2] * p[2] + place[9 + k]);
  } else {
    const first = seg.points[0];
    const shift = Array.isArray(anchor) && anchor.length === 3 && first ? [0, 1, 2].map((k) => first[k] - anchor[k]) : [0, 0, 0];
    to = (p) => p.map((x, k) => x + shift[k]);
  }
  const corners = [];
  for (let i = 0; i < 8; i++) {
    const f = [i & 1, (i >> 1) & 1, (i >> 2) & 1];
    corners.push(seenAt(seg, to([0, 1, 2].map((k) => (f[0] * v[0][k] + f[1] * v[1][k] + f[2] * v[2][k]) * DISPLAY_UNITS))));
  }
  const edges = [];
  for (let i = 0; i < 8; i++)
    for (const bit of [1, 2, 4]) if (!(i & bit)) edges.push([i, i | bit]);
  return { corners, edges };
}

// The cells of the crystals among a window's segments, as they are seen: a crystal the
// host has no place for (too changed since it was made) shows none.
export function cellsOf(segments, state) {
  const cells = [];
  const all = state.cells || {};
  const anchors = state.cell_anchors || {};
  const places = state.cell_places || {};
  for (const seg of segments) {
    const mol = state.mols.find((m) => m.seg === seg.seg);
    const id = mol && String(mol.id);
    const constants = mol && all[id];
    if (!Array.isArray(constants) || constants.length !== 6) continue;
    if (id in places && places[id] === null) continue;
    const box = cellBox(seg, constants, anchors[id], places[id]);
    if (box) cells.push({ mol: mol.id, ...box });
  }
  return cells;
}
