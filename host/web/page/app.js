// The page of `molwb serve`: the host's windows, menu, message area and prompts, and
// the command bar. All it shows comes from the host's state; all it does goes to the
// host as actions.

import { act, getJSON, getText, watchState } from './api.js';
import { showLog, showMenu, showMessages, showProgress, showPrompt, statusText } from './panels.js';
import { HostWindow } from './windows.js';

const $ = (id) => document.getElementById(id);

class App {
  constructor() {
    this.state = null;
    this.windows = [
      new HostWindow($('window-1'), 1, 40, this),
      new HostWindow($('window-2'), 2, 28, this),
    ];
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
    for (const w of this.windows) w.update(s);
    showMenu(s, this);
    showMessages(s);
    showPrompt(s);
    showProgress(s);
    showLog(s);
    const m = s.module;
    $('status').textContent = statusText(s);
    $('stop-button').disabled = !m;
    for (const b of document.querySelectorAll('#module-buttons button, #run-program, #load-button'))
      b.disabled = !!m;
    document.body.dataset.version = s.version;
    document.body.dataset.module = m ? `${m.name}:${m.state}` : '';
  }

  async start() {
    const info = await getJSON('/api/info');
    for (const name of info.modules) {
      const b = document.createElement('button');
      b.textContent = name.toUpperCase();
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
    document.addEventListener('keydown', (e) => {
      const m = this.module();
      if (e.key === 'Escape' && m && m.state === 'event' && !document.querySelector('dialog[open]'))
        this.send({ do: 'menu', item: -1 });
      if (e.key === 'Enter' && m && m.state === 'pause') this.send({ do: 'ack' });
    });
    $('prompt').addEventListener('submit', (e) => {
      e.preventDefault();
      this.send({ do: 'line', text: $('line').value });
    });
    $('eof-button').addEventListener('click', () => this.send({ do: 'eof' }));
    for (const b of document.querySelectorAll('.reset-view'))
      b.addEventListener('click', () => this.send({ do: 'rotate', window: Number(b.dataset.window), reset: true }));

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
}

const app = new App();
// For tests and the console: the state and where a point is drawn.
window.molwb = {
  app,
  get state() {
    return app.state;
  },
  where(window, seg, point) {
    return app.windows[window - 1].where(seg, point);
  },
};
app.start();
