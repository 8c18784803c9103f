// The help overlay (? or F1): every key, every button the page shows (read from the
// page itself, so a button added later is listed with its tooltip), and a short list
// of how to do the usual things.

const KEYS = [
  ['? or F1', 'this help'],
  ['← → ↑ ↓', 'turn the main window 10°'],
  ['+ and −', 'zoom in and out (the wheel too)'],
  ['F', 'fit the molecules to the main window'],
  ['T', 'type labels on or off'],
  ['M', 'measure on or off'],
  ['Enter', 'keep the measurement of the atoms clicked; in the menu filter, choose the one item left; in a pause, continue'],
  ['Ctrl+Z, Ctrl+Shift+Z (Ctrl+Y)', 'undo and redo a step (a module run, a load) while no module runs'],
  ['letters', 'at a periodic-table menu: the symbol of the element to choose (Enter, or a short wait, where a longer symbol begins so: C of Cl)'],
  ['Esc', 'end measuring (keeping the reading); else cancel the module’s menu (Cancel / Quit)'],
  ['drag', 'turn the view (in the browser: the host’s view stays); from a twist handle, twist the bond'],
  ['click', 'an atom or an item: what the running module asks for; a bond’s line where the module asks for a bond; in measure mode, an atom to measure'],
  ['drop a file', 'on a window: open it there'],
];

const HOW = [
  ['open a molecule', 'Open… (or drop the file on a window): SDF, MOL, MOL2, PDB, XYZ, the workbench’s FRG and GRP, crystals as CRY or CIF. Load… takes a file of the data folder.'],
  ['build', 'Build, then pick from the menu: a fragment to start with, an atom type and a valence to grow, ALTER, FUSE or TWIST to change it. Cancel / Quit (Esc) goes back.'],
  ['edit', 'Edit atoms and bonds, then ELEMENT: pick an atom and choose its element in the periodic table (or type its symbol); BOND ORDER: click the bond’s line (or its two atoms) and choose the order; CHARGE: pick an atom and choose +1, −1 or 0. Ctrl+Z takes the whole run back.'],
  ['label', 'Tick “type labels” (T) for the atom types; Chirality labels the stereo centres R and S.'],
  ['measure', 'Measure (M), then click 2, 3 or 4 atoms for a distance, an angle or a torsion; Enter keeps it drawn. The list copies as text; Clear removes them.'],
  ['save', 'Save… downloads a molecule as SDF, MOL2, PDB, XYZ or FRG.'],
  ['make a picture', 'Picture… sets the background (black, white, transparent), the scale (1×, 2×, 4×) and the label size; PNG downloads the main window so.'],
];

function table(rows) {
  const t = document.createElement('table');
  for (const [a, b] of rows) {
    const tr = t.insertRow();
    const th = document.createElement('th');
    th.textContent = a;
    const td = document.createElement('td');
    td.textContent = b;
    tr.append(th, td);
  }
  return t;
}

function heading(text) {
  const h = document.createElement('h4');
  h.textContent = text;
  return h;
}

// The buttons of the command bar and the windows' title bars, as the page shows them.
function buttons() {
  const rows = [];
  const seen = new Set();
  for (const b of document.querySelectorAll('header#commands button, .window .title button, #menu-panel > button, #measure-panel .head button')) {
    const name = b.textContent.trim();
    const key = `${name}|${b.title}`;
    if (!name || seen.has(key)) continue;
    seen.add(key);
    rows.push([name, b.dataset.help ? `${b.dataset.help} (${b.title})` : b.title || '']);
  }
  for (const l of document.querySelectorAll('.window .title label')) {
    const name = l.textContent.trim().split('\n')[0].trim();
    if (name) rows.push([name, l.title || l.querySelector('[title]')?.title || '']);
  }
  return rows;
}

export function helpSections() {
  return [heading('How do I…'), table(HOW), heading('Keys'), table(KEYS), heading('Buttons'), table(buttons())];
}
