// The page of `molwb serve`: the host's windows in 3D, the menu, the message area and
// prompts, and the command bar. All the host shows comes from its state; all that
// changes the host goes to it as actions. Turning, zooming, fitting, hovering and
// measuring stay in the browser. Files come in from the user's disk (Open, or a drop
// on a window) as uploads and go out as downloads (Save, PNG).

import { act, getJSON, getText, save, upload, watchState } from './api.js';
import { filterMenu, showCrystals, showLog, showMenu, showMessages, showProgress, showPrompt, statusText } from './panels.js';
import { showProfile } from './plot.js';
import { measure, parseTypeTable, TypeMemory } from './render.js';
import { HostWindow } from './windows.js';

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
};
const moduleLabel = (name) => MODULE_LABELS[name] || name.charAt(0).toUpperCase() + name.slice(1);

const TURN_STEP = 10; // degrees a key turns the view
const ZOOM_STEP = 1.2;

// The host keeps an upload of 32 MiB at most.
const UPLOAD_LIMIT = 32 << 20;
// How long the page waits for the crystal module's menu to list an uploaded crystal.
const CRYSTAL_MENU_WAIT = 20000;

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

  fail(text) {
    $('error').textContent = text;
  }

  module() {
    return this.state && this.state.module;
  }

  // Sends an action; a refusal is shown unless quiet.
  async send(action, { quiet = false } = {}) {
    let reply;
    try {
      reply = await act(action);
    } catch (e) {
      reply = { ok: false, error: String(e) };
    }
    if (!reply.ok && !quiet) $('error').textContent = reply.error;
    else if (reply.ok) $('error').textContent = '';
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
    for (const b of document.querySelectorAll('#module-buttons button, #run-program, #load-button, #open-button'))
      b.disabled = !!m;
    $('save-button').disabled = !!m || !s.mols.length;
    if (m && this.measuring) this.setMeasuring(false);
    $('measure-button').disabled = !!m;
    document.body.dataset.version = s.version;
    document.body.dataset.module = m ? `${m.name}:${m.state}` : '';
    const met = this.waiters.filter((w) => w.test(s));
    this.waiters = this.waiters.filter((w) => !met.includes(w));
    for (const w of met) w.resolve(s);
  }

  // Files from the user's disk, one after another, into a window (main or small).
  async openFiles(files, where) {
    this.note('');
    this.fail('');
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
    const r = await this.send({ do: 'load', file: up.file, window: where });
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
    this.measuring = on;
    $('measure-button').setAttribute('aria-pressed', String(on));
    for (const w of this.windows) {
      w.measured = [];
      w.drawOverlay();
    }
    $('measure-readout').hidden = !on;
    $('measure-readout').textContent = on ? 'Measure: click 2 atoms for a distance, 3 for an angle, 4 for a torsion.' : '';
  }

  showMeasure(w) {
    const ps = w.measuredPositions();
    const r = measure(ps.map((p) => p.pos));
    const ids = ps.map((p) => `${p.point + 1}`).join('–');
    $('measure-readout').hidden = false;
    $('measure-readout').textContent = r
      ? `${r.what} ${ids}: ${r.value.toFixed(r.what === 'distance' ? 3 : 1)} ${r.unit}`
      : `atom ${ids}: pick ${4 - ps.length > 2 ? 'more atoms' : 'another atom'}`;
  }

  downloadPNG() {
    const name = (this.state && this.state.mols[0] && this.state.mols[0].name) || 'view';
    download(this.windows[0].png(), `${name.toLowerCase()}.png`);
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
      const m = f.match(/^(fragments|groups)\/([^/]+)\.(FRG|GRP)$/i);
      if (m) (m[3].toUpperCase() === 'FRG' ? this.fragmentNames : this.groupNames).add(m[2].toUpperCase());
    }
    for (const name of info.modules) {
      const b = document.createElement('button');
      b.textContent = moduleLabel(name);
      b.title = `${name} (the module program)`;
      b.dataset.module = name;
      b.addEventListener('click', () => this.send({ do: 'start', module: name }));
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
      if (name) this.send({ do: 'start', module: name });
    });
    $('stop-button').addEventListener('click', () => this.send({ do: 'stop' }));
    $('progress-stop').addEventListener('click', () => this.send({ do: 'stop' }));
    $('cancel-button').addEventListener('click', () => this.send({ do: 'menu', item: -1 }));
    $('ack-button').addEventListener('click', () => this.send({ do: 'ack' }));
    $('menu-filter').addEventListener('input', filterMenu);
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
      if (file) this.send({ do: 'load', file, window: where });
    });
    $('undo-button').addEventListener('click', () => this.send({ do: 'undo' }));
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

  // Keys: arrows turn, + and - zoom, F fits, T type labels, M measure, Esc cancels.
  key(e) {
    if (document.querySelector('dialog[open]')) return;
    const m = this.module();
    if (e.key === 'Escape') {
      if (this.measuring) this.setMeasuring(false);
      else if (m && m.state === 'event') this.send({ do: 'menu', item: -1 });
      return;
    }
    if (e.key === 'Enter' && m && m.state === 'pause') {
      this.send({ do: 'ack' });
      return;
    }
    const typing = e.target.closest && e.target.closest('input, select, textarea');
    if (typing || e.ctrlKey || e.metaKey || e.altKey) return;
    const w = this.windows[0];
    const turns = { ArrowLeft: [0, -TURN_STEP], ArrowRight: [0, TURN_STEP], ArrowUp: [-TURN_STEP, 0], ArrowDown: [TURN_STEP, 0] };
    if (turns[e.key]) w.turn(...turns[e.key]);
    else if (e.key === '+' || e.key === '=') w.zoom(ZOOM_STEP);
    else if (e.key === '-') w.zoom(1 / ZOOM_STEP);
    else if (e.key === 'f' || e.key === 'F') w.fit();
    else if (e.key === 't' || e.key === 'T') $('type-labels').click();
    else if ((e.key === 'm' || e.key === 'M') && !m) this.setMeasuring(!this.measuring);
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
