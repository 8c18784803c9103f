// A crystal moved and redrawn again and again in the page (headless Chromium) holds no
// more WebGL memory than after its first redraw, and looks as if drawn anew.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  diamondBlock,
  importCrystal,
  browser,
  until,
  endModule,
  drawn,
  clickPoint,
  countWebGL,
  startServer,
} from '../page_harness.mjs';

test('a crystal moved and redrawn again and again holds no more WebGL memory than after its first redraw, and is drawn as a drawing made anew', async () => {
  const { dir, atoms } = diamondBlock(4, 4, 4);
  const server = await startServer({ args: ['--molpath', dir] });
  try {
    const crystal = await importCrystal(server, 'DIAMOND');
    assert.equal(crystal.natoms, atoms);
    const page = await (await browser()).newPage({ viewport: { width: 1280, height: 800 }, bypassCSP: true, acceptDownloads: true });
    try {
      const problems = [];
      page.on('crash', () => problems.push('the page crashed'));
      page.on('pageerror', (e) => problems.push(String(e)));
      page.on('console', (m) => /WebGL|GL_/.test(m.text()) && problems.push(m.text()));
      await countWebGL(page);
      await page.goto(server.url);
      await until(page, (s, n) => s.mols.length === 1 && s.mols[0].natoms === n, atoms);
      await drawn(page);
      // The main window's WebGL picture: its pixels, as numbers.
      const picture = () =>
        page.evaluate(() => {
          const w = window.molwb.app.windows[0];
          w.viewer.render();
          const gl = w.box.querySelector('.gl canvas');
          const c = document.createElement('canvas');
          c.width = gl.width;
          c.height = gl.height;
          const ctx = c.getContext('2d');
          ctx.drawImage(gl, 0, 0);
          return Array.from(ctx.getImageData(0, 0, c.width, c.height).data);
        });
      // Pixels whose colour is off by more than a shade.
      const differing = (a, b) => {
        let n = 0;
        for (let k = 0; k < a.length; k += 4) if (Math.abs(a[k] - b[k]) + Math.abs(a[k + 1] - b[k + 1]) + Math.abs(a[k + 2] - b[k + 2]) > 24) n++;
        return n / (a.length / 4);
      };
      await page.click('#module-buttons button[data-module=ctratom]');
      await until(page, (s) => s.module && s.module.state === 'event');
      const held = [];
      const styles = ['sticks', 'ballstick'];
      for (let round = 0; round < 6; round++) {
        // An atom clicked goes to the centre: the whole crystal moves.
        const s = await page.evaluate(() => window.molwb.state);
        const point = (round * 97 + 5) % atoms;
        await clickPoint(page, 1, crystal.seg, point);
        await until(page, (s, point) => s.segments.find((x) => x.seg === s.mols[0].seg).points[point].every((v) => Math.abs(v) <= 1), point);
        await drawn(page);
        if (round === 0) assert.notDeepEqual(s.segments.find((x) => x.seg === crystal.seg).points[point], [0, 0, 0]);
        // A slow host's states may show the moved points before the module's last redraw
        // of the window: the atom is looked for until the module waits for its next pick.
        // The window's height changes with the message lines; the view follows it.
        const centred = (p) => {
          const s = window.molwb.state;
          if (!s.module || s.module.state !== 'event') return false;
          const box = document.getElementById('window-1').getBoundingClientRect();
          const [x, y] = window.molwb.where(1, p.seg, p.point);
          return Math.abs(x - box.width / 2) < 2 && Math.abs(y - box.height / 2) < 2;
        };
        await page.waitForFunction(centred, { seg: crystal.seg, point }, { timeout: 30000 }).catch(() => {});
        await drawn(page);
        const box = await page.locator('#window-1').boundingBox();
        const [x, y] = await page.evaluate((p) => window.molwb.where(1, p.seg, p.point), { seg: crystal.seg, point });
        assert.ok(Math.abs(x - box.width / 2) < 2 && Math.abs(y - box.height / 2) < 2, `atom ${point + 1} drawn at ${x},${y} in a window of ${box.width}x${box.height}`);
        // The same picture as the molecule drawn anew where it is now (a state that came
        // in between, a slow host's, means another pair).
        let moved;
        let anew;
        for (let tries = 0; tries < 20; tries++) {
          await until(page, (s) => s.module && s.module.state === 'event');
          await drawn(page);
          const version = await page.evaluate(() => window.molwb.state.version);
          moved = await picture();
          await page.evaluate(() => window.molwb.app.windows[0].rebuild());
          anew = await picture();
          if ((await page.evaluate(() => window.molwb.state.version)) === version) break;
        }
        // Where a ball meets a stick a pixel may go either way (the depths tie); a
        // drawing left where it was, or not drawn, differs in a third of them.
        assert.ok(differing(moved, anew) < 0.01, `round ${round}: ${(100 * differing(moved, anew)).toFixed(2)}% of the pixels differ from a drawing made anew`);
        // Drawn in another style and back, the cell taken away and shown again.
        for (const style of styles) {
          await page.selectOption('#style', style);
          await drawn(page);
        }
        await page.click('#cell-box');
        await page.click('#cell-box');
        await drawn(page);
        held.push(await page.evaluate(() => ({ ...window.liveGL })));
      }
      assert.ok(held.every((h) => h.buffers <= held[0].buffers && h.textures <= held[0].textures && h.programs <= held[0].programs), JSON.stringify(held));
      assert.deepEqual(problems, []);
      await endModule(page);
    } finally {
      await page.close();
    }
  } finally {
    await server.stop();
  }
});
