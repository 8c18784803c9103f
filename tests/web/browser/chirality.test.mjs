// The chirality module's labels in the page (headless Chromium), and the atoms'
// colours and bond orders from the host's types on a page opened later.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';
import {
  OUT,
  act,
  dataWithAlanine,
  untilHost,
  openPage,
  withPage,
  until,
  endModule,
  drawn,
  segOf,
  viewImage,
  hex,
  litIn,
  startServer,
} from '../page_harness.mjs';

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
