// Editing on the page (headless Chromium): a SMILES typed into the bar's box, a bond
// order and an element changed through the edit module's menus and picks, and the
// edits undone and redone with Ctrl+Z and Ctrl+Shift+Z, the buttons naming the step;
// the element menu as the periodic table (a cell clicked, a symbol typed) and a bond
// picked by one click on its line.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { withPage, until, stateWhen, endModule, clickPoint, segOf, drawn, pointOnScreen, recordActions } from '../page_harness.mjs';

const molOf = (s, name) => s.mols.find((m) => m.name === name);

test('a SMILES typed, a bond order and an element changed, undone and redone by keys', async () => {
  await withPage({}, async (page) => {
    await page.fill('#smiles-box', 'CC');
    await page.press('#smiles-box', 'Enter');
    let s = await stateWhen(page, (s) => s.mols.some((m) => m.name === 'CC' && m.natoms === 8));
    assert.match(await page.getAttribute('#undo-button', 'title'), /^Undo: Load smiles:CC/);

    // Ethane's C-C bond made double: two hydrogens go.
    await page.click('#module-buttons button:text-is("Edit atoms and bonds")');
    await until(page, (s) => s.module && s.module.state === 'event' && s.menu.items.some((i) => i.text === 'BOND ORDER'));
    await page.click('#menu button.choice[data-item="3"]');
    await until(page, (s) => s.module && s.module.state === 'event');
    await drawn(page);
    s = await page.evaluate(() => window.molwb.state);
    await clickPoint(page, 1, segOf(s, 'CC'), 0);
    await until(page, (s) => s.segments.some((g) => g.markers.length === 1));
    await clickPoint(page, 1, segOf(s, 'CC'), 1);
    await until(page, (s) => s.module && s.module.state === 'event' && s.menu.items.some((i) => i.text === 'DOUBLE'));
    await page.click('#menu button.choice[data-item="3"]');
    s = await stateWhen(page, (s) => (s.mols.find((m) => m.name === 'CC') || {}).natoms === 6 && s.menu.items.some((i) => i.text === 'ELEMENT'));
    assert.deepEqual(molOf(s, 'CC').bond_types.filter((t) => t === 2), [2]);

    // Its first carbon made nitrogen: H2C=NH, one hydrogen fewer.
    await page.click('#menu button.choice[data-item="1"]');
    await until(page, (s) => s.module && s.module.state === 'event');
    await drawn(page);
    s = await page.evaluate(() => window.molwb.state);
    await clickPoint(page, 1, segOf(s, 'CC'), 0);
    await until(page, (s) => s.module && s.module.state === 'event' && s.menu.items.some((i) => i.text === 'CL'));
    await page.click('#menu button.choice[data-item="2"]');
    s = await stateWhen(page, (s) => (s.mols.find((m) => m.name === 'CC') || {}).natoms === 5 && s.menu.items.some((i) => i.text === 'ELEMENT'));
    assert.ok(molOf(s, 'CC').atom_types.some((t) => t.startsWith('N')), molOf(s, 'CC').atom_types.join());
    await endModule(page);

    // The module run is one step: Ctrl+Z takes both edits back, Ctrl+Shift+Z does them again.
    await until(page, (s) => s.history && s.history.undo === 'edit');
    assert.equal(await page.getAttribute('#undo-button', 'title'), 'Undo: Edit atoms and bonds (Ctrl+Z)');
    await page.locator('#window-1').click({ position: { x: 5, y: 5 } });
    await page.keyboard.press('Control+z');
    s = await stateWhen(page, (s) => (s.mols.find((m) => m.name === 'CC') || {}).natoms === 8 && s.history.redo === 'edit');
    assert.equal(await page.getAttribute('#redo-button', 'title'), 'Redo: Edit atoms and bonds (Ctrl+Shift+Z, Ctrl+Y)');
    await page.keyboard.press('Control+Shift+Z');
    s = await stateWhen(page, (s) => (s.mols.find((m) => m.name === 'CC') || {}).natoms === 5 && !s.history.redo);
    await page.keyboard.press('Control+z');
    await stateWhen(page, (s) => (s.mols.find((m) => m.name === 'CC') || {}).natoms === 8);
    await page.keyboard.press('Control+y');
    await stateWhen(page, (s) => (s.mols.find((m) => m.name === 'CC') || {}).natoms === 5);
    // Two undos: the edit, then the SMILES' load; then nothing.
    await page.keyboard.press('Control+z');
    await stateWhen(page, (s) => (s.mols.find((m) => m.name === 'CC') || {}).natoms === 8);
    await page.keyboard.press('Control+z');
    s = await stateWhen(page, (s) => s.mols.length === 0 && !s.history.undo);
    assert.equal(await page.getAttribute('#undo-button', 'title'), 'Nothing to undo');
    assert.equal(await page.isDisabled('#undo-button'), true);
  });
});

// The edit module's element menu on the page: its items as cells of the periodic table.
const cells = (page) =>
  page.$$eval('#menu .ptable > *', (cs) =>
    cs.map((c) => ({ symbol: c.textContent, item: c.dataset.item ? Number(c.dataset.item) : null, common: c.classList.contains('common'), row: c.style.gridRow, col: c.style.gridColumn, bg: getComputedStyle(c).backgroundColor })),
  );
const waitsFor = (page, prompt) => until(page, (s, p) => s.module && s.module.state === 'event' && s.lines.some((l) => l.trim() === p), prompt);
const rgb = (hex) => `rgb(${[16, 8, 0].map((k) => (hex >> k) & 255).join(', ')})`;

test('benzene to pyridine by choosing N in the periodic table, a hydrogen to bromine by typing Br', async () => {
  await withPage({}, async (page) => {
    await page.fill('#smiles-box', 'c1ccccc1');
    await page.press('#smiles-box', 'Enter');
    let s = await stateWhen(page, (s) => s.mols.some((m) => m.name === 'c1ccccc1' && m.natoms === 12));
    const seg = segOf(s, 'c1ccccc1');
    await page.click('#module-buttons button:text-is("Edit atoms and bonds")');
    await until(page, (s) => s.module && s.module.state === 'event' && s.menu.items.some((i) => i.text === 'ELEMENT'));
    await page.click('#menu button.choice[data-item="1"]');
    await waitsFor(page, 'Pick atom');
    // Where the module asks for an atom, a click on a bond's line picks nothing.
    const sent = recordActions(page);
    await drawn(page);
    const [p0, p1] = [await pointOnScreen(page, 1, seg, 0), await pointOnScreen(page, 1, seg, 1)];
    const answered = page.waitForResponse((r) => r.url().includes('/api/act') && r.request().postDataJSON()?.do === 'pick');
    await page.mouse.click((p0[0] + p1[0]) / 2, (p0[1] + p1[1]) / 2);
    await answered;
    assert.deepEqual(sent.filter((a) => a.do === 'pick').map((a) => a.seg), [0]);
    await waitsFor(page, 'Pick atom');

    await clickPoint(page, 1, seg, 0);
    s = await stateWhen(page, (s) => s.module && s.module.state === 'event' && s.menu.items.some((i) => i.text === 'U'));
    await page.waitForSelector('#menu .ptable button.element:not(:disabled)');
    assert.equal(await page.locator('#menu .items').count(), 0, 'no list beside the table');
    const table = await cells(page);
    const choices = table.filter((c) => c.item !== null);
    // Every item of the menu is a cell, and each cell chooses its own item.
    assert.deepEqual(choices.map((c) => c.item).sort((a, b) => a - b), s.menu.items.map((i) => i.item));
    for (const c of choices) assert.equal(s.menu.items[c.item - 1].text, c.symbol.toUpperCase());
    // The common elements of organic chemistry outlined; the others in their places.
    assert.deepEqual(choices.filter((c) => c.common).map((c) => c.symbol).sort(), ['B', 'Br', 'C', 'Ca', 'Cl', 'F', 'Fe', 'H', 'I', 'K', 'Li', 'Mg', 'N', 'Na', 'O', 'P', 'S', 'Se', 'Si', 'Zn']);
    const at = (sym) => table.find((c) => c.symbol === sym);
    for (const [sym, row, col] of [['H', 1, 1], ['He', 1, 18], ['N', 2, 15], ['Fe', 4, 8], ['Au', 6, 11], ['U', 10, 6], ['La', 9, 3]])
      assert.deepEqual([at(sym).row, at(sym).col], [String(row), String(col)], sym);
    // An element the atom type table has no type for is shown but not offered.
    assert.equal(at('Fr').item, null);
    const nitrogenCell = at('N').bg;

    await page.click('#menu .ptable button[data-symbol="N"]');
    s = await stateWhen(page, (s) => (s.mols.find((m) => m.name === 'c1ccccc1') || {}).natoms === 11 && s.menu.items.some((i) => i.text === 'ELEMENT'));
    const types = molOf(s, 'c1ccccc1').atom_types;
    assert.deepEqual([types.filter((t) => t === 'NAR').length, types.filter((t) => t === 'CAR').length, types.filter((t) => t === 'H').length], [1, 5, 5], types.join());
    // The cell had the colour the view draws the element in.
    await drawn(page);
    const drawnN = await page.evaluate(() => window.molwb.app.windows[0].scene.atoms.find((a) => a.symbol === 'N').hex);
    assert.equal(nitrogenCell, rgb(drawnN));

    // A hydrogen made bromine by its symbol typed at the table.
    await page.click('#menu button.choice[data-item="1"]');
    await waitsFor(page, 'Pick atom');
    await clickPoint(page, 1, segOf(s, 'c1ccccc1'), types.indexOf('H'));
    await page.waitForSelector('#menu .ptable button.element:not(:disabled)');
    await page.keyboard.press('b');
    await page.keyboard.press('r');
    s = await stateWhen(page, (s) => (s.mols.find((m) => m.name === 'c1ccccc1') || {}).atom_types.includes('BR') && s.menu.items.some((i) => i.text === 'ELEMENT'));
    const now = molOf(s, 'c1ccccc1').atom_types;
    assert.deepEqual([now.length, now.filter((t) => t === 'H').length, now.filter((t) => t === 'NAR').length], [11, 4, 1], now.join());
    await endModule(page);
    assert.deepEqual(page.errors, []);
  });
});

test('ethane to ethene by one click on the bond line; undone and redone by Ctrl+Z and Ctrl+Y', async () => {
  await withPage({}, async (page) => {
    await page.fill('#smiles-box', 'CC');
    await page.press('#smiles-box', 'Enter');
    let s = await stateWhen(page, (s) => s.mols.some((m) => m.name === 'CC' && m.natoms === 8));
    const seg = segOf(s, 'CC');
    await page.click('#module-buttons button:text-is("Edit atoms and bonds")');
    await until(page, (s) => s.module && s.module.state === 'event' && s.menu.items.some((i) => i.text === 'BOND ORDER'));
    await page.click('#menu button.choice[data-item="3"]');
    await waitsFor(page, 'Pick first atom');
    await drawn(page);
    const sent = recordActions(page);
    const [p0, p1] = [await pointOnScreen(page, 1, seg, 0), await pointOnScreen(page, 1, seg, 1)];
    await page.mouse.click((p0[0] + p1[0]) / 2, (p0[1] + p1[1]) / 2);
    await until(page, (s) => s.module && s.module.state === 'event' && s.menu.items.some((i) => i.text === 'DOUBLE'));
    // One click, the picks of the bond's two atoms.
    assert.deepEqual(sent.filter((a) => a.do === 'pick').map((a) => [a.seg, a.point]), [[seg, 0], [seg, 1]]);
    await page.click('#menu button.choice[data-item="3"]');
    s = await stateWhen(page, (s) => (s.mols.find((m) => m.name === 'CC') || {}).natoms === 6 && s.menu.items.some((i) => i.text === 'ELEMENT'));
    assert.deepEqual(molOf(s, 'CC').bond_types.filter((t) => t !== 1), [2]);
    assert.deepEqual(molOf(s, 'CC').atom_types.filter((t) => t !== 'H'), ['C2', 'C2']);
    await endModule(page);

    await until(page, (s) => s.history && s.history.undo === 'edit');
    await page.locator('#window-1').click({ position: { x: 5, y: 5 } });
    await page.keyboard.press('Control+z');
    s = await stateWhen(page, (s) => (s.mols.find((m) => m.name === 'CC') || {}).natoms === 8 && s.history.redo === 'edit');
    assert.deepEqual(molOf(s, 'CC').bond_types.filter((t) => t !== 1), []);
    await page.keyboard.press('Control+y');
    s = await stateWhen(page, (s) => (s.mols.find((m) => m.name === 'CC') || {}).natoms === 6 && !s.history.redo);
    assert.deepEqual(molOf(s, 'CC').bond_types.filter((t) => t !== 1), [2]);
    assert.deepEqual(page.errors, []);
  });
});
