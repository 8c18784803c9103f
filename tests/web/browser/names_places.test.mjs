// Names and places on the page in headless Chromium: two files opened into the main
// window are drawn side by side, not on each other; a molecule the builder made
// downloads under its name, and the view is fitted again when a step grows it out of view.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { DATA, act, hostState, withPage, until, stateWhen, untilHost, drawn } from '../page_harness.mjs';

// The box of the points of a segment's atoms (the host's display points).
function boxOf(state, name) {
  const mol = state.mols.find((m) => m.name === name);
  const seg = state.segments.find((g) => g.seg === mol.seg);
  const pts = seg.points.slice(0, mol.natoms);
  return [0, 1, 2].map((k) => [Math.min(...pts.map((p) => p[k])), Math.max(...pts.map((p) => p[k]))]);
}

test('two files opened into the main window lie side by side, both in view', async () => {
  await withPage({}, async (page, server) => {
    const file = (name) => ({ name: name.toLowerCase(), mimeType: 'application/octet-stream', buffer: fs.readFileSync(path.join(DATA, 'fragments', name)) });
    await page.setInputFiles('#open-file', file('BENZENE.FRG'));
    await until(page, (s) => s.main.length === 1);
    await page.setInputFiles('#open-file', file('NAPHTHAL.FRG'));
    const s = await stateWhen(page, (s) => s.main.length === 2 && s.mols.length === 2);
    await drawn(page);
    const [benzene, naphthalene] = [boxOf(s, 'benzene'), boxOf(s, 'naphthal')];
    // Both files centre their molecule at the origin; now the boxes are disjoint along x.
    assert.ok(naphthalene[0][0] > benzene[0][1], `naphthalene x ${naphthalene[0]} past benzene x ${benzene[0]}`);
    // Both drawn inside the main window's box.
    const out = await page.evaluate(() => window.molwb.app.windows[0].outOfView());
    assert.equal(out, false, 'both in view');
    assert.deepEqual(page.errors, []);
  });
});

test('a molecule the builder began downloads under its name, its title line that name', async () => {
  await withPage({}, async (page, server) => {

    // The builder's molecule begun with a C3 is named C3, and Save downloads C3.sdf.
    assert.ok((await act(server, { do: 'start', module: 'molkit' })).ok);
    await untilHost(server, (h) => h.module && h.module.state === 'event' && h.menu && h.menu.items.some((i) => i.text === 'C3'), 'the build menu');
    const c3 = (await hostState(server)).menu.items.find((i) => i.text === 'C3').item;
    assert.ok((await act(server, { do: 'menu', item: c3 })).ok);
    await untilHost(server, (h) => h.module && h.module.state === 'event' && h.mols.some((m) => m.name === 'C3'), 'the fragment');
    assert.ok((await act(server, { do: 'pick', window: 1 })).ok);
    await untilHost(server, (h) => h.mols.some((m) => m.name === 'C3' && m.dsp_mode === 1), 'the new molecule in the main window');
    // Zoomed in far, then a second C3 attached: the grown molecule is fitted again.
    await until(page, (s, id) => s.mols.some((m) => m.id === id && m.dsp_mode === 1), (await hostState(server)).mols.find((m) => m.name === 'C3' && m.dsp_mode === 1).id);
    await drawn(page);
    await page.evaluate(() => {
      const w = window.molwb.app.windows[0];
      w.viewer.zoom(30);
      w.viewer.render();
    });
    assert.equal(await page.evaluate(() => window.molwb.app.windows[0].outOfView()), true, 'zoomed past the atoms');
    const first = (await hostState(server)).mols.find((m) => m.name === 'C3' && m.dsp_mode === 1);
    assert.ok((await act(server, { do: 'pick', window: 1, seg: first.seg, point: 2 })).ok);
    await untilHost(server, (h) => h.mols.some((m) => m.id === first.id && m.natoms > first.natoms), 'ethane');
    await until(page, (s, id) => s.mols.some((m) => m.id === id && m.natoms > 5), first.id);
    await drawn(page);
    assert.equal(await page.evaluate(() => window.molwb.app.windows[0].outOfView()), false, 'fitted again');
    assert.ok((await act(server, { do: 'menu', item: -1 })).ok);
    await untilHost(server, (h) => !h.module, 'the build module to end');
    const built = (await hostState(server)).mols.find((m) => m.name === 'C3' && m.dsp_mode === 1);
    await until(page, (s, id) => !s.module && s.mols.some((m) => m.id === id), built.id);
    await page.click('#save-button');
    await page.selectOption('#save-mol', String(built.id));
    await page.selectOption('#save-format', 'sdf');
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save-ok')]);
    assert.equal(download.suggestedFilename(), 'C3.sdf');
    const text = fs.readFileSync(await download.path(), 'latin1');
    assert.equal(text.split('\n')[0], 'C3', 'the title line');
    assert.deepEqual(page.errors, []);
  });
});
