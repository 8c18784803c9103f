// Modules run from the page in headless Chromium: the twist handle's drag, delmol,
// ctratom and ctrmol, typed input, a pause, help, the progress of a long run, a group
// attached from the build menu under make run's settings, and a torsion scan's plot.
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
  dataWithAlanine,
  untilHost,
  openPage,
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
  startServer,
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
    // UNDO puts back what delmol deleted, once.
    await page.click('#undo-button');
    await until(page, (s) => s.mols.length === 2);
    assert.deepEqual((await hostState(server)).mols.map((m) => m.name).sort(), ['BENZENE', 'NAPHTHAL']);
    assert.equal((await act(server, { do: 'undo' })).ok, false);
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

test('typed input reaches a waiting module: a line, an empty line (0) and the end of input (-1)', async () => {
  await withPage({}, async (page) => {
    await page.fill('#program', 'testmod');
    await page.click('#run-program');
    await until(page, (s) => s.module && s.module.state === 'event' && s.menu.items.length > 0);
    const readLine = async () => {
      await page.click('#menu button.choice:text-is("READ LINE")');
      await until(page, (s) => s.module && s.module.state === 'line');
      assert.ok(await page.isVisible('#prompt'));
    };
    await readLine();
    await page.fill('#line', 'hello world');
    await page.press('#line', 'Enter');
    await until(page, (s) => s.lines.some((l) => l.includes('READ 11 [hello world]')));
    await readLine();
    await page.press('#line', 'Enter');
    await until(page, (s) => s.lines.some((l) => l.includes('READ 0 []')));
    await readLine();
    await page.click('#eof-button');
    await until(page, (s) => s.lines.some((l) => l.includes('READ -1 []')));
    assert.ok(!(await page.isVisible('#prompt')));
    assert.equal(await page.textContent('#not-taken'), '');
    await endModule(page);
  });
});

test('a pause waits for CONTINUE, help shows the item help file, a long run shows its progress until STOP', async () => {
  await withPage({ server: { args: ['--pause-ms', '60000'] } }, async (page, server) => {
    await page.fill('#program', 'webmod');
    await page.click('#run-program');
    await until(page, (s) => s.module && s.module.state === 'event');
    await page.click('#menu button.choice:text-is("PAUSE")');
    await until(page, (s) => s.module && s.module.state === 'pause');
    assert.ok(await page.isVisible('#pause'));
    assert.ok((await page.evaluate(() => window.molwb.state.lines[1])).includes('NOTICE: READ THIS'));
    // The host, asked again, still waits for CONTINUE.
    assert.equal((await hostState(server)).module.state, 'pause');
    await page.click('#ack-button');
    await until(page, (s) => s.module && s.module.state === 'event' && s.lines[1].includes('PAUSE OVER'));

    await page.click('#menu .item:has(button.choice:text-is("LONG RUN")) button.help');
    await page.waitForSelector('#help-dialog[open]');
    assert.match(await page.textContent('#help-text'), /CANCEL - stop the command in progress/);
    await page.click('#help-dialog button');

    await page.click('#menu button.choice:text-is("REPORTS")');
    await until(page, (s) => s.report_count === 2);
    assert.deepEqual(await page.evaluate(() => window.molwb.state.reports), ['REPORT ONE', 'REPORT TWO']);

    await page.click('#menu button.choice:text-is("LONG RUN")');
    await page.waitForSelector('#progress:not([hidden])');
    await until(page, (s) => s.module && s.module.texts > 10000);
    await page.screenshot({ path: path.join(OUT, 'progress.png') });
    await page.click('#progress-stop');
    await until(page, (s) => !s.module);
    const st = await hostState(server);
    const exit = st.log.find((r) => r.ev === 'exit');
    assert.deepEqual([exit.module, exit.signal], ['webmod', 9]);
    // The folded run: the first 100 texts as they were, the rest counted in one record.
    const texts = st.log.find((r) => r.ev === 'texts');
    assert.ok(texts && texts.count > 10000);
    assert.ok(await page.isHidden('#progress'));
  });
});

test('under the settings make run gives, a group chosen from the build menu is attached where a valence is picked; the command bar offers the modules and no hand-off program', async () => {
  const state = fs.mkdtempSync(path.join(os.tmpdir(), 'molwb-state-'));
  const server = { cwd: SOURCE, data: 'data', args: ['--groupdir', 'data/groups', '--molpath', 'data/crystals', '--state-dir', state] };
  const setup = async (server) => assert.ok((await act(server, { do: 'load', file: 'fragments/BENZENE.FRG' })).ok);
  await withPage({ server, setup }, async (page) => {
    const offered = await page.$$eval('#module-buttons button', (bs) => bs.map((b) => b.dataset.module));
    assert.deepEqual(offered.slice(0, 7), ['molkit', 'chiral', 'crystal', 'delmol', 'ctrmol', 'ctratom', 'optimize']);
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

test('a torsion scan appears beside the windows as a plot with its lowest point marked, and stays when rotor ends', async () => {
  const server = await startServer({ data: dataWithAlanine() });
  try {
    assert.ok((await act(server, { do: 'load', file: 'ALANINE.SDF' })).ok);
    assert.ok((await act(server, { do: 'start', module: 'rotor' })).ok);
    const seg = (await untilHost(server, (s) => (s.module && s.module.state === 'event' ? s : null), 'rotor')).mols[0].seg;
    // The methyl carbon and the alpha carbon: the bond to turn about.
    for (const point of [0, 1]) {
      assert.ok((await act(server, { do: 'pick', window: 1, seg, point })).ok);
      await untilHost(server, (s) => s.module && s.module.state === 'event', 'the pick taken');
    }
    const page = await openPage(server);
    try {
      assert.equal(await page.isHidden('#profile-panel'), true);
      await page.click('#menu button.choice:text-is("SCAN")');
      const s = await stateWhen(page, (s) => s.profile && s.profile.points.length === 36);
      assert.equal(s.profile.x_label, 'torsion / deg');
      assert.equal(s.profile.y_label, 'energy / kcal/mol');
      await drawn(page);
      assert.equal(await page.isVisible('#profile-panel'), true);
      const plot = await page.evaluate(() => {
        const svg = document.getElementById('profile-plot');
        const mark = svg.querySelector('.minimum');
        return {
          points: svg.querySelector('polyline').getAttribute('points').trim().split(/\s+/).length,
          box: svg.getBoundingClientRect().width,
          min: mark && [+mark.dataset.x, +mark.dataset.y],
          labels: [...svg.querySelectorAll('text.label')].map((t) => t.textContent),
        };
      });
      assert.equal(plot.points, 36);
      assert.ok(plot.box > 100, `a plot ${plot.box} px wide`);
      const low = s.profile.points.reduce((a, b) => (b[1] < a[1] ? b : a));
      assert.deepEqual(plot.min, low);
      assert.deepEqual(plot.labels, ['torsion / deg', 'energy / kcal/mol']);
      await page.locator('#profile-panel').screenshot({ path: path.join(OUT, 'profile.png') });
      await endModule(page);
      await drawn(page);
      assert.equal(await page.isVisible('#profile-panel'), true);
      assert.deepEqual(page.errors, []);
    } finally {
      await page.close();
    }
  } finally {
    await server.stop();
  }
});
