// The page of `molwb serve`: the host's windows in 3D, the menu, the message area and
// prompts, and the command bar. All the host shows comes from its state; all that
// changes the host goes to it as actions. Turning, zooming, fitting, hovering and
// measuring stay in the browser. Files come in from the user's disk (Open, or a drop
// on a window) as uploads and go out as downloads (Save, PNG).

//
// The App's methods are kept by area: app-files.js (open, drop, upload, Load),
// app-examples.js (the first screen's examples), app-save.js (Save and PNG),
// app-measure.js (the measure mode), app-keys.js (keys, undo and redo, the keys' help).

import { act, getJSON, getText, watchState } from './api.js';
import { filterMenu, showCrystals, showLog, showMenu, showMessages, showProgress, showPrompt, statusText } from './panels.js';
import { showProfile } from './plot.js';
import { parseTypeTable, TypeMemory } from './render.js';
import { HostWindow } from './windows.js';
import { MODULE_HELP, moduleLabel } from './labels.js';
import { fileMethods } from './app-files.js';
import { exampleMethods } from './app-examples.js';
import { saveMethods } from './app-save.js';
import { measureMethods } from './app-measure.js';
import { keyMethods } from './app-keys.js';
import { SymbolTyping } from './periodic.js';

const $ = (id) => document.getElementById(id);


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
    this.symbolTyping = new SymbolTyping(); // letters typed at a periodic-table menu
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
    // The Cell box is a setting of crystals: without one in a window it waits, greyed.
    $('cell-box').disabled = !this.windows.some((w) => w.cells.length);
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
      // At the periodic table, the element the filter names.
      const want = $('menu-filter').value.trim().toLowerCase();
      const cell = [...document.querySelectorAll('#menu .ptable button.element')].find((c) => c.dataset.symbol.toLowerCase() === want);
      if (cell) {
        if (!cell.disabled) cell.click();
        return;
      }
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
}

Object.assign(App.prototype, fileMethods, saveMethods, measureMethods, exampleMethods, keyMethods);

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
