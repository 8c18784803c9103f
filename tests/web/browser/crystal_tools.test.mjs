// Crystals on the page and the crystal tools (headless Chromium): a CIF dropped on a
// window opens there beside what it shows, the tolerance prompt shows its default, the
// window names the crystal's space group and cell from the host's record, and Crystal
// tools makes a supercell and completes quartz across the faces of its cell, each drawn
// with its own cell box.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { OUT, dropFiles, drawn, endModule, fractional, sharedFile, stateWhen, withPage } from '../page_harness.mjs';

const QUARTZ_CIF = fs.readFileSync(sharedFile('crystal', 'cif', 'QUARTZ.cif'));

// A CIF dropped on a window: the crystal module asks for the tolerance, which is left
// at the default it shows; then the module is ended.
async function dropCrystal(page, selector, name, mols) {
  await dropFiles(page, selector, [{ name, bytes: QUARTZ_CIF }]);
  await stateWhen(page, (s) => s.module && s.module.name === 'crystal' && s.module.state === 'line');
  assert.match(await page.getAttribute('#line', 'placeholder'), /default 0\.5/);
  await page.fill('#line', '');
  await page.press('#line', 'Enter');
  await stateWhen(page, (s, n) => s.mols.length === n && s.module && s.module.state === 'event', mols);
  await endModule(page);
  return stateWhen(page, (s, n) => !s.module && s.mols.length === n, mols);
}

// A crystal tool chosen from the command bar and its menu; the result's state.
async function runTool(page, item, mols, typed = null) {
  await page.click('#module-buttons button[data-module=crytools]');
  await stateWhen(page, (s) => s.module && s.module.name === 'crytools' && s.module.state === 'event' && s.menu.items.length === 5);
  await page.click(`#menu button.choice:text-is("${item}")`);
  if (typed !== null) {
    await stateWhen(page, (s) => s.module && s.module.state === 'line');
    assert.match(await page.getAttribute('#line', 'placeholder'), /default 2 2 2/);
    await page.fill('#line', typed);
    await page.press('#line', 'Enter');
  }
  return stateWhen(page, (s, n) => !s.module && s.mols.length === n, mols);
}

test('a CIF dropped on the small window opens there beside what it shows, named with its space group and cell', async () => {
  await withPage({}, async (page) => {
    assert.ok((await page.evaluate(() => window.molwb.app.send({ do: 'load', file: 'fragments/BENZENE.FRG', window: 'small' }))).ok);
    await stateWhen(page, (s) => s.mols.length === 1 && s.small.length === 1);
    const s = await dropCrystal(page, '#window-2', 'alpha-quartz.cif', 2);
    const quartz = s.mols.find((m) => m.name === 'ALPHA-QUARTZ');
    assert.ok(quartz, JSON.stringify(s.mols.map((m) => m.name)));
    assert.equal(s.small.length, 2); // beside the benzene, not in place of it
    assert.ok(s.small.includes(quartz.seg));
    assert.equal(s.main.length, 0);
    assert.equal(s.cell_labels[quartz.id].space_group, 'P 32 2 1');
    // Each atom's site, occupancy and Uiso, for the hover.
    assert.deepEqual(s.cell_labels[quartz.id].atoms.slice(0, 2), [['Si1', 1, 0], ['O1', 1, 0]]);
    assert.match(await page.textContent('#crystals-2'), /ALPHA-QUARTZ P 32 2 1 \(154\)\s+a 4\.912 b 4\.912 c 5\.404 Å\s+α 90\.0 β 90\.0 γ 120\.0°/);
    assert.deepEqual(s.cells[quartz.id].map((v) => Math.round(v * 1e4) / 1e4), [4.9124, 4.9124, 5.4039, 90, 90, 120]);
    assert.deepEqual(page.errors, []);
  });
});

test('Crystal tools: a 2 x 2 x 2 supercell of quartz and quartz completed across its faces, each in its own cell box', async () => {
  await withPage({}, async (page) => {
    let s = await dropCrystal(page, '#window-1', 'quartz.cif', 1);
    const crystal = s.mols[0];
    // The supercell takes the crystal's place in the window, 8 times its 9 atoms.
    s = await runTool(page, 'SUPERCELL', 2, '2 2 2');
    const sup = s.mols.find((m) => m.id !== crystal.id);
    assert.equal(sup.name, 'QUARTZ 2x2x2');
    assert.deepEqual(s.main, [sup.seg]);
    const real = (seg) => s.segments.find((x) => x.seg === seg);
    assert.ok(real(sup.seg));
    assert.deepEqual(s.cells[sup.id].slice(0, 3).map((v) => Math.round(v * 1e3) / 1e3), [9.825, 9.825, 10.808]);
    await drawn(page);
    let cells = await page.evaluate(() => window.molwb.cells(1));
    assert.equal(cells.cells.length, 1);
    assert.equal(cells.cells[0].mol, sup.id);
    let atoms = await page.evaluate(() => window.molwb.app.windows[0].scene.atoms.filter((a) => !a.unfilled).map((a) => a.pos));
    assert.equal(atoms.length, 72);
    for (const pos of atoms) assert.ok(fractional(cells.cells[0].corners, pos).every((f) => f > -0.01 && f < 1.01), `atom at ${pos}`);
    assert.match(await page.textContent('#crystals-1'), /QUARTZ 2x2x2 P 1 \(1\)/);

    // Undo brings the crystal back; completion then gives each Si its four O.
    assert.ok((await page.evaluate(() => window.molwb.app.send({ do: 'undo' }))).ok);
    s = await stateWhen(page, (s, id) => s.mols.length === 1 && s.main.length === 1 && s.mols[0].id === id, crystal.id);
    s = await runTool(page, 'COMPLETE', 2);
    const done = s.mols.find((m) => m.id !== crystal.id);
    assert.equal(done.name, 'QUARTZ completed');
    assert.match(await page.textContent('#crystals-1'), /QUARTZ completed P 32 2 1 \(154\)/);
    await drawn(page);
    const scene = await page.evaluate(() => window.molwb.app.windows[0].scene.atoms.map((a) => ({ symbol: a.symbol, point: a.point, pos: a.pos, bonds: a.bonds })));
    const byPoint = scene.slice().sort((a, b) => a.point - b.point);
    for (let i = 0; i < 9; i++) {
      const a = byPoint[i];
      const partners = a.bonds.map((k) => scene[k]);
      assert.equal(partners.length, a.symbol === 'Si' ? 4 : 2, `${a.symbol} ${i + 1}`);
      for (const p of partners) {
        const d = Math.hypot(...a.pos.map((x, k) => x - p.pos[k]));
        assert.ok(d > 1.6 && d < 1.62, `${a.symbol} ${i + 1} at ${d}`);
      }
    }
    cells = await page.evaluate(() => window.molwb.cells(1));
    assert.equal(cells.cells[0].mol, done.id);
    await page.screenshot({ path: path.join(OUT, 'quartz-completed.png') });
    assert.deepEqual(page.errors, []);
  });
});
