// What a window draws over its 3D view on the 2D canvas: the module's labels, marks
// and half bonds, the twist handle, and the measurements. Methods of HostWindow.

import { colour, STEREO_COLOURS } from './render.js';
import { BACKGROUNDS } from './window-picture.js';

const MEASURE_INK = { dark: '#ffd84a', light: '#7a5c00' };

export const overlayMethods = {
  requestOverlay() {
    if (this.overlayQueued) return;
    this.overlayQueued = true;
    requestAnimationFrame(() => {
      this.overlayQueued = false;
      this.drawOverlay();
    });
  },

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
  },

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
  },
};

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
