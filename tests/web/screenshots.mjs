// The README's pictures of the page, made again from the page as it now is (by hand,
// not a test): the build module, the chirality module, a crystal in its unit cell
// with the command bar, the Save dialog, and a torsion scan's energy profile.
//
//   node tests/web/screenshots.mjs out/bin/molwb out/web-tests/node_modules docs
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const [bin, modules, outDir] = process.argv.slice(2);
if (!bin || !modules || !outDir) {
  console.error('usage: node tests/web/screenshots.mjs MOLWB NODE_MODULES OUT_DIR');
  process.exit(2);
}
const SOURCE = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
process.env.MOLWB_BIN = path.resolve(bin);
process.env.MOLWB_SOURCE_DIR = SOURCE;
const { startServer } = await import('./molwb_server.mjs');
const require = createRequire(path.join(path.resolve(modules), '..', 'package.json'));
const { chromium } = require('playwright-core');
const DATA = path.join(SOURCE, 'data');

const browser = await chromium.launch({
  executablePath: process.env.MOLWB_CHROMIUM || '/usr/bin/chromium',
  chromiumSandbox: process.getuid?.() !== 0,
  args: ['--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--no-first-run', '--disable-background-networking'],
});

async function act(server, action) {
  const res = await fetch(`http://127.0.0.1:${server.port}/api/act`, {
    method: 'POST',
    headers: { 'X-Molwb-Token': server.token, 'Content-Type': 'application/json' },
    body: JSON.stringify(action),
  });
  const reply = await res.json();
  if (!reply.ok) throw new Error(`${JSON.stringify(action)}: ${reply.error}`);
  return reply;
}

async function hostState(server) {
  const res = await fetch(`http://127.0.0.1:${server.port}/api/state`, { headers: { 'X-Molwb-Token': server.token } });
  return res.json();
}

async function shoot(server, name, [width, height], steps) {
  const page = await browser.newPage({ viewport: { width, height }, bypassCSP: true });
  try {
    await page.goto(server.url);
    await page.waitForFunction(() => window.molwb && window.molwb.state);
    const until = (fn) => page.waitForFunction(`(${fn})(window.molwb.state)`, null, { timeout: 60000 });
    const drawn = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await steps(page, until, drawn);
    await drawn();
    await page.screenshot({ path: path.join(outDir, name) });
    console.log(`${name}: ${width}x${height}`);
  } finally {
    await page.close();
  }
}

const hover = async (page, seg, point) => {
  const [x, y] = await page.evaluate(([s, p]) => window.molwb.screen(1, s, p), [seg, point]);
  await page.mouse.move(x, y);
  await page.waitForSelector('#window-1 .tip:not([hidden])');
};

fs.mkdirSync(outDir, { recursive: true });
try {
  let server = await startServer({ args: ['--groupdir', path.join(DATA, 'groups'), '--molpath', path.join(DATA, 'crystals')] });
  try {
    await act(server, { do: 'load', file: 'fragments/NAPHTHAL.FRG' });
    await shoot(server, 'page-build.png', [1280, 800], async (page, until, drawn) => {
      await page.click('#module-buttons button[data-module=molkit]');
      await until((s) => s.module && s.module.state === 'event' && s.menu.items.length > 20);
      await drawn();
      await hover(page, (await page.evaluate(() => window.molwb.state)).segments[0].seg, 2);
    });
  } finally {
    await server.stop();
  }
  server = await startServer({ args: ['--molpath', path.join(DATA, 'crystals')] });
  try {
    // The crystal module's import of quartz, the tolerance answered with its default.
    await shoot(server, 'page-crystal.png', [1280, 800], async (page, until, drawn) => {
      await page.click('#module-buttons button[data-module=crystal]');
      await until((s) => s.module && s.module.state === 'event' && s.menu.items.some((i) => i.text === 'AQUARTZ'));
      await page.click('#menu button.choice:text-is("AQUARTZ")');
      await until((s) => s.module && s.module.state === 'line');
      await page.press('#line', 'Enter');
      await until((s) => s.mols.length === 1 && s.module && s.module.state === 'event');
      await page.keyboard.press('Escape');
      await until((s) => !s.module);
      await drawn();
      await page.evaluate(() => window.molwb.app.windows[0].turn(-20, 25));
      await page.click('#main-window .fit');
    });
    await shoot(server, 'page-save.png', [1024, 700], async (page, until, drawn) => {
      await drawn();
      await page.click('#save-button');
      await page.selectOption('#save-format', 'mol2');
    });
  } finally {
    await server.stop();
  }

  // L-alanine: the chirality module's S.
  const data = fs.mkdtempSync(path.join(os.tmpdir(), 'molwb-shots-'));
  fs.cpSync(DATA, data, { recursive: true });
  const sdf = fs.readFileSync(path.join(SOURCE, 'tests', 'web', 'page_harness.mjs'), 'utf8').match(/const ALANINE_SDF = `([^`]*)`/)[1];
  fs.writeFileSync(path.join(data, 'ALANINE.SDF'), sdf);
  server = await startServer({ data });
  try {
    await act(server, { do: 'load', file: 'ALANINE.SDF' });
    await shoot(server, 'page-chirality.png', [1024, 700], async (page, until) => {
      await page.click('#module-buttons button[data-module=chiral]');
      await until((s) => s.segments[0] && s.segments[0].labels.length === 1);
    });
    // The same molecule's methyl group turned about its bond to the alpha carbon by
    // the rotor's scan: the energy profile beside the windows.
    await act(server, { do: 'menu', item: -1 });
    while ((await hostState(server)).module) await new Promise((r) => setTimeout(r, 50));
    await act(server, { do: 'start', module: 'rotor' });
    await shoot(server, 'page-profile.png', [1280, 800], async (page, until, drawn) => {
      await until((s) => s.module && s.module.state === 'event');
      const seg = (await page.evaluate(() => window.molwb.state)).mols[0].seg;
      for (const point of [0, 1]) {
        await act(server, { do: 'pick', window: 1, seg, point });
        await until((s) => s.module && s.module.state === 'event');
      }
      await page.click('#menu button.choice:text-is("SCAN")');
      await until((s) => s.profile && s.profile.points.length === 36 && s.module && s.module.state === 'event');
      await drawn();
    });
  } finally {
    await server.stop();
    fs.rmSync(data, { recursive: true });
  }
} finally {
  await browser.close();
}
