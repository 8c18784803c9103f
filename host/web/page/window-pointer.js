// A window's pointer: clicks become the host's picks, a drag from a handle or a button
// held still on a point a press, held events and a release; hovering shows an atom's tip.
// Methods of HostWindow.

const MASK_HELD = 32;
const CLICK_SLOP = 4; // pixels a click may move
const PRESS_AFTER = 300; // ms before a button held still on a point becomes a press
const HOLD_EVERY = 60; // ms between held events while the button is held still
const HOLD_STEP = 10; // pixels of motion for each held event of a drag
const PICK_RADIUS = 9; // pixels
const BOND_RADIUS = 6; // pixels from a bond's line that still pick it
const SECOND_PICK_WAIT = 10000; // ms for the module to ask for a bond's second atom
// A module that writes this on a message line while it waits for its first atom takes
// a click on a bond's line for the picks of the bond's two atoms.
const BOND_PICK_LINE = /^Pick a bond\b/;
const FIRST_ATOM = /^Pick first atom\b/;
const SECOND_ATOM = /^Pick second atom\b/;

// Whether the module waits for a bond: the first of its two atoms.
export function wantsBond(state) {
  const m = state && state.module;
  if (!m || m.state !== 'event') return false;
  const lines = state.lines.map((l) => l.trim());
  return lines.some((l) => BOND_PICK_LINE.test(l)) && lines.some((l) => FIRST_ATOM.test(l));
}

export const pointerMethods = {
  at(e) {
    const r = this.box.getBoundingClientRect();
    return [e.clientX - r.left, e.clientY - r.top];
  },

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
  },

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
  },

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
  },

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
  },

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
  },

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
    const onAtom = g.hit && (this.pointAt(g.hit.seg, g.hit.point) || {}).atom >= 0;
    const bond = !onAtom && wantsBond(this.app.state) ? this.bondAt(g.x, g.y) : null;
    if (bond) {
      this.pickBond(bond);
      return;
    }
    const pick = g.hit ? { seg: g.hit.seg, point: g.hit.point } : { seg: 0, point: 0 };
    this.app.send({ do: 'pick', window: this.number, ...pick });
  },

  // A bond clicked: its first atom picked, and its second once the module asks for it,
  // as two clicks on the atoms would.
  async pickBond({ seg, a, b }) {
    const first = await this.app.send({ do: 'pick', window: this.number, seg, point: a });
    if (!first.ok || first.dropped) return;
    const asked = await this.app.whenState((s) => {
      const m = s.module;
      return !m || (m.state === 'event' && s.lines.some((l) => SECOND_ATOM.test(l.trim())));
    }, SECOND_PICK_WAIT);
    if (!asked || !asked.module) return;
    await this.app.send({ do: 'pick', window: this.number, seg, point: b });
  },

  // The bond whose line passes nearest (x, y), within BOND_RADIUS, away from its ends:
  // {seg, a, b} with its atoms' points, or null.
  bondAt(x, y) {
    const project = this.projector();
    const atoms = this.scene.atoms;
    const screen = atoms.map((a) => project(a.pos));
    let best = null;
    let bestScore = Infinity;
    atoms.forEach((a, i) => {
      for (const j of a.bonds) {
        if (j <= i || atoms[j].seg !== a.seg) continue;
        const [ax, ay, az] = screen[i];
        const [bx, by, bz] = screen[j];
        const dx = bx - ax;
        const dy = by - ay;
        const len2 = dx * dx + dy * dy;
        if (len2 < 1) continue; // seen end on
        const t = ((x - ax) * dx + (y - ay) * dy) / len2;
        if (t <= 0 || t >= 1) continue;
        const d = Math.hypot(ax + t * dx - x, ay + t * dy - y);
        if (d > BOND_RADIUS) continue;
        // The nearest on the screen, the nearer to the eye between near ties.
        const score = d + (az + t * (bz - az)) * 1.5;
        if (score < bestScore) {
          bestScore = score;
          best = { seg: a.seg, a: a.point, b: atoms[j].point };
        }
      }
    });
    return best;
  },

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
      // Where the module asks for a bond, the line under the pointer says a click takes it.
      const bond = !a && wantsBond(this.app.state) ? this.bondAt(hx, hy) : null;
      this.box.classList.toggle('bond-under', !!bond);
      if (bond) {
        this.tip.textContent = `bond of atoms ${bond.a + 1} and ${bond.b + 1}: a click picks it`;
        this.tip.style.left = `${Math.min(hx + 14, this.box.clientWidth - 220)}px`;
        this.tip.style.top = `${Math.max(hy - 30, 2)}px`;
        this.tip.hidden = false;
        return;
      }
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
  },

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
  },
};

// True for an event on the window's own panels (the hint, the measurements).
export function overPanel(e) {
  return !!(e.target && e.target.closest && e.target.closest('.hint button, #measure-panel'));
}
