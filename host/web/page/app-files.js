// Files from the user's disk into the host: checked, uploaded and loaded (Open, a drop
// on a window), a crystal file handed to the crystal module; the Load dialog. Methods of App.

import { getJSON, upload } from './api.js';
import { moduleLabel } from './labels.js';

const $ = (id) => document.getElementById(id);

// The host keeps an upload of 32 MiB at most.
const UPLOAD_LIMIT = 32 << 20;
// How long the page waits for the crystal module's menu to list an uploaded crystal.
export const CRYSTAL_MENU_WAIT = 20000;

const extensionOf = (name) => (name.match(/\.[^./\\]+$/) || [''])[0].toLowerCase();

export const fileMethods = {
  // Files from the user's disk, one after another, into a window (main or small).
  async openFiles(files, where) {
    this.begin();
    for (const file of files) if (!(await this.openFile(file, where))) break;
  },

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
    const r = await this.send({ do: 'load', file: up.file, window: where }, { quiet: true });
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
  },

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
  },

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
  },
};
