// The first screen's examples: a molecule or a crystal from the data folder opened in
// the main window. A method of App.

import { getText } from './api.js';
import { CRYSTAL_MENU_WAIT } from './app-files.js';
import { moduleLabel } from './labels.js';

export const exampleMethods = {
  // An example from the data folder, in the main window: a molecule file loaded; a
  // crystal opened as a file of the user's would be, its questions answered with the
  // defaults.
  async openExample(file) {
    this.begin();
    if (this.module()) return this.fail(`${moduleLabel(this.module().name)} is running: open an example when it has ended`);
    if (!/\.(cry|cif)$/i.test(file)) {
      this.note(`Reading ${file}…`);
      const r = await this.send({ do: 'load', file, window: 'main' });
      if (r.ok) this.note(`Opened the example ${file.replace(/^.*\//, '')}. Drag to turn it, the wheel zooms; Build changes it.`);
      else this.note('');
      return;
    }
    let text;
    try {
      text = await getText(`/data/${file}`);
    } catch (e) {
      return this.fail(`${file}: ${e.message}`);
    }
    const name = file.replace(/^.*\//, '');
    const opened = await this.openFile(new File([text], name), 'main');
    if (!opened || !this.module() || this.module().name !== 'crystal') return;
    // The crystal module asks for a bond tolerance (the default taken), then offers
    // its menu again: the example ends it there.
    const count = this.state.mols.length;
    const asked = await this.whenState((s) => !s.module || s.module.state === 'line' || s.mols.length > count, CRYSTAL_MENU_WAIT);
    if (asked && asked.module && asked.module.state === 'line') await this.send({ do: 'line', text: '' });
    const done = await this.whenState((s) => !s.module || (s.mols.length > count && s.module.state === 'event'), CRYSTAL_MENU_WAIT);
    if (done && done.module && done.module.name === 'crystal') await this.send({ do: 'menu', item: -1 });
    this.note(`Opened the example ${name}: a crystal in its unit cell. Cell hides the cell; Measure reads its bonds.`);
  },
};
