// The files the page is made of and who may fetch them: the kept 3D library is the
// locked version's build; requests without the token, with a foreign Host, or for files
// outside the page and data folders are refused (plain HTTP, no browser).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import {
  SOURCE,
  DATA,
  raw,
  hostState,
  startServer,
} from '../page_harness.mjs';

test('the 3D library kept in the page folder is the build of the version the lock file pins', () => {
  const modules = process.env.MOLWB_NODE_MODULES;
  const lock = JSON.parse(fs.readFileSync(path.join(SOURCE, 'tests', 'web', 'package-lock.json'), 'utf8'));
  const pinned = lock.packages['node_modules/3dmol'].version;
  assert.equal(JSON.parse(fs.readFileSync(path.join(modules, '3dmol', 'package.json'), 'utf8')).version, pinned);
  const kept = fs.readFileSync(path.join(SOURCE, 'host', 'web', 'page', 'vendor', '3Dmol-min.js'));
  const built = fs.readFileSync(path.join(modules, '3dmol', 'build', '3Dmol-min.js'));
  assert.ok(kept.equals(built), `host/web/page/vendor/3Dmol-min.js is not 3dmol ${pinned}'s build/3Dmol-min.js`);
  assert.match(fs.readFileSync(path.join(SOURCE, 'host', 'web', 'page', 'vendor', '3Dmol-LICENSE.txt'), 'utf8'), /BSD/);
});

test('requests without the token or with a foreign Host are refused, and so are files outside the page and data folders', async () => {
  // A data folder of our own with a link that leads out of it.
  const data = fs.mkdtempSync(path.join(os.tmpdir(), 'molwb-data-'));
  fs.cpSync(DATA, data, { recursive: true });
  fs.symlinkSync(path.join(SOURCE, 'CMakeLists.txt'), path.join(data, 'LEAK.HLP'));
  const server = await startServer({ data });
  try {
    const T = server.token;
    const wrong = T.replace(/./, (c) => (c === '0' ? '1' : '0'));
    const X = { 'X-Molwb-Token': T };
    const cases = [
      ['/', {}, 403],
      [`/?token=${wrong}`, {}, 403],
      [`/?token=${T}x`, {}, 403],
      [`/?token=${T}`, { Host: `evil.example:${server.port}` }, 403],
      [`/?token=${T}`, { Host: 'evil.example' }, 403],
      [`/?token=${T}`, { Host: `127.0.0.1:${server.port + 1}` }, 403],
      [`/?token=${T}`, { Host: `127.0.0.1.evil.example:${server.port}` }, 403],
      [`/?token=${T}`, { Host: `localhost:${server.port}` }, 200],
      [`/?token=${T}`, {}, 200],
      ['/api/state', {}, 403],
      ['/api/state', { 'X-Molwb-Token': wrong }, 403],
      ['/api/state', X, 200],
      ['/page/app.js', {}, 403],
      ['/page/app.js', X, 200],
      ['/page/vendor/3Dmol-min.js', X, 200],
      [`/page/app.js?token=${T}`, {}, 200],
      ['/data/CANCEL.HLP', X, 200],
      ['/data/cancel.hlp', X, 200],
      ['/data/fragments/benzene.frg', X, 200],
      ['/data/LEAK.HLP', X, 404],
      ['/data/../CMakeLists.txt', X, 404],
      ['/data/%2e%2e/%2e%2e/CMakeLists.txt', X, 404],
      ['/data/..%2f..%2fCMakeLists.txt', X, 404],
      ['/page/../web_host.cpp', X, 404],
      ['/page/%2e%2e/web_host.cpp', X, 404],
      ['/page/../../../../../../etc/passwd', X, 404],
      ['/data//etc/passwd', X, 404],
      ['/etc/passwd', X, 404],
    ];
    for (const [p, headers, want] of cases) {
      const r = await raw(server, 'GET', p, headers);
      assert.equal(r.status, want, `GET ${p} ${JSON.stringify(headers)}`);
      if (p.includes('CMakeLists') || p.includes('LEAK')) assert.doesNotMatch(r.text, /cmake_minimum_required/);
    }
    // An action without the token does nothing.
    const refused = await raw(server, 'POST', '/api/act', { 'Content-Type': 'application/json' }, '{"do":"load","file":"fragments/BENZENE.FRG"}');
    assert.equal(refused.status, 403);
    assert.equal((await hostState(server)).mols.length, 0);
    // The page itself names the token in its import map, and nothing else does.
    const index = await raw(server, 'GET', `/?token=${T}`);
    assert.match(index.text, new RegExp(`/page/app.js\\?token=${T}`));
  } finally {
    await server.stop();
  }
});
