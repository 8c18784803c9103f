// The main and small windows: a 3D view of the host's display records (the 3D library,
// loaded by the page as $3Dmol) with what modules draw laid over it on a 2D canvas.
// Turning and zooming stay in the browser. A click on a point is the host's pick of it,
// a click on nothing a pick with segment 0; a drag that starts on a marker (the twist
// handle) while the module asks for held events, or a button held still on a point,
// becomes a press, held events and a release.

// The overlay, the pointer and the picture are methods kept in window-overlay.js,
// window-pointer.js and window-picture.js.

import { cellsOf } from './cell.js';
import { buildScene, geometryKey, markersOf } from './render.js';
import { overlayMethods } from './window-overlay.js';
import { overPanel, pointerMethods } from './window-pointer.js';
import { BACKGROUNDS, pictureMethods, renderAtRatio } from './window-picture.js';
import { freeDrawn, freeFrameBuffersOnResize } from './gl-memory.js';

export { BACKGROUNDS };

const CELL_COLOUR = '#8fa8c8';
// The cell's edges are thin rods: the 3D library's lines are not drawn by every
// WebGL (the software one of headless browsers among them).
const CELL_EDGE_RADIUS = 0.025; // angstrom
// A large molecule in motion (turned, zoomed, redrawn frame after frame) is drawn at a
// lower resolution and without antialiasing, the software renderer's cost being its
// pixels, and sharp again once it has stood still a moment.
const MOTION_ATOMS = 1000; // atoms from which a window does so
const MOTION_RATIO = 0.5; // of the screen's pixels a CSS pixel, each way
const MOTION_GAP = 150; // ms between two views that makes them a motion
const MOTION_SETTLE = 200; // ms without a new view before the sharp one

const STYLES = {
  ballstick: { atom: { stick: { radius: 0.13 }, sphere: { scale: 0.27 } }, unfilled: { stick: { radius: 0.045 }, sphere: { radius: 0.11 } } },
  sticks: { atom: { stick: { radius: 0.2 } }, unfilled: { stick: { radius: 0.06 }, sphere: { radius: 0.1 } } },
  wireframe: { atom: { line: { linewidth: 1 }, sphere: { radius: 0.06 } }, unfilled: { line: {}, sphere: { radius: 0.08 } } },
  spacefill: { atom: { sphere: { scale: 1.0 } }, unfilled: { sphere: { radius: 0.25 } } },
};

export class HostWindow {
  constructor(box, number, app) {
    this.box = box;
    this.number = number;
    this.app = app;
    this.segments = [];
    this.scene = { atoms: [], points: [], overlay: { labels: [], markers: [], halves: [] } };
    this.key = null;
    this.segSet = '';
    this.style = 'ballstick';
    this.measured = [];
    this.cells = []; // the unit cells of this window's crystals: {mol, corners, edges}
    const host = document.createElement('div');
    host.className = 'gl';
    box.append(host);
    // Antialiased by the library's screen pass, not by drawing at twice the size (which
    // would cost the software renderer four times the pixels).
    this.viewer = $3Dmol.createViewer(host, { backgroundColor: 'black', antialias: true, upscale: false, disableFog: false });
    this.background = 'black';
    freeFrameBuffersOnResize(this.viewer.renderer);
    this.viewer.setViewChangeCallback(() => {
      this.motion();
      this.requestOverlay();
    });
    this.overlay = document.createElement('canvas');
    this.overlay.className = 'overlay';
    box.append(this.overlay);
    this.tip = document.createElement('div');
    this.tip.className = 'tip';
    this.tip.hidden = true;
    box.append(this.tip);
    new ResizeObserver(() => this.resize()).observe(box);
    box.addEventListener('pointerdown', (e) => this.down(e), true);
    box.addEventListener('pointermove', (e) => this.move(e), true);
    box.addEventListener('pointerup', (e) => this.up(e), true);
    box.addEventListener('pointerleave', () => (this.tip.hidden = true));
    this.hint = box.querySelector('.hint');
    // The wheel zooms as it always has here: towards the molecule when turned forwards.
    box.addEventListener(
      'wheel',
      (e) => {
        if (overPanel(e)) return;
        e.preventDefault();
        e.stopPropagation();
        this.viewer.zoom(Math.pow(1.1, -e.deltaY / 100));
      },
      { capture: true, passive: false },
    );
    // While the host has the button (a press), the 3D library must not turn the view.
    for (const ev of ['mousedown', 'mousemove'])
      box.addEventListener(ev, (e) => this.gesture && this.gesture.held && e.stopPropagation(), true);
  }

  update(state) {
    const t = { start: performance.now() };
    const mine = new Set(this.number === 1 ? state.main : state.small);
    const segments = state.segments.filter((s) => mine.has(s.seg) && s.points);
    const memory = this.app.types;
    for (const s of segments) memory.learn(s);
    const cells = cellsOf(segments, state);
    const key = geometryKey(segments, state.mols, memory) + JSON.stringify(cells);
    const segSet = segments.map((s) => s.seg).join(',');
    const previous = this.segments;
    this.segments = segments;
    t.key = performance.now();
    if (key === this.key) {
      // Only the marks changed (or nothing): the model stays, the overlay is redrawn.
      this.scene.overlay.markers = markersOf(segments, this.scene);
    } else {
      const scene = buildScene(segments, state.mols, memory);
      t.scene = performance.now();
      const same = sameDrawing(this.scene.atoms, scene.atoms);
      const grownFrom = this.scene.atoms.length;
      this.scene = scene;
      this.cells = cells;
      this.pointMap = this.scene.byKey;
      this.tip.hidden = true; // it named an atom of the old geometry
      const view = this.viewer.getView();
      // The same atoms and bonds in new places (a molecule centred, a step of a
      // minimisation) keep their model; a molecule moved whole keeps even its geometry.
      // Drawn once, below, in the view it had or fitted.
      if (same) this.moveAtoms(false);
      else this.rebuild(false);
      t.model = performance.now();
      this.key = key;
      if (segSet !== this.segSet) {
        this.fit();
      } else {
        this.viewer.setView(view);
        // A molecule moved whole (the host centred it): the window's centre is the host's.
        if (movedWhole(previous, segments)) this.centreOnOrigin();
        this.viewer.render();
        // A step that grew the molecule (a group attached) past the view: fitted anew.
        if (!same && this.scene.atoms.length > grownFrom && this.outOfView()) this.fit();
      }
      this.segSet = segSet;
      this.measured = this.measured.filter((m) => segments.some((s) => s.seg === m.seg && m.point < s.points.length));
      t.view = performance.now();
    }
    this.drawOverlay();
    t.overlay = performance.now();
    this.timing = t;
    // An empty window says how to begin, unless a module is at work.
    if (this.hint) this.hint.hidden = segments.length > 0 || !!state.module;
  }

  // The background the view is drawn on (BACKGROUNDS).
  setBackground(name) {
    const bg = BACKGROUNDS[name];
    if (!bg) return;
    this.background = name;
    this.viewer.setBackgroundColor(bg.hex, bg.alpha);
    this.box.dataset.background = name;
    this.viewer.render();
    this.drawOverlay(true);
  }

  rebuild(render = true) {
    const v = this.viewer;
    for (const m of this.models()) freeDrawn(v, m.renderedMolObj);
    v.removeAllModels();
    this.modelAtoms = [];
    this.drawCells(false);
    const atoms = this.scene.atoms;
    if (!atoms.length) {
      if (render) v.render();
      return;
    }
    const model = v.addModel();
    model.addAtoms(
      atoms.map((a, i) => ({
        elem: a.symbol || 'C', x: a.pos[0], y: a.pos[1], z: a.pos[2], serial: i, index: i,
        bonds: a.bonds, bondOrder: a.orders, color: a.hex, unfilled: a.unfilled,
      })),
    );
    // The library's own records of the atoms, which it draws from and fits to.
    this.modelAtoms = model.selectedAtoms({});
    this.applyStyle(render);
  }

  // The scene's atoms, the same as those of the model, have new places: the model's
  // drawing moved as one when they all moved by one shift, else drawn anew from them.
  moveAtoms(render = true) {
    const atoms = this.scene.atoms;
    const drawn = this.modelAtoms;
    for (let i = 0; i < atoms.length; i++) {
      const [x, y, z] = atoms[i].pos;
      Object.assign(drawn[i], { x, y, z });
    }
    this.drawCells(false);
    const obj = this.viewer.getModel()?.renderedMolObj;
    const shift = obj && this.drawnAt && uniformShift(this.drawnAt, atoms);
    if (shift) {
      obj.position.set(...shift);
      if (render) this.viewer.render();
    } else {
      this.applyStyle(render);
    }
  }

  // The models of the 3D library's viewer.
  models() {
    return (this.viewer.models || []).filter(Boolean);
  }

  applyStyle(render = true) {
    const model = this.viewer.getModel();
    if (!model) return;
    const s = STYLES[this.style];
    // The library drops the drawing it made before without freeing it.
    freeDrawn(this.viewer, model.renderedMolObj);
    model.setStyle({ predicate: (a) => !a.unfilled }, s.atom);
    model.setStyle({ predicate: (a) => a.unfilled }, s.unfilled);
    if (render) this.viewer.render();
    // Where the drawing just made has the atoms (the model moves it as a whole after).
    this.drawnAt = this.modelAtoms.map((a) => [a.x, a.y, a.z]);
  }

  // The unit cells as thin lines, while the Cell box is ticked.
  drawCells(render = true) {
    const v = this.viewer;
    for (const shape of v.shapes || []) freeDrawn(v, shape?.renderedShapeObj);
    v.removeAllShapes();
    if (this.app.showCell && this.cells.length) {
      const shape = v.addShape({ color: CELL_COLOUR, clickable: false, hoverable: false });
      const xyz = ([x, y, z]) => ({ x, y, z });
      for (const cell of this.cells)
        for (const [i, j] of cell.edges)
          shape.addCylinder({ start: xyz(cell.corners[i]), end: xyz(cell.corners[j]), radius: CELL_EDGE_RADIUS, color: CELL_COLOUR, fromCap: 1, toCap: 1 });
    }
    if (render) v.render();
  }

  // What the window draws of the unit cells (for tests and the console).
  cellsShown() {
    return { shown: !!this.app.showCell && this.cells.length > 0, cells: this.cells.map(({ mol, corners }) => ({ mol, corners })) };
  }

  setStyle(name) {
    if (!STYLES[name]) return;
    this.style = name;
    this.applyStyle();
  }

  // The molecules and the unit cells drawn with them centred and as large as the window
  // lets them be: the library's fit (a bounding sphere of the atoms), centred on the
  // middle of atoms and cell corners, then zoomed until they fill 80% of the box.
  fit() {
    const atoms = this.scene.atoms;
    if (!atoms.length) {
      this.viewer.render();
      return;
    }
    const corners = this.app.showCell ? this.cells.flatMap((c) => c.corners) : [];
    const points = corners.length ? [...atoms.map((a) => a.pos), ...corners] : atoms.map((a) => a.pos);
    this.viewer.zoomTo();
    if (corners.length) {
      const lo = [Infinity, Infinity, Infinity];
      const hi = [-Infinity, -Infinity, -Infinity];
      for (const p of points)
        for (let k = 0; k < 3; k++) {
          lo[k] = Math.min(lo[k], p[k]);
          hi[k] = Math.max(hi[k], p[k]);
        }
      const view = this.viewer.getView();
      for (let k = 0; k < 3; k++) view[k] = -(lo[k] + hi[k]) / 2;
      this.viewer.setView(view);
    }
    this.viewer.render();
    const w = this.box.clientWidth;
    const h = this.box.clientHeight;
    for (let k = 0; k < 3 && w > 0 && h > 0; k++) {
      const project = this.projector();
      let dx = 1e-6;
      let dy = 1e-6;
      for (const pos of points) {
        const [x, y] = project(pos);
        dx = Math.max(dx, Math.abs(x - w / 2));
        dy = Math.max(dy, Math.abs(y - h / 2));
      }
      const factor = Math.min((0.4 * w - 16) / dx, (0.4 * h - 16) / dy);
      if (Math.abs(factor - 1) < 0.02) break;
      this.viewer.zoom(Math.min(factor, 8));
      this.viewer.render();
    }
  }

  // Whether an atom of the scene lies outside the window's box in the view it has.
  outOfView() {
    const w = this.box.clientWidth;
    const h = this.box.clientHeight;
    if (!(w > 0 && h > 0)) return false;
    const project = this.projector();
    return this.scene.atoms.some((a) => {
      const [x, y] = project(a.pos);
      return x < 0 || x > w || y < 0 || y > h;
    });
  }

  // A new view drawn: in a motion of a large molecule, the next ones at low resolution
  // until it settles.
  motion() {
    if (this.ownRender || this.scene.atoms.length < MOTION_ATOMS) return;
    const now = performance.now();
    const moving = this.lastView !== undefined && now - this.lastView < MOTION_GAP;
    this.lastView = now;
    const r = this.viewer.renderer;
    const w = this.box.clientWidth;
    const h = this.box.clientHeight;
    if (moving && !this.lowRes && w > 0 && h > 0) {
      this.lowRes = true;
      // Without the antialiasing pass too (the library chooses it as the frame is made).
      r._antialias = false;
      renderAtRatio(r, w, h, (window.devicePixelRatio || 1) * MOTION_RATIO);
      this.ownRender = true;
      this.viewer.render();
      this.ownRender = false;
    }
    clearTimeout(this.settle);
    this.settle = setTimeout(() => this.sharpen(), MOTION_SETTLE);
  }

  // The full resolution again (after a motion).
  sharpen() {
    if (!this.lowRes) return;
    this.lowRes = false;
    this.ownRender = true;
    this.viewer.renderer._antialias = true;
    this.viewer.renderer.setSize(this.box.clientWidth, this.box.clientHeight);
    this.viewer.render();
    this.ownRender = false;
  }

  centreOnOrigin() {
    const view = this.viewer.getView();
    view[0] = view[1] = view[2] = 0;
    this.viewer.setView(view);
  }

  turn(ax, ay) {
    if (ay) this.viewer.rotate(ay, 'y');
    if (ax) this.viewer.rotate(ax, 'x');
  }

  zoom(factor) {
    this.viewer.zoom(factor);
  }

  resize() {
    const r = this.box.getBoundingClientRect();
    const dpr = window.devicePixelRatio || 1;
    // The observer also calls when the box moved but kept its size (the panels beside
    // it changed): nothing to draw anew then.
    const size = `${r.width}x${r.height}@${dpr}`;
    if (size === this.size) return;
    this.size = size;
    this.overlay.width = Math.max(1, Math.round(r.width * dpr));
    this.overlay.height = Math.max(1, Math.round(r.height * dpr));
    this.lowRes = false;
    if (this.viewer.renderer) this.viewer.renderer._antialias = true;
    this.viewer.resize();
    this.viewer.render();
    this.drawOverlay();
  }

  // ---------------------------------------------------------------- projection

  // A function from angstrom to CSS pixels of the box and a depth (smaller: nearer).
  projector() {
    const v = this.viewer;
    const cam = v.camera;
    v.modelGroup.updateMatrixWorld?.();
    const inv = new $3Dmol.Matrix4().getInverse(cam.matrixWorld);
    const vp = new $3Dmol.Matrix4().multiplyMatrices(cam.projectionMatrix, inv);
    const m = new $3Dmol.Matrix4().multiplyMatrices(vp, v.modelGroup.matrixWorld);
    const e = m.elements;
    const w = this.box.clientWidth;
    const h = this.box.clientHeight;
    return ([x, y, z]) => {
      const d = 1 / (e[3] * x + e[7] * y + e[11] * z + e[15]);
      const nx = (e[0] * x + e[4] * y + e[8] * z + e[12]) * d;
      const ny = (e[1] * x + e[5] * y + e[9] * z + e[13]) * d;
      const nz = (e[2] * x + e[6] * y + e[10] * z + e[14]) * d;
      return [((nx + 1) / 2) * w, ((1 - ny) / 2) * h, nz];
    };
  }

  pointAt(seg, point) {
    return this.pointMap ? this.pointMap.get(`${seg}:${point}`) : undefined;
  }

  // Box position of a point (for tests and tools).
  where(seg, point) {
    const p = this.pointAt(seg, point);
    if (!p) return null;
    const [x, y] = this.projector()(p.pos);
    return [x, y];
  }
}

Object.assign(HostWindow.prototype, overlayMethods, pointerMethods, pictureMethods);

// True when the two lists of scene atoms are drawn the same but for their places.
function sameDrawing(before, after) {
  if (!before.length || before.length !== after.length) return false;
  for (let i = 0; i < after.length; i++) {
    const a = before[i];
    const b = after[i];
    if (a.symbol !== b.symbol || a.hex !== b.hex || a.unfilled !== b.unfilled || a.bonds.length !== b.bonds.length) return false;
    for (let k = 0; k < a.bonds.length; k++) if (a.bonds[k] !== b.bonds[k] || a.orders[k] !== b.orders[k]) return false;
  }
  return true;
}

// How far the atoms are from where they were drawn (at), when they all are by one
// shift; null when not. The host keeps places in 1/400 angstrom, so a shift of them all
// may differ by that much from atom to atom.
const SHIFT_SLACK = 0.005; // angstrom
function uniformShift(at, atoms) {
  if (at.length !== atoms.length || !atoms.length) return null;
  const d = [0, 1, 2].map((k) => atoms[0].pos[k] - at[0][k]);
  for (let i = 0; i < atoms.length; i++)
    for (let k = 0; k < 3; k++) if (Math.abs(atoms[i].pos[k] - at[i][k] - d[k]) > SHIFT_SLACK) return null;
  return d;
}

// True when some segment kept its points' count and all moved by one nonzero shift.
function movedWhole(before, after) {
  for (const s of after) {
    const old = before.find((x) => x.seg === s.seg);
    if (!old || old.points.length !== s.points.length || !s.points.length) continue;
    const d = s.points[0].map((v, k) => v - old.points[0][k]);
    if (d.every((v) => v === 0)) continue;
    if (s.points.every((p, i) => p.every((v, k) => Math.abs(v - old.points[i][k] - d[k]) <= 1))) return true;
  }
  return false;
}
