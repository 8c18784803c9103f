// How responsive `molwb serve` is: the round trip of an action, the time from an
// action to the state that shows its effect (through the long poll, as the page sees
// it), the size and fetch time of the state with a large molecule and with a crystal
// of 3136 atoms (asked for as a browser does, with Accept-Encoding: gzip, deflate, br),
// what compressing that state would cost and save, and the requests a module gets
// answered per second during a long run of texts.
//   node bench/web_latency.mjs out/bin/molwb
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';

const bin = process.argv[2] || 'out/bin/molwb';
const data = path.join(path.dirname(new URL(import.meta.url).pathname), '..', 'data');

// A block of 7 x 7 x 8 diamond cells, 3136 atoms, for the crystal module to import.
const crystals = fs.mkdtempSync(path.join(os.tmpdir(), 'molwb-bench-'));
{
  const [cell, ...sites] = fs.readFileSync(path.join(data, 'crystals', 'DIAMOND.CRY'), 'utf8').trim().split('\n');
  const lines = [cell];
  for (const site of sites) {
    const [type, x, y, z] = site.trim().split(/\s+/);
    for (let i = 0; i < 7; i++)
      for (let j = 0; j < 7; j++)
        for (let k = 0; k < 8; k++) lines.push(`${type} ${(+x + i).toFixed(6)} ${(+y + j).toFixed(6)} ${(+z + k).toFixed(6)}`);
  }
  fs.writeFileSync(path.join(crystals, 'BLOCK.CRY'), lines.join('\n') + '\n');
}

const proc = spawn(bin, ['serve', '--port', '0', '--data', data, '--config', '/dev/null', '--allow-test-modules'], { stdio: ['ignore', 'pipe', 'inherit'] });
const url = await new Promise((resolve) => {
  let out = '';
  proc.stdout.on('data', (d) => {
    out += d;
    const m = out.match(/(http:\/\/\S+)/);
    if (m) resolve(new URL(m[1]));
  });
});
const headers = { 'X-Molwb-Token': url.searchParams.get('token'), 'Content-Type': 'application/json', 'Accept-Encoding': 'gzip, deflate, br' };
const base = `http://${url.host}`;
const act = async (a) => (await fetch(`${base}/api/act`, { method: 'POST', headers, body: JSON.stringify(a) })).json();
const state = async (since) => {
  const res = await fetch(`${base}/api/state${since === undefined ? '' : `?since=${since}`}`, { headers });
  const text = await res.text();
  return { s: JSON.parse(text), bytes: text.length, encoding: res.headers.get('content-encoding') || 'none' };
};

function stats(name, ms) {
  ms.sort((a, b) => a - b);
  const q = (f) => ms[Math.min(ms.length - 1, Math.floor(f * ms.length))].toFixed(2);
  console.log(`${name}: median ${q(0.5)} ms, p95 ${q(0.95)} ms, max ${q(1)} ms (n=${ms.length})`);
}

async function timeIt(n, f) {
  const ms = [];
  for (let i = 0; i < n; i++) {
    const t = performance.now();
    await f(i);
    ms.push(performance.now() - t);
  }
  return ms;
}

// An action whose effect the page sees through its long poll.
async function actionToState(action, seen) {
  const { s } = await state();
  const poll = (async () => {
    let v = s.version;
    for (;;) {
      const r = await state(v);
      if (seen(r.s, s)) return;
      v = r.s.version;
    }
  })();
  const t = performance.now();
  await act(action);
  await poll;
  return performance.now() - t;
}

// A module started, or the host's reason why not: a wait for its state would never end.
async function start(module) {
  const before = (await state()).s;
  const seq = before.log.length ? before.log[before.log.length - 1].seq : 0;
  await act({ do: 'start', module });
  for (;;) {
    const { s } = await state();
    if (s.module && s.module.name === module) return;
    const err = s.log.find((e) => e.seq > seq && e.ev === 'error');
    if (err) throw new Error(`${module} did not start: ${err.message}`);
    await new Promise((res) => setTimeout(res, 20));
  }
}

// A crystal of 3136 atoms imported by the crystal module, alone in the main window;
// UNDO takes it away again for what follows.
const waitFor = async (f) => {
  for (;;) {
    const r = await state();
    if (f(r.s)) return r.s;
    await new Promise((res) => setTimeout(res, 50));
  }
};
await act({ do: 'configure', molpath: crystals });
await start('crystal');
await waitFor((s) => s.module && s.module.state === 'event');
const t0 = performance.now();
await act({ do: 'menu', item: 1 });
await waitFor((s) => s.module && s.module.state === 'line');
await act({ do: 'line', text: '' });
await waitFor((s) => s.module && s.module.state === 'event');
console.log(`crystal import of 3136 atoms: ${((performance.now() - t0) / 1000).toFixed(1)} s`);
await act({ do: 'menu', item: -1 });
await waitFor((s) => !s.module);
const crystal = await state();
const atoms = crystal.s.mols.reduce((a, m) => a + m.natoms, 0);
console.log(`state with ${atoms} atoms (the crystal among them): ${(crystal.bytes / 1024).toFixed(0)} KiB, sent with Content-Encoding ${crystal.encoding}`);
stats(`state fetch, ${atoms} atoms`, await timeIt(50, () => state()));
if (crystal.s.segments_version !== undefined) {
  const known = async () => (await fetch(`${base}/api/state?known=${crystal.s.segments_version}`, { headers })).text();
  const lite = await known();
  stats(`state fetch, ${atoms} atoms, the page holding the segments (${(lite.length / 1024).toFixed(1)} KiB)`, await timeIt(50, known));
}
// What compression would cost on the loopback, where sending the bytes costs little.
const text = Buffer.from(JSON.stringify(crystal.s));
const ways = [
  ['none', (b) => b],
  ['gzip 1', (b) => zlib.gzipSync(b, { level: 1 })],
  ['gzip 6 (default)', (b) => zlib.gzipSync(b, { level: 6 })],
  ['brotli 4', (b) => zlib.brotliCompressSync(b, { params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 4 } })],
  ['brotli 11 (the library default)', (b) => zlib.brotliCompressSync(b)],
];
for (const [name, f] of ways) {
  const n = name.startsWith('brotli 11') ? 3 : 10;
  let out;
  const ms = await timeIt(n, () => (out = f(text)));
  console.log(`  compression ${name}: ${(out.length / 1024).toFixed(0)} KiB, ${ms.sort((a, b) => a - b)[n >> 1].toFixed(1)} ms`);
}
await act({ do: 'undo' });

await act({ do: 'load', file: 'fragments/NAPHTHAL.FRG' });
stats('rotate (action round trip), one molecule', await timeIt(200, () => act({ do: 'rotate', window: 1, ay: 1 })));
stats('state fetch, one molecule', await timeIt(200, () => state()));

await start('testmod');
const ms = [];
const lastSeq = (s) => (s.log.length ? s.log[s.log.length - 1].seq : 0);
const answered = (s, before) => s.module && s.module.state === 'event' && lastSeq(s) > lastSeq(before);
for (let i = 0; i < 100; i++) ms.push(await actionToState({ do: 'menu', item: 2 }, answered));
stats('menu choice to the state after the module waits again', ms);
await act({ do: 'menu', item: -1 });

// A large molecule: a chain of 3000 atoms made by the display test module.
await start('dspmod');
await act({ do: 'menu', item: 1 });
for (const line of ['name CHAIN', 'chain 3000 C3 1.5', 'end']) await act({ do: 'line', text: line });
await act({ do: 'menu', item: -1 });
const big = await state();
console.log(`state with ${big.s.mols.reduce((a, m) => a + m.natoms, 0)} atoms shown: ${(big.bytes / 1024).toFixed(0)} KiB`);
stats('state fetch, 3000 atoms', await timeIt(50, () => state()));
stats('rotate (action round trip), 3000 atoms', await timeIt(50, () => act({ do: 'rotate', window: 1, ay: 1 })));


await start('webmod');
await act({ do: 'menu', item: 1 });
await new Promise((r) => setTimeout(r, 2000));
const run = (await state()).s.module;
console.log(`long run of texts: ${run.requests} requests in ${run.elapsed_ms} ms: ${((run.elapsed_ms * 1000) / run.requests).toFixed(2)} us a request, state published meanwhile`);
stats('rotate during the long run', await timeIt(50, () => act({ do: 'rotate', window: 1, ay: 1 })));
const t = performance.now();
await act({ do: 'stop' });
console.log(`stop during the long run: ${(performance.now() - t).toFixed(2)} ms`);
proc.kill('SIGTERM');
fs.rmSync(crystals, { recursive: true });
