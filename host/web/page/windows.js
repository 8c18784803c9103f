// The main and small windows: a 3D view of the host's display records (the 3D library,
// loaded by the page as $3Dmol) with what modules draw laid over it on a 2D canvas.
// Turning and zooming stay in the browser. A click on a point is the host's pick of it,
// a click on nothing a pick with segment 0; a drag that starts on a marker (the twist
// handle) while the module asks for held events, or a button held still on a point,
// becomes a press, held events and a release.

import { cellsOf } from './cell.js';
import { buildScene, colour, geometryKey, markersOf, STEREO_COLOURS } from './render.js';

const MASK_HELD = 32;
const CLICK_SLOP = 4; // pixels a click may move
const PRESS_AFTER = 300; // ms before a button held still on a point becomes a press
const HOLD_EVERY = 60; // ms between held events while the button is held still
const HOLD_STEP = 10; // pixels of motion for each held event of a drag
const PICK_RADIUS = 9; // pixels
const CELL_COLOUR = '#8fa8c8';
// The cell's edges are thin rods: the 3D library's lines are not drawn by every
// WebGL (the software one of headless browsers among them).
const CELL_EDGE_RADIUS = 0.025; // angstrom
// What the view is drawn on, and the colours of what is drawn over it there.
export const BACKGROUNDS = {
  black: { hex: 0x000000, alpha: 1, light: false },
  white: { hex: 0xffffff, alpha: 1, light: true },
  transparent: { hex: 0x000000, alpha: 0, light: false },
};
const MEASURE_INK = { dark: '#ffd84a', light: '#7a5c00' };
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

  // The point under (x, y): markers first, then the nearest atom in front.
  hitTest(x, y) {
    const project = this.projector();
    const marked = new Set(this.scene.overlay.markers.map((m) => `${m.seg}:${m.point}`));
    let best = null;
    let bestScore = Infinity;
    for (const p of this.scene.points) {
      const [px, py, pz] = project(p.pos);
      const d2 = (px - x) ** 2 + (py - y) ** 2;
      if (d2 > PICK_RADIUS * PICK_RADIUS) continue;
      // The nearest on the screen, the nearer to the eye between near ties; a marker
      // beats an atom.
      const score = (marked.has(`${p.seg}:${p.point}`) ? -100 : 0) + Math.sqrt(d2) + pz * 1.5;
      if (score < bestScore) {
        bestScore = score;
        best = p;
      }
    }
    return best ? { seg: best.seg, point: best.point, marked: marked.has(`${best.seg}:${best.point}`) } : null;
  }

  // ---------------------------------------------------------------- overlay

  requestOverlay() {
    if (this.overlayQueued) return;
    this.overlayQueued = true;
    requestAnimationFrame(() => {
      this.overlayQueued = false;
      this.drawOverlay();
    });
  }

  drawOverlay(force = false) {
    const c = this.overlay;
    const { labels, markers, halves } = this.scene.overlay;
    const showTypes = this.app.showTypeLabels;
    const kept = this.app.measurementsIn(this);
    const blank =
      !this.scene.points.length ||
      (!halves.length && !markers.length && !this.measured.length && !kept.length && !labels.some((l) => l.kind !== 'type' || showTypes));
    // A canvas cleared again is composited again, every frame of a turn: not when it
    // stays blank.
    if (!force && blank && this.overlayBlank && this.overlaySize === c.width * 65536 + c.height) return;
    this.overlayBlank = blank;
    this.overlaySize = c.width * 65536 + c.height;
    const ctx = c.getContext('2d');
    const dpr = c.width / Math.max(1, this.box.clientWidth);
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, c.width, c.height);
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    if (blank) return;
    this.paint(ctx);
  }

  // What is drawn over the view, on a context whose units are the box's CSS pixels
  // (the overlay at the screen's resolution, or a picture at its scale).
  paint(ctx) {
    const { labels, markers, halves } = this.scene.overlay;
    const showTypes = this.app.showTypeLabels;
    const light = BACKGROUNDS[this.background].light;
    const halo = light ? 'rgba(255,255,255,0.92)' : 'rgba(0,0,0,0.9)';
    // Light palette colours (yellow, white) are darkened on a light background.
    const ink = (css) => (light ? darker(css) : css);
    const size = this.app.labelScale || 1;
    const project = this.projector();
    const at = new Map();
    const pos = (seg, point) => {
      const k = `${seg}:${point}`;
      if (!at.has(k)) {
        const p = this.pointAt(seg, point);
        at.set(k, p ? project(p.pos) : null);
      }
      return at.get(k);
    };
    ctx.lineCap = 'round';
    for (const h of halves) {
      const a = pos(h.seg, h.from);
      const b = pos(h.seg, h.to);
      if (!a || !b) continue;
      const mx = (a[0] + b[0]) / 2;
      const my = (a[1] + b[1]) / 2;
      ctx.strokeStyle = halo;
      ctx.lineWidth = 6;
      line(ctx, a[0], a[1], mx, my);
      ctx.strokeStyle = ink(colour(h.colour));
      ctx.lineWidth = 3.5;
      line(ctx, a[0], a[1], mx, my);
    }
    ctx.lineJoin = 'round';
    for (const l of labels) {
      if (l.kind === 'type' && !showTypes) continue;
      const p = pos(l.seg, l.point);
      if (!p) continue;
      if (l.kind === 'stereo') {
        // A badge up and right of the centre, clear of its atom.
        const f = 19 * size;
        ctx.font = `bold ${f}px system-ui, sans-serif`;
        const bx = p[0] + 12 * size;
        const by = p[1] - 30 * size;
        const tw = ctx.measureText(l.text).width;
        ctx.fillStyle = light ? 'rgba(255,255,255,0.9)' : 'rgba(10,12,16,0.82)';
        ctx.strokeStyle = ink(STEREO_COLOURS[l.text]);
        ctx.lineWidth = 1.5;
        ctx.beginPath();
        ctx.roundRect(bx - 4, by - 1, tw + 8, f + 4, 5);
        ctx.fill();
        ctx.stroke();
        ctx.beginPath();
        ctx.moveTo(p[0] + 3, p[1] - 3);
        ctx.lineTo(bx - 2, by + f + 2);
        ctx.stroke();
        ctx.fillStyle = ink(STEREO_COLOURS[l.text]);
        ctx.fillText(l.text, bx, by + f - 1);
      } else if (l.kind === 'charge') {
        // Up and right of the atom, clear of a label's place.
        ctx.font = `bold ${13 * size}px system-ui, sans-serif`;
        outlined(ctx, l.text, p[0] + 7, p[1] - 9, ink(l.charge > 0 ? '#7fb2ff' : '#ff7f7f'), 3, halo);
      } else {
        ctx.font = l.kind === 'type' ? `${12 * size}px ui-monospace, monospace` : `${14 * size}px system-ui, sans-serif`;
        outlined(ctx, l.text, p[0] + 5, p[1] - 4, ink(colour(l.colour)), 3, halo);
      }
    }
    for (const m of markers) {
      const p = pos(m.seg, m.point);
      if (!p) continue;
      const css = ink(colour(m.colour));
      if (m.onAtom) {
        // A pick mark: a ring round the atom and its character beside it.
        ctx.strokeStyle = halo;
        ctx.lineWidth = 5;
        ring(ctx, p[0], p[1], 11);
        ctx.strokeStyle = css;
        ctx.lineWidth = 2.5;
        ring(ctx, p[0], p[1], 11);
        ctx.font = `bold ${15 * size}px system-ui, sans-serif`;
        outlined(ctx, m.ch, p[0] - 22, p[1] - 10, css, 4, halo);
      } else {
        // A handle (the twist handle): a curved double arrow to drag round.
        twistHandle(ctx, p[0], p[1], css, halo);
      }
    }
    // The measurements kept, each a dashed path through its atoms and its value.
    const mink = light ? MEASURE_INK.light : MEASURE_INK.dark;
    for (const m of this.app.measurementsIn(this)) {
      const ps = m.atoms.map((a) => pos(a.seg, a.point));
      if (ps.some((p) => !p)) continue;
      ctx.setLineDash([5, 4]);
      ctx.strokeStyle = mink;
      ctx.lineWidth = 1.5;
      ctx.beginPath();
      ps.forEach(([x, y], i) => (i ? ctx.lineTo(x, y) : ctx.moveTo(x, y)));
      ctx.stroke();
      ctx.setLineDash([]);
      const [lx, ly] = labelPlace(ps);
      ctx.font = `bold ${13 * size}px system-ui, sans-serif`;
      outlined(ctx, m.label, lx, ly, mink, 4, halo);
    }
    // The measure mode's atoms, joined in order.
    const ms = this.measured.map((m) => pos(m.seg, m.point)).filter(Boolean);
    if (ms.length) {
      ctx.setLineDash([5, 4]);
      ctx.strokeStyle = mink;
      ctx.lineWidth = 1.5;
      ctx.beginPath();
      ms.forEach(([x, y], i) => (i ? ctx.lineTo(x, y) : ctx.moveTo(x, y)));
      ctx.stroke();
      ctx.setLineDash([]);
      ms.forEach(([x, y], i) => {
        ctx.strokeStyle = mink;
        ctx.lineWidth = 2;
        ring(ctx, x, y, 9);
        ctx.font = `bold ${12 * size}px system-ui, sans-serif`;
        outlined(ctx, String(i + 1), x + 9, y + 16, mink, 3, halo);
      });
    }
  }

  // ---------------------------------------------------------------- pointer

  at(e) {
    const r = this.box.getBoundingClientRect();
    return [e.clientX - r.left, e.clientY - r.top];
  }

  down(e) {
    if (e.button !== 0 && e.button !== 2) return;
    // The hint's and the measurements' own buttons are theirs, not picks.
    if (overPanel(e)) return;
    const [x, y] = this.at(e);
    const hit = this.hitTest(x, y);
    const g = { x, y, hit, moved: false, held: false, acc: 0, sign: 0, plus: !(e.shiftKey || e.button === 2) };
    this.gesture = g;
    this.tip.hidden = true;
    const m = this.app.module();
    const heldWanted = hit && m && m.state === 'event' && m.mask & MASK_HELD;
    if (heldWanted && hit.marked) {
      // A drag from a handle: the host has the button; the view does not turn.
      g.held = true;
      g.dragHandle = true;
      this.box.setPointerCapture?.(e.pointerId);
    } else if (heldWanted) {
      g.timer = setTimeout(() => this.pressStill(g), PRESS_AFTER);
    }
  }

  move(e) {
    const g = this.gesture;
    const [x, y] = this.at(e);
    if (!g) {
      this.hover(x, y);
      return;
    }
    if (!g.moved && Math.hypot(x - g.x, y - g.y) > CLICK_SLOP) {
      g.moved = true;
      if (!g.held) clearTimeout(g.timer);
    }
    if (g.dragHandle && g.moved) {
      // Rightwards or upwards is the plus direction.
      const d = x - (g.lx ?? g.x) - (y - (g.ly ?? g.y));
      g.lx = x;
      g.ly = y;
      g.acc += d;
      this.dragHeld(g);
    }
  }

  // Held events follow the pointer: one each HOLD_STEP pixels, a new press when the
  // motion turns back.
  async dragHeld(g) {
    if (g.busy) return;
    g.busy = true;
    try {
      while (this.gesture === g && Math.abs(g.acc) >= HOLD_STEP) {
        const sign = Math.sign(g.acc);
        if (g.sign !== sign) {
          if (g.sign) await this.app.send({ do: 'release' }, { quiet: true });
          const r = await this.app.send({ do: 'press', window: this.number, seg: g.hit.seg, point: g.hit.point, dir: sign > 0 ? '+' : '-' });
          if (!r.ok) return;
          g.sign = sign;
        } else {
          await this.app.send({ do: 'hold' }, { quiet: true });
        }
        g.acc -= sign * HOLD_STEP;
      }
    } finally {
      g.busy = false;
    }
    if (g.released && g.sign && !g.releaseSent) {
      g.releaseSent = true;
      await this.app.send({ do: 'release' });
    }
  }

  async pressStill(g) {
    if (this.gesture !== g || g.moved) return;
    g.held = true;
    g.sign = 1;
    const r = await this.app.send({ do: 'press', window: this.number, seg: g.hit.seg, point: g.hit.point, dir: g.plus ? '+' : '-' });
    if (!r.ok) return;
    while (this.gesture === g && !g.released) {
      await this.app.send({ do: 'hold' }, { quiet: true });
      await new Promise((res) => setTimeout(res, HOLD_EVERY));
    }
    await this.app.send({ do: 'release' });
  }

  up(e) {
    const g = this.gesture;
    if (!g) return;
    this.gesture = null;
    clearTimeout(g.timer);
    g.released = true;
    if (g.held) {
      if (g.dragHandle) {
        if (!g.moved) this.click(g);
        else if (!g.busy && g.sign && !g.releaseSent) {
          g.releaseSent = true;
          this.app.send({ do: 'release' });
        }
      }
      return;
    }
    if (g.moved) return;
    void e;
    this.click(g);
  }

  click(g) {
    if (this.app.measuring) {
      if (!g.hit) return;
      const p = this.pointAt(g.hit.seg, g.hit.point);
      if (!p || p.atom < 0) return;
      this.app.measureClick(this, { seg: p.seg, point: p.point });
      return;
    }
    const m = this.app.module();
    if (!m || m.state !== 'event') return;
    const pick = g.hit ? { seg: g.hit.seg, point: g.hit.point } : { seg: 0, point: 0 };
    this.app.send({ do: 'pick', window: this.number, ...pick });
  }

  hover(x, y) {
    if (this.hoverQueued) {
      this.hoverAt = [x, y];
      return;
    }
    this.hoverQueued = true;
    this.hoverAt = [x, y];
    requestAnimationFrame(() => {
      this.hoverQueued = false;
      const [hx, hy] = this.hoverAt;
      const hit = this.hitTest(hx, hy);
      const p = hit && this.pointAt(hit.seg, hit.point);
      const a = p && p.atom >= 0 ? this.scene.atoms[p.atom] : null;
      if (!a) {
        this.tip.hidden = true;
        return;
      }
      const t = a.type ? this.app.types.table.get(a.type) : null;
      // The host's own place (as the file gave it) once fetched; the place drawn till then.
      const mol = this.app.state && this.app.state.mols.find((m) => m.seg === a.seg);
      const exact = mol && a.point < mol.natoms ? this.app.hostPlace(mol.id, a.point, () => this.hover(hx, hy)) : null;
      const where = exact ? exact.map((v) => v.toFixed(4)).join(', ') : a.pos.map((v) => v.toFixed(3)).join(', ');
      // A crystal's atom: its site's occupancy and displacement, where the CIF gave them.
      const site = mol && ((this.app.state.cell_labels || {})[mol.id] || {}).atoms;
      const s = site && site[a.point];
      const extra = s ? `\n${s[0]}  occupancy ${s[1]}  Uiso ${s[2]} Å²` : '';
      this.tip.textContent = `${a.mol ? `${a.mol} ` : ''}atom ${a.point + 1}  ${a.type || '?'}  ${a.unfilled ? 'unfilled valence' : t ? t.symbol : '?'}\n(${where}) Å${extra}`;
      this.tip.style.left = `${Math.min(hx + 14, this.box.clientWidth - 220)}px`;
      this.tip.style.top = `${Math.max(hy - 44, 2)}px`;
      this.tip.hidden = false;
    });
  }

  // The view as a PNG (a data URL) at scale picture pixels a CSS pixel, on the
  // background named (BACKGROUNDS), with what is drawn over it at the same scale.
  png(scale = window.devicePixelRatio || 1, background = this.background) {
    const v = this.viewer;
    const r = v.renderer;
    const w = this.box.clientWidth;
    const h = this.box.clientHeight;
    const was = this.background;
    clearTimeout(this.settle);
    this.sharpen();
    if (background !== was) v.setBackgroundColor(BACKGROUNDS[background].hex, BACKGROUNDS[background].alpha);
    const same = Math.abs(scale - (r.devicePixelRatio || 1)) < 1e-6;
    if (!same) renderAtRatio(r, w, h, scale);
    v.render();
    const gl = r.getCanvas();
    const out = document.createElement('canvas');
    out.width = gl.width;
    out.height = gl.height;
    const ctx = out.getContext('2d');
    ctx.drawImage(gl, 0, 0);
    if (background !== was) {
      this.background = background;
      this.paintOnto(ctx, out.width / w);
      this.background = was;
      v.setBackgroundColor(BACKGROUNDS[was].hex, BACKGROUNDS[was].alpha);
    } else {
      this.paintOnto(ctx, out.width / w);
    }
    if (!same) r.setSize(w, h);
    v.render();
    return out.toDataURL('image/png');
  }

  paintOnto(ctx, scale) {
    if (!this.scene.points.length) return;
    ctx.save();
    ctx.setTransform(scale, 0, 0, scale, 0, 0);
    this.paint(ctx);
    ctx.restore();
  }
}

// Draws the next frames of a renderer at ratio pixels a CSS pixel, whatever the
// screen's (its own setSize takes the screen's, and puts it back).
function renderAtRatio(r, w, h, ratio) {
  const canvas = r.getCanvas();
  r.devicePixelRatio = ratio;
  canvas.width = Math.round(w * ratio);
  canvas.height = Math.round(h * ratio);
  r._viewportWidth = canvas.width;
  r._viewportHeight = canvas.height;
  r.setViewport();
  r.getContext().viewport(0, 0, canvas.width, canvas.height);
  r.initFrameBuffer();
}

// True for an event on the window's own panels (the hint, the measurements).
function overPanel(e) {
  return !!(e.target && e.target.closest && e.target.closest('.hint button, #measure-panel'));
}

// A colour made dark enough to read on white (palette red stays red, yellow goes olive).
function darker(css) {
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(css.slice(i, i + 2), 16));
  const luma = 0.299 * r + 0.587 * g + 0.114 * b;
  if (luma < 100) return css;
  const f = 95 / luma;
  return `rgb(${Math.round(r * f)},${Math.round(g * f)},${Math.round(b * f)})`;
}

// Where a measurement's value goes: beside the middle of a distance, off the vertex
// of an angle (away from its arms), beside the middle bond of a torsion.
function labelPlace(ps) {
  if (ps.length === 3) {
    const [a, b, c] = ps;
    const u = [a[0] - b[0], a[1] - b[1]];
    const v = [c[0] - b[0], c[1] - b[1]];
    const nu = Math.hypot(...u) || 1;
    const nv = Math.hypot(...v) || 1;
    let d = [-(u[0] / nu + v[0] / nv), -(u[1] / nu + v[1] / nv)];
    const nd = Math.hypot(...d);
    d = nd > 1e-3 ? [d[0] / nd, d[1] / nd] : [0, -1];
    return [b[0] + 14 * d[0] - 14, b[1] + 14 * d[1] + 4];
  }
  const [a, b] = ps.length === 4 ? [ps[1], ps[2]] : [ps[0], ps[1]];
  return [(a[0] + b[0]) / 2 + 6, (a[1] + b[1]) / 2 - 6];
}

// The twist handle: a curved double arrow round the point, outlined to be seen on any
// colour.
function twistHandle(ctx, x, y, css, halo) {
  const r = 14;
  const from = -0.15 * Math.PI;
  const to = 1.15 * Math.PI;
  const head = (t, dir) => {
    const px = x + r * Math.cos(t);
    const py = y - r * Math.sin(t);
    // The tangent of the arc at t, in the direction the arrow points.
    const tx = -Math.sin(t) * dir;
    const ty = -Math.cos(t) * dir;
    const nx = Math.cos(t);
    const ny = -Math.sin(t);
    ctx.beginPath();
    ctx.moveTo(px + 7 * tx, py + 7 * ty);
    ctx.lineTo(px + 5 * nx, py + 5 * ny);
    ctx.lineTo(px - 5 * nx, py - 5 * ny);
    ctx.closePath();
  };
  const shape = (stroke, width, fill) => {
    ctx.strokeStyle = stroke;
    ctx.lineWidth = width;
    ctx.beginPath();
    ctx.arc(x, y, r, -from, -to, true);
    ctx.stroke();
    for (const [t, dir] of [[from, -1], [to, 1]]) {
      head(t, dir);
      if (fill) {
        ctx.fillStyle = stroke;
        ctx.fill();
      }
      ctx.lineWidth = width;
      ctx.stroke();
    }
  };
  ctx.lineJoin = 'round';
  ctx.beginPath();
  ctx.arc(x, y, 3.5, 0, 2 * Math.PI);
  ctx.fillStyle = css;
  ctx.fill();
  shape(halo, 6.5, true);
  shape(css, 3, true);
}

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

// Frees the WebGL buffers and programs of a drawing (an object of the 3D library's
// scene) that the library is about to drop: it would keep them, and a window redrawn
// often (a large molecule moved again and again) would fill the GPU's memory. The
// library's dispose forgets the radius and offset buffers of its impostors; they go
// here too.
function freeDrawn(viewer, obj) {
  if (!obj) return;
  const gl = viewer.renderer?.getContext?.();
  const visit = (o) => {
    for (const child of o.children || []) visit(child);
    const g = o.geometry;
    if (g && !g.freed) {
      g.freed = true;
      if (gl)
        for (const group of g.geometryGroups || [])
          for (const k of ['__webglRadiusBuffer', '__webglOffsetBuffer'])
            if (group[k]) {
              gl.deleteBuffer(group[k]);
              group[k] = undefined;
            }
      g.dispose?.();
    }
    o.material?.dispose?.();
  };
  visit(obj);
  // The renderer keeps the vertex arrays of its last draw enabled; with their buffers
  // gone, its next draw of the frame to the screen would be refused.
  viewer.renderer?.disableAttributes?.();
}

// The renderer makes its frame buffer and the textures of the frame anew at each
// resize and keeps the old ones: those go first.
function freeFrameBuffersOnResize(renderer) {
  const init = renderer?.initFrameBuffer;
  if (typeof init !== 'function') return;
  renderer.initFrameBuffer = function (...args) {
    const gl = this.getContext();
    if (gl && !gl.isContextLost()) {
      for (const k of ['_targetTexture', '_depthTexture', '_shadingTexture', '_scratchTexture']) if (this[k]) gl.deleteTexture(this[k]);
      if (this._fb) gl.deleteFramebuffer(this._fb);
      if (this._screenQuadVBO) gl.deleteBuffer(this._screenQuadVBO);
    }
    return init.apply(this, args);
  };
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

function line(ctx, ax, ay, bx, by) {
  ctx.beginPath();
  ctx.moveTo(ax, ay);
  ctx.lineTo(bx, by);
  ctx.stroke();
}

function ring(ctx, x, y, r) {
  ctx.beginPath();
  ctx.arc(x, y, r, 0, 2 * Math.PI);
  ctx.stroke();
}

function outlined(ctx, text, x, y, css, width, halo = 'rgba(0,0,0,0.9)') {
  ctx.strokeStyle = halo;
  ctx.lineWidth = width;
  ctx.strokeText(text, x, y);
  ctx.fillStyle = css;
  ctx.fillText(text, x, y);
}
