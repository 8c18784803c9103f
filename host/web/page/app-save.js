// What goes out as downloads: the Save dialog's molecule file, and the picture (PNG)
// of the main window with its settings. Methods of App.

import { save } from './api.js';

const $ = (id) => document.getElementById(id);

export const saveMethods = {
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
  },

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
  },

  // The picture settings: the views' background and the labels' size at once, the
  // scale when a PNG is made.
  setPicture({ background, scale, labels }) {
    if (background) for (const w of this.windows) w.setBackground(background);
    if (scale) this.pictureScale = scale;
    if (labels) {
      this.labelScale = Number(labels) || 1;
      for (const w of this.windows) w.drawOverlay(true);
    }
  },

  downloadPNG() {
    const name = (this.state && this.state.mols[0] && this.state.mols[0].name) || 'view';
    const scale = this.pictureScale === 'screen' ? window.devicePixelRatio || 1 : Number(this.pictureScale);
    download(this.windows[0].png(scale, $('pic-background').value), `${name.toLowerCase()}.png`);
  },
};

// A download of url (a data or object URL) as a file of that name.
function download(url, name) {
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
}
