// The menu's filter: it leaves exactly the items whose name or description holds its
// text, the headings of those sections only, and Enter chooses the one item left;
// fragments and groups show their files' descriptions in full beside their names.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { DATA, recordActions, until, withPage } from '../page_harness.mjs';

// The descriptions of the bundled fragment files, read here from their first lines.
function fragmentDescriptions() {
  const d = new Map();
  for (const f of fs.readdirSync(path.join(DATA, 'fragments')))
    d.set(f.replace(/\.FRG$/i, ''), fs.readFileSync(path.join(DATA, 'fragments', f), 'utf8').split('\n')[0].trim().split(/\s+/).slice(2).join(' '));
  return d;
}

// What the menu shows: its visible headings and items ([name, description]).
const shown = (page) =>
  page.evaluate(() => {
    const visible = (e) => !e.hidden && e.getClientRects().length > 0;
    return {
      headings: [...document.querySelectorAll('#menu h4')].filter(visible).map((h) => h.textContent),
      items: [...document.querySelectorAll('#menu .item')].filter(visible).map((r) => [r.querySelector('.choice').textContent.trim(), r.querySelector('.desc')?.textContent || '']),
    };
  });

test('the filter leaves exactly the items whose name or description holds its text, with their headings only; Enter chooses the only one', async () => {
  await withPage({ page: { width: 1920, height: 1080 } }, async (page) => {
    const sent = recordActions(page);
    await page.click('#module-buttons button:text-is("Build")');
    await until(page, (s) => s.module && s.module.state === 'event' && s.menu.items.length > 100);
    const all = await shown(page);
    const items = (await page.evaluate(() => window.molwb.state.menu.items)).filter((i) => i.text.trim());
    assert.equal(all.items.length, items.length, 'every item in view without a filter');
    // Each fragment with the description of its file, in full.
    const descriptions = fragmentDescriptions();
    for (const [name, desc] of all.items) if (descriptions.has(name)) assert.equal(desc, descriptions.get(name), name);
    assert.ok(all.items.some(([n, d]) => n === 'CYCLOHXE' && d === 'cyclohexene, half chair'));
    const cut = await page.$$eval('#menu .item .desc, #menu .items.described button.choice', (es) => es.filter((e) => e.scrollWidth > e.clientWidth + 1).map((e) => e.textContent));
    assert.deepEqual(cut, [], 'names and descriptions are not cut at 1920 pixels');

    const cases = [
      // Names and descriptions alike (CAR: an atom type; "chair": descriptions only).
      ['car', ['CAR']],
      ['chair', [...descriptions].filter(([, d]) => d.includes('chair')).map(([n]) => n)],
      ['PYR', items.map((i) => i.text.trim()).filter((t) => t.includes('PYR') || (descriptions.get(t) || '').toUpperCase().includes('PYR'))],
      ['no such thing', []],
    ];
    for (const [text, want] of cases) {
      await page.fill('#menu-filter', text);
      const got = await shown(page);
      assert.deepEqual(got.items.map(([n]) => n).sort(), [...want].sort(), text);
      // A heading where an item of its section is left, and no other.
      const sections = await page.evaluate(() =>
        [...document.querySelectorAll('#menu .items')].filter((g) => [...g.children].some((r) => !r.hidden)).map((g) => g.previousElementSibling.textContent),
      );
      assert.deepEqual(got.headings, sections, text);
      assert.equal(got.headings.length > 0, want.length > 0, text);
      assert.equal(await page.isVisible('#menu-none'), want.length === 0, text);
    }
    assert.ok(cases[1][1].length >= 2, 'descriptions with "chair" among the fragments');

    // Enter with one item left chooses it: the build module reads that fragment.
    await page.fill('#menu-filter', 'half chair');
    assert.deepEqual((await shown(page)).items.map(([n]) => n), ['CYCLOHXE']);
    const item = items.find((i) => i.text.trim() === 'CYCLOHXE').item;
    sent.length = 0;
    await page.press('#menu-filter', 'Enter');
    await until(page, (s) => s.mols.some((m) => m.natoms === 16));
    assert.deepEqual(sent.filter((a) => a.do === 'menu'), [{ do: 'menu', item }]);
    // Enter with more than one left chooses none.
    await until(page, (s) => s.module && s.module.state === 'event');
    await page.fill('#menu-filter', 'C');
    sent.length = 0;
    await page.press('#menu-filter', 'Enter');
    assert.deepEqual(sent, []);
    assert.deepEqual(page.errors, []);
  });
});
