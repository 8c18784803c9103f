// Pictures fit to print: the PNG at 1x and 2x on white, the atom type labels drawn in
// it at that scale.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { act, drawn, withPage } from '../page_harness.mjs';

// The PNG the page downloads, decoded in the page: its size, and for each box rectangle
// [x, y, w, h] (CSS pixels of the window) its pixels (RGBA).
async function picture(page, rects) {
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#png-button')]);
  const bytes = fs.readFileSync(await download.path());
  assert.deepEqual([...bytes.subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47], 'a PNG file');
  return page.evaluate(
    async ([url, rects]) => {
      const img = new Image();
      img.src = url;
      await img.decode();
      const c = document.createElement('canvas');
      c.width = img.width;
      c.height = img.height;
      const ctx = c.getContext('2d');
      ctx.drawImage(img, 0, 0);
      const box = document.getElementById('window-1');
      const s = img.width / box.clientWidth;
      const corner = [...ctx.getImageData(2, 2, 1, 1).data];
      const counts = rects.map(([x, y, w, h]) => {
        return [...ctx.getImageData(Math.round(x * s), Math.round(y * s), Math.round(w * s), Math.round(h * s)).data];
      });
      return { width: img.width, height: img.height, box: [box.clientWidth, box.clientHeight], corner, counts };
    },
    [`data:image/png;base64,${bytes.toString('base64')}`, rects],
  );
}

test('a PNG at 2x on white holds the type labels, drawn at that scale', async () => {
  const setup = async (server) => assert.ok((await act(server, { do: 'load', file: 'examples/IBUPROFN.SDF' })).ok);
  await withPage({ setup }, async (page) => {
    await drawn(page);
    await page.click('#picture-button');
    await page.selectOption('#pic-background', 'white');
    await page.selectOption('#pic-scale', '2');
    await page.click('#picture-dialog button[value=close]');
    // Where the type labels of the oxygen atoms go: right of and above each atom.
    const s = await page.evaluate(() => window.molwb.state);
    const seg = s.mols[0].seg;
    const oxygens = s.mols[0].atom_types.map((t, i) => [t, i]).filter(([t]) => t.startsWith('O')).map(([, i]) => i);
    assert.equal(oxygens.length, 2);
    const rects = await page.evaluate(
      ([seg, atoms]) => atoms.map((a) => {
        const [x, y] = window.molwb.where(1, seg, a);
        return [x + 5, y - 16, 18, 14];
      }),
      [seg, oxygens],
    );
    const shots = {};
    for (const labels of [false, true]) {
      await page.setChecked('#type-labels', labels);
      await drawn(page);
      for (const scale of ['1', '2']) {
        await page.click('#picture-button');
        await page.selectOption('#pic-scale', scale);
        await page.click('#picture-dialog button[value=close]');
        shots[`${labels}@${scale}`] = await picture(page, rects);
      }
    }
    for (const [name, shot] of Object.entries(shots)) {
      const scale = Number(name.split('@')[1]);
      assert.equal(shot.width, shot.box[0] * scale, name);
      assert.equal(shot.height, shot.box[1] * scale, name);
      assert.deepEqual(shot.corner, [255, 255, 255, 255], `${name}: a white background`);
    }
    // The pixels a label changed where it goes.
    const changed = (a, b) => {
      let n = 0;
      for (let k = 0; k < a.length; k += 4) if (Math.abs(a[k] + a[k + 1] + a[k + 2] - b[k] - b[k + 1] - b[k + 2]) > 90) n++;
      return n;
    };
    rects.forEach((r, i) => {
      const at1 = changed(shots['false@1'].counts[i], shots['true@1'].counts[i]);
      const at2 = changed(shots['false@2'].counts[i], shots['true@2'].counts[i]);
      // In the picture at both scales; at 2x on four times the pixels, as drawn at that scale.
      assert.ok(at1 > 10 && at2 > 40, `label ${i}: ${at1} pixels at 1x, ${at2} at 2x`);
      assert.ok(at2 / at1 > 2.5 && at2 / at1 < 6, `label ${i}: ${at1} pixels at 1x, ${at2} at 2x`);
    });
    // The view itself is drawn on white, the PNG of the screen's scale as before.
    assert.equal(await page.getAttribute('#window-1', 'data-background'), 'white');
    assert.deepEqual(page.errors, []);
  });
});
