// What the page's end-to-end tests share: requests to a `molwb serve` of the test's
// own, the fixtures (alanine, blocks of diamond, a carbon chain in a cell), and the
// page in headless Chromium (Debian's, found on PATH, driven by playwright-core, WebGL
// by its software renderer). Each test file under tests/web/browser is a process of
// its own with a browser of its own (a fresh profile: playwright's launch makes one),
// and each test starts its servers on free ports, so the files run side by side.
// Every wait is on a condition: the page's state, an element, an answer.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { after } from 'node:test';
import { startServer } from './molwb_server.mjs';
import { sharedFile } from './reference_data.mjs';

export const SOURCE = process.env.MOLWB_SOURCE_DIR;
export const DATA = path.join(SOURCE, 'data');
export const OUT = process.env.MOLWB_TEST_OUT || fs.mkdtempSync(path.join(os.tmpdir(), 'molwb-shots-'));
fs.mkdirSync(OUT, { recursive: true });
export { sharedFile, startServer };

// Chromium: MOLWB_CHROMIUM, or Debian's on PATH; null when there is none to run.
function findChromium() {
  const candidates = process.env.MOLWB_CHROMIUM
    ? [process.env.MOLWB_CHROMIUM]
    : (process.env.PATH || '').split(':').flatMap((dir) => ['chromium', 'chromium-browser'].map((name) => path.join(dir, name)));
  const runnable = (p) => {
    try {
      fs.accessSync(p, fs.constants.X_OK);
      return true;
    } catch {
      return false;
    }
  };
  return candidates.find(runnable) ?? null;
}

// ---------------------------------------------------------------- the server

// The tests' own connections close after each answer: a server stopped at the end of
// a test would otherwise wait out their keep-alive.
const once = new http.Agent({ keepAlive: false });

// A request with exactly these headers and this path (no normalisation).
export function raw(server, method, pathname, headers = {}, body = null) {
  return new Promise((resolve, reject) => {
    const req = http.request(
      { host: '127.0.0.1', port: server.port, method, path: pathname, agent: once, headers: { Host: `127.0.0.1:${server.port}`, ...headers } },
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

export async function act(server, action) {
  const r = await raw(server, 'POST', '/api/act', { 'X-Molwb-Token': server.token, 'Content-Type': 'application/json' }, JSON.stringify(action));
  return JSON.parse(r.text);
}

export async function hostState(server) {
  return JSON.parse((await raw(server, 'GET', '/api/state', { 'X-Molwb-Token': server.token })).text);
}

// ---------------------------------------------------------------- fixtures

// L-alanine with its hydrogens, as a file of the field (made with RDKit).
export const ALANINE_SDF = `LALANINE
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
export function dataWithAlanine() {
  const data = fs.mkdtempSync(path.join(os.tmpdir(), 'molwb-data-'));
  fs.cpSync(DATA, data, { recursive: true });
  fs.writeFileSync(path.join(data, 'ALANINE.SDF'), ALANINE_SDF);
  return data;
}

// A folder holding one crystal file: nx x ny x nz cells of the bundled diamond.
export function diamondBlock(nx, ny, nz) {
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
export async function untilHost(server, fn, what) {
  for (let i = 0; i < 600; i++) {
    const got = fn(await hostState(server));
    if (got) return got;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`timed out waiting for ${what}`);
}

// The crystal module's import, straight to the host: its menu choice, the bond
// tolerance prompt answered with the default, then the module ended.
export async function importCrystal(server, stem) {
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

// The file's browser, launched when its first page opens.
let launched;
export function browser() {
  if (launched) return launched;
  const { chromium } = createRequire(path.join(path.dirname(process.env.MOLWB_NODE_MODULES), 'package.json'))('playwright-core');
  const chromiumPath = findChromium();
  if (!chromiumPath) throw new Error(`the page tests need Chromium: none at ${process.env.MOLWB_CHROMIUM || 'chromium on PATH'} (tools/install-deps.sh installs Debian's chromium; MOLWB_CHROMIUM names another)`);
  launched = chromium.launch({
    executablePath: chromiumPath,
    // Chromium's sandbox cannot start as root; for everyone else it stays on.
    chromiumSandbox: process.getuid?.() !== 0,
    // WebGL from the software renderer: no GPU on the machines that run this.
    args: ['--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  return launched;
}
after(async () => {
  if (launched) await (await launched).close();
});

export async function openPage(server, { width = 1280, height = 800, scale = 1 } = {}) {
  // The tests' own waits evaluate their conditions in the page, which its policy forbids.
  const page = await (await browser()).newPage({ viewport: { width, height }, deviceScaleFactor: scale, bypassCSP: true, acceptDownloads: true });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.errors = errors;
  await page.goto(server.url);
  await page.waitForFunction(() => window.molwb && window.molwb.state);
  return page;
}

// A page on a server of its own, both closed whatever happens: setup(server) runs
// before the page opens.
export async function withPage({ server: serverOptions, page: pageOptions, setup } = {}, fn) {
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
export function until(page, fn, arg) {
  const expr = `window.molwb.state && (${fn})(window.molwb.state, ${JSON.stringify(arg ?? null)})`;
  return page.waitForFunction(expr, null, { timeout: 30000 });
}

// Waits until fn(state, arg) holds in the page, and gives that state.
export async function stateWhen(page, fn, arg) {
  await until(page, fn, arg);
  return page.evaluate(() => window.molwb.state);
}

// Ends the waiting module as Esc does, pressed again until the module has gone (a
// busy host may still be taking the last event in, and refuse; a module may step back
// a menu first). Each press waits for the host's answer and the state after it.
export async function endModule(page) {
  for (let i = 0; i < 20; i++) {
    await until(page, (s) => !s.module || s.module.state === 'event');
    const version = await page.evaluate(() => (window.molwb.state.module ? window.molwb.state.version : null));
    if (version === null) return;
    const answered = page.waitForResponse((r) => r.url().includes('/api/act') && r.request().postDataJSON()?.do === 'menu');
    await page.keyboard.press('Escape');
    await answered;
    await until(page, (s, v) => !s.module || s.version > v, version);
  }
  throw new Error('the module did not end on Esc');
}

// The crystal module's reading of a file the page handed it, as the module asks: each
// bond tolerance prompt answered with the default until n molecules are there and it
// waits for an event, then the module ended; the state after.
export async function importedFromPage(page, n) {
  for (let i = 0; i < 50; i++) {
    await until(page, (s, n) => s.module && ((s.mols.length === n && s.module.state === 'event') || s.module.state === 'line'), n);
    const s = await page.evaluate(() => window.molwb.state);
    if (s.module.state !== 'line') break;
    await page.fill('#line', '');
    await page.press('#line', 'Enter');
    await until(page, (s, v) => s.version > v, s.version);
  }
  await page.keyboard.press('Escape');
  return stateWhen(page, (s, n) => !s.module && s.mols.length === n, n);
}

// Waits until the page holds the host's state as it is now, or a later one.
export async function caughtUp(page, server) {
  const { version } = await hostState(server);
  await until(page, (s, v) => s.version >= v, version);
}

// Turns the wheel forwards over the middle of the main window by `notches`, and waits
// until the page has taken all of it in (a busy browser may join notches into one).
export async function wheelIn(page, notches) {
  const box = await page.locator('#window-1').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  const before = await page.evaluate(() => {
    if (window.wheelTaken === undefined) {
      window.wheelTaken = 0;
      addEventListener('wheel', (e) => (window.wheelTaken -= e.deltaY), { capture: true });
    }
    return window.wheelTaken;
  });
  for (let k = 0; k < notches; k++) await page.mouse.wheel(0, -100);
  await page.waitForFunction((want) => window.wheelTaken >= want, before + 100 * notches, { timeout: 30000 });
  await drawn(page);
}

// Waits until the page has drawn the state it holds (both windows updated).
export function drawn(page) {
  return page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

// Page coordinates of a point of a segment drawn in window w.
export function pointOnScreen(page, w, seg, point) {
  return page.evaluate(([w, seg, point]) => window.molwb.screen(w, seg, point), [w, seg, point]);
}

export async function clickPoint(page, w, seg, point) {
  // The view may still be taking the last state in (a busy machine draws late).
  await drawn(page);
  const [x, y] = await pointOnScreen(page, w, seg, point);
  await page.mouse.click(x, y);
}

export function segOf(state, name) {
  return state.mols.find((m) => m.name === name).seg;
}

// The actions the page posts, as sent.
export function recordActions(page) {
  const sent = [];
  page.on('request', (r) => {
    if (r.url().includes('/api/act')) sent.push(JSON.parse(r.postData()));
  });
  return sent;
}

// The PNG of the view (the page's own download) decoded in the page: its size, the
// number of distinct colours, and the pixels asked for.
export async function viewImage(page, probes = []) {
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

export function hex(css) {
  return [1, 3, 5].map((i) => parseInt(css.slice(i, i + 2), 16));
}

// Close to that colour, if perhaps dimmed or shaded.
export function litIn(rgb, want, cos = 0.97) {
  return Math.hypot(...rgb) >= 0.35 * Math.hypot(...want) && sameHue(rgb, want, cos);
}

// Of that colour's hue, however dim.
export function sameHue(rgb, want, cos = 0.97) {
  const norm = (v) => Math.hypot(...v);
  const dot = rgb.reduce((a, v, i) => a + v * want[i], 0);
  return norm(rgb) > 0 && dot / (norm(rgb) * norm(want)) > cos;
}

export const PALETTE = [
  [0, 0, 0], [0, 0, 0xaa], [0, 0xaa, 0], [0, 0xaa, 0xaa], [0xaa, 0, 0], [0xaa, 0, 0xaa], [0xaa, 0x55, 0], [0xaa, 0xaa, 0xaa],
  [0x55, 0x55, 0x55], [0x55, 0x55, 0xff], [0x55, 0xff, 0x55], [0x55, 0xff, 0xff], [0xff, 0x55, 0x55], [0xff, 0x55, 0xff], [0xff, 0xff, 0x55], [0xff, 0xff, 0xff],
];

// Box pixels of every atom of window w, and the box's size.
export function atomsOnScreen(page, w = 1) {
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

// ---------------------------------------------------------------- WebGL, files, cells

// Counts the WebGL buffers, textures and programs a page holds (made and not yet
// deleted), from before its scripts run.
export function countWebGL(page) {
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

// Files dropped on an element of the page, as a drag from the desktop drops them:
// each {name, text} or {name, bytes}, or {name, size} for that many zero bytes.
export async function dropFiles(page, selector, files) {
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
export function drawnAtoms(page, w = 1) {
  return page.evaluate((w) => {
    const atoms = window.molwb.app.windows[w - 1].scene.atoms;
    return atoms.slice().sort((a, b) => a.point - b.point).map((a) => ({ mol: a.mol, symbol: a.symbol, type: a.type, bonds: a.bonds.map((k) => atoms[k].point).sort((x, y) => x - y) }));
  }, w);
}

// The fractional coordinates of pos in the cell whose corners are given (corner i at
// fractional (i & 1, i >> 1 & 1, i >> 2 & 1)).
export function fractional(corners, pos) {
  const [o, ca, cb, cc] = [0, 1, 2, 4].map((i) => corners[i]);
  const E = [ca, cb, cc].map((v) => v.map((x, k) => x - o[k]));
  const det = (u, v, w) => u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) + u[2] * (v[0] * w[1] - v[1] * w[0]);
  const D = det(...E);
  const d = pos.map((x, k) => x - o[k]);
  return [det(d, E[1], E[2]) / D, det(E[0], d, E[2]) / D, det(E[0], E[1], d) / D];
}

export function inCell(corners, pos) {
  return fractional(corners, pos).every((f) => f > -0.02 && f < 1.02);
}

// A folder holding one crystal file: a zigzag chain of eight carbons (1.54 A bonds,
// 109.5 degree angles) in the xy plane of a 12 A cubic cell.
export function chainCrystal() {
  const half = ((109.5 / 2) * Math.PI) / 180;
  const lines = ['12.0 12.0 12.0 90.0 90.0 90.0'];
  for (let k = 0; k < 8; k++) lines.push(`C ${((1 + k * 1.54 * Math.sin(half)) / 12).toFixed(6)} ${((4 + (k % 2) * 1.54 * Math.cos(half)) / 12).toFixed(6)} 0.5`);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'molwb-crystal-'));
  fs.writeFileSync(path.join(dir, 'CHAIN.CRY'), lines.join('\n') + '\n');
  return dir;
}

// The rigid motion that takes three atoms (not on a line) from where they were to
// where they are: the frame each three make, the one put on the other.
export function motionOf([p, q, r], [p2, q2, r2]) {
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
