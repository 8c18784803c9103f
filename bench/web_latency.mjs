// How responsive `molwb serve` is: the round trip of an action, the time from an
// action to the state that shows its effect (through the long poll, as the page sees
// it), the size and fetch time of the state with a large molecule, and the requests a
// module gets answered per second during a long run of texts.
//   node bench/web_latency.mjs out/bin/molwb
import { spawn } from 'node:child_process';
import path from 'node:path';

const bin = process.argv[2] || 'out/bin/molwb';
const data = path.join(path.dirname(new URL(import.meta.url).pathname), '..', 'data');

const proc = spawn(bin, ['serve', '--port', '0', '--data', data, '--config', '/dev/null'], { stdio: ['ignore', 'pipe', 'inherit'] });
const url = await new Promise((resolve) => {
  let out = '';
  proc.stdout.on('data', (d) => {
    out += d;
    const m = out.match(/(http:\/\/\S+)/);
    if (m) resolve(new URL(m[1]));
  });
});
const headers = { 'X-Molwb-Token': url.searchParams.get('token'), 'Content-Type': 'application/json' };
const base = `http://${url.host}`;
const act = async (a) => (await fetch(`${base}/api/act`, { method: 'POST', headers, body: JSON.stringify(a) })).json();
const state = async (since) => {
  const res = await fetch(`${base}/api/state${since === undefined ? '' : `?since=${since}`}`, { headers });
  const text = await res.text();
  return { s: JSON.parse(text), bytes: text.length };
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

await act({ do: 'load', file: 'fragments/NAPHTHAL.FRG' });
stats('rotate (action round trip), one molecule', await timeIt(200, () => act({ do: 'rotate', window: 1, ay: 1 })));
stats('state fetch, one molecule', await timeIt(200, () => state()));

await act({ do: 'start', module: 'testmod' });
const ms = [];
const lastSeq = (s) => (s.log.length ? s.log[s.log.length - 1].seq : 0);
const answered = (s, before) => s.module && s.module.state === 'event' && lastSeq(s) > lastSeq(before);
for (let i = 0; i < 100; i++) ms.push(await actionToState({ do: 'menu', item: 2 }, answered));
stats('menu choice to the state after the module waits again', ms);
await act({ do: 'menu', item: -1 });

// A large molecule: a chain of 3000 atoms made by the display test module.
await act({ do: 'start', module: 'dspmod' });
await act({ do: 'menu', item: 1 });
for (const line of ['name CHAIN', 'chain 3000 C3 1.5', 'end']) await act({ do: 'line', text: line });
await act({ do: 'menu', item: -1 });
const big = await state();
console.log(`state with ${big.s.mols.reduce((a, m) => a + m.natoms, 0)} atoms shown: ${(big.bytes / 1024).toFixed(0)} KiB`);
stats('state fetch, 3000 atoms', await timeIt(50, () => state()));
stats('rotate (action round trip), 3000 atoms', await timeIt(50, () => act({ do: 'rotate', window: 1, ay: 1 })));

await act({ do: 'start', module: 'webmod' });
await act({ do: 'menu', item: 1 });
await new Promise((r) => setTimeout(r, 2000));
const run = (await state()).s.module;
console.log(`long run of texts: ${run.requests} requests in ${run.elapsed_ms} ms: ${((run.elapsed_ms * 1000) / run.requests).toFixed(2)} us a request, state published meanwhile`);
stats('rotate during the long run', await timeIt(50, () => act({ do: 'rotate', window: 1, ay: 1 })));
const t = performance.now();
await act({ do: 'stop' });
console.log(`stop during the long run: ${(performance.now() - t).toFixed(2)} ms`);
proc.kill('SIGTERM');
