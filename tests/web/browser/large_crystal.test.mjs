// A 1000-atom crystal imported from the page (headless Chromium): inside the view after
// fit, and a bond tolerance the module did not take shown as not taken.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';
import {
  OUT,
  act,
  diamondBlock,
  withPage,
  until,
  endModule,
  wheelIn,
  drawn,
  atomsOnScreen,
} from '../page_harness.mjs';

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
    await wheelIn(page, 12);
    await page.keyboard.press('ArrowUp');
    await drawn(page);
    assert.ok((await inside()) > 0);
    await page.keyboard.press('f');
    await drawn(page);
    assert.equal(await inside(), 0);
    await page.screenshot({ path: path.join(OUT, 'crystal.png') });
    await endModule(page);
  });
});
