// How long a token holder's requests wait while anonymous connections flood `molwb
// serve`: for each flood size, half the connections send one header line every 2 s and
// never finish, half open and send nothing; meanwhile a GET of /api/info with the token
// on a new connection every 250 ms for 8 s. Prints the median and worst time of those.
//   node bench/web_flood.mjs out/bin/molwb [SIZE...]   (default sizes 0 600 2400)
import { spawn } from 'node:child_process';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';

const bin = process.argv[2] || 'out/bin/molwb';
const sizes = process.argv.length > 3 ? process.argv.slice(3).map(Number) : [0, 600, 2400];
const data = path.join(path.dirname(new URL(import.meta.url).pathname), '..', 'data');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function start() {
  const proc = spawn(bin, ['serve', '--port', '0', '--data', data, '--config', '/dev/null'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const url = await new Promise((resolve) => {
    let out = '';
    proc.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/(http:\/\/\S+)/);
      if (m) resolve(new URL(m[1]));
    });
  });
  return { proc, port: Number(url.port), token: url.searchParams.get('token') };
}

function get(server) {
  const t = performance.now();
  return new Promise((resolve) => {
    const req = http.get(
      { host: '127.0.0.1', port: server.port, path: '/api/info', agent: false, headers: { 'X-Molwb-Token': server.token } },
      (res) => {
        res.resume();
        res.on('end', () => resolve({ status: res.statusCode, ms: performance.now() - t }));
      },
    );
    req.on('error', () => resolve({ status: 0, ms: performance.now() - t }));
  });
}

for (const size of sizes) {
  const server = await start();
  const sockets = [];
  let line = 0;
  const trickle = setInterval(() => {
    line++;
    for (let i = 0; i < sockets.length; i += 2) if (!sockets[i].destroyed) sockets[i].write(`X-Line-${line}: x\r\n`);
  }, 2000);
  // Reconnects what the host closed, so that the flood keeps its size.
  const connect = (i) => {
    const s = net.connect(server.port, '127.0.0.1', () => {
      if (i % 2 === 0) s.write(`GET /api/info HTTP/1.1\r\nHost: 127.0.0.1:${server.port}\r\n`);
    });
    s.on('error', () => {});
    s.on('close', () => {
      if (!stopped) setTimeout(() => connect(i), 10);
    });
    s.resume();
    sockets[i] = s;
  };
  let stopped = false;
  for (let i = 0; i < size; i++) connect(i);
  await sleep(1000);
  const times = [];
  let failed = 0;
  const until = performance.now() + 8000;
  while (performance.now() < until) {
    const r = await get(server);
    if (r.status !== 200) failed++;
    times.push(r.ms);
    await sleep(250);
  }
  stopped = true;
  clearInterval(trickle);
  for (const s of sockets) s.destroy();
  server.proc.kill('SIGTERM');
  await new Promise((r) => server.proc.once('exit', r));
  times.sort((a, b) => a - b);
  console.log(
    `flood of ${size} anonymous connections: token holder's GET median ${times[times.length >> 1].toFixed(1)} ms, ` +
      `max ${times[times.length - 1].toFixed(1)} ms (n=${times.length}, not answered ${failed})`,
  );
}
