// Modules driven by picks in the page (headless Chromium): the twist handle's drag,
// delmol, ctratom and ctrmol, and a group attached from the build menu under the
// settings make run gives.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import {
  SOURCE,
  OUT,
  act,
  hostState,
  untilHost,
  withPage,
  until,
  stateWhen,
  endModule,
  caughtUp,
  drawn,
  pointOnScreen,
  clickPoint,
  segOf,
  recordActions,
  drawnAtoms,
} from '../page_harness.mjs';

test('a drag from the twist handle is a press with the sign of the motion, held events as it goes on, and a release', async () => {
  const setup = async (server) => assert.ok((await act(server, { do: 'load', file: 'fragments/BENZENE.FRG' })).ok);
  await withPage({ setup }, async (page, server) => {
    const sent = recordActions(page);
    await page.click('#module-buttons button:text-is("Build")');
    await until(page, (s) => s.module && s.module.state === 'event' && s.menu.items.length > 20);
    // A C3 atom on valence 7: the handle, an R marker, sits on the new bond.
    await page.click('#menu button.choice[data-item="28"]');
    await until(page, (s) => s.module && s.module.state === 'event' && s.small.length === 1);
    await drawn(page);
    let s = await page.evaluate(() => window.molwb.state);
    const seg = segOf(s, 'BENZENE');
    await clickPoint(page, 1, seg, 6);
    await until((page), (s, seg) => s.segments.some((g) => g.seg === seg && g.markers.length === 1 && g.points.length === 16), seg);
    await drawn(page);
    s = await page.evaluate(() => window.molwb.state);
    const before = s.segments.find((g) => g.seg === seg).points;
    await page.screenshot({ path: path.join(OUT, 'twist.png') });
    const drag = async (dx) => {
      const [x, y] = await pointOnScreen(page, 1, seg, 15);
      await page.mouse.move(x, y);
      await page.mouse.down();
      for (let k = 1; k <= 10; k++) await page.mouse.move(x + (dx * k) / 10, y);
      // The motion sent as held events, each answered, before the button goes up.
      await page.waitForFunction(() => {
        const g = window.molwb.app.windows[0].gesture;
        return g && !g.busy && Math.abs(g.acc) < 10;
      });
      const released = page.waitForResponse((r) => r.url().includes('/api/act') && r.request().postDataJSON()?.do === 'release');
      await page.mouse.up();
      await released;
      // The module's drawing of the turn, in the page.
      await untilHost(server, (s) => s.module && s.module.state === 'event', 'the module to wait again');
      await caughtUp(page, server);
    };
    await drag(60);
    const presses = () => sent.filter((a) => ['press', 'hold', 'release'].includes(a.do)).map((a) => (a.do === 'press' ? `press ${a.seg}:${a.point} ${a.dir}` : a.do));
    // One hold a 10 px of motion; a busy browser may coalesce moves into fewer.
    const heldDrag = (dir, most) => {
      const p = presses();
      assert.equal(p[0], `press ${seg}:15 ${dir}`, p.join());
      assert.equal(p.at(-1), 'release', p.join());
      const holds = p.slice(1, -1);
      assert.ok(holds.length >= 1 && holds.length <= most && holds.every((h) => h === 'hold'), p.join());
    };
    heldDrag('+', 5);
    s = await page.evaluate(() => window.molwb.state);
    const after = s.segments.find((g) => g.seg === seg).points;
    // The ring stays; the new atom's valences turned about the bond.
    for (let a = 0; a < 6; a++) assert.deepEqual(after[a], before[a], `atom ${a + 1} stays`);
    assert.ok([12, 13, 14].some((a) => Math.hypot(...after[a].map((v, k) => v - before[a][k])) > 40), 'the group turned');
    // Leftwards is the other sign.
    sent.length = 0;
    await drag(-40);
    heldDrag('-', 3);
    await endModule(page);
    assert.deepEqual(page.errors, []);
  });
});

test('delmol from the command bar prompts, deletes the molecule clicked on and ends on cancel', async () => {
  const setup = async (server) => {
    assert.ok((await act(server, { do: 'load', file: 'fragments/BENZENE.FRG', window: 'main' })).ok);
    assert.ok((await act(server, { do: 'load', file: 'fragments/NAPHTHAL.FRG', window: 'small' })).ok);
  };
  await withPage({ setup }, async (page, server) => {
    assert.equal(await page.textContent('#module-buttons button[data-module=delmol]'), 'Delete molecule');
    await page.click('#module-buttons button[data-module=delmol]');
    await until(page, (s) => s.module && s.module.state === 'event' && s.lines[0].includes('Pick molecule to delete'));
    assert.match(await page.textContent('#messages'), /Pick molecule to delete/);
    await drawn(page);
    const s = await page.evaluate(() => window.molwb.state);
    await clickPoint(page, 2, segOf(s, 'NAPHTHAL'), 4);
    await until(page, (s) => s.mols.length === 1 && s.module && s.module.state === 'event');
    const left = await page.evaluate(() => window.molwb.state);
    assert.deepEqual(left.mols.map((m) => m.name), ['BENZENE']);
    assert.deepEqual(left.small, []);
    await page.click('#cancel-button');
    await until(page, (s) => !s.module);
    const exit = (await hostState(server)).log.find((r) => r.ev === 'exit');
    assert.deepEqual([exit.module, exit.status], ['delmol', 0]);
    assert.equal((await hostState(server)).mols.length, 1);
    // UNDO puts back what delmol deleted; REDO deletes it again, and UNDO puts it back.
    await page.click('#undo-button');
    await until(page, (s) => s.mols.length === 2);
    assert.deepEqual((await hostState(server)).mols.map((m) => m.name).sort(), ['BENZENE', 'NAPHTHAL']);
    assert.equal((await act(server, { do: 'redo' })).ok, true);
    assert.deepEqual((await hostState(server)).mols.map((m) => m.name), ['BENZENE']);
    assert.equal((await act(server, { do: 'undo' })).ok, true);
    assert.equal((await hostState(server)).mols.length, 2);
  });
});

test('ctratom puts the atom clicked on at the centre of the window; ctrmol puts the centroid there', async () => {
  const setup = async (server) => assert.ok((await act(server, { do: 'load', file: 'fragments/NAPHTHAL.FRG' })).ok);
  await withPage({ setup }, async (page) => {
    await page.click('#module-buttons button[data-module=ctratom]');
    await until(page, (s) => s.module && s.module.state === 'event');
    await drawn(page);
    let s = await page.evaluate(() => window.molwb.state);
    const before = s.segments[0].points[2];
    assert.ok(Math.hypot(...before) > 400, 'atom 3 starts over an angstrom from the origin');
    await clickPoint(page, 1, segOf(s, 'NAPHTHAL'), 2);
    await until(page, (s) => {
      const seg = s.segments.find((x) => x.seg === s.mols[0].seg);
      return seg && seg.points[2].every((v) => Math.abs(v) <= 1);
    });
    await drawn(page);
    s = await page.evaluate(() => window.molwb.state);
    const [x, y] = await page.evaluate((seg) => window.molwb.where(1, seg, 2), segOf(s, 'NAPHTHAL'));
    const box = await page.locator('#window-1').boundingBox();
    assert.ok(Math.abs(x - box.width / 2) < 2 && Math.abs(y - box.height / 2) < 2, `atom 3 drawn at ${x},${y}`);
    await page.screenshot({ path: path.join(OUT, 'ctratom.png') });
    await endModule(page);

    await page.click('#module-buttons button[data-module=ctrmol]');
    await until(page, (s) => !s.module && s.log.some((r) => r.ev === 'exit' && r.module === 'ctrmol'));
    s = await page.evaluate(() => window.molwb.state);
    const pts = s.segments[0].points;
    for (let k = 0; k < 3; k++) {
      const mean = pts.reduce((a, p) => a + p[k], 0) / pts.length;
      assert.ok(Math.abs(mean) < 2, `centroid ${k} at ${mean / 400} A`);
    }
  });
});

test('under the settings make run gives, a group chosen from the build menu is attached where a valence is picked; the command bar offers the modules and no hand-off program', async () => {
  const state = fs.mkdtempSync(path.join(os.tmpdir(), 'molwb-state-'));
  const server = { cwd: SOURCE, data: 'data', args: ['--groupdir', 'data/groups', '--molpath', 'data/crystals', '--state-dir', state] };
  const setup = async (server) => assert.ok((await act(server, { do: 'load', file: 'fragments/BENZENE.FRG' })).ok);
  await withPage({ server, setup }, async (page) => {
    const offered = await page.$$eval('#module-buttons button', (bs) => bs.map((b) => b.dataset.module));
    assert.deepEqual(offered.slice(0, 8), ['molkit', 'chiral', 'crystal', 'crytools', 'delmol', 'ctrmol', 'ctratom', 'optimize']);
    for (const handOff of ['filler', 'joiner', 'rotor']) assert.ok(!offered.includes(handOff), `${handOff} in ${offered}`);
    await page.click('#module-buttons button:text-is("Build")');
    await until(page, (s) => s.module && s.module.state === 'event' && s.menu.items.length > 20);
    await page.click('#menu button.choice:text-is("METHYL")');
    await until(page, (s) => s.module && s.module.state === 'event' && s.small.length === 1);
    await drawn(page);
    const seg = segOf(await page.evaluate(() => window.molwb.state), 'BENZENE');
    // Atom 7 is an unfilled valence of the ring's first carbon.
    await clickPoint(page, 1, seg, 6);
    // Done once the module waits again (a busy machine shows its drawing as it goes).
    const s = await stateWhen(page, (s) => s.mols.find((m) => m.name === 'BENZENE').natoms === 15 && s.module && s.module.state === 'event');
    const benzene = s.mols.find((m) => m.name === 'BENZENE');
    assert.deepEqual(benzene.atom_types.slice(6, 7).concat(benzene.atom_types.slice(12)), ['C3', 'H', 'H', 'H']);
    await drawn(page);
    const atoms = await drawnAtoms(page);
    assert.deepEqual(atoms[6].bonds, [0, 12, 13, 14]);
    await endModule(page);
    assert.deepEqual(page.errors, []);
  });
  fs.rmSync(state, { recursive: true });
});
