// The page's panels beside the windows: the menu with its help, the message area, the
// report log, the typed-input prompt, the pause, the progress of a long run and the
// session log. Each draws itself from the host's state.

import { colour } from './render.js';

const MASK_MENU = 8;
const PROGRESS_AFTER = 300; // ms of running before the progress view shows

const $ = (id) => document.getElementById(id);

export function showMenu(state, app) {
  const box = $('menu');
  const m = state.module;
  const live = !!m && m.state === 'event' && (m.mask & MASK_MENU) !== 0;
  const items = state.menu.items;
  const key = JSON.stringify([state.menu.menu, items, live]);
  $('cancel-button').disabled = !(m && m.state === 'event');
  if (box.dataset.key === key) return;
  box.dataset.key = key;
  box.replaceChildren();
  box.classList.toggle('stale', !live);
  box.classList.toggle('cols-4', items.length > 14);
  for (const it of items) {
    if (!it.text) {
      const blank = document.createElement('div');
      blank.className = 'blank';
      box.append(blank);
      continue;
    }
    const row = document.createElement('div');
    row.className = 'item';
    const b = document.createElement('button');
    b.className = 'choice';
    b.textContent = it.text;
    b.style.color = colour(it.color);
    b.disabled = !live;
    b.dataset.item = it.item;
    b.addEventListener('click', () => app.send({ do: 'menu', item: it.item }));
    row.append(b);
    if (it.help) {
      const h = document.createElement('button');
      h.className = 'help';
      h.textContent = '?';
      h.title = `help: ${it.help}`;
      h.addEventListener('click', () => app.showHelp(it.help));
      row.append(h);
    }
    box.append(row);
  }
}

export function showMessages(state) {
  $('messages').textContent = state.lines.map((l) => l.padEnd(80).slice(0, 80)).join('\n');
  $('report-count').textContent = state.report_count;
  const pre = $('report-lines');
  const atEnd = pre.scrollTop + pre.clientHeight >= pre.scrollHeight - 4;
  pre.textContent = state.reports.join('\n');
  if (atEnd) pre.scrollTop = pre.scrollHeight;
}

export function showLog(state) {
  const pre = $('log-lines');
  pre.textContent = state.log
    .map((r) => {
      const { ev, seq, ...rest } = r;
      return `${String(seq).padStart(5)} ${ev} ${JSON.stringify(rest)}`;
    })
    .join('\n');
  pre.scrollTop = pre.scrollHeight;
}

export function showPrompt(state) {
  const m = state.module;
  const form = $('prompt');
  const wanted = !!m && m.state === 'line';
  if (wanted && form.hidden) {
    form.hidden = false;
    $('line').value = '';
    $('line').focus();
  } else if (!wanted) {
    form.hidden = true;
  }
  $('pause').hidden = !(m && m.state === 'pause');
}

export function showProgress(state) {
  const m = state.module;
  const on = !!m && m.state === 'running' && m.elapsed_ms >= PROGRESS_AFTER;
  $('progress').hidden = !on;
  if (!on) return;
  $('progress-module').textContent = m.name;
  $('progress-time').textContent = `${(m.elapsed_ms / 1000).toFixed(1)} s`;
  $('progress-requests').textContent = m.requests;
  $('progress-texts').textContent = m.texts;
  $('progress-run').textContent = m.text_run;
}

export function statusText(state) {
  const m = state.module;
  if (!m) return 'ready';
  const what = {
    event: 'waits for a pick or a menu choice',
    line: 'waits for typed input',
    pause: 'pauses',
    running: 'runs',
  }[m.state];
  return `${m.name} ${what}`;
}
