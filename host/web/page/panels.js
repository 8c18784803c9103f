// The page's panels beside the windows: the menu with its filter, sections and help,
// the message area, the report log, the typed-input prompt, the pause, the progress of
// a long run and the session log. Each draws itself from the host's state.

import { colour } from './render.js';
import { elementMenu, periodicTable } from './periodic.js';

const MASK_MENU = 8;
const PROGRESS_AFTER = 300; // ms of running before the progress view shows

const $ = (id) => document.getElementById(id);

// What section an item belongs to: atom types and the library's fragments and groups
// by their names, everything else a command.
function sectionOf(text, app) {
  const t = text.trim();
  if (app.types.table.has(t)) return 'Atom types';
  if (app.fragmentNames.has(t.toUpperCase())) return 'Fragments';
  if (app.groupNames.has(t.toUpperCase())) return 'Groups';
  return 'Commands';
}

export function showMenu(state, app) {
  const box = $('menu');
  const m = state.module;
  const live = !!m && m.state === 'event' && (m.mask & MASK_MENU) !== 0;
  const items = state.menu.items;
  const key = JSON.stringify([state.menu.menu, items, live]);
  $('cancel-button').disabled = !(m && m.state === 'event');
  if (box.dataset.key === key) return;
  if (JSON.parse(box.dataset.key || '[0]')[0] !== state.menu.menu) $('menu-filter').value = '';
  box.dataset.key = key;
  box.replaceChildren();
  box.classList.toggle('stale', !live);
  app.symbolTyping.reset();
  const elements = elementMenu(items, app.types.table);
  if (elements) {
    const h = document.createElement('h4');
    h.textContent = 'Elements';
    box.append(h, ...periodicTable(elements, live, (item) => app.send({ do: 'menu', item })));
  }
  let grid = null;
  let section = null;
  for (const it of elements ? [] : items) {
    if (!it.text.trim()) continue; // a blank cell of the host's grid
    const s = sectionOf(it.text, app);
    if (s !== section) {
      section = s;
      const h = document.createElement('h4');
      h.textContent = s;
      grid = document.createElement('div');
      grid.className = `items ${s === 'Commands' ? 'commands' : ''} ${s === 'Fragments' || s === 'Groups' ? 'described' : ''}`;
      box.append(h, grid);
    }
    const row = document.createElement('div');
    row.className = 'item';
    const b = document.createElement('button');
    b.className = 'choice';
    if ((it.color & 15) !== 15) {
      const dot = document.createElement('span');
      dot.className = 'swatch';
      dot.style.background = colour(it.color);
      b.append(dot);
    }
    b.append(it.text);
    b.title = `${it.text} (item ${it.item})`;
    b.disabled = !live;
    b.dataset.item = it.item;
    b.addEventListener('click', () => app.send({ do: 'menu', item: it.item }));
    row.append(b);
    // A fragment's or group's description (its file's first line) beside its name; a
    // click on it is one on the name.
    const said = s === 'Fragments' ? app.descriptions.fragments : s === 'Groups' ? app.descriptions.groups : null;
    const d = said && said.get(it.text.trim().toUpperCase());
    if (d) {
      const span = document.createElement('span');
      span.className = 'desc';
      span.textContent = d;
      span.addEventListener('click', () => !b.disabled && b.click());
      row.append(span);
      b.title = `${it.text.trim()}: ${d} (item ${it.item})`;
    }
    if (it.help) {
      const h = document.createElement('button');
      h.className = 'help';
      h.textContent = '?';
      h.title = `help: ${it.help}`;
      h.addEventListener('click', () => app.showHelp(it.help));
      row.append(h);
    }
    grid.append(row);
  }
  if (!box.children.length) {
    const none = document.createElement('div');
    none.className = 'none';
    none.textContent = m ? 'no menu' : 'The menu of a command shows here: start one above (Build makes and changes molecules).';
    box.append(none);
  }
  filterMenu();
}

// Shows the items whose name or description holds the filter's text, and the
// heading of a section only while an item of it is left.
export function filterMenu() {
  const want = $('menu-filter').value.trim().toLowerCase();
  let left = 0;
  for (const grid of document.querySelectorAll('#menu .items')) {
    let shown = 0;
    for (const row of grid.children) {
      const text = `${row.querySelector('.choice').textContent} ${row.querySelector('.desc')?.textContent || ''}`.toLowerCase();
      const on = !want || text.includes(want);
      row.hidden = !on;
      shown += on;
    }
    grid.hidden = !shown;
    grid.previousElementSibling.hidden = !shown;
    left += shown;
  }
  // The periodic table keeps its shape: the cells the text does not begin are dimmed.
  for (const cell of document.querySelectorAll('#menu .ptable button.element')) {
    const on = !want || cell.dataset.symbol.toLowerCase().startsWith(want);
    cell.classList.toggle('dim', !on);
    left += on;
  }
  const none = $('menu-none');
  if (none) none.hidden = !want || left > 0;
}

export function showMessages(state) {
  // The module's four lines as it wrote them (the host keeps 80 columns of each).
  $('messages').textContent = state.lines.join('\n');
  $('report-count').textContent = state.report_count;
  const pre = $('report-lines');
  const atEnd = pre.scrollTop + pre.clientHeight >= pre.scrollHeight - 4;
  pre.textContent = state.reports.join('\n');
  if (atEnd) pre.scrollTop = pre.scrollHeight;
}

export function showLog(state) {
  const pre = $('log-lines');
  if (!pre.closest('details').open) return;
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
    $('not-taken').textContent = '';
  }
  // A prompt that names its default ("(default 0.5, ^Z to exit)") shows it in the field.
  const said = wanted ? state.lines.join(' ').match(/\(default ([^,)]+)/) : null;
  $('line').placeholder = said ? `default ${said[1].trim()}: Enter takes it` : '';
  $('pause').hidden = !(m && m.state === 'pause');
}

// Beside each window's title, the crystals it shows: name, space group and cell.
export function showCrystals(state) {
  const labels = state.cell_labels || {};
  for (const [n, key] of [[1, 'main'], [2, 'small']]) {
    const out = $(`crystals-${n}`);
    if (!out) continue;
    const shown = state.mols.filter((m) => labels[m.id] && (state[key] || []).includes(m.seg));
    out.textContent = shown
      .map((m) => {
        const l = labels[m.id];
        const c = (state.cells || {})[m.id] || [];
        const sg = l.space_group ? ` ${l.space_group}${l.number ? ` (${l.number})` : ''}` : '';
        const k = c.length === 6 ? `  a ${c[0].toFixed(3)} b ${c[1].toFixed(3)} c ${c[2].toFixed(3)} Å  α ${c[3].toFixed(1)} β ${c[4].toFixed(1)} γ ${c[5].toFixed(1)}°` : '';
        return `${m.name}${sg}${k}`;
      })
      .join('  ·  ');
  }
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

export function statusText(state, label) {
  const m = state.module;
  if (!m) return 'ready';
  const what = {
    event: 'waits for a pick or a menu choice',
    line: 'waits for typed input',
    pause: 'pauses',
    running: 'runs',
  }[m.state];
  return `${label(m.name)} ${what}`;
}
