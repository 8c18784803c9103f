// `molwb serve` over plain HTTP, without a browser: actions that are malformed, too
// deep or too large and POSTs from foreign origins are refused while the host lives
// on; idle, slow and anonymous connections do not starve the others, and the host
// answers what has no token before it gives the request a thread; keep-alive;
// uploads, SAVE downloads, the crystals' cells and the state folder that keeps a
// session across restarts.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { startServer } from './molwb_server.mjs';
import { sharedFile } from './reference_data.mjs';

const BIN = process.env.MOLWB_BIN;
const SOURCE = process.env.MOLWB_SOURCE_DIR;
const DATA = path.join(SOURCE, 'data');

// A request with exactly these headers; the token unless told otherwise.
function raw(server, method, pathname, headers = {}, body = null) {
  return new Promise((resolve, reject) => {
    const req = http.request(
      {
        host: '127.0.0.1',
        port: server.port,
        method,
        path: pathname,
        agent: false,
        headers: { Host: `127.0.0.1:${server.port}`, 'X-Molwb-Token': server.token, ...headers },
      },
      (res) => {
        const chunks = [];
        res.on('data', (d) => chunks.push(d));
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text: Buffer.concat(chunks).toString('latin1') }));
      },
    );
    req.on('error', reject);
    if (body !== null) req.write(body);
    req.end();
  });
}

async function act(server, action, headers = {}) {
  const body = typeof action === 'string' ? action : JSON.stringify(action);
  const r = await raw(server, 'POST', '/api/act', { 'Content-Type': 'application/json', ...headers }, body);
  return { status: r.status, ...JSON.parse(r.text) };
}

const hostState = async (server) => JSON.parse((await raw(server, 'GET', '/api/state')).text);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(server, fn, what) {
  for (let i = 0; i < 300; i++) {
    const s = await hostState(server);
    if (fn(s)) return s;
    await sleep(50);
  }
  throw new Error(`timed out waiting for ${what}`);
}

test('malformed, deep and oversized actions are refused, while a module runs too, and the host lives on', async () => {
  const server = await startServer();
  try {
    const deep = (n) => '['.repeat(n) + ']'.repeat(n);
    const cases = [
      // [body, HTTP status, a part of the error]
      ['{"do":5}', 200, '"do"'],
      ['{"do":"rotate","ax":"x"}', 200, 'ax'],
      ['{"do":"rotate","window":"x"}', 200, 'window'],
      ['{"do":"zoom","factor":"2"}', 200, 'factor'],
      ['{"do":"menu","item":99999999999}', 200, 'item'],
      ['{"do":"pick","seg":[1]}', 200, 'seg'],
      ['{"do":"press","dir":{}}', 200, 'dir'],
      ['{"do":"line","text":5}', 200, 'text'],
      ['{"do":"load","file":["x"]}', 200, 'file'],
      ['[1,2]', 400, 'JSON object'],
      ['{"do":', 400, 'JSON object'],
      ['{"do":"stop","x":' + deep(20000) + '}', 400, 'nests too deep'],
      [deep(50000), 413, 'is over 65536 bytes'],
      ['[' + '1,'.repeat(40000) + '1]', 413, 'is over 65536 bytes'],
    ];
    const check = async (when) => {
      for (const [body, status, error] of cases) {
        const r = await act(server, body);
        assert.equal(r.status, status, `${when}: ${body.slice(0, 40)}`);
        assert.equal(r.ok, false);
        assert.ok(r.error.includes(error), `${when}: ${body.slice(0, 40)}: ${r.error}`);
      }
    };
    await check('idle');
    // A long run of texts: the module is busy between its requests.
    assert.ok((await act(server, { do: 'start', module: 'webmod' })).ok);
    await until(server, (s) => s.module && s.module.state === 'event', 'the webmod menu');
    assert.ok((await act(server, { do: 'menu', item: 1 })).ok);
    await until(server, (s) => s.module && s.module.state === 'running' && s.module.texts > 100, 'the long run');
    await check('busy');
    // The view still turns while it runs; other actions wait for the module.
    assert.equal((await act(server, { do: 'rotate', window: 1, ax: 10 })).ok, true);
    assert.match((await act(server, { do: 'undo' })).error, /busy/);
    assert.ok(server.alive());
    assert.ok((await act(server, { do: 'stop' })).ok);
    await until(server, (s) => !s.module, 'the module to end');
  } finally {
    await server.stop();
  }
});

test('POSTs from another origin are refused; the page own origin and clients without one are served', async () => {
  const server = await startServer();
  try {
    const load = { do: 'load', file: 'fragments/BENZENE.FRG' };
    const origins = [
      [{ Origin: 'http://evil.example' }, 403],
      [{ Origin: `http://evil.example:${server.port}` }, 403],
      [{ Origin: `http://127.0.0.1:${server.port + 1}` }, 403],
      [{ Origin: `https://127.0.0.1:${server.port}` }, 403],
      [{ Origin: 'null' }, 403],
    ];
    for (const [headers, want] of origins) {
      const r = await act(server, load, headers);
      assert.equal(r.status, want, JSON.stringify(headers));
    }
    const up = await raw(server, 'POST', '/api/upload?name=x.xyz', { Origin: 'http://evil.example' }, '1\n\nC 0 0 0\n');
    assert.equal(up.status, 403);
    assert.equal((await hostState(server)).mols.length, 0);
    assert.deepEqual((await raw(server, 'GET', '/api/info')).text.includes('uploads/'), false);
    for (const headers of [{ Origin: `http://127.0.0.1:${server.port}` }, { Origin: `http://localhost:${server.port}` }, {}])
      assert.equal((await act(server, load, headers)).ok, true, JSON.stringify(headers));
    assert.equal((await hostState(server)).mols.length, 3);
  } finally {
    await server.stop();
  }
});

test('idle and slow connections time out without keeping other requests waiting', async () => {
  const server = await startServer();
  try {
    const open = [];
    let closed = 0;
    const connect = (send) =>
      new Promise((resolve) => {
        const s = net.connect(server.port, '127.0.0.1', () => {
          if (send) s.write(send);
          resolve();
        });
        s.on('close', () => closed++);
        s.on('error', () => {});
        s.resume();  // whatever the host answers, so that its close is seen
        open.push(s);
      });
    // 16 that say nothing, 40 that stop halfway through their headers.
    const half = `GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:${server.port}\r\nX-Mol`;
    await Promise.all([...Array(16).fill(null), ...Array(40).fill(half)].map(connect));
    await sleep(200);
    const r = await raw(server, 'GET', '/api/state');
    assert.equal(r.status, 200);
    assert.equal(closed, 0, 'answered while every slow connection was still open');
    // And the host closes them in time.
    for (let i = 0; i < 200 && closed < open.length; i++) await sleep(100);
    assert.equal(closed, open.length);
  } finally {
    await server.stop();
  }
});

// The threads of the server's process, as the kernel counts them.
const threadsOf = (pid) => Number(fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/^Threads:\s+(\d+)/m)[1]);

// Sends text on a connection of its own and gathers the answer until the host closes
// the connection; null when it is still open after 10 s.
function exchange(server, text) {
  return new Promise((resolve) => {
    const chunks = [];
    const s = net.connect(server.port, '127.0.0.1', () => s.write(text));
    const guard = setTimeout(() => {
      s.destroy();
      resolve(null);
    }, 10000);
    s.on('data', (d) => chunks.push(d));
    s.on('error', () => {});
    s.on('close', () => {
      clearTimeout(guard);
      resolve(Buffer.concat(chunks).toString('latin1'));
    });
  });
}

// The answers in a stream of keep-alive responses, each with its Content-Length.
function answers(text) {
  const out = [];
  for (let at = 0; at < text.length; ) {
    const end = text.indexOf('\r\n\r\n', at);
    if (end < 0) break;
    const head = text.slice(at, end);
    const length = Number((head.match(/^content-length:\s*(\d+)/im) || [0, 0])[1]);
    out.push({ status: Number(head.slice(9, 12)), head, body: text.slice(end + 4, end + 4 + length) });
    at = end + 4 + length;
  }
  return out;
}

test('300 connections that trickle their headers and 300 that send nothing hold no thread: a token holder is answered among them, and the host closes them all unanswered', async () => {
  const server = await startServer();
  const flood = [];
  let trickle;
  try {
    let closed = 0;
    let rounds = 0;
    const heard = [];
    const connect = (first) =>
      new Promise((resolve) => {
        const s = net.connect(server.port, '127.0.0.1', () => {
          if (first) s.write(first);
          resolve();
        });
        s.on('data', (d) => heard.push(d.toString('latin1')));
        s.on('close', () => closed++);
        s.on('error', () => {});
        flood.push({ s, trickles: first !== null });
      });
    const requestLine = `GET /api/info HTTP/1.1\r\nHost: 127.0.0.1:${server.port}\r\n`;
    await Promise.all([...Array(300).fill(requestLine), ...Array(300).fill(null)].map(connect));
    // One header line every 2 s from each trickling connection, never the blank line.
    trickle = setInterval(() => {
      rounds++;
      for (const { s, trickles } of flood) if (trickles && !s.destroyed) s.write(`X-Line-${rounds}: x\r\n`);
    }, 2000);
    await sleep(300);
    const before = rounds;
    const r = await raw(server, 'GET', '/api/info');
    assert.equal(r.status, 200);
    assert.equal(rounds, before, 'answered before the trickling connections sent their next line');
    assert.equal(closed, 0, 'answered while every anonymous connection was still open');
    const threads = threadsOf(server.pid);
    assert.ok(threads < 64, `the server runs ${threads} threads with 600 connections waiting for their headers`);
    // Their headers are never whole: the host closes them, without an answer.
    for (let i = 0; i < 200 && closed < flood.length; i++) await sleep(100);
    assert.equal(closed, flood.length);
    assert.deepEqual(heard, []);
    assert.ok(server.alive());
    assert.equal((await raw(server, 'GET', '/api/info')).status, 200);
  } finally {
    clearInterval(trickle);
    for (const { s } of flood) s.destroy();
    await server.stop();
  }
});

test('the host answers requests without a good token, with a malformed request line or too many header bytes itself and closes; with a token, it serves them', async () => {
  const server = await startServer();
  try {
    const host = `Host: 127.0.0.1:${server.port}\r\n`;
    const T = server.token;
    const cases = [
      // [request, status, a part of the body]
      [`GET /api/info HTTP/1.1\r\n${host}\r\n`, 403, 'forbidden'],
      [`GET /api/info?token=${'0'.repeat(32)} HTTP/1.1\r\n${host}\r\n`, 403, 'forbidden'],
      [`GET /api/info?token=${T} HTTP/1.1\r\nHost: evil.example:${server.port}\r\n\r\n`, 403, 'forbidden'],
      [`GET /api/info?token=${T} HTTP/1.1\r\n\r\n`, 403, 'forbidden'],
      // The query's token is the one that counts, as it is after the library's parse.
      [`GET /api/info?token=${'0'.repeat(32)} HTTP/1.1\r\n${host}X-Molwb-Token: ${T}\r\n\r\n`, 403, 'forbidden'],
      // Refused before its body is read.
      [`POST /api/act HTTP/1.1\r\n${host}Content-Length: 5\r\n\r\n{"do"`, 403, 'forbidden'],
      [`GET /api/info HTTP/1.1\r\n${host}X-Molwb-Token: ${T}\r\nX-Pad: ${'x'.repeat(20000)}\r\n\r\n`, 431, ''],
      [`GET /api/info HTTP/1.1 extra\r\n${host}X-Molwb-Token: ${T}\r\n\r\n`, 400, ''],
      [`NONSENSE\r\n${host}\r\n`, 400, ''],
      [`GET /api/info?token=${T} HTTP/1.1\r\n${host}Connection: close\r\n\r\n`, 200, '"modules"'],
      [`GET /api/info?to%6Ben=${T} HTTP/1.1\r\n${host}Connection: close\r\n\r\n`, 200, '"modules"'],
      [`GET /api/info HTTP/1.1\r\nhost:127.0.0.1:${server.port}  \r\nx-molwb-token:\t${T}\r\nConnection: close\r\n\r\n`, 200, '"modules"'],
    ];
    for (const [request, status, body] of cases) {
      const text = await exchange(server, request);
      assert.notEqual(text, null, `${request.slice(0, 60)}: still open`);
      const [a, ...more] = answers(text);
      assert.equal(a.status, status, request.slice(0, 60));
      assert.ok(a.body.includes(body), `${request.slice(0, 60)}: ${a.body}`);
      assert.deepEqual(more, []);
    }
    assert.ok(server.alive());
  } finally {
    await server.stop();
  }
});

test('a kept-alive connection waits between requests, takes pipelined requests and bodies in order, and is closed when it stays idle', async () => {
  const server = await startServer();
  try {
    const s = net.connect(server.port, '127.0.0.1');
    let text = '';
    let closed = false;
    s.on('data', (d) => (text += d.toString('latin1')));
    s.on('close', () => (closed = true));
    s.on('error', () => {});
    await new Promise((r) => s.once('connect', r));
    const head = `Host: 127.0.0.1:${server.port}\r\nX-Molwb-Token: ${server.token}\r\n`;
    const got = async (n) => {
      for (let i = 0; i < 100 && answers(text).length < n; i++) await sleep(50);
      return answers(text);
    };
    s.write(`GET /api/info HTTP/1.1\r\n${head}\r\n`);
    assert.equal((await got(1)).length, 1);
    await sleep(1500);
    // After an idle while; then a POST with its body, a long poll that is answered at
    // once and a GET all in one write.
    const action = '{"do":"load","file":"fragments/BENZENE.FRG"}';
    s.write(
      `POST /api/act HTTP/1.1\r\n${head}Content-Type: application/json\r\nContent-Length: ${action.length}\r\n\r\n${action}` +
        `GET /api/state?since=0 HTTP/1.1\r\n${head}\r\n` +
        `GET /api/info HTTP/1.1\r\n${head}\r\n`,
    );
    const all = await got(4);
    assert.deepEqual(all.map((a) => a.status), [200, 200, 200, 200]);
    assert.equal(JSON.parse(all[1].body).ok, true);
    assert.equal(JSON.parse(all[2].body).mols.length, 1);
    assert.ok(Array.isArray(JSON.parse(all[3].body).files));
    assert.match(all[3].head, /keep-alive: timeout=5, max=1000/i);
    assert.equal(closed, false);
    for (let i = 0; i < 100 && !closed; i++) await sleep(100);
    assert.equal(closed, true, 'an idle kept-alive connection is closed');
    assert.equal(answers(text).length, 4);
  } finally {
    await server.stop();
  }
});

test('a stop ends long polls and closes idle connections at once', async () => {
  const server = await startServer();
  const open = [];
  try {
    const { version } = await hostState(server);
    const poll = raw(server, 'GET', `/api/state?since=${version}`);
    let closed = 0;
    for (const first of [`GET /api/info HTTP/1.1\r\nHost: 127.0.0.1:${server.port}\r\nX-Molwb-Token: ${server.token}\r\n\r\n`, null, 'GET / HTTP/1.1\r\n']) {
      const s = net.connect(server.port, '127.0.0.1', () => first && s.write(first));
      s.on('close', () => closed++);
      s.on('error', () => {});
      s.resume();
      open.push(s);
    }
    await sleep(300);
    // Well before the kept-alive connection's 5 s run out: the stop does not wait for it.
    const stopped = await Promise.race([server.stop().then(() => 'stopped'), sleep(4000).then(() => 'still running')]);
    assert.equal(stopped, 'stopped');
    assert.equal((await poll).status, 200);
    for (let i = 0; i < 20 && closed < open.length; i++) await sleep(50);
    assert.equal(closed, open.length);
  } finally {
    for (const s of open) s.destroy();
    if (server.alive()) await server.stop();
  }
});

test('300 long polls with the token do not keep a short request waiting', async () => {
  const server = await startServer();
  try {
    const { version } = await hostState(server);
    let polled = 0;
    // Nothing changes meanwhile: each poll holds its connection until it times out.
    const polls = Array.from({ length: 300 }, () =>
      raw(server, 'GET', `/api/state?since=${version}`).then((r) => {
        polled++;
        return r;
      }),
    );
    await sleep(500);
    const r = await raw(server, 'GET', '/api/info');
    assert.equal(r.status, 200);
    assert.equal(polled, 0, 'answered while every long poll was still waiting');
    for (const p of await Promise.all(polls)) assert.equal(p.status, 200);
  } finally {
    await server.stop();
  }
});

test('a module that ends just after it posted a wait for an event is not shown waiting', async () => {
  const server = await startServer();
  try {
    assert.ok((await act(server, { do: 'start', module: 'hostile' })).ok);
    const s = await until(server, (s) => s.module && s.module.state === 'event', 'the hostile menu');
    const item = s.menu.items.find((i) => i.text === 'POST AND EXIT');
    assert.ok((await act(server, { do: 'menu', item: item.item })).ok);
    await until(server, (s) => !s.module, 'the module to be shown ended');
    const after = await act(server, { do: 'start', module: 'webmod' });
    assert.ok(after.ok, after.error);
  } finally {
    await server.stop();
  }
});

test('an uploaded molecule file is kept under a safe name, listed, loaded, and saved back in every format', async () => {
  const server = await startServer();
  try {
    const frg = fs.readFileSync(path.join(DATA, 'fragments', 'BENZENE.FRG'));
    const up = JSON.parse((await raw(server, 'POST', '/api/upload?name=' + encodeURIComponent('../../my benzene.frg'), {}, frg)).text);
    assert.deepEqual([up.ok, up.file, up.bytes], [true, 'uploads/my_benzene.frg', frg.length]);
    assert.ok(!fs.existsSync(path.join(os.tmpdir(), 'my benzene.frg')));
    assert.ok(JSON.parse((await raw(server, 'GET', '/api/info')).text).files.includes('uploads/my_benzene.frg'));
    for (const name of ['', '..', '.', '___'])
      assert.equal((await raw(server, 'POST', '/api/upload?name=' + encodeURIComponent(name), {}, 'x')).status, 400, name);
    // Over the size limit: refused before the body is read.
    const big = await raw(server, 'POST', '/api/upload?name=big.sdf', { 'Content-Length': String(33 << 20) }, null).catch((e) => ({ status: e.code }));
    assert.equal(big.status, 413);

    const loaded = await act(server, { do: 'load', file: 'uploads/my_benzene.frg' });
    assert.ok(loaded.ok, loaded.error);
    assert.equal((await act(server, { do: 'load', file: 'uploads/../fragments/BENZENE.FRG' })).ok, false);
    const mol = (await hostState(server)).mols.find((m) => m.id === loaded.id);
    assert.ok(mol.natoms > 6);

    const save = (q) => raw(server, 'GET', `/api/save?${q}`);
    const sdf = await save(`mol=${mol.id}&format=sdf`);
    assert.equal(sdf.status, 200);
    assert.match(sdf.headers['content-disposition'], new RegExp(`^attachment; filename="${mol.name}\\.sdf"$`));
    assert.match(sdf.text, /V2000|V3000/);
    assert.match(sdf.text, /molwb\.atom_types/);
    const xyz = await save(`mol=${mol.id}&format=xyz`);
    assert.equal(Number(xyz.text.split('\n')[0]), mol.natoms);
    for (const format of ['mol2', 'pdb', 'frg']) {
      const r = await save(`mol=${mol.id}&format=${format}`);
      assert.equal(r.status, 200, format);
      assert.ok(r.text.length > 100, format);
    }
    // What was saved loads back as the same molecule.
    const again = JSON.parse((await raw(server, 'POST', '/api/upload?name=back.sdf', {}, Buffer.from(sdf.text, 'latin1'))).text);
    const back = await act(server, { do: 'load', file: again.file });
    assert.ok(back.ok, back.error);
    assert.equal((await hostState(server)).mols.find((m) => m.id === back.id).natoms, mol.natoms);

    for (const [q, status] of [['mol=999&format=sdf', 409], [`mol=${mol.id}&format=exe`, 409], ['format=sdf', 400], ['mol=x&format=sdf', 400]])
      assert.equal((await save(q)).status, status, q);
  } finally {
    await server.stop();
  }
});

// Water in each molecule format, and a crystal and a CIF, keyed by extension.
const WATER_MOLFILE =
  'water\n  test\n\n  3  2  0  0  0  0  0  0  0  0999 V2000\n' +
  '    0.0000    0.0000    0.0000 O   0  0  0  0  0  0  0  0  0  0  0  0\n' +
  '    0.7570    0.5860    0.0000 H   0  0  0  0  0  0  0  0  0  0  0  0\n' +
  '   -0.7570    0.5860    0.0000 H   0  0  0  0  0  0  0  0  0  0  0  0\n' +
  '  1  2  1  0\n  1  3  1  0\nM  END\n$$$$\n';
const WATER_MOL2 =
  '@<TRIPOS>MOLECULE\nwater\n 3 2 0 0 0\nSMALL\nNO_CHARGES\n\n@<TRIPOS>ATOM\n' +
  '      1 O          0.0000    0.0000    0.0000 O.3     1  HOH1        0.0000\n' +
  '      2 H1         0.7570    0.5860    0.0000 H       1  HOH1        0.0000\n' +
  '      3 H2        -0.7570    0.5860    0.0000 H       1  HOH1        0.0000\n' +
  '@<TRIPOS>BOND\n     1     1     2    1\n     2     1     3    1\n';
const WATER_PDB =
  'HETATM    1  O   HOH A   1       0.000   0.000   0.000  1.00  0.00           O\n' +
  'HETATM    2  H1  HOH A   1       0.757   0.586   0.000  1.00  0.00           H\n' +
  'HETATM    3  H2  HOH A   1      -0.757   0.586   0.000  1.00  0.00           H\nEND\n';
const SMALL_CIF =
  'data_probe\n_cell_length_a 4.0\n_cell_length_b 5.0\n_cell_length_c 6.0\n_cell_angle_alpha 90\n' +
  "_cell_angle_beta 100\n_cell_angle_gamma 90\nloop_\n_space_group_symop_operation_xyz\n'x, y, z'\n'-x, -y, -z'\n" +
  'loop_\n_atom_site_label\n_atom_site_type_symbol\n_atom_site_fract_x\n_atom_site_fract_y\n_atom_site_fract_z\n' +
  'Ti1 Ti 0.0 0.0 0.0\nO1 O 0.2 0.3 -0.1\n';
function fixtureOf(ext) {
  const frg = () => fs.readFileSync(path.join(DATA, 'fragments', 'BENZENE.FRG'));
  return {
    '.frg': frg, '.grp': frg,
    '.sdf': () => WATER_MOLFILE, '.sd': () => WATER_MOLFILE, '.mol': () => WATER_MOLFILE,
    '.mol2': () => WATER_MOL2, '.ml2': () => WATER_MOL2,
    '.pdb': () => WATER_PDB, '.ent': () => WATER_PDB,
    '.xyz': () => '3\nwater\nO 0 0 0\nH 0.757 0.586 0\nH -0.757 0.586 0\n',
    '.smi': () => 'SMILES Name\nO water\n', '.smiles': () => 'O water\n',
    '.cry': () => fs.readFileSync(path.join(DATA, 'crystals', 'DIAMOND.CRY')),
    '.cif': () => SMALL_CIF,
  }[ext];
}

test('every type the page is told it may open is an upload the host takes: its molecules load and are listed, its crystals reach the crystal module', async () => {
  const server = await startServer();
  try {
    const info = JSON.parse((await raw(server, 'GET', '/api/info')).text);
    // Every extension LOAD reads, the page offers (these four LOAD read alone once).
    for (const ext of ['.ent', '.sd', '.ml2', '.smi']) assert.ok(info.opens.includes(ext), ext);
    assert.deepEqual(info.crystals, ['.cry', '.cif']);
    for (const ext of info.opens) {
      const fixture = fixtureOf(ext);
      assert.ok(fixture, `no fixture for ${ext}: add one for the new format`);
      const up = JSON.parse((await raw(server, 'POST', `/api/upload?name=w${ext.slice(1)}${ext}`, {}, fixture())).text);
      assert.ok(up.ok, `${ext}: ${up.error}`);
      if (info.crystals.includes(ext)) {
        assert.ok(up.crystal, `${ext}: ${up.crystal_error}`);
        continue;
      }
      const loaded = await act(server, { do: 'load', file: up.file, window: 'none' });
      assert.ok(loaded.ok, `${ext}: ${loaded.error}`);
      assert.ok(JSON.parse((await raw(server, 'GET', '/api/info')).text).files.includes(up.file), ext);
    }
    // And every format Save offers downloads.
    const mol = (await hostState(server)).mols[0];
    for (const f of info.saves) assert.equal((await raw(server, 'GET', `/api/save?mol=${mol.id}&format=${f.name}`)).status, 200, f.name);
  } finally {
    await server.stop();
  }
});

test('an upload of a type neither LOAD, the crystal module nor the CIF import reads is refused and nothing of it is kept', async () => {
  const state = fs.mkdtempSync(path.join(os.tmpdir(), 'molwb-state-'));
  const server = await startServer({ args: ['--state-dir', state] });
  try {
    for (const name of ['notes.txt', 'run.exe', 'README', 'cell.cry.bak', 'x.sdf.gz']) {
      const r = await raw(server, 'POST', '/api/upload?name=' + encodeURIComponent(name), {}, 'C 0 0 0\n');
      assert.equal(r.status, 400, name);
      assert.match(JSON.parse(r.text).error, /is not a file the workbench reads: \.FRG, .*\.CIF$/, name);
    }
    for (const name of ['water.xyz', 'W.MOL2', 'a.pdb', 'b.mol', 'c.grp'])
      assert.equal((await raw(server, 'POST', '/api/upload?name=' + name, {}, '1\n\nO 0 0 0\n')).status, 200, name);
    assert.deepEqual(fs.readdirSync(path.join(state, 'uploads')).sort(), ['W.MOL2', 'a.pdb', 'b.mol', 'c.grp', 'water.xyz']);
    // A file that does not read: the reply and the log name the file and the cause, not
    // the server's folders.
    const bad = JSON.parse((await raw(server, 'POST', '/api/upload?name=broken.xyz', {}, '3\n\nO 0 0 0\n')).text);
    const loaded = await act(server, { do: 'load', file: bad.file });
    assert.equal(loaded.ok, false);
    assert.match(loaded.error, /broken\.xyz/);
    const log = JSON.stringify((await hostState(server)).log);
    for (const text of [loaded.error, log]) {
      assert.ok(!text.includes(state), text);
      assert.ok(!text.includes(fs.realpathSync(state)), text);
    }
  } finally {
    await server.stop();
  }
  fs.rmSync(state, { recursive: true });
});

// The crystal module's import: its menu choice, then the bond tolerance prompt.
async function importCrystal(server, stem) {
  assert.ok((await act(server, { do: 'start', module: 'crystal' })).ok);
  let s = await until(server, (s) => s.module && s.module.state === 'event' && s.menu.items.length > 0, 'the crystal menu');
  const item = s.menu.items.find((i) => i.text === stem);
  assert.ok(item, `${stem} in ${JSON.stringify(s.menu.items.map((i) => i.text))}`);
  const before = s.mols.length;
  assert.ok((await act(server, { do: 'menu', item: item.item })).ok);
  for (let i = 0; i < 300 && !(s.mols.length > before && s.module && s.module.state === 'event'); i++) {
    s = await hostState(server);
    if (s.module && s.module.state === 'line') await act(server, { do: 'line', text: '' });
    await sleep(50);
  }
  assert.ok((await act(server, { do: 'menu', item: -1 })).ok);
  s = await until(server, (s) => !s.module, 'the crystal module to end');
  return s.mols[s.mols.length - 1];
}

test('the crystal module finds the bundled crystals through --molpath, and each molecule it makes has its cell', async () => {
  const server = await startServer({ args: ['--molpath', path.join(DATA, 'crystals'), '--groupdir', path.join(DATA, 'groups')] });
  try {
    assert.equal((await hostState(server)).config.molpath, path.join(DATA, 'crystals'));
    const diamond = await importCrystal(server, 'DIAMOND');
    const rutile = await importCrystal(server, 'RUTILE');
    const { cells } = await hostState(server);
    assert.deepEqual(cells[diamond.id], [3.56679, 3.56679, 3.56679, 90, 90, 90]);
    assert.deepEqual(cells[rutile.id], [4.5937, 4.5937, 2.9587, 90, 90, 90]);
    // A loaded molecule has none.
    const benzene = await act(server, { do: 'load', file: 'fragments/BENZENE.FRG' });
    assert.equal((await hostState(server)).cells[benzene.id], undefined);
  } finally {
    await server.stop();
  }
});

test('an uploaded CIF becomes a crystal file the crystal module lists, with its cell', async () => {
  const server = await startServer();
  try {
    const cif = fs.readFileSync(sharedFile('crystal', 'cif', 'NACL.cif'));
    const up = JSON.parse((await raw(server, 'POST', '/api/upload?name=rock-salt.cif', {}, cif)).text);
    assert.equal(up.ok, true);
    // Named as the module's DOS names are: eight characters at most.
    assert.equal(up.crystal, 'uploads/ROCK-SAL.CRY');
    assert.equal((await hostState(server)).config.molpath, up.molpath);
    const salt = await importCrystal(server, 'ROCK-SAL');
    assert.equal(salt.natoms, 8);
    const cell = (await hostState(server)).cells[salt.id];
    assert.ok(Math.abs(cell[0] - 5.64) < 0.01 && cell.slice(3).every((a) => a === 90), JSON.stringify(cell));
  } finally {
    await server.stop();
  }
});

test('an uploaded crystal file is kept under the name the crystal module lists, which imports it with its cell; one it could not read is refused and not kept', async () => {
  const state = fs.mkdtempSync(path.join(os.tmpdir(), 'molwb-state-'));
  const server = await startServer({ args: ['--state-dir', state] });
  try {
    const rutile = fs.readFileSync(path.join(DATA, 'crystals', 'RUTILE.CRY'), 'utf8');
    const refused = [
      ['no-cell.cry', 'TI 0 0 0\n', /^not a crystal file: its first line holds no cell constants/],
      ['flat.cry', '4.59 4.59 2.96 90 180 90\nTI 0 0 0\n', /^not a crystal file: its cell angles are not all between 0 and 180/],
      ['empty.cry', '4.59 4.59 2.96 90 90 90\n\n', /^not a crystal file: it holds no atoms$/],
      ['torn.cry', '4.59 4.59 2.96 90 90 90\nTI 0 0 0\nO 0.3 0.3\n', /^not a crystal file: line 3 is no atom/],
    ];
    for (const [name, text, why] of refused) {
      const r = await raw(server, 'POST', '/api/upload?name=' + name, {}, text);
      assert.equal(r.status, 400, name);
      assert.match(JSON.parse(r.text).error, why, name);
    }
    assert.deepEqual(fs.readdirSync(path.join(state, 'uploads')), []);
    // Its name made safe, then a DOS name of eight characters, in upper case.
    const up = JSON.parse((await raw(server, 'POST', '/api/upload?name=' + encodeURIComponent('../../my rutile.cry'), {}, rutile)).text);
    assert.deepEqual([up.ok, up.file, up.crystal, up.bytes], [true, 'uploads/MY_RUTIL.CRY', 'uploads/MY_RUTIL.CRY', rutile.length]);
    assert.deepEqual(fs.readdirSync(path.join(state, 'uploads')), ['MY_RUTIL.CRY']);
    assert.equal((await hostState(server)).config.molpath, up.molpath);
    const mol = await importCrystal(server, 'MY_RUTIL');
    assert.equal(mol.natoms, 6);
    assert.deepEqual((await hostState(server)).cells[mol.id], [4.5937, 4.5937, 2.9587, 90, 90, 90]);
  } finally {
    await server.stop();
  }
  fs.rmSync(state, { recursive: true });
});

test('Optimize geometry relaxes a crystal and its cell stays with it: the centre of the atoms keeps its place in the cell', async () => {
  const server = await startServer({ args: ['--molpath', path.join(DATA, 'crystals')] });
  try {
    const quartz = await importCrystal(server, 'AQUARTZ');
    // Fractional coordinates of the atoms' centre in the cell as the host places it.
    const [a, b, c] = [4.916, 4.916, 5.4054];
    const g = (120 * Math.PI) / 180;
    const centreIn = (s) => {
      // Optimize draws the molecule again, in a segment of its own.
      const seg = s.mols.find((m) => m.id === quartz.id).seg;
      const points = s.segments.find((x) => x.seg === seg).points.slice(0, quartz.natoms);
      const centre = [0, 1, 2].map((k) => points.reduce((sum, p) => sum + p[k], 0) / points.length);
      const place = s.cell_places[quartz.id];
      const d = centre.map((x, k) => x - place[9 + k]);
      // R^T d in angstrom, then through the inverse of the cell matrix (a along x, b in xy).
      const q = [0, 1, 2].map((k) => (place[k] * d[0] + place[3 + k] * d[1] + place[6 + k] * d[2]) / 400);
      const fz = q[2] / c;
      const fy = q[1] / (b * Math.sin(g));
      return { points, frac: [(q[0] - fy * b * Math.cos(g)) / a, fy, fz] };
    };
    const before = centreIn(await hostState(server));
    assert.ok((await act(server, { do: 'start', module: 'optimize' })).ok);
    const s = await until(server, (s) => !s.module && s.log.some((r) => r.ev === 'exit' && r.module === 'optimize'), 'optimize to end');
    assert.match(s.lines.join('\n'), /MMFF94: \d+ STEPS/);
    const after = centreIn(s);
    const moved = after.points.map((p, i) => Math.hypot(...p.map((v, k) => v - before.points[i][k])) / 400);
    assert.ok(Math.max(...moved) > 0.5, `the atoms moved by up to ${Math.max(...moved)} A`);
    after.frac.forEach((f, k) => assert.ok(Math.abs(f - before.frac[k]) < 0.02, `centre at ${after.frac}, was at ${before.frac}`));
  } finally {
    await server.stop();
  }
});

test('a state folder keeps the session, its token (readable by the user only) and the cells with their anchors and atoms across a restart; an older cells file is read', async () => {
  const state = fs.mkdtempSync(path.join(os.tmpdir(), 'molwb-state-'));
  const args = ['--state-dir', state, '--molpath', path.join(DATA, 'crystals')];
  const first = await startServer({ args });
  let diamond;
  let anchor;
  try {
    assert.equal(fs.statSync(path.join(state, 'token')).mode & 0o777, 0o600);
    assert.ok((await act(first, { do: 'load', file: 'fragments/NAPHTHAL.FRG' })).ok);
    diamond = await importCrystal(first, 'DIAMOND');
    // Where the crystal's first atom was drawn when it was made: the cell's anchor.
    anchor = (await hostState(first)).cell_anchors[diamond.id];
    assert.equal(anchor.length, 3);
    assert.ok(anchor.every(Number.isInteger), JSON.stringify(anchor));
  } finally {
    await first.stop();
  }
  const second = await startServer({ args });
  try {
    // The same address, so that an open page reconnects.
    assert.equal(second.url, first.url);
    const s = await hostState(second);
    assert.deepEqual(s.mols.map((m) => m.name).sort(), ['DIAMOND', 'NAPHTHAL'].sort());
    assert.deepEqual(s.cells[diamond.id], [3.56679, 3.56679, 3.56679, 90, 90, 90]);
    assert.deepEqual(s.cell_anchors[diamond.id], anchor);
    // The crystal's atoms are where they were made: its cell is placed where it was.
    const place = s.cell_places[diamond.id];
    assert.equal(place.length, 12);
    [1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0].forEach((v, k) => assert.ok(Math.abs(place[k] - v) < 1e-3, `place ${place}`));
  } finally {
    await second.stop();
  }
  // A cells file of a host that kept the constants and the anchor alone is read as it
  // was: the cell goes by its anchor.
  const cells = path.join(state, 'cells.json');
  const kept = JSON.parse(fs.readFileSync(cells, 'utf8'));
  fs.writeFileSync(cells, JSON.stringify({ [diamond.id]: [...kept[diamond.id].cell, ...kept[diamond.id].anchor] }));
  const third = await startServer({ args });
  try {
    const s = await hostState(third);
    assert.deepEqual(s.cells[diamond.id], [3.56679, 3.56679, 3.56679, 90, 90, 90]);
    assert.deepEqual(s.cell_anchors[diamond.id], anchor);
    assert.ok(!(String(diamond.id) in s.cell_places), JSON.stringify(s.cell_places));
  } finally {
    await third.stop();
  }
  fs.rmSync(state, { recursive: true });
});

test('a page that holds the segments of their version gets the state without them until they change', async () => {
  const server = await startServer();
  try {
    assert.ok((await act(server, { do: 'load', file: 'fragments/NAPHTHAL.FRG' })).ok);
    const full = await hostState(server);
    assert.equal(full.segments.length, 1);
    const v = full.segments_version;
    // A message line changes the state, not the segments.
    assert.equal((await act(server, { do: 'undo' })).ok, true);
    assert.ok((await act(server, { do: 'load', file: 'fragments/NAPHTHAL.FRG' })).ok);
    const changed = await hostState(server);
    assert.ok(changed.segments_version > v, 'a new molecule, new segments');
    const w = changed.segments_version;
    assert.ok((await act(server, { do: 'zoom', window: 1, factor: 1 })).ok);
    const lite = JSON.parse((await raw(server, 'GET', `/api/state?known=${w}`)).text);
    assert.deepEqual([lite.segments, lite.mols, lite.segments_unchanged, lite.segments_version], [[], [], true, w]);
    assert.ok(lite.version >= changed.version);
    // A stale one gets them all, and so does a page that does not say.
    const stale = JSON.parse((await raw(server, 'GET', `/api/state?known=${v}`)).text);
    assert.equal(stale.segments.length, 1);
    assert.equal(stale.segments_unchanged, undefined);
    // A turn moves the segments.
    assert.ok((await act(server, { do: 'rotate', window: 1, ay: 30 })).ok);
    const turned = JSON.parse((await raw(server, 'GET', `/api/state?known=${w}`)).text);
    assert.ok(turned.segments_version > w);
    assert.equal(turned.segments.length, 1);
  } finally {
    await server.stop();
  }
});
