// The page's keys: turning, zooming and fitting the main view, measuring, undo and
// redo, the module's Esc and Enter, and the keys' help. Methods of App.

import { helpSections } from './help.js';

const $ = (id) => document.getElementById(id);

const TURN_STEP = 10; // degrees a key turns the view
const ZOOM_STEP = 1.2;

export const keyMethods = {
  showKeys() {
    $('keys-body').replaceChildren(...helpSections(this));
    $('keys-dialog').showModal();
    $('keys-dialog').scrollTop = 0;
  },

  // Keys (help.js lists them): arrows turn, + and - zoom, F fits, T type labels, M
  // measure, Enter keeps a measurement, Esc cancels, ? and F1 help; at a periodic-table
  // menu letters spell an element instead.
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
    // At a periodic-table menu, letters spell the element to choose.
    if (this.symbolTyping.key(e, $('menu'))) {
      e.preventDefault();
      return;
    }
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
  },
};
