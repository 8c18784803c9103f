// Crystals and their unit cells in the page (headless Chromium): the cell drawn in the
// crystal's frame, CIF and crystal files dropped or opened, the cell following its
// crystal when it is centred, turned, undone or loses an atom.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import {
  DATA,
  OUT,
  act,
  hostState,
  untilHost,
  importCrystal,
  openPage,
  withPage,
  until,
  stateWhen,
  importedFromPage,
  wheelIn,
  drawn,
  viewImage,
  hex,
  sameHue,
  sharedFile,
  dropFiles,
  fractional,
  inCell,
  chainCrystal,
  motionOf,
  startServer,
} from '../page_harness.mjs';

test('a crystal is drawn with its unit cell, a along x and b in the xy plane of its frame, until Cell is unticked; Optimize geometry is in the command bar', async () => {
  const server = await startServer({ args: ['--molpath', path.join(DATA, 'crystals')] });
  try {
    const page0 = await openPage(server);
    try {
      // No crystal shown: the setting waits, greyed (and ticked).
      await page0.waitForFunction(() => window.molwb && window.molwb.state);
      assert.equal(await page0.isDisabled('#cell-box'), true);
      assert.equal(await page0.isChecked('#cell-box'), true);
    } finally {
      await page0.close();
    }
    const quartz = await importCrystal(server, 'AQUARTZ');
    const page = await openPage(server);
    try {
      await drawn(page);
      assert.equal(await page.isDisabled('#cell-box'), false);
      assert.equal(await page.getAttribute('#module-buttons button:text-is("Optimize geometry")', 'title'), 'optimize (the module program)');
      assert.equal(await page.isChecked('#cell-box'), true);
      const state = await page.evaluate(() => window.molwb.state);
      assert.deepEqual(state.cells[quartz.id], [4.916, 4.916, 5.4054, 90, 90, 120]);
      const drawnCells = await page.evaluate(() => window.molwb.cells(1));
      assert.equal(drawnCells.shown, true);
      assert.equal(drawnCells.cells.length, 1);
      assert.equal(drawnCells.cells[0].mol, quartz.id);
      // The corners are the cell matrix's columns at fractional (i&1, i>>1&1, i>>2&1),
      // through the view transform the host gives the molecule's points.
      const seg = state.segments.find((x) => x.seg === quartz.seg);
      const [a, b, c] = [4.916, 4.916, 5.4054];
      const g = (120 * Math.PI) / 180;
      const M = [[a, 0, 0], [b * Math.cos(g), b * Math.sin(g), 0], [0, 0, c]];
      const r = seg.rotation;
      const t = seg.translation;
      drawnCells.cells[0].corners.forEach((corner, i) => {
        const f = [i & 1, (i >> 1) & 1, (i >> 2) & 1];
        const p = [0, 1, 2].map((k) => f[0] * M[0][k] + f[1] * M[1][k] + f[2] * M[2][k]);
        const want = [0, 1, 2].map((k) => r[k] * p[0] + r[3 + k] * p[1] + r[6 + k] * p[2] + t[k] / 400);
        for (let k = 0; k < 3; k++) assert.ok(Math.abs(corner[k] - want[k]) < 1e-3, `corner ${i}: ${corner} against ${want}`);
      });
      // Every atom of the cell the module made lies in the box drawn.
      const atoms = await page.evaluate(() => window.molwb.app.windows[0].scene.atoms.map((x) => x.pos));
      assert.equal(atoms.length, quartz.natoms);
      const [o, ca, cb, cc] = [0, 1, 2, 4].map((i) => drawnCells.cells[0].corners[i]);
      const E = [ca, cb, cc].map((v) => v.map((x, k) => x - o[k]));
      const det = (u, v, w) => u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) + u[2] * (v[0] * w[1] - v[1] * w[0]);
      const D = det(...E);
      for (const pos of atoms) {
        const d = pos.map((x, k) => x - o[k]);
        const frac = [det(d, E[1], E[2]) / D, det(E[0], d, E[2]) / D, det(E[0], E[1], d) / D];
        assert.ok(frac.every((f) => f > -0.02 && f < 1.02), `atom at ${pos}: fractional ${frac}`);
      }
      const shapes = () => page.evaluate(() => window.molwb.app.windows[0].viewer.shapes.filter(Boolean).length);
      assert.equal(await shapes(), 1);
      await page.screenshot({ path: path.join(OUT, 'cell.png') });
      await page.uncheck('#cell-box');
      assert.equal((await page.evaluate(() => window.molwb.cells(1))).shown, false);
      assert.equal(await shapes(), 0);
      await page.check('#cell-box');
      assert.equal(await shapes(), 1);
      assert.deepEqual(page.errors, []);
    } finally {
      await page.close();
    }
  } finally {
    await server.stop();
  }
});

test('a CIF dropped on the page becomes a crystal the crystal module imports, drawn in its unit cell', async () => {
  await withPage({}, async (page) => {
    await dropFiles(page, '#window-1', [{ name: 'rock-salt.cif', bytes: fs.readFileSync(sharedFile('crystal', 'cif', 'NACL.cif')) }]);
    // The module is started on it and asks for its bond tolerance.
    await until(page, (s) => s.module && s.module.name === 'crystal' && s.module.state === 'line');
    assert.match(await page.textContent('#notice'), /rock-salt\.cif is the crystal ROCK-SAL: Crystal import reads it/);
    const s = await importedFromPage(page, 1);
    assert.equal(s.mols[0].natoms, 8);
    await drawn(page);
    const cells = await page.evaluate(() => window.molwb.cells(1));
    assert.equal(cells.shown, true);
    assert.equal(cells.cells[0].mol, s.mols[0].id);
    const atoms = await page.evaluate(() => window.molwb.app.windows[0].scene.atoms.map((a) => a.pos));
    for (const pos of atoms) assert.ok(inCell(cells.cells[0].corners, pos), `atom at ${pos}`);
    assert.equal(await page.textContent('#error'), '');
    assert.deepEqual(page.errors, []);
  });
});

test('a crystal file chosen with Open or dropped is imported by Crystal import and drawn in its cell; one the module could not read is refused and nothing changes', async () => {
  await withPage({}, async (page, server) => {
    const crystal = (stem) => fs.readFileSync(path.join(DATA, 'crystals', `${stem}.CRY`));
    await page.setInputFiles('#open-file', { name: 'rutile.cry', mimeType: 'application/octet-stream', buffer: crystal('RUTILE') });
    const noticed = (want) => page.waitForFunction((want) => new RegExp(want).test(document.getElementById('notice').textContent), want.source, { timeout: 15000 });
    await until(page, (s) => s.module && s.module.name === 'crystal' && s.module.state === 'line');
    await noticed(/rutile\.cry is the crystal RUTILE: Crystal import reads it/);
    let s = await importedFromPage(page, 1);
    assert.deepEqual([s.mols[0].name, s.mols[0].natoms], ['RUTILE', 6]);
    await dropFiles(page, '#window-1', [{ name: 'quartz-alpha.cry', bytes: crystal('AQUARTZ') }]);
    await until(page, (s) => s.module && s.module.name === 'crystal' && s.module.state === 'line');
    await noticed(/quartz-alpha\.cry is the crystal QUARTZ-A: Crystal import reads it/);
    s = await importedFromPage(page, 2);
    assert.equal(s.mols[1].name, 'QUARTZ-A');
    assert.deepEqual(s.cells[s.mols[1].id], [4.916, 4.916, 5.4054, 90, 90, 120]);
    await drawn(page);
    const cells = await page.evaluate(() => window.molwb.cells(1));
    assert.deepEqual(cells.cells.map((c) => c.mol).sort(), s.mols.map((m) => m.id).sort());
    const atoms = await page.evaluate(() => window.molwb.app.windows[0].scene.atoms.map((a) => ({ mol: a.mol, pos: a.pos })));
    for (const { mol, pos } of atoms) assert.ok(inCell(cells.cells.find((c) => c.mol === s.mols.find((m) => m.name === mol).id).corners, pos), `atom of ${mol} at ${pos}`);
    // The second crystal lies beside the first, its cell box moved with its atoms.
    const xs = (name) => atoms.filter((a) => a.mol === name).map((a) => a.pos[0]);
    assert.ok(Math.min(...xs('QUARTZ-A')) > Math.max(...xs('RUTILE')), `quartz x from ${Math.min(...xs('QUARTZ-A'))}, rutile to ${Math.max(...xs('RUTILE'))}`);
    const cornerXs = (id) => cells.cells.find((c) => c.mol === id).corners.map((p) => p[0]);
    assert.ok(Math.min(...cornerXs(s.mols[1].id)) > Math.min(...cornerXs(s.mols[0].id)), 'the quartz cell went with its atoms');
    assert.equal(await page.textContent('#error'), '');

    const before = await hostState(server);
    await dropFiles(page, '#window-1', [{ name: 'torn.cry', text: '4.59 4.59 2.96 90 90 90\nTI 0 0 0\nO 0.3 0.3\n' }]);
    await page.waitForFunction(() => document.getElementById('error').textContent !== '', null, { timeout: 15000 });
    assert.match(await page.textContent('#error'), /^torn\.cry: not a crystal file: line 3 is no atom/);
    const now = await hostState(server);
    assert.deepEqual([now.mols, now.module], [before.mols, null]);
    assert.deepEqual(page.errors, []);
  });
});

test('the unit cell goes with its crystal when the molecule is centred, also on a page opened later, and fit takes the whole cell in', async () => {
  let quartz;
  const setup = async (server) => (quartz = await importCrystal(server, 'AQUARTZ'));
  await withPage({ server: { args: ['--molpath', path.join(DATA, 'crystals')] }, setup }, async (page, server) => {
    await drawn(page);
    const look = () =>
      page.evaluate(() => {
        const w = window.molwb.app.windows[0];
        const project = w.projector();
        const corners = window.molwb.cells(1).cells[0].corners;
        return { atoms: w.scene.atoms.map((a) => a.pos), corners, seen: corners.map(project), width: w.box.clientWidth, height: w.box.clientHeight };
      });
    const before = await look();
    for (const pos of before.atoms) assert.ok(inCell(before.corners, pos));
    await page.click('#module-buttons button[data-module=ctrmol]');
    await until(page, (s) => !s.module && s.log.some((r) => r.ev === 'exit' && r.module === 'ctrmol'));
    await drawn(page);
    const after = await look();
    const shift = after.atoms[0].map((v, k) => v - before.atoms[0][k]);
    assert.ok(Math.hypot(...shift) > 0.5, `the molecule moved by ${shift}`);
    after.corners.forEach((c, i) => c.forEach((v, k) => assert.ok(Math.abs(v - before.corners[i][k] - shift[k]) < 0.01, `corner ${i} moved as the atoms did`)));
    for (const pos of after.atoms) assert.ok(inCell(after.corners, pos), `atom at ${pos}`);
    // Zoomed in, part of the cell leaves the view; fit brings all of it back.
    await wheelIn(page, 10);
    const inView = ({ seen, width, height }) => seen.filter(([x, y]) => x >= 0 && y >= 0 && x <= width && y <= height).length;
    assert.ok(inView(await look()) < 8);
    await page.click('#main-window .fit');
    await drawn(page);
    const fitted = await look();
    assert.equal(inView(fitted), 8);
    // The edges are drawn: the cell's colour in the PNG of the view at their middles,
    // dimmer at the back in the depth cue (a few may be behind atoms, or in the fog).
    const edges = await page.evaluate(() => window.molwb.app.windows[0].cells[0].edges);
    const middles = edges.map(([i, j]) => [(fitted.seen[i][0] + fitted.seen[j][0]) / 2, (fitted.seen[i][1] + fitted.seen[j][1]) / 2, 2]);
    const img = await viewImage(page, middles);
    const cellColour = hex('#8fa8c8');
    const lit = img.near.filter((around) => around.some((p) => p[0] + p[1] + p[2] > 60 && sameHue(p, cellColour, 0.99))).length;
    assert.ok(lit >= 8, `${lit} of 12 edges drawn`);
    // A page opened now draws the cell where the other does.
    const other = await openPage(server);
    try {
      await drawn(other);
      const corners = await other.evaluate(() => window.molwb.cells(1).cells[0].corners);
      corners.forEach((c, i) => c.forEach((v, k) => assert.ok(Math.abs(v - after.corners[i][k]) < 1e-6)));
    } finally {
      await other.close();
    }
    assert.equal((await hostState(server)).cells[quartz.id].length, 6);
  });
});

test('the unit cell turns with its crystal when the build module turns most of it, goes back on Undo and stays with the atoms left when one is deleted', async () => {
  let chain;
  const setup = async (server) => (chain = await importCrystal(server, 'CHAIN'));
  await withPage({ server: { args: ['--molpath', chainCrystal()] }, setup }, async (page, server) => {
    await drawn(page);
    const look = () =>
      page.evaluate(() => {
        const w = window.molwb.app.windows[0];
        const atoms = w.scene.atoms.slice().sort((a, b) => a.point - b.point);
        return { atoms: atoms.map((a) => a.pos), corners: window.molwb.cells(1).cells[0].corners };
      });
    const near = (got, want, within, what) => got.forEach((c, i) => c.forEach((v, k) => assert.ok(Math.abs(v - want[i][k]) < within, `${what}: corner ${i} at ${c}, expected ${want[i]}`)));
    const before = await look();
    assert.equal(before.atoms.length, 8);
    for (const pos of before.atoms) assert.ok(inCell(before.corners, pos), `atom at ${pos}`);
    // Build, ALTER, bond angle 1-2-3 from 109.5 to 139.5 degrees: atoms 3 to 8 turn by
    // 30 degrees about the normal of the chain's plane through atom 2.
    const waits = (fn, what) => untilHost(server, (s) => s.module && s.module.state !== 'running' && fn(s), what);
    // Out of the command's menu, then out of the build menu.
    const leaveBuild = async () => {
      assert.ok((await act(server, { do: 'menu', item: -1 })).ok);
      await waits((s) => s.module.state === 'event' && s.menu.items.some((i) => i.text === 'ALTER'), 'the build menu again');
      assert.ok((await act(server, { do: 'menu', item: -1 })).ok);
      await untilHost(server, (s) => !s.module, 'the build module to end');
    };
    const made = (await hostState(server)).segments.find((g) => g.seg === chain.seg).points[7];
    assert.ok((await act(server, { do: 'start', module: 'molkit' })).ok);
    await waits((s) => s.module.state === 'event' && s.menu.items.some((i) => i.text === 'ALTER'), 'the build menu');
    assert.ok((await act(server, { do: 'menu', item: 1 })).ok);
    await waits((s) => s.menu.items.some((i) => i.text === 'BOND ANGLE'), 'the ALTER menu');
    assert.ok((await act(server, { do: 'menu', item: 2 })).ok);
    for (const point of [0, 1, 2]) {
      await waits((s) => s.module.state === 'event', `pick ${point + 1}`);
      assert.ok((await act(server, { do: 'pick', window: 1, seg: chain.seg, point })).ok);
    }
    await waits((s) => s.module.state === 'line', 'the new angle asked for');
    assert.ok((await act(server, { do: 'line', text: '139.5' })).ok);
    await waits((s) => s.module.state === 'event', 'the ALTER menu again');
    await leaveBuild();
    await drawn(page);
    const turned = await look();
    const angle = (u, v) => (Math.acos(u.reduce((a, x, k) => a + x * v[k], 0) / (Math.hypot(...u) * Math.hypot(...v))) * 180) / Math.PI;
    const arm = (atoms) => atoms[7].map((x, k) => x - atoms[1][k]);
    assert.ok(Math.abs(angle(arm(before.atoms), arm(turned.atoms)) - 30) < 0.1, 'the far side turned by 30 degrees');
    assert.deepEqual(turned.atoms[0], before.atoms[0], 'atom 1 stayed');
    // The cell is where the turned atoms put it: the frame of atoms 3, 5 and 8 before
    // and after the turn takes each corner to its place.
    const move = motionOf([2, 4, 7].map((i) => before.atoms[i]), [2, 4, 7].map((i) => turned.atoms[i]));
    near(turned.corners, before.corners.map(move), 0.03, 'turned');
    assert.ok(Math.hypot(...turned.corners[7].map((x, k) => x - before.corners[7][k])) > 2, 'the far corner moved');
    // The turned edges are drawn: the cell's colour in the PNG at their middles.
    await page.click('#main-window .fit');
    await drawn(page);
    const { edges, seen } = await page.evaluate(() => {
      const w = window.molwb.app.windows[0];
      return { edges: w.cells[0].edges, seen: w.cells[0].corners.map(w.projector()) };
    });
    const middles = edges.map(([i, j]) => [(seen[i][0] + seen[j][0]) / 2, (seen[i][1] + seen[j][1]) / 2, 2]);
    const img = await viewImage(page, middles);
    const lit = img.near.filter((around) => around.some((p) => p[0] + p[1] + p[2] > 60 && sameHue(p, hex('#8fa8c8'), 0.99))).length;
    assert.ok(lit >= 8, `${lit} of 12 turned edges drawn`);

    // Undo puts the atoms back, and the cell with them.
    await page.click('#undo-button');
    await until(page, (s, { seg, p }) => s.segments.find((g) => g.seg === seg).points[7].every((v, k) => v === p[k]), { seg: chain.seg, p: made });
    await drawn(page);
    near((await look()).corners, before.corners, 0.01, 'after Undo');

    // DEL_ATOM of inner atom 5: it goes (the later ones move down a place) and its
    // neighbours get unfilled valences; the cell stays with the atoms that stayed.
    assert.ok((await act(server, { do: 'start', module: 'molkit' })).ok);
    await waits((s) => s.module.state === 'event' && s.menu.items.some((i) => i.text === 'DEL_ATOM'), 'the build menu');
    assert.ok((await act(server, { do: 'menu', item: 9 })).ok);
    await waits((s) => s.module.state === 'event', 'the pick');
    assert.ok((await act(server, { do: 'pick', window: 1, seg: chain.seg, point: 4 })).ok);
    // A slow machine answers before the deletion is done: the next pick is waited for.
    await waits((s) => s.module.state === 'event' && s.mols[0].natoms === 9, 'the atom deleted');
    await leaveBuild();
    await stateWhen(page, (s) => s.mols[0].natoms === 9);
    await drawn(page);
    near((await look()).corners, before.corners, 0.01, 'after DEL_ATOM');
    assert.equal((await hostState(server)).cell_places[chain.id].length, 12);
    assert.deepEqual(page.errors, []);
  });
});
