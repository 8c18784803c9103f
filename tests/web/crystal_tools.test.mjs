// End-to-end tests of crystals on the page, in headless Chromium (as serve.test.mjs):
// a CIF dropped on a window opens there beside what it shows, the tolerance prompt
// shows its default, the window names the crystal's space group and cell from the
// host's record, and Crystal tools makes a supercell and completes quartz across the
// faces of its cell, each drawn with its own cell box. Each test has a server of its own.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { startServer } from './molwb_server.mjs';

const SOURCE = process.env.MOLWB_SOURCE_DIR;
const SHARED = process.env.MOLWB_SHARED_DATA_DIR;
const OUT = process.env.MOLWB_TEST_OUT || fs.mkdtempSync(path.join(os.tmpdir(), 'molwb-shots-'));
fs.mkdirSync(OUT, { recursive: true });
const require = createRequire(path.join(path.dirname(process.env.MOLWB_NODE_MODULES), 'package.json'));
const { chromium } = require('playwright-core');

function findChromium() {
  if (process.env.MOLWB_CHROMIUM) return process.env.MOLWB_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(':'))
    for (const name of ['chromium', 'chromium-browser']) {
      const p = path.join(dir, name);
      try {
        fs.accessSync(p, fs.constants.X_OK);
        return p;
      } catch {}
    }
  return null;
}

const CHROMIUM = findChromium();
assert.ok(CHROMIUM, 'no chromium on PATH (tools/install-deps.sh installs it; or set MOLWB_CHROMIUM)');
assert.ok(SHARED && fs.existsSync(path.join(SHARED, 'crystal', 'cif', 'QUARTZ.cif')), `no reference crystals under ${SHARED} (MOLWB_SHARED_DATA_DIR)`);
const QUARTZ_CIF = fs.readFileSync(path.join(SHARED, 'crystal', 'cif', 'QUARTZ.cif'));

let browser;
before(async () => {
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    chromiumSandbox: process.getuid?.() !== 0,
    args: ['--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
});
after(async () => {
  await browser?.close();
});

async function withPage(fn) {
  const server = await startServer();
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 }, bypassCSP: true });
    page.errors = [];
    page.on('pageerror', (e) => page.errors.push(String(e)));
    try {
      await page.goto(server.url);
      await page.waitForFunction(() => window.molwb && window.molwb.state);
      return await fn(page, server);
    } finally {
      await page.close();
    }
  } finally {
    await server.stop();
  }
}

// Waits until fn(state, arg) holds in the page, and gives that state.
async function stateWhen(page, fn, arg) {
  const expr = `window.molwb.state && (${fn})(window.molwb.state, ${JSON.stringify(arg ?? null)})`;
  await page.waitForFunction(expr, null, { timeout: 30000 });
  return page.evaluate(() => window.molwb.state);
}

function drawn(page) {
  return page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

async function dropFiles(page, selector, files) {
  const given = files.map((f) => ({ name: f.name, b64: Buffer.from(f.bytes).toString('base64') }));
  const dt = await page.evaluateHandle((files) => {
    const dt = new DataTransfer();
    for (const f of files) dt.items.add(new File([Uint8Array.from(atob(f.b64), (c) => c.charCodeAt(0))], f.name));
    return dt;
  }, given);
  for (const type of ['dragenter', 'dragover', 'drop']) await page.dispatchEvent(selector, type, { dataTransfer: dt });
}

// Ends the waiting module as Esc does (pressed again while the module takes an event in).
async function endModule(page) {
  for (let i = 0; i < 20; i++) {
    await stateWhen(page, (s) => !s.module || s.module.state === 'event');
    await page.keyboard.press('Escape');
    try {
      await page.waitForFunction('!window.molwb.state.module', null, { timeout: 3000 });
      return;
    } catch {}
  }
  throw new Error('the module did not end on Esc');
}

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

// The fractional coordinates of pos in the cell whose corners are given.
function fractional(corners, pos) {
  const [o, ca, cb, cc] = [0, 1, 2, 4].map((i) => corners[i]);
  const E = [ca, cb, cc].map((v) => v.map((x, k) => x - o[k]));
  const det = (u, v, w) => u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) + u[2] * (v[0] * w[1] - v[1] * w[0]);
  const D = det(...E);
  const d = pos.map((x, k) => x - o[k]);
  return [det(d, E[1], E[2]) / D, det(E[0], d, E[2]) / D, det(E[0], E[1], d) / D];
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
  await withPage(async (page) => {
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
  await withPage(async (page) => {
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
