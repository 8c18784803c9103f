// Files in and out of the page in headless Chromium: molecule files dropped or opened
// (and those refused), and Save's download read back.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import {
  SOURCE,
  DATA,
  act,
  hostState,
  ALANINE_SDF,
  dataWithAlanine,
  withPage,
  until,
  stateWhen,
  endModule,
  drawn,
  clickPoint,
  segOf,
  recordActions,
  dropFiles,
  drawnAtoms,
} from '../page_harness.mjs';

test('a molecule file dropped on a window or chosen with Open is uploaded, drawn there and picked; a file refused leaves everything as it was and says why', async () => {
  await withPage({}, async (page, server) => {
    const sent = recordActions(page);
    await dropFiles(page, '#window-1', [{ name: 'alanine.sdf', text: ALANINE_SDF }]);
    await until(page, (s) => s.mols.length === 1 && s.main.length === 1 && s.segments.length === 1);
    await drawn(page);
    assert.match(await page.textContent('#notice'), /Opened alanine\.sdf: LALANINE \(13 atoms\)/);
    const atoms = await drawnAtoms(page);
    assert.equal(atoms.map((a) => a.symbol).join(''), 'CCCOONHHHHHHH');
    assert.deepEqual(atoms[1].bonds, [0, 2, 5, 9]);
    // An atom of it picked: ctratom puts the atom clicked at the centre.
    const seg = segOf(await page.evaluate(() => window.molwb.state), 'LALANINE');
    await page.click('#module-buttons button[data-module=ctratom]');
    await until(page, (s) => s.module && s.module.state === 'event');
    await clickPoint(page, 1, seg, 5);
    await until(page, (s) => s.segments[0].points[5].every((v) => Math.abs(v) <= 1));
    assert.deepEqual(sent.filter((a) => a.do === 'pick'), [{ do: 'pick', window: 1, seg, point: 5 }]);
    // While a module runs, a file is not taken.
    await dropFiles(page, '#window-1', [{ name: 'benzene.frg', bytes: fs.readFileSync(path.join(DATA, 'fragments', 'BENZENE.FRG')) }]);
    assert.match(await page.textContent('#error'), /Centre on atom is running: open benzene\.frg when it has ended/);
    assert.equal(await page.isDisabled('#open-button'), true);
    await endModule(page);

    // The chooser's file goes to the main window, one dropped on the small window there
    // (a fragment file's molecule is named after the file).
    await page.setInputFiles('#open-file', { name: 'benzene.frg', mimeType: 'application/octet-stream', buffer: fs.readFileSync(path.join(DATA, 'fragments', 'BENZENE.FRG')) });
    await until(page, (s) => s.mols.length === 2 && s.main.length === 2);
    await dropFiles(page, '#window-2', [{ name: 'naphthal.frg', bytes: fs.readFileSync(path.join(DATA, 'fragments', 'NAPHTHAL.FRG')) }]);
    await until(page, (s) => s.mols.length === 3 && s.small.length === 1 && s.small[0] === s.mols.find((m) => m.name === 'naphthal')?.seg);
    assert.equal(await page.textContent('#error'), '');
    // The uploads are among the files Load offers (listed anew before it opens).
    await page.click('#load-button');
    await page.waitForSelector('#load-dialog[open]');
    const offered = await page.$$eval('#load-file option', (os) => os.map((o) => o.value));
    assert.ok(['uploads/alanine.sdf', 'uploads/benzene.frg', 'uploads/naphthal.frg'].every((f) => offered.includes(f)), offered.join());
    await page.keyboard.press('Escape');

    const before = await hostState(server);
    const drawnBefore = (await drawnAtoms(page)).length;
    const refusals = [
      [{ name: 'notes.txt', text: 'hello\n' }, /^notes\.txt: not a file the workbench reads \(\.FRG .* \.CIF\)$/],
      [{ name: 'huge.sdf', size: 33 << 20 }, /^huge\.sdf is 33\.0 MiB: a file may be 32 MiB at most$/],
      [{ name: 'broken.sdf', text: 'this is no molecule\n' }, /^broken\.sdf: .+ \(kept as uploads\/broken\.sdf, which Load… offers\)$/],
      [{ name: 'broken.cif', text: 'data_nothing\n' }, /^broken\.cif: no crystal made of it: .+/],
    ];
    for (const [file, want] of refusals) {
      await page.evaluate(() => (document.getElementById('error').textContent = ''));
      await dropFiles(page, '#window-1', [file]);
      await page.waitForFunction(() => document.getElementById('error').textContent !== '', null, { timeout: 15000 });
      assert.match(await page.textContent('#error'), want, file.name);
      const now = await hostState(server);
      assert.deepEqual(now.mols, before.mols, `${file.name}: the molecules stay`);
      assert.deepEqual([now.main, now.small], [before.main, before.small], `${file.name}: the windows stay`);
      assert.equal((await drawnAtoms(page)).length, drawnBefore);
    }
    assert.deepEqual(page.errors, []);
  });
});

test('Save downloads the molecule and format chosen; an SDF of it dropped back is the same molecule: atoms, types, bonds and places', async () => {
  const setup = async (server) => {
    assert.ok((await act(server, { do: 'load', file: 'ALANINE.SDF' })).ok);
    assert.ok((await act(server, { do: 'load', file: 'groups/NHAC.GRP', window: 'small' })).ok);
  };
  await withPage({ server: { data: dataWithAlanine() }, setup }, async (page, server) => {
    const saveAs = async (name, format) => {
      await page.click('#save-button');
      const id = (await page.evaluate(() => window.molwb.state)).mols.find((m) => m.name === name).id;
      await page.selectOption('#save-mol', String(id));
      await page.selectOption('#save-format', format);
      const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save-ok')]);
      return { name: download.suggestedFilename(), bytes: fs.readFileSync(await download.path()) };
    };
    // The main window's molecule is offered first.
    await page.click('#save-button');
    const ids = await page.$$eval('#save-mol option', (os) => os.map((o) => o.textContent));
    assert.deepEqual(ids.length, 2);
    assert.match(await page.$eval('#save-mol', (s) => s.selectedOptions[0].textContent), /^LALANINE \(13 atoms, #\d+\)$/);
    await page.keyboard.press('Escape');

    for (const name of ['LALANINE', 'NHAC']) {
      const saved = await saveAs(name, 'sdf');
      assert.equal(saved.name, `${name}.sdf`);
      const s0 = await hostState(server);
      const original = s0.mols.find((m) => m.name === name);
      await dropFiles(page, '#window-2', [{ name: `back-${name}.sdf`, bytes: saved.bytes }]);
      const s1 = await stateWhen(page, (s, n) => s.mols.length === n, s0.mols.length + 1);
      const back = s1.mols.at(-1);
      assert.equal(back.name, name);
      for (const field of ['natoms', 'nbonds', 'atom_types', 'bond_types']) assert.deepEqual(back[field], original[field], `${name}: ${field}`);
      // Drawn alike: the same bonds between the same points, each point where it was but
      // for a shift along x (dropped beside what the small window shows).
      const seg = (s, m) => s.segments.find((g) => g.seg === m.seg);
      const { segmentBonds } = await import(new URL(`file://${path.join(SOURCE, 'host', 'web', 'page', 'render.js')}`));
      const pairs = (g) => segmentBonds(g).map((b) => [b.a, b.b, b.style]);
      assert.deepEqual(pairs(seg(s1, back)), pairs(seg(s0, original)), `${name}: bonds`);
      const shift = seg(s1, back).points[0][0] - seg(s0, original).points[0][0];
      assert.ok(shift > 0, `${name}: placed beside, not on, what the window shows`);
      seg(s0, original).points.slice(0, original.natoms).forEach((p, i) => {
        const q = seg(s1, back).points[i];
        const moved = [p[0] + shift, p[1], p[2]];
        assert.ok(moved.every((v, k) => Math.abs(v - q[k]) <= 2), `${name}: atom ${i + 1} at ${q}, was at ${p}, shifted by ${shift}`);
      });
    }
    // The other formats, each under the molecule's name.
    const natoms = (await hostState(server)).mols.find((m) => m.name === 'LALANINE').natoms;
    for (const [format, check] of [
      ['mol2', (t) => /@<TRIPOS>ATOM/.test(t)],
      ['pdb', (t) => (t.match(/^(ATOM|HETATM)/gm) || []).length === natoms],
      ['xyz', (t) => Number(t.split('\n')[0]) === natoms],
      ['frg', (t) => t.length > 100],
    ]) {
      const saved = await saveAs('LALANINE', format);
      assert.equal(saved.name, `LALANINE.${format}`);
      assert.ok(check(saved.bytes.toString('latin1')), `${format}: ${saved.bytes.toString('latin1').slice(0, 200)}`);
    }
    // Not while a module runs.
    await page.click('#module-buttons button[data-module=ctratom]');
    await until(page, (s) => s.module && s.module.state === 'event');
    assert.equal(await page.isDisabled('#save-button'), true);
    await endModule(page);
    assert.equal(await page.isDisabled('#save-button'), false);
    assert.deepEqual(page.errors, []);
  });
});
