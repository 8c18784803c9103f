// The page's layout in headless Chromium at two window sizes (menu, filter, messages,
// prompt), and CONFIGURE SYSTEM kept in the configuration file.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import {
  OUT,
  act,
  hostState,
  openPage,
  until,
  endModule,
  drawn,
  startServer,
} from '../page_harness.mjs';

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
