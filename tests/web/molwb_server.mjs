// `molwb serve` started for a test: on any free port, with a configuration folder of
// its own, the test modules allowed; the page's address and token read from what it
// prints. cwd, when given, is the folder it starts in (relative paths are its).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const BIN = process.env.MOLWB_BIN;
const DATA = path.join(process.env.MOLWB_SOURCE_DIR, 'data');

export async function startServer({ data = DATA, args = [], env = {}, cwd = undefined } = {}) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'molwb-server-'));
  const proc = spawn(BIN, ['serve', '--port', '0', '--data', data, '--config', path.join(home, 'config'), '--allow-test-modules', ...args], {
    stdio: ['ignore', 'pipe', 'inherit'],
    cwd,
    env: { ...process.env, XDG_CONFIG_HOME: home, ...env },
  });
  const exited = new Promise((r) => proc.once('exit', (code, signal) => r({ code, signal })));
  const url = await new Promise((resolve, reject) => {
    let out = '';
    proc.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/molwb serve: (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{32})/);
      if (m) resolve(m[1]);
    });
    proc.on('exit', (code) => reject(new Error(`molwb serve ended with ${code}: ${out}`)));
  });
  const u = new URL(url);
  return {
    url,
    port: Number(u.port),
    token: u.searchParams.get('token'),
    pid: proc.pid,
    home,
    exited,
    alive: () => proc.exitCode === null && proc.signalCode === null,
    // Ends the host as Ctrl-C would; it must shut down cleanly (sanitizers report here).
    async stop() {
      proc.kill('SIGTERM');
      assert.deepEqual(await exited, { code: 0, signal: null });
    },
  };
}
