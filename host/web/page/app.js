// The page of `molwb serve`: the host's windows in 3D, the menu, the message area and
// prompts, and the command bar. All the host shows comes from its state; all that
// changes the host goes to it as actions. Turning, zooming, fitting, hovering and
// measuring stay in the browser.

import { act, getJSON, getText, watchState } from './api.js';
import { filterMenu, showLog, showMenu, showMessages, showProgress, showPrompt, statusText } from './panels.js';
import { measure, parseTypeTable, TypeMemory } from './render.js';
import { HostWindow } from './windows.js';

const $ = (id) => document.getElementById(id);

// The command bar names the system's modules in words; the program is the tooltip.
const MODULE_LABELS = {
  molkit: 'Build',
  chiral: 'Chirality',
  crystal: 'Crystal import',
  delmol: 'Delete molecule',
  ctrmol: 'Centre molecule',
  ctratom: 'Centre on atom',
  optimize: 'Optimize geometry',
};
const moduleLabel = (name) => MODULE_LABELS[name] || name.charAt(0).toUpperCase() + name.slice(1);

const TURN_STEP = 10; // degrees a key turns the view
const ZOOM_STEP = 1.2;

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
    showPrompt(s);
    this.checkLineTaken(s);
    showProgress(s);
    showLog(s);
    const m = s.module;
    $('status').textContent = statusText(s, moduleLabel);
    $('stop-button').disabled = !m;
    for (const b of document.querySelectorAll('#module-buttons button, #run-program, #load-button'))
      b.disabled = !!m;
    if (m && this.measuring) this.setMeasuring(false);
    $('measure-button').disabled = !!m;
    document.body.dataset.version = s.version;
    document.body.dataset.module = m ? `${m.name}:${m.state}` : '';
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
    const a = document.createElement('a');
    a.href = this.windows[0].png();
    const name = (this.state && this.state.mols[0] && this.state.mols[0].name) || 'view';
    a.download = `${name.toLowerCase()}.png`;
    document.body.append(a);
    a.click();
    a.remove();
  }

  async start() {
    this.windows = [new HostWindow($('window-1'), 1, this), new HostWindow($('window-2'), 2, this)];
    const [info, table] = await Promise.all([getJSON('/api/info'), getText('/data/ATOMTYPE.TAB').catch(() => '')]);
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
      (s) => this.update(s),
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

    $('load-button').addEventListener('click', () => $('load-dialog').showModal());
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
