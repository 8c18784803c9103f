// Editing on the page (headless Chromium): a SMILES typed into the bar's box, a bond
// order and an element changed through the edit module's menus and picks, and the
// edits undone and redone with Ctrl+Z and Ctrl+Shift+Z, the buttons naming the step.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { withPage, until, stateWhen, endModule, clickPoint, segOf, drawn } from '../page_harness.mjs';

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
