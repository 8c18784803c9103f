// The first screen: an empty window says how to begin and offers bundled examples; a
// click opens one (a drug molecule loaded, a crystal imported in its cell) and the
// hint goes, to come back when the windows are empty again.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { act, drawn, until, withPage } from '../page_harness.mjs';

// The share of the main window's 3D view that is lit (not the black background).
const litShare = (page) =>
  page.evaluate(() => {
    const gl = window.molwb.app.windows[0].viewer.getCanvas();
    const c = document.createElement('canvas');
    c.width = gl.width;
    c.height = gl.height;
    const ctx = c.getContext('2d');
    window.molwb.app.windows[0].viewer.render();
    ctx.drawImage(gl, 0, 0);
    const d = ctx.getImageData(0, 0, c.width, c.height).data;
    let lit = 0;
    for (let k = 0; k < d.length; k += 4) if (d[k] + d[k + 1] + d[k + 2] > 60) lit++;
    return lit / (c.width * c.height);
  });

const hintShown = (page, n) => page.evaluate((n) => !document.getElementById(`hint-${n}`).hidden, n);

test('an empty page says to open or drop a file, type a SMILES or start Build, and opens the drug example in one click', async () => {
  await withPage({}, async (page, server) => {
    assert.equal(await hintShown(page, 1), true);
    assert.equal(await hintShown(page, 2), true);
    const lead = (await page.textContent('#hint-1 .lead')).replace(/\s+/g, ' ').trim();
    assert.equal(lead, 'Open or drop a molecule file here, type a SMILES, or start Build.');
    await page.click('#hint-1 [data-example="examples/IBUPROFN.SDF"]');
    const s = await until(page, (s) => s.mols.length === 1 && s.main.length === 1).then(() => page.evaluate(() => window.molwb.state));
    assert.equal(s.mols[0].name, 'ibuprofen');
    assert.equal(s.mols[0].natoms, 33);
    await drawn(page);
    assert.equal(await hintShown(page, 1), false, 'the hint goes when the molecule is drawn');
    assert.equal(await hintShown(page, 2), true, 'the small window is still empty');
    assert.equal(await page.evaluate(() => window.molwb.app.windows[0].scene.atoms.length), 33);
    assert.ok((await litShare(page)) > 0.03, 'the molecule is drawn');
    assert.match(await page.textContent('#notice'), /Opened the example IBUPROFN\.SDF/);
    // The molecule undone: the windows are empty and the hint is back.
    assert.ok((await act(server, { do: 'undo' })).ok);
    await until(page, (s) => s.mols.length === 0 && s.main.length === 0);
    await drawn(page);
    assert.equal(await hintShown(page, 1), true);
    // Build from the hint starts the build module; the hint stays away while it runs.
    await page.click('#hint-1 [data-hint=build]');
    await until(page, (s) => s.module && s.module.name === 'molkit' && s.module.state === 'event');
    await drawn(page);
    assert.equal(await hintShown(page, 1), false);
    assert.deepEqual(page.errors, []);
  });
});

test('the crystal example is imported by Crystal import and drawn in its unit cell, the module ended', async () => {
  await withPage({}, async (page) => {
    await page.click('#hint-1 [data-example="crystals/AQUARTZ.CRY"]');
    await until(page, (s) => !s.module && s.mols.length === 1 && s.main.length === 1);
    await drawn(page);
    const s = await page.evaluate(() => window.molwb.state);
    // alpha-quartz: the nine atoms of the cell (three SiO2), and what the import adds.
    assert.ok(s.mols[0].natoms >= 9, `${s.mols[0].natoms} atoms`);
    assert.equal(s.mols[0].atom_types.filter((t) => t === 'SI').length, 3, s.mols[0].atom_types.join());
    const cells = await page.evaluate(() => window.molwb.cells(1));
    assert.equal(cells.shown, true);
    assert.ok((await litShare(page)) > 0.03, 'the crystal is drawn');
    assert.equal(await hintShown(page, 1), false);
    assert.equal(await page.textContent('#error'), '');
    assert.deepEqual(page.errors, []);
  });
});
