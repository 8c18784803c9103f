// The 3D view of the page in headless Chromium: a molecule drawn with its bonds,
// hovering and clicking on atoms (the host's picks), turning and zooming in the browser
// alone, the PNG of the view in each style, measuring, what a module draws over the
// view, and the state fetched without the segments the page holds.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';
import {
  OUT,
  act,
  hostState,
  ALANINE_SDF,
  dataWithAlanine,
  withPage,
  until,
  endModule,
  wheelIn,
  drawn,
  pointOnScreen,
  clickPoint,
  segOf,
  recordActions,
  viewImage,
  litIn,
  PALETTE,
  atomsOnScreen,
  drawnAtoms,
} from '../page_harness.mjs';

test('an SDF file loaded from the data folder is drawn in 3D, hovering names an atom, and a click on it is the host pick of that atom', async () => {
  await withPage({ server: { data: dataWithAlanine() } }, async (page) => {
    const sent = recordActions(page);
    await page.click('#load-button');
    await page.selectOption('#load-file', 'ALANINE.SDF');
    await page.click('#load-ok');
    await until(page, (s) => s.mols.length === 1 && s.segments.length === 1);
    await drawn(page);
    const s = await page.evaluate(() => window.molwb.state);
    const seg = segOf(s, 'LALANINE');
    const scene = await page.evaluate(() => {
      const w = window.molwb.app.windows[0];
      return w.scene.atoms.map((a) => ({ symbol: a.symbol, type: a.type, bonds: a.bonds.length, orders: a.orders }));
    });
    // Every atom, its element from its type, its bonds with their orders (C=O double).
    assert.equal(scene.length, 13);
    assert.deepEqual(scene.map((a) => a.symbol).join(''), 'CCCOONHHHHHHH');
    assert.equal(scene.reduce((n, a) => n + a.bonds, 0), 2 * 12);
    assert.ok(scene.some((a) => a.type === 'O2' && a.orders.includes(2)));
    // Inside the view, the molecule fitted to it.
    const { width, height, atoms } = await atomsOnScreen(page);
    for (const [x, y] of atoms) assert.ok(x > 0 && y > 0 && x < width && y < height, `atom at ${x},${y}`);
    // Hovering the alpha carbon names it.
    const [hx, hy] = await pointOnScreen(page, 1, seg, 1);
    await page.mouse.move(hx, hy);
    await page.waitForSelector('#window-1 .tip:not([hidden])');
    assert.match(await page.textContent('#window-1 .tip'), /LALANINE atom 2\s+C3\s+C\n\(-0\.07\d, -0\.01\d, -0\.51\d\) Å/);
    // The atom clicked is the one picked: ctratom puts it at the centre.
    await page.click('#module-buttons button[data-module=ctratom]');
    await until(page, (s) => s.module && s.module.state === 'event');
    await clickPoint(page, 1, seg, 5);
    await until(page, (s) => s.segments[0].points[5].every((v) => Math.abs(v) <= 1));
    assert.deepEqual(sent.filter((a) => a.do === 'pick'), [{ do: 'pick', window: 1, seg, point: 5 }]);
    // A click on nothing is a pick of nothing.
    const box = await page.locator('#window-1').boundingBox();
    await page.mouse.click(box.x + 5, box.y + box.height - 5);
    await until(page, (s) => s.module && s.module.state === 'event');
    assert.deepEqual(sent.filter((a) => a.do === 'pick').at(-1), { do: 'pick', window: 1, seg: 0, point: 0 });
    await endModule(page);
    assert.deepEqual(page.errors, []);
  });
});

test('dragging turns the view with no request to the host; the wheel zooms; the host view stays as it was', async () => {
  const setup = async (server) => assert.ok((await act(server, { do: 'load', file: 'fragments/NAPHTHAL.FRG' })).ok);
  await withPage({ setup }, async (page, server) => {
    await drawn(page);
    const s0 = await page.evaluate(() => window.molwb.state);
    const seg = s0.segments[0].seg;
    const before = await page.evaluate((seg) => window.molwb.where(1, seg, 6), seg);
    const requests = [];
    page.on('request', (r) => requests.push(r.url()));
    const box = await page.locator('#window-1').boundingBox();
    await page.mouse.move(box.x + 40, box.y + 40);
    await page.mouse.down();
    for (let k = 1; k <= 20; k++) await page.mouse.move(box.x + 40 + 10 * k, box.y + 40 + 3 * k);
    await page.mouse.up();
    await drawn(page);
    assert.deepEqual(requests, []);
    const after = await page.evaluate((seg) => window.molwb.where(1, seg, 6), seg);
    assert.ok(Math.hypot(after[0] - before[0], after[1] - before[1]) > 20, `turned: ${before} -> ${after}`);
    const s1 = await hostState(server);
    assert.deepEqual(s1.segments[0].rotation, s0.segments[0].rotation);
    // The wheel zooms about the centre; the arrow keys turn.
    const spread = async () => {
      const { atoms } = await atomsOnScreen(page);
      const xs = atoms.map(([x]) => x);
      return Math.max(...xs) - Math.min(...xs);
    };
    const w0 = await spread();
    await wheelIn(page, 3);
    assert.ok((await spread()) > 1.1 * w0, 'zoomed in');
    await page.keyboard.press('ArrowLeft');
    await drawn(page);
    assert.deepEqual(requests, []);
    await page.screenshot({ path: path.join(OUT, 'turned.png') });
  });
});

test('the PNG download is a picture of the molecule, at the resolution of the screen', async () => {
  const setup = async (server) => assert.ok((await act(server, { do: 'load', file: 'fragments/NAPHTHAL.FRG' })).ok);
  await withPage({ page: { width: 1024, height: 700, scale: 2 }, setup }, async (page) => {
    await drawn(page);
    const seg = (await page.evaluate(() => window.molwb.state)).segments[0].seg;
    const [x, y] = await page.evaluate((seg) => window.molwb.where(1, seg, 0), seg);
    const img = await viewImage(page, [[x, y, 1], [2, 2, 1]]);
    const box = await page.locator('#window-1').boundingBox();
    assert.equal(img.name, 'naphthal.png');
    assert.ok(Math.abs(img.width - box.width * 2) <= 4, `${img.width} pixels across a box of ${box.width}`);
    assert.ok(img.colours > 50, `${img.colours} colours`);
    // A carbon atom where atom 1 is drawn, black background at the corner.
    assert.ok(img.near[0].every(([r, g, b]) => r > 60 && Math.abs(r - g) < 20 && Math.abs(g - b) < 20), JSON.stringify(img.near[0]));
    assert.ok(img.near[1].every((p) => p.every((v) => v < 10)));
    // Each style draws; spacefill fills the middle of a ring bond, wireframe leaves the
    // space beside an atom dark.
    const [bx, by] = await page.evaluate((seg) => {
      const a = window.molwb.where(1, seg, 0);
      const b = window.molwb.where(1, seg, 1);
      return [(a[0] + b[0]) / 2 + 0.3 * (b[1] - a[1]), (a[1] + b[1]) / 2 - 0.3 * (b[0] - a[0])];
    }, seg);
    for (const [style, lit] of [['spacefill', true], ['wireframe', false], ['sticks', false], ['ballstick', false]]) {
      await page.selectOption('#style', style);
      await drawn(page);
      const shot = await viewImage(page, [[bx, by, 0]]);
      const [r, g, b] = shot.near[0][0];
      assert.equal(r + g + b > 60, lit, `${style} at the side of bond 1-2: ${[r, g, b]}`);
    }
    assert.deepEqual(page.errors, []);
  });
});

test('measure mode shows the distance, angle and torsion of the atoms clicked, with no request to the host', async () => {
  const setup = async (server) => assert.ok((await act(server, { do: 'load', file: 'ALANINE.SDF' })).ok);
  await withPage({ server: { data: dataWithAlanine() }, setup }, async (page) => {
    const sent = recordActions(page);
    await drawn(page);
    const seg = (await page.evaluate(() => window.molwb.state)).segments[0].seg;
    await page.click('#measure-button');
    const cases = [
      [[0, 1], /distance 1–2: 1\.5\d\d Å/],
      [[0, 1, 2], /angle 1–2–3: 1\d\d\.\d °/],
      [[3, 2, 1, 5], /torsion 4–3–2–6: -?\d+\.\d °/],
    ];
    for (const [atoms, want] of cases) {
      await page.keyboard.press('Escape');
      await page.click('#measure-button');
      for (const a of atoms) await clickPoint(page, 1, seg, a);
      assert.match(await page.textContent('#measure-readout'), want);
    }
    // The torsion agrees with one worked out here from the file's coordinates.
    const p = [3, 2, 1, 5].map((i) => ALANINE_SDF.split('\n')[4 + i].trim().split(/\s+/).slice(0, 3).map(Number));
    const sub = (a, b) => a.map((v, i) => v - b[i]);
    const cross = (a, b) => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
    const dot = (a, b) => a.reduce((s, v, i) => s + v * b[i], 0);
    const [b1, b2, b3] = [sub(p[1], p[0]), sub(p[2], p[1]), sub(p[3], p[2])];
    const n1 = cross(b1, b2);
    const n2 = cross(b2, b3);
    const tau = (Math.atan2(dot(cross(n1, n2), b2) / Math.hypot(...b2), dot(n1, n2)) * 180) / Math.PI;
    const shown = Number((await page.textContent('#measure-readout')).match(/(-?\d+\.\d) °/)[1]);
    assert.ok(Math.abs(shown - tau) < 0.2, `${shown} against ${tau}`);
    assert.deepEqual(sent, []);
  });
});

test('a module drawing: bonds in their orders, the halves it coloured, its label and marker drawn over the view', async () => {
  await withPage({}, async (page) => {
    await page.fill('#program', 'webmod');
    await page.click('#run-program');
    await until(page, (s) => s.module && s.module.state === 'event');
    await page.click('#menu button.choice:text-is("STYLES")');
    await until(page, (s) => s.segments.length === 1);
    await drawn(page);
    await page.screenshot({ path: path.join(OUT, 'styles.png') });
    const scene = await page.evaluate(() => {
      const w = window.molwb.app.windows[0];
      const atoms = w.scene.atoms.slice().sort((a, b) => a.point - b.point);
      return { orders: atoms.map((a) => a.orders), overlay: w.scene.overlay, seg: window.molwb.state.segments[0].seg };
    });
    // Single, double and triple bonds along the row.
    assert.deepEqual(scene.orders.map((o) => o.slice().sort()), [[1], [1, 2], [2, 3], [3]]);
    assert.equal(scene.overlay.labels.length + scene.overlay.markers.length >= 2, true);
    // Each bond half a quarter along its length is in its colour, drawn in 3D or over it.
    const halves = [[0, 1, 14], [1, 2, 10], [2, 3, 11], [1, 0, 12]];
    const probes = [];
    for (const [a, b] of halves) {
      const [ax, ay] = await page.evaluate(([s, p]) => window.molwb.where(1, s, p), [scene.seg, a]);
      const [bx, by] = await page.evaluate(([s, p]) => window.molwb.where(1, s, p), [scene.seg, b]);
      probes.push([ax + (bx - ax) * 0.3, ay + (by - ay) * 0.3, 2]);
    }
    const img = await viewImage(page, probes);
    halves.forEach(([a, b, c], k) => {
      assert.ok(img.near[k].some((p) => litIn(p, PALETTE[c], 0.95)), `half ${a}-${b} in colour ${c}: ${JSON.stringify(img.near[k].slice(0, 5))}`);
    });
    await endModule(page);
  });
});

test('the page asks for the state with known= and keeps the segments it holds while they do not change', async () => {
  const setup = async (server) => assert.ok((await act(server, { do: 'load', file: 'fragments/NAPHTHAL.FRG' })).ok);
  await withPage({ setup }, async (page, server) => {
    const answers = [];
    page.on('response', async (r) => {
      if (r.url().includes('/api/state')) answers.push({ url: r.url(), body: await r.json().catch(() => null) });
    });
    await drawn(page);
    const s0 = await page.evaluate(() => window.molwb.state);
    const natoms = s0.mols[0].natoms;
    // A zoom of the host's view is a new state with the same segments.
    assert.ok((await act(server, { do: 'zoom', window: 1, factor: 1 })).ok);
    await until(page, (s, v) => s.version > v, s0.version);
    await drawn(page);
    const lite = answers.find((a) => a.body && a.body.segments_unchanged);
    assert.ok(lite, answers.map((a) => a.url).join());
    assert.match(lite.url, new RegExp(`known=${s0.segments_version}(&|$)`));
    assert.deepEqual([lite.body.segments, lite.body.mols], [[], []]);
    const s1 = await page.evaluate(() => window.molwb.state);
    assert.deepEqual([s1.segments, s1.mols], [s0.segments, s0.mols]);
    assert.equal((await drawnAtoms(page)).length, natoms);
    // New segments come whole.
    assert.ok((await act(server, { do: 'load', file: 'fragments/BENZENE.FRG' })).ok);
    await until(page, (s) => s.mols.length === 2 && s.segments.length === 2);
    await drawn(page);
    assert.equal((await drawnAtoms(page)).length, natoms + (await hostState(server)).mols[1].natoms);
    assert.deepEqual(page.errors, []);
  });
});
