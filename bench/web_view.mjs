// How the page's 3D view keeps up with a large molecule, in headless Chromium with
// WebGL from the software renderer: frames a second while a 3136-atom crystal turns
// (the view turned each frame in every style at 1280x800 and 1920x1080, and a real
// pointer drag), the time from a click on an
// atom to the window redrawn with the module's answer (a pick mark; the whole
// molecule moved), and the page's load.
//   node bench/web_view.mjs out/bin/molwb [out/web-tests/node_modules]
// (the node modules are those the web tests install: ctest -R web_npm_ci)
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';

const bin = path.resolve(process.argv[2] || 'out/bin/molwb');
const modules = path.resolve(process.argv[3] || 'out/web-tests/node_modules');
const here = path.dirname(new URL(import.meta.url).pathname);
const data = path.join(here, '..', 'data');
const { chromium } = createRequire(path.join(path.dirname(modules), 'package.json'))('playwright-core');
const WIDTH = 1280;
const HEIGHT = 800;
const SIZES = [[1280, 800], [1920, 1080]];
const FIRST = 'the page as served';

// 7 x 7 x 8 cells of the bundled diamond: 3136 atoms.
function diamond() {
  const [cell, ...atoms] = fs.readFileSync(path.join(data, 'crystals', 'DIAMOND.CRY'), 'utf8').trim().split('\n');
  const out = [cell];
  for (const a of atoms) {
    const [t, x, y, z] = a.trim().split(/\s+/);
    for (let i = 0; i < 7; i++)
      for (let j = 0; j < 7; j++) for (let k = 0; k < 8; k++) out.push(`${t} ${+x + i} ${+y + j} ${+z + k}`);
  }
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'molwb-bench-'));
  fs.writeFileSync(path.join(dir, 'DIAMOND.CRY'), out.join('\n') + '\n');
  return dir;
}

const proc = spawn(bin, ['serve', '--port', '0', '--data', data, '--config', '/dev/null'], { stdio: ['ignore', 'pipe', 'inherit'] });
const url = await new Promise((resolve) => {
  let out = '';
  proc.stdout.on('data', (d) => {
    out += d;
    const m = out.match(/(http:\/\/\S+)/);
    if (m) resolve(m[1]);
  });
});
const token = new URL(url).searchParams.get('token');

// The same server behind a proxy that asks it for uncompressed answers (the host sends
// its states plain now; the proxy's session is a second set of figures, one hop more).
const upstream = new URL(url);
const proxy = http.createServer((req, res) => {
  // The host takes actions only from its own page, whose origin the browser names.
  const headers = { ...req.headers, host: upstream.host, 'accept-encoding': 'identity' };
  if (headers.origin) headers.origin = upstream.origin;
  const up = http.request({ host: upstream.hostname, port: upstream.port, method: req.method, path: req.url, headers }, (r) => {
    res.writeHead(r.statusCode, r.headers);
    r.pipe(res);
  });
  req.pipe(up);
});
await new Promise((r) => proxy.listen(0, '127.0.0.1', r));
const proxied = `http://127.0.0.1:${proxy.address().port}/?token=${token}`;
const act = async (a) =>
  (await fetch(new URL('/api/act', url), { method: 'POST', headers: { 'X-Molwb-Token': token, 'Content-Type': 'application/json' }, body: JSON.stringify(a) })).json();

const which = (name) => (process.env.PATH || '').split(':').map((d) => path.join(d, name)).find((p) => fs.existsSync(p));
const browser = await chromium.launch({
  executablePath: process.env.MOLWB_CHROMIUM || which('chromium') || which('chromium-browser'),
  chromiumSandbox: process.getuid?.() !== 0,
  args: ['--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--no-first-run'],
});

function stats(name, ms) {
  if (!ms.length) return console.log(`${name}: no figure`);
  ms.sort((a, b) => a - b);
  const q = (f) => ms[Math.min(ms.length - 1, Math.floor(f * ms.length))].toFixed(1);
  console.log(`${name}: median ${q(0.5)} ms, p95 ${q(0.95)} ms, max ${q(1)} ms (n=${ms.length})`);
}

let imported = false;
async function session(base, label) {
  const page = await browser.newPage({ viewport: { width: WIDTH, height: HEIGHT }, bypassCSP: true });
  // A page that dies or fails says so, rather than leaving a step waiting.
  page.on('crash', () => console.log(`${label}: the page crashed`));
  page.on('pageerror', (e) => console.log(`${label}: page error: ${e}`));
  page.on('console', (m) => m.type() === 'error' && console.log(`${label}: console: ${m.text()}`));
  let t = performance.now();
  await page.goto(base);
  await page.waitForFunction(() => window.molwb && window.molwb.state);
  console.log(`${label}\npage load to the first state drawn: ${(performance.now() - t).toFixed(0)} ms`);

  if (!imported) {
    imported = true;
    await act({ do: 'configure', molpath: diamond() });
    await act({ do: 'start', module: 'crystal' });
    await act({ do: 'menu', item: 1 });
    t = performance.now();
    await act({ do: 'line', text: '' });
    await page.waitForFunction(() => window.molwb.state.mols[0]?.natoms === 3136 && window.molwb.state.module?.state === 'event', null, { timeout: 300000 });
    console.log(`crystal import of 3136 atoms, to the page's view: ${(performance.now() - t).toFixed(0)} ms`);
    await act({ do: 'menu', item: -1 });
  }
  await page.waitForFunction(() => !window.molwb.state.module && window.molwb.state.mols[0]?.natoms === 3136);
  await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));

  // Frames a second, the view turned a little each frame: in every style, at each
  // window size (the first session only; the second differs in its transport alone).
  const spinOnce = () =>
    page.evaluate(async () => {
      const w = window.molwb.app.windows[0];
      let frames = 0;
      const t0 = performance.now();
      await new Promise((done) => {
        const step = () => {
          w.turn(0, 2);
          frames++;
          if (performance.now() - t0 < 5000) requestAnimationFrame(step);
          else done();
        };
        requestAnimationFrame(step);
      });
      return { fps: (frames * 1000) / (performance.now() - t0), size: [w.box.clientWidth, w.box.clientHeight] };
    });
  const styles = await page.$$eval('#style option', (os) => os.map((o) => o.value));
  for (const [width, height] of label === FIRST ? SIZES : [[WIDTH, HEIGHT]]) {
    await page.setViewportSize({ width, height });
    for (const style of label === FIRST ? styles : ['ballstick']) {
      await page.selectOption('#style', style);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const spin = await spinOnce();
      console.log(`turning the view each frame, ${style}, page ${width}x${height} (view ${spin.size.join('x')} pixels): ${spin.fps.toFixed(1)} frames a second`);
    }
  }
  await page.setViewportSize({ width: WIDTH, height: HEIGHT });
  await page.selectOption('#style', 'ballstick');

  // Frames a second during a pointer drag: the renders the library made, and the requests.
  const requests = [];
  page.on('request', (r) => requests.push(r.url()));
  await page.evaluate(() => {
    const v = window.molwb.app.windows[0].viewer;
    window.renders = 0;
    const cb = v.viewChangeCallback;
    v.setViewChangeCallback((view) => {
      window.renders++;
      cb(view);
    });
  });
  const box = await page.locator('#window-1').boundingBox();
  await page.mouse.move(box.x + 100, box.y + box.height / 2);
  await page.mouse.down();
  t = performance.now();
  for (let k = 0; performance.now() - t < 5000; k++) {
    await page.mouse.move(box.x + 100 + ((k * 6) % (box.width - 200)), box.y + box.height / 2 + 30 * Math.sin(k / 20));
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(r)));
  }
  const dragMs = performance.now() - t;
  await page.mouse.up();
  const renders = await page.evaluate(() => window.renders);
  console.log(`pointer drag: ${((renders * 1000) / dragMs).toFixed(1)} views drawn a second, ${requests.length} requests to the host`);

  // A click on an atom to the window redrawn with the module's answer.
  async function pickToDrawn(setup, seen, n) {
    const ms = [];
    const phases = {};
    let missed = 0;
    for (let i = 0; i < n; i++) {
      await setup(i);
      const at = await page.evaluate((i) => {
        // The atom drawn nearest a point a little off the centre, another each time (never
        // the centre itself: ctratom has already put the last atom clicked there).
        const w = window.molwb.app.windows[0];
        const project = w.projector();
        const [dx, dy] = [[-50, -25], [-25, -25], [0, -25], [25, -25], [50, -25], [-50, 25], [-25, 25], [25, 25], [50, 25], [0, 50]][i % 10];
        const tx = w.box.clientWidth / 2 + dx;
        const ty = w.box.clientHeight / 2 + dy;
        let a = null;
        let best = Infinity;
        for (const atom of w.scene.atoms) {
          const [x, y, z] = project(atom.pos);
          const d = Math.hypot(x - tx, y - ty) + 20 * z;
          if (d < best) {
            best = d;
            a = atom;
          }
        }
        const p = window.molwb.screen(1, a.seg, a.point);
        return { p, seg: a.seg, point: a.point, version: window.molwb.state.version };
      }, i);
      await page.evaluate((version) => {
        window.drawnAfter = new Promise((resolve, reject) => {
          // A click the host refused (the page shows why) is never drawn.
          // (or one that changed nothing: the atom was where the module puts it).
          setTimeout(() => {
            const error = document.getElementById('error').textContent;
            if (error) reject(new Error(`the host refused the click: ${error}`));
            else resolve(null);
          }, 5000);
          const app = window.molwb.app;
          const before = app.state;
          const update = app.update.bind(app);
          let t0 = 0;
          window.molwb.app.windows[0].box.addEventListener('pointerup', () => (t0 = performance.now()), { once: true, capture: true });
          app.update = (s) => {
            update(s);
            if (s.version > version && window.seenCheck(s, before)) {
              app.update = update;
              // Where the time went: the host's answer (from the click to its headers), the
              // answer read and parsed, and the window's update in its steps.
              const st = app.stateTiming;
              const w = app.windows[0].timing;
              const phases = {
                answer: st.answered - t0, parse: st.parsed - st.answered, wait: w.start - st.parsed,
                key: w.key - w.start, scene: (w.scene ?? w.key) - w.key, model: (w.model ?? w.scene ?? w.key) - (w.scene ?? w.key),
                view: (w.view ?? w.key) - (w.model ?? w.key), overlay: w.overlay - (w.view ?? w.key),
              };
              const drawn = performance.now();
              requestAnimationFrame(() => resolve({ total: performance.now() - t0, phases: { ...phases, frame: performance.now() - drawn } }));
            }
          };
        });
      }, at.version);
      await page.evaluate(seen);
      await page.mouse.click(at.p[0], at.p[1]);
      const r = await page.evaluate(() => window.drawnAfter);
      if (!r) {
        missed++;
        continue;
      }
      ms.push(r.total);
      for (const [k, v] of Object.entries(r.phases)) (phases[k] ||= []).push(v);
    }
    const median = (v) => v.sort((a, b) => a - b)[v.length >> 1].toFixed(1);
    if (missed) console.log(`  ${missed} of ${n} clicks changed nothing drawn in 5 s`);
    if (!ms.length) return ms;
    console.log(`  medians of its steps: ${Object.entries(phases).map(([k, v]) => `${k} ${median(v)}`).join(', ')} ms`);
    return ms;
  }

  // A pick mark: the build module's ALTER asks for the atoms of a bond length.
  await act({ do: 'start', module: 'molkit' });
  await act({ do: 'menu', item: 1 });
  const marks = await pickToDrawn(
    async (i) => {
      if (i) {
        await act({ do: 'menu', item: -1 });
        await act({ do: 'menu', item: 1 });
      }
      await act({ do: 'menu', item: 1 });
      await page.waitForFunction(() => window.molwb.state.module?.state === 'event' && !window.molwb.state.segments.some((s) => s.markers.length));
    },
    `window.seenCheck = (s) => s.segments.some((g) => g.markers.length > 0)`,
    10,
  );
  stats('click on an atom to its pick mark drawn (3136 atoms shown)', marks);
  await act({ do: 'menu', item: -1 });
  await act({ do: 'menu', item: -1 });
  await act({ do: 'menu', item: -1 });
  await page.waitForFunction(() => !window.molwb.state.module);

  // The whole molecule moved: ctratom puts the atom clicked at the centre.
  await act({ do: 'start', module: 'ctratom' });
  await page.waitForFunction(() => window.molwb.state.module?.state === 'event');
  const moved = await pickToDrawn(
    async () => {},
    `window.seenCheck = (s, before) => s.segments_version !== before.segments_version`,
    10,
  );
  stats('click on an atom to the 3136 atoms redrawn where ctratom moved them', moved);
  await act({ do: 'menu', item: -1 });

  await page.close();
}

await session(url, FIRST);
await session(proxied, 'the page with uncompressed answers (through the proxy)');
await browser.close();
proxy.close();
proc.kill('SIGTERM');
