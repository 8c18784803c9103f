// The help overlay: ? and F1 open it from anywhere but a text box; it lists every key
// the page takes, every button it shows, and how to do the usual things.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { withPage } from '../page_harness.mjs';

test('? and F1 open the help, which lists every key and button and how to open, build, edit, label, measure, save and make a picture', async () => {
  await withPage({}, async (page) => {
    const open = () => page.evaluate(() => document.getElementById('keys-dialog').open);
    assert.equal(await open(), false);
    await page.keyboard.press('?');
    await page.waitForSelector('#keys-dialog[open]');
    const rows = (sel) => page.$$eval(sel, (trs) => trs.map((tr) => [tr.cells[0].textContent, tr.cells[1].textContent]));
    const tables = await page.$$eval('#keys-body table', (ts) => ts.length);
    assert.equal(tables, 3);
    const [how, keys, buttons] = await Promise.all([1, 2, 3].map((n) => rows(`#keys-body table:nth-of-type(${n}) tr`)));
    assert.deepEqual(how.map(([k]) => k), ['open a molecule', 'build', 'edit', 'label', 'measure', 'save', 'make a picture']);
    // Every key the page takes.
    for (const key of ['? or F1', '← → ↑ ↓', '+ and −', 'F', 'T', 'M', 'Enter', 'Ctrl+Z, Ctrl+Shift+Z (Ctrl+Y)', 'letters', 'Esc']) assert.ok(keys.some(([k]) => k === key), key);
    // Every button in view in the command bar and the title bars, with its tooltip.
    const shownButtons = await page.$$eval('header#commands button, .window .title button', (bs) => bs.filter((b) => b.getClientRects().length).map((b) => [b.textContent.trim(), b.title]));
    assert.ok(shownButtons.length > 10);
    for (const b of shownButtons) assert.ok(buttons.some(([n, t]) => n === b[0] && t.includes(b[1])), `${b[0]} listed`);
    // The modules' buttons say what the module does.
    assert.match(buttons.find(([n]) => n === 'Build')[1], /make and change molecules/);
    assert.ok(buttons.every(([, t]) => t.length > 0), 'each button said what it does');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.getElementById('keys-dialog').open);
    // F1 as well; ? typed in a text box is a character, not help.
    await page.keyboard.press('F1');
    await page.waitForSelector('#keys-dialog[open]');
    await page.click('#keys-close');
    await page.waitForFunction(() => !document.getElementById('keys-dialog').open);
    await page.click('#menu-filter');
    await page.keyboard.type('?');
    assert.equal(await open(), false);
    assert.equal(await page.inputValue('#menu-filter'), '?');
    assert.deepEqual(page.errors, []);
  });
});
