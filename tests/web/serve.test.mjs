// End-to-end tests of `molwb serve`: the request checks over plain HTTP, and the page
// in headless Chromium (Debian's, found on PATH, driven by playwright-core, WebGL by
// its software renderer): molecules drawn in 3D with what modules draw over them,
// clicks on atoms as the host's picks, turning in the browser alone, fit, labels,
// measuring, the PNG of the view, typed input, cancel, pause, help, the progress of a
// long run, the layout at two window sizes, files opened or dropped and saved, the
// unit cells of crystals, and the state fetched without the segments the page holds.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { startServer } from './molwb_server.mjs';

const BIN = process.env.MOLWB_BIN;
const SOURCE = process.env.MOLWB_SOURCE_DIR;
const DATA = path.join(SOURCE, 'data');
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
if (!CHROMIUM) {
  console.log('no chromium on PATH (set MOLWB_CHROMIUM): skipped');
  process.exit(77);
}

// ---------------------------------------------------------------- the server

// A request with exactly these headers and this path (no normalisation).
function raw(server, method, pathname, headers = {}, body = null) {
  return new Promise((resolve, reject) => {
    const req = http.request(
      { host: '127.0.0.1', port: server.port, method, path: pathname, headers: { Host: `127.0.0.1:${server.port}`, ...headers } },
      (res) => {
        let text = '';
        res.on('data', (d) => (text += d));
        res.on('end', () => resolve({ status: res.statusCode, text }));
      },
    );
    req.on('error', reject);
    if (body) req.write(body);
    req.end();
  });
}

async function act(server, action) {
  const r = await raw(server, 'POST', '/api/act', { 'X-Molwb-Token': server.token, 'Content-Type': 'application/json' }, JSON.stringify(action));
  return JSON.parse(r.text);
}

async function hostState(server) {
  return JSON.parse((await raw(server, 'GET', '/api/state', { 'X-Molwb-Token': server.token })).text);
}

// ---------------------------------------------------------------- fixtures

// L-alanine with its hydrogens, as a file of the field (made with RDKit).
const ALANINE_SDF = `LALANINE
     RDKit          3D

 13 12  0  0  0  0  0  0  0  0999 V2000
   -0.4370    1.2599    0.2398 C   0  0  0  0  0  0  0  0  0  0  0  0
   -0.0748   -0.0118   -0.5157 C   0  0  1  0  0  0  0  0  0  0  0  0
    0.9450   -0.8118    0.2973 C   0  0  0  0  0  0  0  0  0  0  0  0
    0.7052   -1.7084    1.0923 O   0  0  0  0  0  0  0  0  0  0  0  0
    2.2138   -0.3995    0.0977 O   0  0  0  0  0  0  0  0  0  0  0  0
   -1.2778   -0.8306   -0.7657 N   0  0  0  0  0  0  0  0  0  0  0  0
   -0.8812    1.0337    1.2161 H   0  0  0  0  0  0  0  0  0  0  0  0
    0.4542    1.8708    0.4213 H   0  0  0  0  0  0  0  0  0  0  0  0
   -1.1499    1.8677   -0.3277 H   0  0  0  0  0  0  0  0  0  0  0  0
    0.3685    0.2336   -1.4867 H   0  0  0  0  0  0  0  0  0  0  0  0
    2.7428   -0.9975    0.6663 H   0  0  0  0  0  0  0  0  0  0  0  0
   -2.0519   -0.2329   -1.0482 H   0  0  0  0  0  0  0  0  0  0  0  0
   -1.5570   -1.2733    0.1132 H   0  0  0  0  0  0  0  0  0  0  0  0
  1  2  1  0
  2  3  1  0
  3  4  2  0
  3  5  1  0
  2  6  1  0
  1  7  1  0
  1  8  1  0
  1  9  1  0
  2 10  1  6
  5 11  1  0
  6 12  1  0
  6 13  1  0
M  END
$$$$
`;

// The bundled data with the alanine file beside it.
function dataWithAlanine() {
  const data = fs.mkdtempSync(path.join(os.tmpdir(), 'molwb-data-'));
  fs.cpSync(DATA, data, { recursive: true });
  fs.writeFileSync(path.join(data, 'ALANINE.SDF'), ALANINE_SDF);
  return data;
}

// A folder holding one crystal file: nx x ny x nz cells of the bundled diamond.
function diamondBlock(nx, ny, nz) {
  const [cell, ...atoms] = fs.readFileSync(path.join(DATA, 'crystals', 'DIAMOND.CRY'), 'utf8').trim().split('\n');
  const out = [cell];
  for (const a of atoms) {
    const [t, x, y, z] = a.trim().split(/\s+/);
    for (let i = 0; i < nx; i++)
      for (let j = 0; j < ny; j++)
        for (let k = 0; k < nz; k++) out.push(`${t} ${(+x + i).toFixed(6)} ${(+y + j).toFixed(6)} ${(+z + k).toFixed(6)}`);
  }
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'molwb-crystal-'));
  fs.writeFileSync(path.join(dir, 'DIAMOND.CRY'), out.join('\n') + '\n');
  return { dir, atoms: out.length - 1 };
}

// Polls the host's state until fn(state) gives something.
async function untilHost(server, fn, what) {
  for (let i = 0; i < 600; i++) {
    const got = fn(await hostState(server));
    if (got) return got;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`timed out waiting for ${what}`);
}

// The crystal module's import, straight to the host: its menu choice, the bond
// tolerance prompt answered with the default, then the module ended.
async function importCrystal(server, stem) {
  assert.ok((await act(server, { do: 'start', module: 'crystal' })).ok);
  const s = await untilHost(server, (s) => (s.module && s.module.state === 'event' && s.menu.items.length > 0 ? s : null), 'the crystal menu');
  const item = s.menu.items.find((i) => i.text === stem);
  assert.ok(item, `${stem} in ${JSON.stringify(s.menu.items.map((i) => i.text))}`);
  const before = s.mols.length;
  assert.ok((await act(server, { do: 'menu', item: item.item })).ok);
  for (let i = 0; i < 600; i++) {
    const now = await hostState(server);
    if (now.mols.length > before && now.module && now.module.state === 'event') break;
    if (now.module && now.module.state === 'line') await act(server, { do: 'line', text: '' });
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.ok((await act(server, { do: 'menu', item: -1 })).ok);
  const done = await untilHost(server, (s) => (!s.module ? s : null), 'the crystal module to end');
  return done.mols[done.mols.length - 1];
}

// ---------------------------------------------------------------- the browser

let browser;
before(async () => {
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    // Chromium's sandbox cannot start as root; for everyone else it stays on.
    chromiumSandbox: process.getuid?.() !== 0,
    // WebGL from the software renderer: no GPU on the machines that run this.
    args: ['--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
});
after(async () => {
  await browser?.close();
});

async function openPage(server, { width = 1280, height = 800, scale = 1 } = {}) {
  // The tests' own waits evaluate their conditions in the page, which its policy forbids.
  const page = await browser.newPage({ viewport: { width, height }, deviceScaleFactor: scale, bypassCSP: true, acceptDownloads: true });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.errors = errors;
  await page.goto(server.url);
  await page.waitForFunction(() => window.molwb && window.molwb.state);
  return page;
}

// A page on a server of its own, both closed whatever happens: setup(server) runs
// before the page opens.
async function withPage({ server: serverOptions, page: pageOptions, setup } = {}, fn) {
  const server = await startServer(serverOptions);
  try {
    if (setup) await setup(server);
    const page = await openPage(server, pageOptions);
    try {
      return await fn(page, server);
    } finally {
      await page.close();
    }
  } finally {
    await server.stop();
  }
}

// Waits until fn(state, arg) holds in the page.
function until(page, fn, arg) {
  const expr = `window.molwb.state && (${fn})(window.molwb.state, ${JSON.stringify(arg ?? null)})`;
  return page.waitForFunction(expr, null, { timeout: 30000 });
}

// Waits until fn(state, arg) holds in the page, and gives that state.
async function stateWhen(page, fn, arg) {
  await until(page, fn, arg);
  return page.evaluate(() => window.molwb.state);
}

// Ends the waiting module as Esc does. On a busy machine the module may still be
// taking the last event in, when Esc has nothing to cancel: it is pressed again.
async function endModule(page) {
  for (let i = 0; i < 20; i++) {
    await until(page, (s) => !s.module || s.module.state === 'event');
    await page.keyboard.press('Escape');
    try {
      await page.waitForFunction('!window.molwb.state.module', null, { timeout: 3000 });
      return;
    } catch {}
  }
  throw new Error('the module did not end on Esc');
}

// Waits until the page has drawn the state it holds (both windows updated).
function drawn(page) {
  return page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

// Page coordinates of a point of a segment drawn in window w.
function pointOnScreen(page, w, seg, point) {
  return page.evaluate(([w, seg, point]) => window.molwb.screen(w, seg, point), [w, seg, point]);
}

async function clickPoint(page, w, seg, point) {
  // The view may still be taking the last state in (a busy machine draws late).
  await drawn(page);
  const [x, y] = await pointOnScreen(page, w, seg, point);
  await page.mouse.click(x, y);
}

function segOf(state, name) {
  return state.mols.find((m) => m.name === name).seg;
}

// The actions the page posts, as sent.
function recordActions(page) {
  const sent = [];
  page.on('request', (r) => {
    if (r.url().includes('/api/act')) sent.push(JSON.parse(r.postData()));
  });
  return sent;
}

// The PNG of the view (the page's own download) decoded in the page: its size, the
// number of distinct colours, and the pixels asked for.
async function viewImage(page, probes = []) {
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#png-button')]);
  const file = await download.path();
  const bytes = fs.readFileSync(file);
  assert.deepEqual([...bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], 'a PNG file');
  const url = `data:image/png;base64,${bytes.toString('base64')}`;
  return page.evaluate(
    async ([url, probes]) => {
      const img = new Image();
      img.src = url;
      await img.decode();
      const c = document.createElement('canvas');
      c.width = img.width;
      c.height = img.height;
      const ctx = c.getContext('2d');
      ctx.drawImage(img, 0, 0);
      const d = ctx.getImageData(0, 0, c.width, c.height).data;
      const colours = new Set();
      for (let k = 0; k < d.length; k += 4 * 7) colours.add((d[k] << 16) | (d[k + 1] << 8) | d[k + 2]);
      const box = document.getElementById('window-1').getBoundingClientRect();
      const sx = c.width / box.width;
      // Around each probe (box pixels), the colours within r pixels.
      const near = probes.map(([x, y, r]) => {
        const found = [];
        for (let dy = -r; dy <= r; dy++)
          for (let dx = -r; dx <= r; dx++) {
            const px = Math.round((x + dx) * sx);
            const py = Math.round((y + dy) * sx);
            if (px < 0 || py < 0 || px >= c.width || py >= c.height) continue;
            const k = 4 * (py * c.width + px);
            found.push([d[k], d[k + 1], d[k + 2]]);
          }
        return found;
      });
      return { width: img.width, height: img.height, colours: colours.size, near, name: null };
    },
    [url, probes],
  ).then((r) => ({ ...r, name: download.suggestedFilename() }));
}

function hex(css) {
  return [1, 3, 5].map((i) => parseInt(css.slice(i, i + 2), 16));
}

// Close to that colour, if perhaps dimmed or shaded.
function litIn(rgb, want, cos = 0.97) {
  return Math.hypot(...rgb) >= 0.35 * Math.hypot(...want) && sameHue(rgb, want, cos);
}

// Of that colour's hue, however dim.
function sameHue(rgb, want, cos = 0.97) {
  const norm = (v) => Math.hypot(...v);
  const dot = rgb.reduce((a, v, i) => a + v * want[i], 0);
  return norm(rgb) > 0 && dot / (norm(rgb) * norm(want)) > cos;
}

const PALETTE = [
  [0, 0, 0], [0, 0, 0xaa], [0, 0xaa, 0], [0, 0xaa, 0xaa], [0xaa, 0, 0], [0xaa, 0, 0xaa], [0xaa, 0x55, 0], [0xaa, 0xaa, 0xaa],
  [0x55, 0x55, 0x55], [0x55, 0x55, 0xff], [0x55, 0xff, 0x55], [0x55, 0xff, 0xff], [0xff, 0x55, 0x55], [0xff, 0x55, 0xff], [0xff, 0xff, 0x55], [0xff, 0xff, 0xff],
];

// Box pixels of every atom of window w, and the box's size.
function atomsOnScreen(page, w = 1) {
  return page.evaluate((w) => {
    const win = window.molwb.app.windows[w - 1];
    const project = win.projector();
    return {
      width: win.box.clientWidth,
      height: win.box.clientHeight,
      atoms: win.scene.atoms.map((a) => project(a.pos)),
    };
  }, w);
}

// ---------------------------------------------------------------- tests

test('the 3D library kept in the page folder is the build of the version the lock file pins', () => {
  const modules = process.env.MOLWB_NODE_MODULES;
  const lock = JSON.parse(fs.readFileSync(path.join(SOURCE, 'tests', 'web', 'package-lock.json'), 'utf8'));
  const pinned = lock.packages['node_modules/3dmol'].version;
  assert.equal(JSON.parse(fs.readFileSync(path.join(modules, '3dmol', 'package.json'), 'utf8')).version, pinned);
  const kept = fs.readFileSync(path.join(SOURCE, 'host', 'web', 'page', 'vendor', '3Dmol-min.js'));
  const built = fs.readFileSync(path.join(modules, '3dmol', 'build', '3Dmol-min.js'));
  assert.ok(kept.equals(built), `host/web/page/vendor/3Dmol-min.js is not 3dmol ${pinned}'s build/3Dmol-min.js`);
  assert.match(fs.readFileSync(path.join(SOURCE, 'host', 'web', 'page', 'vendor', '3Dmol-LICENSE.txt'), 'utf8'), /BSD/);
});

test('requests without the token or with a foreign Host are refused, and so are files outside the page and data folders', async () => {
  // A data folder of our own with a link that leads out of it.
  const data = fs.mkdtempSync(path.join(os.tmpdir(), 'molwb-data-'));
  fs.cpSync(DATA, data, { recursive: true });
  fs.symlinkSync(path.join(SOURCE, 'CMakeLists.txt'), path.join(data, 'LEAK.HLP'));
  const server = await startServer({ data });
  try {
    const T = server.token;
    const wrong = T.replace(/./, (c) => (c === '0' ? '1' : '0'));
    const X = { 'X-Molwb-Token': T };
    const cases = [
      ['/', {}, 403],
      [`/?token=${wrong}`, {}, 403],
      [`/?token=${T}x`, {}, 403],
      [`/?token=${T}`, { Host: `evil.example:${server.port}` }, 403],
      [`/?token=${T}`, { Host: 'evil.example' }, 403],
      [`/?token=${T}`, { Host: `127.0.0.1:${server.port + 1}` }, 403],
      [`/?token=${T}`, { Host: `127.0.0.1.evil.example:${server.port}` }, 403],
      [`/?token=${T}`, { Host: `localhost:${server.port}` }, 200],
      [`/?token=${T}`, {}, 200],
      ['/api/state', {}, 403],
      ['/api/state', { 'X-Molwb-Token': wrong }, 403],
      ['/api/state', X, 200],
      ['/page/app.js', {}, 403],
      ['/page/app.js', X, 200],
      ['/page/vendor/3Dmol-min.js', X, 200],
      [`/page/app.js?token=${T}`, {}, 200],
      ['/data/CANCEL.HLP', X, 200],
      ['/data/cancel.hlp', X, 200],
      ['/data/fragments/benzene.frg', X, 200],
      ['/data/LEAK.HLP', X, 404],
      ['/data/../CMakeLists.txt', X, 404],
      ['/data/%2e%2e/%2e%2e/CMakeLists.txt', X, 404],
      ['/data/..%2f..%2fCMakeLists.txt', X, 404],
      ['/page/../web_host.cpp', X, 404],
      ['/page/%2e%2e/web_host.cpp', X, 404],
      ['/page/../../../../../../etc/passwd', X, 404],
      ['/data//etc/passwd', X, 404],
      ['/etc/passwd', X, 404],
    ];
    for (const [p, headers, want] of cases) {
      const r = await raw(server, 'GET', p, headers);
      assert.equal(r.status, want, `GET ${p} ${JSON.stringify(headers)}`);
      if (p.includes('CMakeLists') || p.includes('LEAK')) assert.doesNotMatch(r.text, /cmake_minimum_required/);
    }
    // An action without the token does nothing.
    const refused = await raw(server, 'POST', '/api/act', { 'Content-Type': 'application/json' }, '{"do":"load","file":"fragments/BENZENE.FRG"}');
    assert.equal(refused.status, 403);
    assert.equal((await hostState(server)).mols.length, 0);
    // The page itself names the token in its import map, and nothing else does.
    const index = await raw(server, 'GET', `/?token=${T}`);
    assert.match(index.text, new RegExp(`/page/app.js\\?token=${T}`));
  } finally {
    await server.stop();
  }
});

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

test('the chirality module labels the centre S, large and in its own colour; type labels are off until switched on', async () => {
  const setup = async (server) => assert.ok((await act(server, { do: 'load', file: 'ALANINE.SDF' })).ok);
  await withPage({ server: { data: dataWithAlanine() }, setup }, async (page) => {
    await drawn(page);
    const labels = () => page.evaluate(() => window.molwb.app.windows[0].scene.overlay.labels.map((l) => [l.point, l.text, l.kind]));
    assert.equal((await labels()).filter(([, , k]) => k === 'type').length, 13);
    assert.equal(await page.isChecked('#type-labels'), false);
    await page.click('#module-buttons button[data-module=chiral]');
    await until(page, (s) => s.segments[0] && s.segments[0].labels.length === 1);
    await drawn(page);
    assert.deepEqual(await labels(), [[1, 'S', 'stereo']]);
    // The label is drawn in the S colour beside the centre.
    const seg = segOf(await page.evaluate(() => window.molwb.state), 'LALANINE');
    const [x, y] = await page.evaluate(([s]) => window.molwb.where(1, s, 1), [seg]);
    const img = await viewImage(page, [[x + 18, y - 20, 10]]);
    const sColour = hex('#3ad1ff');
    assert.ok(img.near[0].filter((p) => litIn(p, sColour, 0.99)).length >= 8, 'S in its colour');
    await page.screenshot({ path: path.join(OUT, 'chirality.png') });
    // The atoms keep their types, which show on T.
    await endModule(page);
    await page.click('#window-1');
    await page.keyboard.press('t');
    assert.equal(await page.isChecked('#type-labels'), true);
  });
});

test('a page opened after the chirality module relabelled draws the atoms in element colours and an amide bond delocalised, from the host types', async () => {
  const server = await startServer({ data: dataWithAlanine() });
  try {
    assert.ok((await act(server, { do: 'load', file: 'ALANINE.SDF' })).ok);
    assert.ok((await act(server, { do: 'load', file: 'groups/NHAC.GRP', window: 'small' })).ok);
    assert.ok((await act(server, { do: 'start', module: 'chiral' })).ok);
    const alanine = await untilHost(server, (s) => {
      const seg = s.segments.find((x) => x.seg === s.mols.find((m) => m.name === 'LALANINE').seg);
      return seg && seg.labels.length === 1 && s.module && s.module.state === 'event' ? s : null;
    }, 'the stereo label');
    const mol = alanine.mols.find((m) => m.name === 'LALANINE');
    assert.equal(mol.atom_types.length, 13);
    assert.deepEqual(mol.bond_types, [1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1]);
    const page = await openPage(server);
    try {
      await drawn(page);
      const scene = (w) => page.evaluate((w) => window.molwb.app.windows[w - 1].scene.atoms.slice().sort((a, b) => a.point - b.point).map((a) => ({ symbol: a.symbol, hex: a.hex, orders: a.orders })), w);
      const atoms = await scene(1);
      assert.deepEqual(atoms.map((a) => a.symbol).join(''), 'CCCOONHHHHHHH');
      const want = { C: 0x9a9a9a, O: 0xff2a1a, N: 0x3f5fff, H: 0xf2f2f2 };
      for (const a of atoms) assert.equal(a.hex, want[a.symbol], `${a.symbol} in its element colour`);
      // Acetamido: N-C(=O) an amide bond (the library's delocalised order), C=O double.
      const nhac = await scene(2);
      assert.deepEqual(nhac.slice(0, 4).map((a) => a.symbol), ['N', 'C', 'C', 'O']);
      assert.deepEqual(nhac[0].orders.slice().sort(), [1, 1, 4]);
      assert.deepEqual(nhac[1].orders.slice().sort(), [1, 2, 4]);
      assert.deepEqual(page.errors, []);
    } finally {
      await page.close();
    }
    assert.ok((await act(server, { do: 'menu', item: -1 })).ok);
  } finally {
    await server.stop();
  }
});

test('a crystal is drawn with its unit cell, a along x and b in the xy plane of its frame, until Cell is unticked; Optimize geometry is in the command bar', async () => {
  const server = await startServer({ args: ['--molpath', path.join(DATA, 'crystals')] });
  try {
    const quartz = await importCrystal(server, 'AQUARTZ');
    const page = await openPage(server);
    try {
      await drawn(page);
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
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    for (let k = 0; k < 3; k++) await page.mouse.wheel(0, -100);
    await page.waitForTimeout(200);
    assert.ok((await spread()) > 1.1 * w0, 'zoomed in');
    await page.keyboard.press('ArrowLeft');
    await drawn(page);
    assert.deepEqual(requests, []);
    await page.screenshot({ path: path.join(OUT, 'turned.png') });
  });
});

test('a 1000-atom crystal imported from the page lies inside the view after fit; a tolerance the module did not take is shown as not taken', async () => {
  const { dir, atoms } = diamondBlock(5, 5, 5);
  assert.equal(atoms, 1000);
  const setup = async (server) => assert.ok((await act(server, { do: 'configure', molpath: dir })).ok);
  await withPage({ setup }, async (page) => {
    await page.click('#module-buttons button:text-is("Crystal import")');
    assert.equal(await page.getAttribute('#module-buttons button:text-is("Crystal import")', 'title'), 'crystal (the module program)');
    await until(page, (s) => s.module && s.module.state === 'event' && s.menu.items.length === 1);
    await page.click('#menu button.choice:text-is("DIAMOND")');
    await until(page, (s) => s.module && s.module.state === 'line');
    await page.fill('#line', 'abc');
    await page.press('#line', 'Enter');
    await page.waitForFunction(() => document.getElementById('not-taken').textContent.includes('abc'), null, { timeout: 15000 });
    assert.match(await page.textContent('#not-taken'), /“abc” was not taken: Crystal import asks again/);
    await page.fill('#line', '');
    await page.press('#line', 'Enter');
    // The import makes one request a pair of atoms: long under the sanitizers.
    await page.waitForFunction(() => { const s = window.molwb.state; return s.mols.length === 1 && s.mols[0].natoms === 1000 && s.module && s.module.state === 'event'; }, null, { timeout: 240000 });
    await drawn(page);
    assert.equal(await page.textContent('#not-taken'), '');
    const inside = async () => {
      const { width, height, atoms } = await atomsOnScreen(page);
      assert.equal(atoms.length, 1000);
      return atoms.filter(([x, y]) => !(x >= 0 && y >= 0 && x <= width && y <= height)).length;
    };
    assert.equal(await inside(), 0);
    // Zoomed in and turned, some fall outside; F fits them all again.
    const box = await page.locator('#window-1').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    for (let k = 0; k < 12; k++) await page.mouse.wheel(0, -100);
    await page.waitForTimeout(200);
    await page.keyboard.press('ArrowUp');
    assert.ok((await inside()) > 0);
    await page.keyboard.press('f');
    await drawn(page);
    assert.equal(await inside(), 0);
    await page.screenshot({ path: path.join(OUT, 'crystal.png') });
    await endModule(page);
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

test('a drag from the twist handle is a press with the sign of the motion, held events as it goes on, and a release', async () => {
  const setup = async (server) => assert.ok((await act(server, { do: 'load', file: 'fragments/BENZENE.FRG' })).ok);
  await withPage({ setup }, async (page) => {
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
      await page.waitForTimeout(300);
      await page.mouse.up();
      await until(page, (s) => s.module && s.module.state === 'event');
      await page.waitForTimeout(300);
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

// Counts the WebGL buffers, textures and programs a page holds (made and not yet
// deleted), from before its scripts run.
function countWebGL(page) {
  return page.addInitScript(() => {
    window.liveGL = { buffers: 0, textures: 0, programs: 0 };
    for (const C of [WebGLRenderingContext, WebGL2RenderingContext]) {
      const p = C.prototype;
      for (const [make, drop, k] of [['createBuffer', 'deleteBuffer', 'buffers'], ['createTexture', 'deleteTexture', 'textures'], ['createProgram', 'deleteProgram', 'programs']]) {
        const made = p[make];
        const deleted = p[drop];
        p[make] = function (...a) {
          const x = made.apply(this, a);
          if (x) window.liveGL[k]++;
          return x;
        };
        p[drop] = function (x) {
          if (x && !x.counted) {
            x.counted = true;
            window.liveGL[k]--;
          }
          return deleted.call(this, x);
        };
      }
    }
  });
}

test('a crystal moved and redrawn again and again holds no more WebGL memory than after its first redraw, and is drawn as a drawing made anew', async () => {
  const { dir, atoms } = diamondBlock(4, 4, 4);
  const server = await startServer({ args: ['--molpath', dir] });
  try {
    const crystal = await importCrystal(server, 'DIAMOND');
    assert.equal(crystal.natoms, atoms);
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 }, bypassCSP: true, acceptDownloads: true });
    try {
      const problems = [];
      page.on('crash', () => problems.push('the page crashed'));
      page.on('pageerror', (e) => problems.push(String(e)));
      page.on('console', (m) => /WebGL|GL_/.test(m.text()) && problems.push(m.text()));
      await countWebGL(page);
      await page.goto(server.url);
      await until(page, (s, n) => s.mols.length === 1 && s.mols[0].natoms === n, atoms);
      await drawn(page);
      // The main window's WebGL picture: its pixels, as numbers.
      const picture = () =>
        page.evaluate(() => {
          const w = window.molwb.app.windows[0];
          w.viewer.render();
          const gl = w.box.querySelector('.gl canvas');
          const c = document.createElement('canvas');
          c.width = gl.width;
          c.height = gl.height;
          const ctx = c.getContext('2d');
          ctx.drawImage(gl, 0, 0);
          return Array.from(ctx.getImageData(0, 0, c.width, c.height).data);
        });
      // Pixels whose colour is off by more than a shade.
      const differing = (a, b) => {
        let n = 0;
        for (let k = 0; k < a.length; k += 4) if (Math.abs(a[k] - b[k]) + Math.abs(a[k + 1] - b[k + 1]) + Math.abs(a[k + 2] - b[k + 2]) > 24) n++;
        return n / (a.length / 4);
      };
      await page.click('#module-buttons button[data-module=ctratom]');
      await until(page, (s) => s.module && s.module.state === 'event');
      const held = [];
      const styles = ['sticks', 'ballstick'];
      for (let round = 0; round < 6; round++) {
        // An atom clicked goes to the centre: the whole crystal moves.
        const s = await page.evaluate(() => window.molwb.state);
        const point = (round * 97 + 5) % atoms;
        await clickPoint(page, 1, crystal.seg, point);
        await until(page, (s, point) => s.segments.find((x) => x.seg === s.mols[0].seg).points[point].every((v) => Math.abs(v) <= 1), point);
        await drawn(page);
        if (round === 0) assert.notDeepEqual(s.segments.find((x) => x.seg === crystal.seg).points[point], [0, 0, 0]);
        // A slow host's states may show the moved points before the module's last redraw
        // of the window: the atom is looked for until the module waits for its next pick.
        // The window's height changes with the message lines; the view follows it.
        let x;
        let y;
        let box;
        for (let tries = 0; tries < 50; tries++) {
          await until(page, (s) => s.module && s.module.state === 'event');
          await drawn(page);
          box = await page.locator('#window-1').boundingBox();
          [x, y] = await page.evaluate((p) => window.molwb.where(1, p.seg, p.point), { seg: crystal.seg, point });
          if (Math.abs(x - box.width / 2) < 2 && Math.abs(y - box.height / 2) < 2) break;
          await page.waitForTimeout(100);
        }
        assert.ok(Math.abs(x - box.width / 2) < 2 && Math.abs(y - box.height / 2) < 2, `atom ${point + 1} drawn at ${x},${y} in a window of ${box.width}x${box.height}`);
        // The same picture as the molecule drawn anew where it is now (a state that came
        // in between, a slow host's, means another pair).
        let moved;
        let anew;
        for (let tries = 0; tries < 20; tries++) {
          await until(page, (s) => s.module && s.module.state === 'event');
          await drawn(page);
          const version = await page.evaluate(() => window.molwb.state.version);
          moved = await picture();
          await page.evaluate(() => window.molwb.app.windows[0].rebuild());
          anew = await picture();
          if ((await page.evaluate(() => window.molwb.state.version)) === version) break;
        }
        // Where a ball meets a stick a pixel may go either way (the depths tie); a
        // drawing left where it was, or not drawn, differs in a third of them.
        assert.ok(differing(moved, anew) < 0.01, `round ${round}: ${(100 * differing(moved, anew)).toFixed(2)}% of the pixels differ from a drawing made anew`);
        // Drawn in another style and back, the cell taken away and shown again.
        for (const style of styles) {
          await page.selectOption('#style', style);
          await drawn(page);
        }
        await page.click('#cell-box');
        await page.click('#cell-box');
        await drawn(page);
        held.push(await page.evaluate(() => ({ ...window.liveGL })));
      }
      assert.ok(held.every((h) => h.buffers <= held[0].buffers && h.textures <= held[0].textures && h.programs <= held[0].programs), JSON.stringify(held));
      assert.deepEqual(problems, []);
      await endModule(page);
    } finally {
      await page.close();
    }
  } finally {
    await server.stop();
  }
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
    await page.waitForTimeout(300);
    assert.ok((await page.evaluate(() => window.molwb.state.lines[1])).includes('NOTICE: READ THIS'));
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

test('the page fits 1024x700 and 1920x1080: the menu scrolls in its panel with a filter, the messages and the prompt stay in view', async () => {
  const server = await startServer();
  assert.ok((await act(server, { do: 'load', file: 'fragments/NAPHTHAL.FRG' })).ok);
  for (const [width, height] of [[1024, 700], [1920, 1080]]) {
    const page = await openPage(server, { width, height });
    try {
      await page.click('#module-buttons button:text-is("Build")');
      await until(page, (s) => s.module && s.module.state === 'event' && s.menu.items.length > 100);
      await drawn(page);
      await page.screenshot({ path: path.join(OUT, `build-${width}x${height}.png`) });
      const inView = (sel) =>
        page.evaluate((sel) => {
          const r = document.querySelector(sel).getBoundingClientRect();
          return r.width > 0 && r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth;
        }, sel);
      assert.equal(await page.evaluate(() => document.scrollingElement.scrollHeight <= innerHeight), true, 'the page itself does not scroll');
      for (const sel of ['#messages', '#menu-panel', '#cancel-button', '#window-1', '#menu-filter', '#status']) assert.ok(await inView(sel), `${sel} in view at ${width}x${height}`);
      const headings = await page.$$eval('#menu h4', (hs) => hs.map((h) => h.textContent));
      assert.deepEqual(headings.slice(0, 2), ['Commands', 'Atom types']);
      // The filter narrows the menu to the items that hold its text.
      await page.fill('#menu-filter', 'car');
      const shown = await page.$$eval('#menu .item:not([hidden]) button.choice', (bs) => bs.map((b) => b.textContent));
      assert.deepEqual(shown, ['CAR']);
      await page.fill('#menu-filter', '');
      await endModule(page);
      // The prompt, when a module asks for a line, in view beside the menu.
      await page.fill('#program', 'testmod');
      await page.click('#run-program');
      await until(page, (s) => s.module && s.module.state === 'event' && s.menu.items.length > 0);
      const viewHeight = () => page.$eval('#window-1', (e) => e.getBoundingClientRect().height);
      const before = await viewHeight();
      await page.click('#menu button.choice:text-is("READ LINE")');
      await until(page, (s) => s.module && s.module.state === 'line');
      await page.screenshot({ path: path.join(OUT, `prompt-${width}x${height}.png`) });
      assert.ok(await inView('#prompt'));
      // The prompt takes the row kept for it: the view does not jump.
      assert.equal(await viewHeight(), before, `the view's height at ${width}x${height}`);
      assert.ok(await inView('#menu-panel'));
      await page.click('#eof-button');
      await until(page, (s) => s.module && s.module.state === 'event');
      await endModule(page);
      assert.deepEqual(page.errors, []);
    } finally {
      await page.close();
    }
  }
  await server.stop();
});

test('CONFIGURE SYSTEM sets the fragment and molecule paths and keeps them in the configuration file', async () => {
  const server = await startServer();
  const page = await openPage(server);
  try {
    await page.click('#config-button');
    await page.fill('#cfg-fragpath', '/srv/fragments');
    await page.fill('#cfg-molpath', '/srv/molecules');
    await page.click('#config-ok');
    await until(page, (s) => s.config.fragpath === '/srv/fragments' && s.config.molpath === '/srv/molecules');
    const kept = fs.readFileSync(path.join(server.home, 'config'), 'utf8');
    assert.match(kept, /^fragpath=\/srv\/fragments$/m);
    assert.match(kept, /^molpath=\/srv\/molecules$/m);
  } finally {
    await page.close();
    await server.stop();
  }
  // The next host starts with them.
  const again = await startServer({ args: ['--config', path.join(server.home, 'config')] });
  try {
    assert.equal((await hostState(again)).config.fragpath, '/srv/fragments');
  } finally {
    await again.stop();
  }
});

// ---------------------------------------------------------------- files in and out

const SHARED = [path.join(SOURCE, '..', 'shared', 'data'), path.join(SOURCE, '..', '..', 'shared', 'data')].find((d) => fs.existsSync(d));

// Files dropped on an element of the page, as a drag from the desktop drops them:
// each {name, text} or {name, bytes}, or {name, size} for that many zero bytes.
async function dropFiles(page, selector, files) {
  const given = files.map((f) => ({ name: f.name, size: f.size, b64: f.size === undefined ? Buffer.from(f.bytes ?? f.text).toString('base64') : null }));
  const dt = await page.evaluateHandle((files) => {
    const dt = new DataTransfer();
    for (const f of files) {
      const bytes = f.b64 === null ? new Uint8Array(f.size) : Uint8Array.from(atob(f.b64), (c) => c.charCodeAt(0));
      dt.items.add(new File([bytes], f.name));
    }
    return dt;
  }, given);
  for (const type of ['dragenter', 'dragover', 'drop']) await page.dispatchEvent(selector, type, { dataTransfer: dt });
}

// What the page's main or small window draws: each atom's element, type and the
// points it is bonded to, in point order.
function drawnAtoms(page, w = 1) {
  return page.evaluate((w) => {
    const atoms = window.molwb.app.windows[w - 1].scene.atoms;
    return atoms.slice().sort((a, b) => a.point - b.point).map((a) => ({ mol: a.mol, symbol: a.symbol, type: a.type, bonds: a.bonds.map((k) => atoms[k].point).sort((x, y) => x - y) }));
  }, w);
}

// The fractional coordinates of pos in the cell whose corners are given (corner i at
// fractional (i & 1, i >> 1 & 1, i >> 2 & 1)).
function fractional(corners, pos) {
  const [o, ca, cb, cc] = [0, 1, 2, 4].map((i) => corners[i]);
  const E = [ca, cb, cc].map((v) => v.map((x, k) => x - o[k]));
  const det = (u, v, w) => u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) + u[2] * (v[0] * w[1] - v[1] * w[0]);
  const D = det(...E);
  const d = pos.map((x, k) => x - o[k]);
  return [det(d, E[1], E[2]) / D, det(E[0], d, E[2]) / D, det(E[0], E[1], d) / D];
}

function inCell(corners, pos) {
  return fractional(corners, pos).every((f) => f > -0.02 && f < 1.02);
}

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
      // Drawn alike: the same bonds between the same points, each point where it was.
      const seg = (s, m) => s.segments.find((g) => g.seg === m.seg);
      const { segmentBonds } = await import(new URL(`file://${path.join(SOURCE, 'host', 'web', 'page', 'render.js')}`));
      const pairs = (g) => segmentBonds(g).map((b) => [b.a, b.b, b.style]);
      assert.deepEqual(pairs(seg(s1, back)), pairs(seg(s0, original)), `${name}: bonds`);
      seg(s0, original).points.slice(0, original.natoms).forEach((p, i) => {
        const q = seg(s1, back).points[i];
        assert.ok(p.every((v, k) => Math.abs(v - q[k]) <= 2), `${name}: atom ${i + 1} at ${q}, was at ${p}`);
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

test('a CIF dropped on the page becomes a crystal the crystal module imports, drawn in its unit cell', { skip: !SHARED && 'no reference data' }, async () => {
  await withPage({}, async (page) => {
    await dropFiles(page, '#window-1', [{ name: 'rock-salt.cif', bytes: fs.readFileSync(path.join(SHARED, 'crystal', 'cif', 'NACL.cif')) }]);
    // The module is started on it and asks for its bond tolerance.
    await until(page, (s) => s.module && s.module.name === 'crystal' && s.module.state === 'line');
    assert.match(await page.textContent('#notice'), /rock-salt\.cif is the crystal ROCK-SAL: Crystal import reads it/);
    for (let i = 0; i < 100; i++) {
      const s = await page.evaluate(() => window.molwb.state);
      if (s.mols.length === 1 && s.module && s.module.state === 'event') break;
      if (s.module && s.module.state === 'line') {
        await page.fill('#line', '');
        await page.press('#line', 'Enter');
      }
      await page.waitForTimeout(100);
    }
    await page.keyboard.press('Escape');
    const s = await stateWhen(page, (s) => !s.module && s.mols.length === 1);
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
    // Each is read as the crystal module asks: the bond tolerance, left at its default.
    const imported = async (n) => {
      for (let i = 0; i < 200; i++) {
        const s = await page.evaluate(() => window.molwb.state);
        if (s.mols.length === n && s.module && s.module.state === 'event') break;
        if (s.module && s.module.state === 'line') {
          await page.fill('#line', '');
          await page.press('#line', 'Enter');
        }
        await page.waitForTimeout(100);
      }
      await page.keyboard.press('Escape');
      return stateWhen(page, (s, n) => !s.module && s.mols.length === n, n);
    };
    const crystal = (stem) => fs.readFileSync(path.join(DATA, 'crystals', `${stem}.CRY`));
    await page.setInputFiles('#open-file', { name: 'rutile.cry', mimeType: 'application/octet-stream', buffer: crystal('RUTILE') });
    const noticed = (want) => page.waitForFunction((want) => new RegExp(want).test(document.getElementById('notice').textContent), want.source, { timeout: 15000 });
    await until(page, (s) => s.module && s.module.name === 'crystal' && s.module.state === 'line');
    await noticed(/rutile\.cry is the crystal RUTILE: Crystal import reads it/);
    let s = await imported(1);
    assert.deepEqual([s.mols[0].name, s.mols[0].natoms], ['RUTILE', 6]);
    await dropFiles(page, '#window-1', [{ name: 'quartz-alpha.cry', bytes: crystal('AQUARTZ') }]);
    await until(page, (s) => s.module && s.module.name === 'crystal' && s.module.state === 'line');
    await noticed(/quartz-alpha\.cry is the crystal QUARTZ-A: Crystal import reads it/);
    s = await imported(2);
    assert.equal(s.mols[1].name, 'QUARTZ-A');
    assert.deepEqual(s.cells[s.mols[1].id], [4.916, 4.916, 5.4054, 90, 90, 120]);
    await drawn(page);
    const cells = await page.evaluate(() => window.molwb.cells(1));
    assert.deepEqual(cells.cells.map((c) => c.mol).sort(), s.mols.map((m) => m.id).sort());
    const atoms = await page.evaluate(() => window.molwb.app.windows[0].scene.atoms.map((a) => ({ mol: a.mol, pos: a.pos })));
    for (const { mol, pos } of atoms) assert.ok(inCell(cells.cells.find((c) => c.mol === s.mols.find((m) => m.name === mol).id).corners, pos), `atom of ${mol} at ${pos}`);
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
    const box = await page.locator('#window-1').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    for (let k = 0; k < 10; k++) await page.mouse.wheel(0, -100);
    await page.waitForTimeout(200);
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

// A folder holding one crystal file: a zigzag chain of eight carbons (1.54 A bonds,
// 109.5 degree angles) in the xy plane of a 12 A cubic cell.
function chainCrystal() {
  const half = ((109.5 / 2) * Math.PI) / 180;
  const lines = ['12.0 12.0 12.0 90.0 90.0 90.0'];
  for (let k = 0; k < 8; k++) lines.push(`C ${((1 + k * 1.54 * Math.sin(half)) / 12).toFixed(6)} ${((4 + (k % 2) * 1.54 * Math.cos(half)) / 12).toFixed(6)} 0.5`);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'molwb-crystal-'));
  fs.writeFileSync(path.join(dir, 'CHAIN.CRY'), lines.join('\n') + '\n');
  return dir;
}

// The rigid motion that takes three atoms (not on a line) from where they were to
// where they are: the frame each three make, the one put on the other.
function motionOf([p, q, r], [p2, q2, r2]) {
  const sub = (u, v) => u.map((x, k) => x - v[k]);
  const dot = (u, v) => u.reduce((a, x, k) => a + x * v[k], 0);
  const unit = (u) => u.map((x) => x / Math.hypot(...u));
  const cross = (u, v) => [u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]];
  const frame = (a, b, c) => {
    const e1 = unit(sub(b, a));
    const w = sub(c, a);
    const e2 = unit(sub(w, e1.map((x) => x * dot(w, e1))));
    return [e1, e2, cross(e1, e2)];
  };
  const [f, g] = [frame(p, q, r), frame(p2, q2, r2)];
  return (x) => {
    const local = f.map((e) => dot(e, sub(x, p)));
    return [0, 1, 2].map((k) => p2[k] + g[0][k] * local[0] + g[1][k] * local[1] + g[2][k] * local[2]);
  };
}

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
