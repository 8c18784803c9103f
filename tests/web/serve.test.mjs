// End-to-end tests of `molwb serve`: the request checks over plain HTTP, and the page
// in headless Chromium (Debian's, found on PATH, driven by playwright-core): a loaded
// molecule drawn, modules started from the command bar answering clicks on atoms,
// typed input, cancel, pause, help, the progress of a long run and view turns.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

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

async function startServer({ data = DATA, args = [] } = {}) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'molwb-web-'));
  const proc = spawn(BIN, ['serve', '--port', '0', '--data', data, '--config', path.join(home, 'config'), '--allow-test-modules', ...args], {
    stdio: ['ignore', 'pipe', 'inherit'],
    env: { ...process.env, XDG_CONFIG_HOME: home },
  });
  const url = await new Promise((resolve, reject) => {
    let out = '';
    proc.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/molwb serve: (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{32})/);
      if (m) resolve(m[1]);
    });
    proc.on('exit', (code) => reject(new Error(`molwb serve ended with ${code}: ${out}`)));
  });
  const u = new URL(url);
  return {
    url,
    port: Number(u.port),
    token: u.searchParams.get('token'),
    home,
    // Ends the host as Ctrl-C would; it must shut down cleanly (sanitizers report here).
    async stop() {
      const ended = new Promise((r) => proc.once('exit', (code, signal) => r({ code, signal })));
      proc.kill('SIGTERM');
      assert.deepEqual(await ended, { code: 0, signal: null });
    },
  };
}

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

// ---------------------------------------------------------------- the browser

let browser;
before(async () => {
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    // Chromium's sandbox cannot start as root; for everyone else it stays on.
    chromiumSandbox: process.getuid?.() !== 0,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
});
after(async () => {
  await browser?.close();
});

async function openPage(server) {
  // The tests' own waits evaluate their conditions in the page, which its policy forbids.
  const page = await browser.newPage({ viewport: { width: 1280, height: 1100 }, bypassCSP: true });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.errors = errors;
  await page.goto(server.url);
  await page.waitForFunction(() => window.molwb && window.molwb.state);
  return page;
}

// Waits until fn(state, arg) holds in the page.
function until(page, fn, arg) {
  const expr = `window.molwb.state && (${fn})(window.molwb.state, ${JSON.stringify(arg ?? null)})`;
  return page.waitForFunction(expr, null, { timeout: 15000 });
}

// Page coordinates of a point of a segment drawn in window w.
function pointOnScreen(page, w, seg, point) {
  return page.evaluate(
    ([w, seg, point]) => {
      const c = document.getElementById(`window-${w}`);
      const r = c.getBoundingClientRect();
      const [x, y] = window.molwb.where(w, seg, point);
      return [r.left + c.clientLeft + x, r.top + c.clientTop + y];
    },
    [w, seg, point],
  );
}

async function clickPoint(page, w, seg, point) {
  const [x, y] = await pointOnScreen(page, w, seg, point);
  await page.mouse.click(x, y);
}

function segOf(state, name) {
  return state.mols.find((m) => m.name === name).seg;
}

// The colour of a canvas pixel as [r, g, b].
function pixel(page, w, x, y) {
  return page.evaluate(
    ([w, x, y]) => Array.from(document.getElementById(`window-${w}`).getContext('2d').getImageData(x, y, 1, 1).data.slice(0, 3)),
    [w, Math.round(x), Math.round(y)],
  );
}

const PALETTE = [
  [0, 0, 0], [0, 0, 0xaa], [0, 0xaa, 0], [0, 0xaa, 0xaa], [0xaa, 0, 0], [0xaa, 0, 0xaa], [0xaa, 0x55, 0], [0xaa, 0xaa, 0xaa],
  [0x55, 0x55, 0x55], [0x55, 0x55, 0xff], [0x55, 0xff, 0x55], [0x55, 0xff, 0xff], [0xff, 0x55, 0x55], [0xff, 0x55, 0xff], [0xff, 0xff, 0x55], [0xff, 0xff, 0xff],
];

function near(rgb, want, tol = 10) {
  return rgb.every((v, i) => Math.abs(v - want[i]) <= tol);
}

// Lit in that colour, if perhaps dimmed by antialiasing.
function litIn(rgb, want) {
  const norm = (v) => Math.hypot(...v);
  const dot = rgb.reduce((a, v, i) => a + v * want[i], 0);
  return norm(rgb) >= 0.4 * norm(want) && dot / (norm(rgb) * norm(want)) > 0.97;
}

// ---------------------------------------------------------------- tests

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

test('a molecule loaded from the data folder is drawn in the main window', async () => {
  const server = await startServer();
  const page = await openPage(server);
  try {
    await page.click('#load-button');
    await page.selectOption('#load-file', 'fragments/NAPHTHAL.FRG');
    await page.click('#load-ok');
    await until(page, (s) => s.mols.length === 1 && s.segments.length === 1);
    await page.screenshot({ path: path.join(OUT, 'naphthalene.png') });
    const s = await page.evaluate(() => window.molwb.state);
    const seg = s.segments[0];
    assert.equal(s.mols[0].name, 'NAPHTHAL');
    assert.equal(seg.points.length, s.mols[0].natoms);
    // Every atom is drawn in the colour of its bond halves, on the black window.
    for (let i = 0; i < seg.points.length; i++) {
      const [x, y] = await page.evaluate(([seg, i]) => window.molwb.where(1, seg, i), [seg.seg, i]);
      const half = seg.vectors.find(([code, p], k) => p === i && (k % 2 === 0 ? code & 0x40 : code & 0x80));
      const want = PALETTE[(half[0] >> 2) & 15];
      assert.ok(near(await pixel(page, 1, x, y), want), `atom ${i + 1} drawn at ${x},${y}`);
    }
    assert.deepEqual(await pixel(page, 1, 3, 3), [0, 0, 0]);
    // The small window shows nothing.
    const small = await page.evaluate(() => {
      const c = document.getElementById('window-2');
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let lit = 0;
      for (let k = 0; k < d.length; k += 4) lit += d[k] + d[k + 1] + d[k + 2] > 0;
      return lit;
    });
    assert.equal(small, 0);
    assert.deepEqual(page.errors, []);
  } finally {
    await page.close();
    await server.stop();
  }
});

test('delmol from the command bar prompts, deletes the molecule clicked on and ends on cancel', async () => {
  const server = await startServer();
  assert.ok((await act(server, { do: 'load', file: 'fragments/BENZENE.FRG', window: 'main' })).ok);
  assert.ok((await act(server, { do: 'load', file: 'fragments/NAPHTHAL.FRG', window: 'small' })).ok);
  const page = await openPage(server);
  try {
    await page.click('#module-buttons button[data-module=delmol]');
    await until(page, (s) => s.module && s.module.state === 'event' && s.lines[0].includes('Pick molecule to delete'));
    assert.match(await page.textContent('#messages'), /Pick molecule to delete/);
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
  } finally {
    await page.close();
    await server.stop();
  }
});

test('ctratom puts the atom clicked on at the centre of the window; ctrmol puts the centroid there', async () => {
  const server = await startServer();
  assert.ok((await act(server, { do: 'load', file: 'fragments/NAPHTHAL.FRG' })).ok);
  const page = await openPage(server);
  try {
    await page.click('#module-buttons button[data-module=ctratom]');
    await until(page, (s) => s.module && s.module.state === 'event');
    let s = await page.evaluate(() => window.molwb.state);
    const before = s.segments[0].points[2];
    assert.ok(Math.hypot(...before) > 400, 'atom 3 starts over an angstrom from the origin');
    await clickPoint(page, 1, segOf(s, 'NAPHTHAL'), 2);
    await until(page, (s) => {
      const seg = s.segments.find((x) => x.seg === s.mols[0].seg);
      return seg && seg.points[2].every((v) => Math.abs(v) <= 1);
    });
    s = await page.evaluate(() => window.molwb.state);
    const [x, y] = await page.evaluate((seg) => window.molwb.where(1, seg, 2), segOf(s, 'NAPHTHAL'));
    assert.ok(Math.abs(x - 400) < 1 && Math.abs(y - 270) < 1, `atom 3 drawn at ${x},${y}`);
    await page.screenshot({ path: path.join(OUT, 'ctratom.png') });
    await page.keyboard.press('Escape');
    await until(page, (s) => !s.module);

    await page.click('#module-buttons button[data-module=ctrmol]');
    await until(page, (s) => !s.module && s.log.some((r) => r.ev === 'exit' && r.module === 'ctrmol'));
    s = await page.evaluate(() => window.molwb.state);
    const pts = s.segments[0].points;
    for (let k = 0; k < 3; k++) {
      const mean = pts.reduce((a, p) => a + p[k], 0) / pts.length;
      assert.ok(Math.abs(mean) < 2, `centroid ${k} at ${mean / 400} A`);
    }
  } finally {
    await page.close();
    await server.stop();
  }
});

test('typed input reaches a waiting module: a line, an empty line (0) and the end of input (-1)', async () => {
  const server = await startServer();
  const page = await openPage(server);
  try {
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
    await page.keyboard.press('Escape');
    await until(page, (s) => !s.module);
  } finally {
    await page.close();
    await server.stop();
  }
});

test('a pause waits for CONTINUE, help shows the item help file, a long run shows its progress until STOP', async () => {
  const server = await startServer({ args: ['--pause-ms', '60000'] });
  const page = await openPage(server);
  try {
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
  } finally {
    await page.close();
    await server.stop();
  }
});

test('bonds are drawn with 1, 2 or 3 strokes in the colours of their halves, with labels and markers', async () => {
  const server = await startServer();
  const page = await openPage(server);
  try {
    await page.fill('#program', 'webmod');
    await page.click('#run-program');
    await until(page, (s) => s.module && s.module.state === 'event');
    await page.click('#menu button.choice:text-is("STYLES")');
    await until(page, (s) => s.segments.length === 1);
    await page.screenshot({ path: path.join(OUT, 'styles.png') });
    const seg = (await page.evaluate(() => window.molwb.state)).segments[0].seg;
    // Strokes crossing a line at right angles to each bond half, a quarter along it.
    const crossings = async (a, b, colour) => {
      const [ax, ay] = await page.evaluate(([s, p]) => window.molwb.where(1, s, p), [seg, a]);
      const [bx, by] = await page.evaluate(([s, p]) => window.molwb.where(1, s, p), [seg, b]);
      const mx = ax + (bx - ax) / 4, my = ay + (by - ay) / 4;
      const len = Math.hypot(bx - ax, by - ay);
      const nx = -(by - ay) / len, ny = (bx - ax) / len;
      let runs = 0, inside = false;
      for (let t = -8; t <= 8; t += 0.25) {
        const on = litIn(await pixel(page, 1, mx + t * nx, my + t * ny), PALETTE[colour]);
        if (on && !inside) runs++;
        inside = on;
      }
      return runs;
    };
    assert.equal(await crossings(0, 1, 14), 1);
    assert.equal(await crossings(1, 2, 10), 2);
    assert.equal(await crossings(2, 3, 11), 3);
    assert.equal(await crossings(1, 0, 12), 1);
    await page.keyboard.press('Escape');
    await until(page, (s) => !s.module);
  } finally {
    await page.close();
    await server.stop();
  }
});

test('a drag on empty space turns the view about the screen axis, the wheel zooms the window', async () => {
  const server = await startServer();
  assert.ok((await act(server, { do: 'load', file: 'fragments/BENZENE.FRG' })).ok);
  const page = await openPage(server);
  try {
    const s0 = await page.evaluate(() => window.molwb.state);
    const seg = s0.segments[0];
    const box = await page.locator('#window-1').boundingBox();
    await page.mouse.move(box.x + 40, box.y + 40);
    await page.mouse.down();
    for (let k = 1; k <= 10; k++) await page.mouse.move(box.x + 40 + 10 * k, box.y + 40);
    await page.mouse.up();
    // 100 pixels across turn the view 50 degrees about the screen's y axis.
    await until(page, (s) => Math.abs(s.segments[0].rotation[0] - Math.cos((50 * Math.PI) / 180)) < 0.02);
    const s1 = await page.evaluate(() => window.molwb.state);
    const r = s1.segments[0].rotation;
    assert.ok(Math.abs(r[4] - 1) < 1e-6, 'the y axis stays');
    assert.ok(Math.abs(Math.abs(r[2]) - Math.sin((50 * Math.PI) / 180)) < 0.02);
    // The molecule itself did not move; only its view did.
    assert.deepEqual(s1.segments[0].points, seg.points);
    assert.equal(s1.module, null);

    const far = async () => {
      const [x, y] = await page.evaluate((n) => window.molwb.where(1, n, 6), seg.seg);
      return Math.hypot(x - 400, y - 270);
    };
    const d0 = await far();
    await page.mouse.move(box.x + 400, box.y + 270);
    await page.mouse.wheel(0, -100);
    await page.waitForTimeout(100);
    assert.ok(Math.abs((await far()) / d0 - 1.1) < 0.01);
    await page.screenshot({ path: path.join(OUT, 'turned.png') });
  } finally {
    await page.close();
    await server.stop();
  }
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
