// A menu of element symbols drawn as the periodic table: each element the menu holds a
// cell of its own in its group and period, coloured as the 3D view draws that element,
// the common ones (those the module lists before the periodic run) outlined. A click
// on a cell, or the symbol typed, is the same menu choice by item number a list's
// click is.

import { elementHex } from './render.js';

// Fewer element symbols than this read better as a list.
const TABLE_FROM = 10;
// How long a typed symbol that a longer one begins ("C" of "Cl") waits for more.
const TYPE_WAIT = 700; // ms

const SYMBOLS = ('H He Li Be B C N O F Ne Na Mg Al Si P S Cl Ar K Ca Sc Ti V Cr Mn Fe Co Ni Cu Zn ' +
  'Ga Ge As Se Br Kr Rb Sr Y Zr Nb Mo Tc Ru Rh Pd Ag Cd In Sn Sb Te I Xe Cs Ba La Ce Pr Nd Pm ' +
  'Sm Eu Gd Tb Dy Ho Er Tm Yb Lu Hf Ta W Re Os Ir Pt Au Hg Tl Pb Bi Po At Rn Fr Ra Ac Th Pa U ' +
  'Np Pu Am Cm Bk Cf Es Fm Md No Lr Rf Db Sg Bh Hs Mt Ds Rg Cn Nh Fl Mc Lv Ts Og').split(' ');

// Row and column (from 1) of element z in the table of 18 groups; the lanthanides and
// actinides in two rows of their own under it (rows 9 and 10, from column 3).
export function cellOf(z) {
  if (z === 1) return [1, 1];
  if (z === 2) return [1, 18];
  const periods = [[3, 10, 2], [11, 18, 3]];
  for (const [first, last, row] of periods) {
    if (z < first || z > last) continue;
    const k = z - first;
    return [row, k < 2 ? k + 1 : k + 11];
  }
  if (z <= 36) return [4, z - 18];
  if (z <= 54) return [5, z - 36];
  for (const [first, row, fRow] of [[55, 6, 9], [87, 7, 10]]) {
    const k = z - first;
    if (k < 0 || k > 31) continue;
    if (k < 2) return [row, k + 1];
    if (k < 17) return [fRow, k + 1]; // La..Lu, Ac..Lr
    return [row, k - 13]; // Hf..Rn, Rf..Og in groups 4-18
  }
  return null;
}

function zOf(symbol) {
  const s = symbol.trim().toLowerCase();
  return SYMBOLS.findIndex((x) => x.toLowerCase() === s) + 1;
}

// The menu's elements [{item, z, symbol, common}] when every item is the name of an
// element's own type in the host's table (so "C" and "CL", not "C3" or "SO") and there
// are enough of them; null for any other menu.
export function elementMenu(items, table) {
  const shown = items.filter((it) => it.text.trim());
  if (shown.length < TABLE_FROM) return null;
  const out = [];
  for (const it of shown) {
    const name = it.text.trim();
    const t = table.get(name);
    const z = zOf(name);
    if (!t || !z || t.z !== z) return null;
    out.push({ item: it.item, z, symbol: SYMBOLS[z - 1], colour: t.colour, common: false });
  }
  // The common elements come first, the others after in periodic order: what precedes
  // that run.
  let run = out.length - 1;
  while (run > 0 && out[run - 1].z < out[run].z) run--;
  for (let k = 0; k < run; k++) out[k].common = true;
  return out;
}

// The table's element: the cells of the menu's elements are buttons (class choice, as
// a list's items), the other elements' cells are shown greyed for the table's shape.
export function periodicTable(elements, live, choose) {
  const grid = document.createElement('div');
  grid.className = 'ptable';
  const byZ = new Map(elements.map((e) => [e.z, e]));
  for (let z = 1; z <= SYMBOLS.length; z++) {
    const at = cellOf(z);
    if (!at) continue;
    const e = byZ.get(z);
    const cell = document.createElement(e ? 'button' : 'span');
    cell.textContent = SYMBOLS[z - 1];
    cell.style.gridRow = String(at[0]);
    cell.style.gridColumn = String(at[1]);
    if (e) {
      cell.className = `choice element${e.common ? ' common' : ''}`;
      const hex = elementHex(e.symbol, e.colour);
      cell.style.background = `#${hex.toString(16).padStart(6, '0')}`;
      // Dark letters on light colours, light on dark.
      const [r, g, b] = [16, 8, 0].map((s) => (hex >> s) & 255);
      cell.style.color = 0.299 * r + 0.587 * g + 0.114 * b > 140 ? '#111' : '#fff';
      cell.dataset.item = e.item;
      cell.dataset.symbol = e.symbol;
      cell.title = `${e.symbol} (${z}, item ${e.item})${e.common ? ', common' : ''}`;
      cell.disabled = !live;
      cell.addEventListener('click', () => choose(e.item));
    } else {
      cell.className = 'absent';
      cell.title = `${SYMBOLS[z - 1]}: no atom type for it`;
    }
    grid.append(cell);
  }
  const typed = document.createElement('div');
  typed.className = 'typed';
  typed.textContent = 'Type a symbol to choose it.';
  return [grid, typed];
}

// Letters typed while the table is shown: a symbol no longer one begins is chosen at
// once, one that a longer symbol begins after a short wait or Enter. True when the key
// was the table's.
export class SymbolTyping {
  constructor() {
    this.typed = '';
    this.timer = null;
  }

  reset() {
    clearTimeout(this.timer);
    this.typed = '';
  }

  key(e, box) {
    const cells = [...box.querySelectorAll('.ptable button.element:not(:disabled)')];
    if (!cells.length) {
      this.reset();
      return false;
    }
    const shown = box.querySelector('.typed');
    const exact = (t) => cells.find((c) => c.dataset.symbol.toLowerCase() === t);
    if (e.key === 'Enter' && this.typed) {
      const c = exact(this.typed);
      this.reset();
      if (c) c.click();
      return true;
    }
    if (e.key === 'Backspace' && this.typed) {
      this.reset();
      if (shown) shown.textContent = 'Type a symbol to choose it.';
      return true;
    }
    if (!/^[a-zA-Z]$/.test(e.key)) return false;
    clearTimeout(this.timer);
    const begun = (t) => cells.filter((c) => c.dataset.symbol.toLowerCase().startsWith(t));
    let t = this.typed + e.key.toLowerCase();
    if (!begun(t).length) t = e.key.toLowerCase(); // a new symbol begins
    const left = begun(t);
    if (!left.length) {
      this.reset();
      if (shown) shown.textContent = `No element here begins with “${e.key}”.`;
      return true;
    }
    const c = exact(t);
    if (c && left.length === 1) {
      this.reset();
      c.click();
      return true;
    }
    this.typed = t;
    if (shown) shown.textContent = `Typed “${t}”: ${left.map((x) => x.dataset.symbol).join(' ')}${c ? ' (Enter chooses ' + c.dataset.symbol + ')' : ''}`;
    if (c)
      this.timer = setTimeout(() => {
        if (this.typed !== t) return;
        this.reset();
        if (c.isConnected) c.click();
      }, TYPE_WAIT);
    return true;
  }
}
