// What the page's browser tests share: Debian's Chromium (found on PATH, or
// MOLWB_CHROMIUM) driven by playwright-core with WebGL from the software renderer, a
// page on a `molwb serve` of the test's own, and waits on the page's state.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { startServer } from './molwb_server.mjs';

export const SOURCE = process.env.MOLWB_SOURCE_DIR;
export const DATA = path.join(SOURCE, 'data');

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

// The browser, or a failure that says what is missing.
export async function launchBrowser() {
  const chromium = findChromium();
  assert.ok(chromium, 'no chromium on PATH (install Debian\'s chromium, or set MOLWB_CHROMIUM)');
  assert.ok(process.env.MOLWB_NODE_MODULES, 'MOLWB_NODE_MODULES names no node_modules (run tests/web/setup.sh)');
  const require = createRequire(path.join(path.dirname(process.env.MOLWB_NODE_MODULES), 'package.json'));
  const { chromium: driver } = require('playwright-core');
  return driver.launch({
    executablePath: chromium,
    // Chromium's sandbox cannot start as root; for everyone else it stays on.
    chromiumSandbox: process.getuid?.() !== 0,
    args: ['--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

export async function act(server, action) {
  const res = await fetch(`http://127.0.0.1:${server.port}/api/act`, {
    method: 'POST',
    headers: { 'X-Molwb-Token': server.token, 'Content-Type': 'application/json' },
    body: JSON.stringify(action),
  });
  return res.json();
}

export async function openPage(browser, server, { width = 1280, height = 800, scale = 1 } = {}) {
  // The tests' waits evaluate their conditions in the page, which its policy forbids.
  const page = await browser.newPage({ viewport: { width, height }, deviceScaleFactor: scale, bypassCSP: true, acceptDownloads: true });
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  await page.goto(server.url);
  await page.waitForFunction(() => window.molwb && window.molwb.state);
  return page;
}

// A page on a server of its own, both closed whatever happens; setup(server) runs
// before the page opens.
export async function withPage(browser, { server: serverOptions, page: pageOptions, setup } = {}, fn) {
  const server = await startServer(serverOptions);
  try {
    if (setup) await setup(server);
    const page = await openPage(browser, server, pageOptions);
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

// Waits until the page has drawn the state it holds.
export function drawn(page) {
  return page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

export async function clickPoint(page, w, seg, point) {
  await drawn(page);
  const [x, y] = await page.evaluate(([w, seg, point]) => window.molwb.screen(w, seg, point), [w, seg, point]);
  await page.mouse.click(x, y);
}

// The actions the page posts, as sent.
export function recordActions(page) {
  const sent = [];
  page.on('request', (r) => {
    if (r.url().includes('/api/act')) sent.push(JSON.parse(r.postData()));
  });
  return sent;
}
