// The page of `molwb serve`: the host's windows in 3D, the menu, the message area and
// prompts, and the command bar. All the host shows comes from its state; all that
// changes the host goes to it as actions. Turning, zooming, fitting, hovering and
// measuring stay in the browser. Files come in from the user's disk (Open, or a drop
// on a window) as uploads and go out as downloads (Save, PNG).

import { act, coordinates, getJSON, getText, save, upload, watchState } from './api.js';
import { filterMenu, showCrystals, showLog, showMenu, showMessages, showProgress, showPrompt, statusText } from './panels.js';
import { showProfile } from './plot.js';
import { measure, parseTypeTable, seenAt, TypeMemory } from './render.js';
import { HostWindow } from './windows.js';
import { helpSections } from './help.js';

const $ = (id) => document.getElementById(id);

// The command bar names the system's modules in words; the program is the tooltip.
const MODULE_LABELS = {
  molkit: 'Build',
  chiral: 'Chirality',
  crystal: 'Crystal import',
  crytools: 'Crystal tools',
  delmol: 'Delete molecule',
  ctrmol: 'Centre molecule',
  ctratom: 'Centre on atom',
  optimize: 'Optimize geometry',
  forcefield: 'Force field',
  edit: 'Edit atoms and bonds',
};
// What each module does, for the help overlay.
const MODULE_HELP = {
  molkit: 'make and change molecules: fragments, atoms, groups, bonds, twists',
  chiral: 'label the stereo centres R and S',
  crystal: 'read a crystal file (CRY, or a CIF opened) into a molecule in its unit cell',
  delmol: 'delete the molecule clicked on',
  ctrmol: 'put the centre of the molecule clicked on in the middle of the window',
  ctratom: 'put the atom clicked on in the middle of the window',
  optimize: 'minimise the energy of a molecule with a force field',
  edit: 'change elements, charges and bond orders in place; add or remove hydrogens',
};
const moduleLabel = (name) => MODULE_LABELS[name] || name.charAt(0).toUpperCase() + name.slice(1);

const TURN_STEP = 10; // degrees a key turns the view
const ZOOM_STEP = 1.2;

// The host keeps an upload of 32 MiB at most.
const UPLOAD_LIMIT = 32 << 20;
// How long the page waits for the crystal module's menu to list an uploaded crystal.
const CRYSTAL_MENU_WAIT = 20000;
// A display point may be up to a unit (1/400 angstrom) from its atom's place: more,
// and the atom records are not the points drawn (a module moved the drawing alone).
const POINT_SLACK = 1.5;
// Decimals of a measurement: in its list and copy, and on the view.
const LIST_DECIMALS = { distance: 4, angle: 2, torsion: 2 };
const VIEW_DECIMALS = { distance: 3, angle: 1, torsion: 1 };

const extensionOf = (name) => (name.match(/\.[^./\\]+$/) || [''])[0].toLowerCase();

class App {
  constructor() {
    this.state = null;
    this.types = new TypeMemory(new Map());
    this.fragmentNames = new Set();
    this.groupNames = new Set();
    this.showTypeLabels = false;
    this.showCell = true; // the unit cells of crystals
    this.measuring = false;
    this.measurements = []; // kept: {n, kind, atoms: [{seg, point, mol, index, window}], value, precise, label}
    this.measureSerial = 0;
    this.coordCache = new Map(); // molecule id -> {version, atoms} (the host's own places)
    this.labelScale = 1;
    this.pictureScale = 'screen';
    this.descriptions = { fragments: new Map(), groups: new Map() };
    this.sentLine = null;
    this.waiters = []; // {test, resolve}: promises of a state to come
    // What Open takes, as the host's format table says (/api/info): the molecule files
    // LOAD reads, and the crystals (crystal files, CIFs) that go to the crystal module.
    this.openedTypes = [];
    this.crystalTypes = [];
  }

  // The first state (this one or one to come) for which test holds, or null after ms.
  whenState(test, ms) {
    if (this.state && test(this.state)) return Promise.resolve(this.state);
    return new Promise((resolve) => {
      const w = { test, resolve };
      this.waiters.push(w);
      setTimeout(() => {
        this.waiters = this.waiters.filter((x) => x !== w);
        resolve(null);
      }, ms);
    });
  }

  note(text) {
    $('notice').textContent = text;
  }

  // An error line of the action under way; the lines of an action before it go
  // when a new one begins (begin).
  fail(text) {
    const box = $('error');
    if (!text) box.textContent = '';
    else box.textContent = box.textContent ? `${box.textContent}\n${text}` : text;
  }

  // A new action of the user's: what the page said of the last one goes.
  begin() {
    this.note('');
    this.fail('');
  }

  module() {
    return this.state && this.state.module;
  }

  // Sends an action; a refusal is shown unless quiet, and an action taken clears what
  // the page said of the one before.
  async send(action, { quiet = false } = {}) {
    let reply;
    try {
      reply = await act(action);
    } catch (e) {
      reply = { ok: false, error: String(e) };
    }
    if (!reply.ok && !quiet) {
      this.note('');
      $('error').textContent = reply.error;
    } else if (reply.ok && !quiet) this.begin(); // what the page said of the last action goes
    return reply;
  }

  async showHelp(file) {
    let text;
    try {
      text = await getText(`/data/${encodeURIComponent(file)}`);
    } catch {
      text = `No help file ${file}.`;
    }
    $('help-text').textContent = text;
    $('help-dialog').showModal();
  }

  update(s) {
    this.state = s;
    this.types.forget(new Set(s.segments.map((x) => x.seg)));
    for (const w of this.windows) w.update(s);
    showMenu(s, this);
    showMessages(s);
    showProfile(s);
    showPrompt(s);
    showCrystals(s);
    this.checkLineTaken(s);
    showProgress(s);
    showLog(s);
    const m = s.module;
    $('status').textContent = statusText(s, moduleLabel);
    $('stop-button').disabled = !m;
    for (const b of document.querySelectorAll('#module-buttons button, #run-program, #load-button, #open-button, #smiles-box'))
      b.disabled = !!m;
    $('save-button').disabled = !!m || !s.mols.length;
    // The buttons name the step they take back or do again.
    const h = s.history || {};
    const stepName = (n) => (n.startsWith('load ') ? `Load ${n.slice(5)}` : moduleLabel(n));
    $('undo-button').disabled = !!m || !h.undo;
    $('undo-button').title = h.undo ? `Undo: ${stepName(h.undo)} (Ctrl+Z)` : 'Nothing to undo';
    $('redo-button').disabled = !!m || !h.redo;
    $('redo-button').title = h.redo ? `Redo: ${stepName(h.redo)} (Ctrl+Shift+Z, Ctrl+Y)` : 'Nothing to redo';
    this.refreshMeasurements(s);
    document.body.dataset.version = s.version;
    document.body.dataset.module = m ? `${m.name}:${m.state}` : '';
    const met = this.waiters.filter((w) => w.test(s));
    this.waiters = this.waiters.filter((w) => !met.includes(w));
    for (const w of met) w.resolve(s);
  }

  // Files from the user's disk, one after another, into a window (main or small).
  async openFiles(files, where) {
    this.begin();
    for (const file of files) if (!(await this.openFile(file, where))) break;
  }

  // Checks, uploads and loads one file; false when it was refused (the page and the
  // host keep what they had).
  async openFile(file, where) {
    const ext = extensionOf(file.name);
    if (!this.openedTypes.includes(ext)) {
      this.fail(`${file.name}: not a file the workbench reads (${this.openedTypes.join(' ').toUpperCase()})`);
      return false;
    }
    if (file.size > UPLOAD_LIMIT) {
      this.fail(`${file.name} is ${(file.size / 2 ** 20).toFixed(1)} MiB: a file may be ${UPLOAD_LIMIT / 2 ** 20} MiB at most`);
      return false;
    }
    const m = this.module();
    if (m) {
      this.fail(`${moduleLabel(m.name)} is running: open ${file.name} when it has ended`);
      return false;
    }
    this.note(`Reading ${file.name}…`);
    const up = await upload(file);
    if (!up.ok) {
      this.note('');
      this.fail(`${file.name}: ${up.error}`);
      return false;
    }
    if (this.crystalTypes.includes(ext)) return this.openCrystal(file, up, where);
    const r = await this.send({ do: 'load', file: up.file, window: where }, { quiet: true });
    if (!r.ok) {
      this.note('');
      this.fail(`${file.name}: ${r.error} (kept as ${up.file}, which Load… offers)`);
      return false;
    }
    const names = (await this.whenState((s) => r.ids.every((id) => s.mols.some((x) => x.id === id)), 5000))?.mols
      .filter((x) => r.ids.includes(x.id))
      .map((x) => `${x.name} (${x.natoms} atoms)`);
    this.note(`Opened ${file.name}${names ? `: ${names.join(', ')}` : ''}.`);
    return true;
  }

  // A crystal file kept in the upload folder (or one a CIF became there), which the
  // host put on the molecule path: the crystal module is started on it and asks its
  // questions; the crystal goes to the window it was opened on, beside what is there.
  async openCrystal(file, up, where = 'main') {
    if (!up.crystal) {
      this.note('');
      this.fail(`${file.name}: no crystal made of it: ${up.crystal_error || 'the host made no crystal file'}`);
      return false;
    }
    const stem = up.crystal.replace(/^.*\//, '').replace(/\.CRY$/i, '');
    const later = `${file.name} is the crystal ${stem}: Crystal import lists it.`;
    if (!this.modules.includes('crystal')) {
      this.note(later);
      return true;
    }
    const started = await this.send({ do: 'start', module: 'crystal', window: where });
    if (!started.ok) {
      this.note(later);
      return true;
    }
    const s = await this.whenState((s) => s.module && s.module.name === 'crystal' && s.module.state === 'event' && s.menu.items.some((i) => i.text.trim() === stem), CRYSTAL_MENU_WAIT);
    if (!s) {
      this.note(`${later} Choose ${stem} from its menu.`);
      return true;
    }
    const item = s.menu.items.find((i) => i.text.trim() === stem);
    await this.send({ do: 'menu', item: item.item });
    this.note(`${file.name} is the crystal ${stem}: Crystal import reads it; answer its questions below.`);
    return true;
  }

  // The Save dialog offers every molecule, the main window's first.
  showSave() {
    const s = this.state;
    if (!s || !s.mols.length) return;
    const select = $('save-mol');
    const was = select.value;
    select.replaceChildren(...s.mols.map((x) => new Option(`${x.name} (${x.natoms} atoms, #${x.id})`, String(x.id))));
    const shown = s.mols.find((x) => s.main.includes(x.seg));
    select.value = s.mols.some((x) => String(x.id) === was) ? was : String((shown || s.mols[0]).id);
    $('save-dialog').showModal();
  }

  async saveMolecule(id, format) {
    const r = await save(id, format);
    if (!r.ok) {
      this.fail(`Save: ${r.error}`);
      return;
    }
    this.fail('');
    this.note(`Saved ${r.name}.`);
    const url = URL.createObjectURL(r.blob);
    download(url, r.name);
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  // LOAD's files, listed anew: uploads since the page opened are there.
  async showLoad() {
    const select = $('load-file');
    try {
      const info = await getJSON('/api/info');
      const was = select.value;
      select.replaceChildren(...info.files.map((f) => new Option(f, f)));
      if (info.files.includes(was)) select.value = was;
      else if (select.options.length) select.selectedIndex = 0;
    } catch {}
    $('load-dialog').showModal();
  }

  // A typed line the module did not take: it asks the same question again at once.
  async sendLine(text) {
    const before = this.state;
    $('not-taken').textContent = '';
    const reply = await this.send({ do: 'line', text });
    if (reply.ok && text.trim()) this.sentLine = { text, lines: JSON.stringify(before.lines), version: reply.version || before.version + 1 };
    if (this.state) this.checkLineTaken(this.state);
  }

  checkLineTaken(s) {
    const sent = this.sentLine;
    if (!sent || s.version < sent.version) return;
    const m = s.module;
    if (!m || m.state === 'running' || m.state === 'pause') return;
    this.sentLine = null;
    if (m.state !== 'line' || JSON.stringify(s.lines) !== sent.lines) return;
    // Asked again with the same lines, after writing them anew.
    const at = s.log.findLastIndex((r) => r.ev === 'input' && r.text === sent.text);
    if (at < 0 || !s.log.slice(at + 1).some((r) => r.ev === 'text')) return;
    $('not-taken').textContent = `“${sent.text}” was not taken: ${moduleLabel(m.name)} asks again.`;
    $('line').value = sent.text;
    $('line').select();
  }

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
  }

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
  }

  showMeasure(w) {
    const ps = w.measured.map((m) => w.pointAt(m.seg, m.point)).filter(Boolean);
    const r = measure(ps.map((p) => p.pos));
    const ids = ps.map((p) => `${p.point + 1}`).join('–');
    $('measure-readout').hidden = false;
    $('measure-readout').textContent = r
      ? `${r.what} ${ids}: ${r.value.toFixed(VIEW_DECIMALS[r.what])} ${r.unit}${ps.length < 4 ? ' (Enter keeps it; another atom makes it an ' + (ps.length === 2 ? 'angle)' : 'torsion)') : ''}`
      : `atom ${ids}: pick another atom`;
  }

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
  }

  // The measurements of a window, as it draws them.
  measurementsIn(w) {
    return this.measurements.filter((m) => m.window === w.number && m.label);
  }

  // A measurement's value from the places drawn (to 1/400 angstrom): shown at once,
  // until the host's own places (refine) give the exact one.
  evaluate(m) {
    const w = this.windows[m.window - 1];
    const ps = m.atoms.map((a) => w.pointAt(a.seg, a.point));
    if (ps.some((p) => !p)) return false;
    const r = measure(ps.map((p) => p.pos));
    this.setValue(m, r.value, false);
    return true;
  }

  setValue(m, value, precise) {
    m.value = value;
    m.precise = precise;
    const unit = m.kind === 'distance' ? ' Å' : '°';
    m.label = `${value.toFixed(VIEW_DECIMALS[m.kind])}${unit}`;
  }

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
  }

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
  }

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
  }

  clearMeasurements() {
    this.measurements = [];
    for (const w of this.windows) {
      w.measured = [];
      w.drawOverlay();
    }
    this.showMeasurements();
  }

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
  }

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
  }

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
  }

  // The picture settings: the views' background and the labels' size at once, the
  // scale when a PNG is made.
  setPicture({ background, scale, labels }) {
    if (background) for (const w of this.windows) w.setBackground(background);
    if (scale) this.pictureScale = scale;
    if (labels) {
      this.labelScale = Number(labels) || 1;
      for (const w of this.windows) w.drawOverlay(true);
    }
  }

  // An example from the data folder, in the main window: a molecule file loaded; a
  // crystal opened as a file of the user's would be, its questions answered with the
  // defaults.
  async openExample(file) {
    this.begin();
    if (this.module()) return this.fail(`${moduleLabel(this.module().name)} is running: open an example when it has ended`);
    if (!/\.(cry|cif)$/i.test(file)) {
      this.note(`Reading ${file}…`);
      const r = await this.send({ do: 'load', file, window: 'main' });
      if (r.ok) this.note(`Opened the example ${file.replace(/^.*\//, '')}. Drag to turn it, the wheel zooms; Build changes it.`);
      else this.note('');
      return;
    }
    let text;
    try {
      text = await getText(`/data/${file}`);
    } catch (e) {
      return this.fail(`${file}: ${e.message}`);
    }
    const name = file.replace(/^.*\//, '');
    const opened = await this.openFile(new File([text], name), 'main');
    if (!opened || !this.module() || this.module().name !== 'crystal') return;
    // The crystal module asks for a bond tolerance (the default taken), then offers
    // its menu again: the example ends it there.
    const count = this.state.mols.length;
    const asked = await this.whenState((s) => !s.module || s.module.state === 'line' || s.mols.length > count, CRYSTAL_MENU_WAIT);
    if (asked && asked.module && asked.module.state === 'line') await this.send({ do: 'line', text: '' });
    const done = await this.whenState((s) => !s.module || (s.mols.length > count && s.module.state === 'event'), CRYSTAL_MENU_WAIT);
    if (done && done.module && done.module.name === 'crystal') await this.send({ do: 'menu', item: -1 });
    this.note(`Opened the example ${name}: a crystal in its unit cell. Cell hides the cell; Measure reads its bonds.`);
  }

  showKeys() {
    $('keys-body').replaceChildren(...helpSections(this));
    $('keys-dialog').showModal();
    $('keys-dialog').scrollTop = 0;
  }

  downloadPNG() {
    const name = (this.state && this.state.mols[0] && this.state.mols[0].name) || 'view';
    const scale = this.pictureScale === 'screen' ? window.devicePixelRatio || 1 : Number(this.pictureScale);
    download(this.windows[0].png(scale, $('pic-background').value), `${name.toLowerCase()}.png`);
  }

  async start() {
    this.windows = [new HostWindow($('window-1'), 1, this), new HostWindow($('window-2'), 2, this)];
    const [info, table] = await Promise.all([getJSON('/api/info'), getText('/data/ATOMTYPE.TAB').catch(() => '')]);
    this.modules = info.modules;
    this.openedTypes = info.opens;
    this.crystalTypes = info.crystals;
    $('open-file').accept = info.opens.join(',');
    const formats = $('save-format');
    formats.replaceChildren(...info.saves.map((f, k) => new Option(f.label, f.name, k === 0, k === 0)));
    const names = info.saves.map((f) => f.name.toUpperCase());
    $('save-button').title = `download a molecule as ${names.slice(0, -1).join(', ')} or ${names.at(-1)}`;
    this.types = new TypeMemory(parseTypeTable(table));
    for (const f of info.files) {
      const m = f.match(/^(?:[^/]+\/)?([^/]+)\.(FRG|GRP)$/i);
      if (!m) continue;
      const fragment = m[2].toUpperCase() === 'FRG';
      const stem = m[1].toUpperCase();
      (fragment ? this.fragmentNames : this.groupNames).add(stem);
      const d = info.descriptions && info.descriptions[f];
      const known = this.descriptions[fragment ? 'fragments' : 'groups'];
      // The data folder's own file first; an upload of the same name does not hide it.
      if (d && !known.has(stem)) known.set(stem, d);
    }
    const build = document.querySelector('.hint [data-hint=build]');
    if (build && !info.modules.includes('molkit')) build.disabled = true;
    for (const name of info.modules) {
      const b = document.createElement('button');
      b.textContent = moduleLabel(name);
      b.title = `${name} (the module program)`;
      if (MODULE_HELP[name]) b.dataset.help = MODULE_HELP[name];
      b.dataset.module = name;
      b.addEventListener('click', () => {
        this.begin();
        this.send({ do: 'start', module: name });
      });
      $('module-buttons').append(b);
    }
    const files = $('load-file');
    for (const f of info.files) files.append(new Option(f, f));
    if (files.options.length) files.selectedIndex = 0;
    this.wire();
    watchState(
      (s, timing) => {
        this.stateTiming = timing;
        this.update(s);
      },
      () => ($('status').textContent = 'the host does not answer'),
    );
  }

  wire() {
    $('run-program').addEventListener('click', () => {
      const name = $('program').value.trim();
      this.begin();
      if (name) this.send({ do: 'start', module: name });
    });
    $('stop-button').addEventListener('click', () => this.send({ do: 'stop' }));
    $('progress-stop').addEventListener('click', () => this.send({ do: 'stop' }));
    $('cancel-button').addEventListener('click', () => this.send({ do: 'menu', item: -1 }));
    $('ack-button').addEventListener('click', () => this.send({ do: 'ack' }));
    $('menu-filter').addEventListener('input', () => filterMenu(this));
    // Enter in the filter chooses the one item it leaves.
    $('menu-filter').addEventListener('keydown', (e) => {
      if (e.key !== 'Enter') return;
      e.preventDefault();
      const left = [...document.querySelectorAll('#menu .item:not([hidden]) button.choice')];
      if (left.length === 1 && !left[0].disabled) left[0].click();
      else if (left.length > 1) this.note(`${left.length} items hold “${$('menu-filter').value.trim()}”: type more to leave one.`);
    });
    for (const b of document.querySelectorAll('.hint [data-example]')) b.addEventListener('click', () => this.openExample(b.dataset.example));
    document.querySelector('.hint [data-hint=open]').addEventListener('click', () => $('open-file').click());
    document.querySelector('.hint [data-hint=build]').addEventListener('click', () => {
      this.begin();
      this.send({ do: 'start', module: 'molkit' });
    });
    document.querySelector('.hint [data-hint=smiles]').addEventListener('click', () => {
      const box = document.getElementById('smiles');
      if (box) box.focus();
      else this.note('A SMILES box is not in this build of the page: open a file, or Build from fragments.');
    });
    $('measure-copy').addEventListener('click', () => this.copyMeasurements());
    $('measure-clear').addEventListener('click', () => this.clearMeasurements());
    $('keys-button').addEventListener('click', () => this.showKeys());
    $('picture-button').addEventListener('click', () => $('picture-dialog').showModal());
    for (const [id, key] of [['pic-background', 'background'], ['pic-scale', 'scale'], ['pic-labels', 'labels']])
      $(id).addEventListener('change', () => this.setPicture({ [key]: $(id).value }));
    $('picture-dialog').addEventListener('close', () => {
      if ($('picture-dialog').returnValue === 'png') this.downloadPNG();
    });
    $('style').addEventListener('change', () => {
      for (const w of this.windows) w.setStyle($('style').value);
    });
    $('type-labels').addEventListener('change', () => {
      this.showTypeLabels = $('type-labels').checked;
      for (const w of this.windows) w.drawOverlay();
    });
    $('cell-box').addEventListener('change', () => {
      this.showCell = $('cell-box').checked;
      for (const w of this.windows) w.drawCells();
    });
    $('measure-button').addEventListener('click', () => this.setMeasuring(!this.measuring));
    $('png-button').addEventListener('click', () => this.downloadPNG());
    for (const b of document.querySelectorAll('.fit')) b.addEventListener('click', () => this.windows[Number(b.dataset.window) - 1].fit());
    for (const b of document.querySelectorAll('.reset-view'))
      b.addEventListener('click', async () => {
        const w = this.windows[Number(b.dataset.window) - 1];
        await this.send({ do: 'rotate', window: w.number, reset: true });
        const v = w.viewer.getView();
        v[4] = v[5] = v[6] = 0;
        v[7] = 1;
        w.viewer.setView(v);
        w.fit();
      });
    document.addEventListener('keydown', (e) => this.key(e));
    $('prompt').addEventListener('submit', (e) => {
      e.preventDefault();
      this.sendLine($('line').value);
    });
    $('eof-button').addEventListener('click', () => this.send({ do: 'eof' }));

    $('load-button').addEventListener('click', () => this.showLoad());
    $('open-button').addEventListener('click', () => $('open-file').click());
    $('open-file').addEventListener('change', () => {
      const files = [...$('open-file').files];
      $('open-file').value = ''; // the same file may be chosen again
      if (files.length) this.openFiles(files, 'main');
    });
    // A file dropped on the small window goes there, anywhere else on the page into the
    // main window (and never replaces the page, as a browser would do with it).
    const holdsFiles = (e) => e.dataTransfer && [...e.dataTransfer.types].includes('Files');
    for (const [box, where] of [[$('window-1'), 'main'], [$('window-2'), 'small']]) {
      box.addEventListener('dragover', (e) => {
        if (!holdsFiles(e)) return;
        e.preventDefault();
        e.stopPropagation();
        e.dataTransfer.dropEffect = 'copy';
        box.classList.add('drop-target');
      });
      box.addEventListener('dragleave', () => box.classList.remove('drop-target'));
      box.addEventListener('drop', (e) => {
        box.classList.remove('drop-target');
        if (!holdsFiles(e)) return;
        e.preventDefault();
        e.stopPropagation();
        this.openFiles([...e.dataTransfer.files], where);
      });
    }
    document.addEventListener('dragover', (e) => holdsFiles(e) && e.preventDefault());
    document.addEventListener('drop', (e) => {
      if (!holdsFiles(e)) return;
      e.preventDefault();
      this.openFiles([...e.dataTransfer.files], 'main');
    });
    $('save-button').addEventListener('click', () => this.showSave());
    $('save-dialog').addEventListener('close', () => {
      if ($('save-dialog').returnValue !== 'save') return;
      const id = Number($('save-mol').value);
      if ($('save-mol').value !== '') this.saveMolecule(id, $('save-format').value);
    });
    $('load-dialog').addEventListener('close', () => {
      if ($('load-dialog').returnValue !== 'load') return;
      const file = $('load-file').value;
      const where = document.querySelector('input[name=load-window]:checked').value;
      this.begin();
      if (file) this.send({ do: 'load', file, window: where });
    });
    $('undo-button').addEventListener('click', () => this.send({ do: 'undo' }));
    $('redo-button').addEventListener('click', () => this.send({ do: 'redo' }));
    $('smiles-box').addEventListener('keydown', (e) => {
      const smiles = $('smiles-box').value.trim();
      if (e.key !== 'Enter' || !smiles) return;
      this.send({ do: 'smiles', smiles, window: 'main' });
      $('smiles-box').value = '';
    });
    $('config-button').addEventListener('click', () => {
      $('cfg-fragpath').value = this.state ? this.state.config.fragpath : '';
      $('cfg-molpath').value = this.state ? this.state.config.molpath : '';
      $('config-dialog').showModal();
    });
    $('config-dialog').addEventListener('close', () => {
      if ($('config-dialog').returnValue !== 'save') return;
      this.send({ do: 'configure', fragpath: $('cfg-fragpath').value, molpath: $('cfg-molpath').value });
    });
  }

  // Keys (help.js lists them): arrows turn, + and - zoom, F fits, T type labels, M
  // measure, Enter keeps a measurement, Esc cancels, ? and F1 help.
  key(e) {
    if (document.querySelector('dialog[open]')) return;
    const m = this.module();
    const typing = e.target.closest && e.target.closest('input, select, textarea');
    if (e.key === 'F1' || (e.key === '?' && !typing)) {
      e.preventDefault();
      this.showKeys();
      return;
    }
    if (e.key === 'Escape') {
      if (this.measuring) this.setMeasuring(false);
      else if (m && m.state === 'event') this.send({ do: 'menu', item: -1 });
      return;
    }
    if (e.key === 'Enter' && this.measuring && !typing && this.windows.some((w) => w.measured.length)) {
      e.preventDefault();
      this.keepMeasured();
      $('measure-readout').textContent = 'Kept. Click atoms for the next one; Esc ends measuring.';
      return;
    }
    if (e.key === 'Enter' && m && m.state === 'pause') {
      this.send({ do: 'ack' });
      return;
    }
    // Undo and redo as every editor has them; not while a module runs or text is typed.
    const z = e.key === 'z' || e.key === 'Z';
    if (!typing && (e.ctrlKey || e.metaKey) && !e.altKey && (z || e.key === 'y' || e.key === 'Y')) {
      e.preventDefault();
      if (!m) this.send({ do: z && !e.shiftKey ? 'undo' : 'redo' });
      return;
    }
    if (typing || e.ctrlKey || e.metaKey || e.altKey) return;
    const w = this.windows[0];
    const turns = { ArrowLeft: [0, -TURN_STEP], ArrowRight: [0, TURN_STEP], ArrowUp: [-TURN_STEP, 0], ArrowDown: [TURN_STEP, 0] };
    if (turns[e.key]) w.turn(...turns[e.key]);
    else if (e.key === '+' || e.key === '=') w.zoom(ZOOM_STEP);
    else if (e.key === '-') w.zoom(1 / ZOOM_STEP);
    else if (e.key === 'f' || e.key === 'F') w.fit();
    else if (e.key === 't' || e.key === 'T') $('type-labels').click();
    else if (e.key === 'm' || e.key === 'M') this.setMeasuring(!this.measuring);
    else return;
    e.preventDefault();
  }
}

// A download of url (a data or object URL) as a file of that name.
function download(url, name) {
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
}

const app = new App();
// For tests and the console: the state, and where a point is drawn (in the window's
// box, and in the page).
window.molwb = {
  app,
  get state() {
    return app.state;
  },
  // The measurements kept: [{kind, atoms: [{mol, point}], value, precise, window}].
  measurements() {
    return app.measurements.map((m) => ({ kind: m.kind, window: m.window, value: m.value, precise: m.precise, label: m.label, atoms: m.atoms.map((a) => ({ mol: a.mol, seg: a.seg, point: a.point })) }));
  },
  // The unit cells a window draws: {shown, cells: [{mol, corners}]}, corners in angstrom.
  cells(window) {
    return app.windows[window - 1].cellsShown();
  },
  where(window, seg, point) {
    return app.windows[window - 1].where(seg, point);
  },
  screen(window, seg, point) {
    const w = app.windows[window - 1];
    const p = w.where(seg, point);
    if (!p) return null;
    const r = w.box.getBoundingClientRect();
    return [r.left + p[0], r.top + p[1]];
  },
};
app.start();
