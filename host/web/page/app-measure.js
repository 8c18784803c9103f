// The measure mode: atoms clicked in a window make a distance, an angle or a torsion,
// kept in a list with the host's own places, copied as text. Methods of App.

import { coordinates } from './api.js';
import { measure, seenAt } from './render.js';

const $ = (id) => document.getElementById(id);

// A display point may be up to a unit (1/400 angstrom) from its atom's place: more,
// and the atom records are not the points drawn (a module moved the drawing alone).
const POINT_SLACK = 1.5;
// Decimals of a measurement: in its list and copy, and on the view.
const LIST_DECIMALS = { distance: 4, angle: 2, torsion: 2 };
const VIEW_DECIMALS = { distance: 3, angle: 1, torsion: 1 };

export const measureMethods = {
  setMeasuring(on) {
    if (!on) this.keepMeasured();
    this.measuring = on;
    $('measure-button').setAttribute('aria-pressed', String(on));
    for (const w of this.windows) {
      w.measured = [];
      w.drawOverlay();
    }
    $('measure-readout').hidden = !on;
    $('measure-readout').textContent = on ? 'Measure: click 2 atoms for a distance, 3 for an angle, 4 for a torsion; Enter keeps it.' : '';
  },

  // An atom clicked in measure mode: the atoms clicked so far make the reading shown;
  // the fourth (a torsion), or the last one clicked again, keeps it.
  measureClick(w, at) {
    for (const other of this.windows) if (other !== w && other.measured.length) other.measured = [];
    const last = w.measured[w.measured.length - 1];
    if (last && last.seg === at.seg && last.point === at.point) {
      this.keepMeasured();
      return;
    }
    w.measured.push(at);
    this.showMeasure(w);
    if (w.measured.length === 4) this.keepMeasured();
    for (const x of this.windows) x.drawOverlay();
  },

  showMeasure(w) {
    const ps = w.measured.map((m) => w.pointAt(m.seg, m.point)).filter(Boolean);
    const r = measure(ps.map((p) => p.pos));
    const ids = ps.map((p) => `${p.point + 1}`).join('–');
    $('measure-readout').hidden = false;
    $('measure-readout').textContent = r
      ? `${r.what} ${ids}: ${r.value.toFixed(VIEW_DECIMALS[r.what])} ${r.unit}${ps.length < 4 ? ' (Enter keeps it; another atom makes it an ' + (ps.length === 2 ? 'angle)' : 'torsion)') : ''}`
      : `atom ${ids}: pick another atom`;
  },

  // The reading of the atoms clicked, kept as a measurement (at least two atoms).
  keepMeasured() {
    const w = this.windows && this.windows.find((x) => x.measured.length);
    if (!w) return;
    const atoms = w.measured;
    w.measured = [];
    if (atoms.length < 2) {
      w.drawOverlay();
      return;
    }
    const kind = ['distance', 'angle', 'torsion'][atoms.length - 2];
    const s = this.state;
    const m = {
      n: ++this.measureSerial,
      kind,
      window: w.number,
      atoms: atoms.map((a) => {
        const mol = s.mols.find((x) => x.seg === a.seg);
        return { ...a, mol: mol ? mol.id : null, name: mol ? mol.name : '', type: w.scene.atoms[w.pointAt(a.seg, a.point)?.atom]?.type || '' };
      }),
      value: null,
      precise: false,
      label: '',
    };
    this.measurements.push(m);
    this.evaluate(m);
    this.showMeasurements();
    this.refine([m]);
  },

  // The measurements of a window, as it draws them.
  measurementsIn(w) {
    return this.measurements.filter((m) => m.window === w.number && m.label);
  },

  // A measurement's value from the places drawn (to 1/400 angstrom): shown at once,
  // until the host's own places (refine) give the exact one.
  evaluate(m) {
    const w = this.windows[m.window - 1];
    const ps = m.atoms.map((a) => w.pointAt(a.seg, a.point));
    if (ps.some((p) => !p)) return false;
    const r = measure(ps.map((p) => p.pos));
    this.setValue(m, r.value, false);
    return true;
  },

  setValue(m, value, precise) {
    m.value = value;
    m.precise = precise;
    const unit = m.kind === 'distance' ? ' Å' : '°';
    m.label = `${value.toFixed(VIEW_DECIMALS[m.kind])}${unit}`;
  },

  // The measurements worked out again from the host's atom records (full precision):
  // each atom's place in its molecule's frame, seen through its segment's view.
  async refine(list) {
    const s = this.state;
    const ids = [...new Set(list.flatMap((m) => m.atoms.map((a) => a.mol)))].filter((id) => id !== null);
    const got = new Map();
    await Promise.all(
      ids.map(async (id) => {
        const cached = this.coordCache.get(id);
        if (cached && cached.version === s.segments_version) return got.set(id, cached.atoms);
        try {
          const c = await coordinates(id);
          this.coordCache.set(id, { version: s.segments_version, atoms: c.atoms });
          got.set(id, c.atoms);
        } catch {}
      }),
    );
    if (this.state.segments_version !== s.segments_version) return; // a newer state refines them again
    for (const m of list) {
      const ps = [];
      for (const a of m.atoms) {
        const seg = s.segments.find((g) => g.seg === a.seg);
        const atoms = got.get(a.mol);
        const p = atoms && atoms[a.point];
        const shown = seg && seg.points[a.point];
        if (!p || !shown || p.some((v, k) => Math.abs(v * 400 - shown[k]) > POINT_SLACK)) break;
        ps.push(seenAt(seg, p.map((v) => v * 400)));
      }
      if (ps.length === m.atoms.length) this.setValue(m, measure(ps).value, true);
    }
    this.showMeasurements();
    for (const w of this.windows) w.drawOverlay();
  },

  // A new state: measurements of atoms gone go, the rest follow the atoms.
  refreshMeasurements(s) {
    if (!this.measurements.length) return;
    const live = (a) => {
      const mol = s.mols.find((x) => x.id === a.mol);
      return mol && mol.seg === a.seg && a.point < mol.natoms && (a.window === 1 ? s.main : s.small).includes(a.seg);
    };
    const before = this.measurements.length;
    this.measurements = this.measurements.filter((m) => m.atoms.every((a) => live({ ...a, window: m.window })));
    if (this.measuredVersion === s.segments_version && before === this.measurements.length) return;
    this.measuredVersion = s.segments_version;
    for (const m of this.measurements) this.evaluate(m);
    this.showMeasurements();
    this.refine(this.measurements);
  },

  // The host's own place of atom index of molecule id (angstrom, the molecule's frame),
  // or null until it is fetched (then again is called).
  hostPlace(id, index, again) {
    const s = this.state;
    const c = this.coordCache.get(id);
    if (c && c.version === s.segments_version) return c.atoms[index] || null;
    if (!this.fetching) this.fetching = new Set();
    if (!this.fetching.has(id)) {
      this.fetching.add(id);
      coordinates(id)
        .then((r) => {
          this.coordCache.set(id, { version: s.segments_version, atoms: r.atoms });
          again();
        })
        .catch(() => {})
        .finally(() => this.fetching.delete(id));
    }
    return null;
  },

  clearMeasurements() {
    this.measurements = [];
    for (const w of this.windows) {
      w.measured = [];
      w.drawOverlay();
    }
    this.showMeasurements();
  },

  // The measurements as text, a line each: what, the atoms (molecule, number, type),
  // the value.
  measurementText() {
    return this.measurements
      .map((m) => {
        const atoms = m.atoms.map((a) => `${a.name} ${a.point + 1}${a.type ? ` ${a.type}` : ''}`).join(' – ');
        const unit = m.kind === 'distance' ? 'Å' : '°';
        return `${m.kind}\t${atoms}\t${m.value.toFixed(LIST_DECIMALS[m.kind])} ${unit}`;
      })
      .join('\n');
  },

  showMeasurements() {
    const panel = $('measure-panel');
    panel.hidden = !this.measurements.length;
    const list = $('measure-list');
    list.replaceChildren(
      ...this.measurements.map((m) => {
        const li = document.createElement('li');
        const unit = m.kind === 'distance' ? ' Å' : '°';
        const atoms = m.atoms.map((a) => a.point + 1).join('–');
        const what = document.createElement('span');
        what.textContent = `${m.kind} ${atoms}${m.window === 2 ? ' (small)' : ''}`;
        const value = document.createElement('b');
        value.textContent = `${m.value.toFixed(LIST_DECIMALS[m.kind])}${unit}`;
        value.title = m.precise ? "from the host's atom records" : 'from the places drawn (to 1/400 Å)';
        const x = document.createElement('button');
        x.type = 'button';
        x.textContent = '×';
        x.title = 'remove this measurement';
        x.addEventListener('click', () => {
          this.measurements = this.measurements.filter((k) => k !== m);
          this.showMeasurements();
          for (const w of this.windows) w.drawOverlay();
        });
        li.dataset.kind = m.kind;
        li.title = m.atoms.map((a) => `${a.name} atom ${a.point + 1}${a.type ? ` (${a.type})` : ''}`).join(', ');
        li.append(what, ' ', value, ' ', x);
        return li;
      }),
    );
  },

  async copyMeasurements() {
    const text = this.measurementText();
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      // Without the clipboard's permission: through a selection, as a copy key would.
      const t = document.createElement('textarea');
      t.value = text;
      document.body.append(t);
      t.select();
      document.execCommand('copy');
      t.remove();
    }
    this.note(`Copied ${this.measurements.length} measurement${this.measurements.length === 1 ? '' : 's'} as text.`);
  },
};
