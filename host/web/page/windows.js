// The main and small windows: drawing on state changes, and the pointer. A click on a
// point is a pick of it, a click on nothing a pick with segment 0; a drag on empty
// space turns the view (the host writes the segments' view transforms), the wheel
// zooms the window. Held down on a point while the module asks for held events, the
// button sends a press, held events at a steady rate and a release.

import { act } from './api.js';
import { drawWindow, hitTest, makeZoom, project } from './render.js';

const MASK_HELD = 32;
const CLICK_SLOP = 4; // pixels a click may move
const PRESS_AFTER = 300; // ms before a button held on a point becomes a press
const HOLD_EVERY = 60; // ms between held events

export class HostWindow {
  constructor(canvas, number, pxPerAngstrom, app) {
    this.canvas = canvas;
    this.number = number;
    this.app = app;
    this.zoom = makeZoom(canvas, pxPerAngstrom);
    this.segments = [];
    this.turn = { ax: 0, ay: 0, busy: false };
    canvas.addEventListener('pointerdown', (e) => this.down(e));
    canvas.addEventListener('pointermove', (e) => this.move(e));
    canvas.addEventListener('pointerup', (e) => this.up(e));
    canvas.addEventListener('contextmenu', (e) => e.preventDefault());
    canvas.addEventListener('wheel', (e) => this.wheel(e), { passive: false });
  }

  update(state) {
    const mine = new Set(this.number === 1 ? state.main : state.small);
    this.segments = state.segments.filter((s) => mine.has(s.seg));
    this.draw();
  }

  draw() {
    drawWindow(this.canvas, this.segments, this.zoom);
  }

  // Canvas position of a point (for tests and tools).
  where(seg, point) {
    const s = this.segments.find((x) => x.seg === seg);
    return s ? project(s, point, this.zoom) : null;
  }

  at(e) {
    const c = this.canvas;
    const r = c.getBoundingClientRect();
    return [
      ((e.clientX - r.left - c.clientLeft) * c.width) / c.clientWidth,
      ((e.clientY - r.top - c.clientTop) * c.height) / c.clientHeight,
    ];
  }

  down(e) {
    this.canvas.setPointerCapture(e.pointerId);
    const [x, y] = this.at(e);
    const hit = hitTest(this.segments, this.zoom, x, y);
    const plus = !(e.shiftKey || e.button === 2);
    this.gesture = { x, y, lastX: x, lastY: y, hit, moved: false, pressing: false };
    const m = this.app.module();
    if (hit && m && m.state === 'event' && m.mask & MASK_HELD) {
      const g = this.gesture;
      g.timer = setTimeout(() => this.press(g, plus), PRESS_AFTER);
    }
  }

  async press(g, plus) {
    g.pressing = true;
    const r = await this.app.send({ do: 'press', window: this.number, ...g.hit, dir: plus ? '+' : '-' });
    if (!r.ok) return;
    while (this.gesture === g && !g.released) {
      await this.app.send({ do: 'hold' }, { quiet: true });
      await new Promise((res) => setTimeout(res, HOLD_EVERY));
    }
    await this.app.send({ do: 'release' });
  }

  move(e) {
    const g = this.gesture;
    if (!g || g.pressing) return;
    const [x, y] = this.at(e);
    if (!g.moved && Math.hypot(x - g.x, y - g.y) > CLICK_SLOP) {
      g.moved = true;
      clearTimeout(g.timer);
    }
    if (!g.moved) return;
    this.turn.ay += (x - g.lastX) * 0.5;
    this.turn.ax += (y - g.lastY) * 0.5;
    g.lastX = x;
    g.lastY = y;
    this.sendTurn();
  }

  // One turn in flight at a time; what accumulates meanwhile goes in the next.
  async sendTurn() {
    if (this.turn.busy || (!this.turn.ax && !this.turn.ay)) return;
    const { ax, ay } = this.turn;
    this.turn.ax = this.turn.ay = 0;
    this.turn.busy = true;
    try {
      await act({ do: 'rotate', window: this.number, ax, ay });
    } finally {
      this.turn.busy = false;
    }
    this.sendTurn();
  }

  up(e) {
    const g = this.gesture;
    if (!g) return;
    clearTimeout(g.timer);
    if (g.pressing) {
      g.released = true;
      this.gesture = null;
      return;
    }
    this.gesture = null;
    if (g.moved) return;
    const m = this.app.module();
    if (!m || m.state !== 'event') return;
    const pick = g.hit ? { seg: g.hit.seg, point: g.hit.point } : { seg: 0, point: 0 };
    this.app.send({ do: 'pick', window: this.number, ...pick });
  }

  wheel(e) {
    e.preventDefault();
    this.zoom.scale = Math.min(400, Math.max(2, this.zoom.scale * Math.pow(1.1, -e.deltaY / 100)));
    this.draw();
  }
}
