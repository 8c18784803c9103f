// Measurements that stay: a distance, an angle and a torsion measured on the page are
// kept, drawn over the view and listed, equal to RDKit's on the same file (Debian's
// python3-rdkit, the oracle), in and out of a module, until cleared; and the host's
// coordinates they are worked out from, as the file gave them.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { startServer } from '../molwb_server.mjs';
import { act, clickPoint, DATA, drawn, recordActions, until, withPage } from '../page_harness.mjs';

const FILE = 'examples/IBUPROFN.SDF';
// Atoms (from 0) of ibuprofen's C=O distance, O=C-O angle, and the torsion of its
// acid group about the bond to the ring.
const MEASURED = [
  [12, 13],
  [13, 12, 14],
  [6, 7, 10, 12],
];

// RDKit's values for the same atoms of the same file.
function rdkitValues() {
  const script = `
import json, sys
from rdkit import Chem
from rdkit.Chem import rdMolTransforms as T
m = Chem.MolFromMolFile(sys.argv[1], removeHs=False)
c = m.GetConformer()
out = []
for a in json.loads(sys.argv[2]):
    f = [T.GetBondLength, T.GetAngleDeg, T.GetDihedralDeg][len(a) - 2]
    out.append(f(c, *a))
print(json.dumps(out))
`;
  let text;
  try {
    text = execFileSync('/usr/bin/python3', ['-c', script, path.join(DATA, FILE), JSON.stringify(MEASURED)], { encoding: 'utf8' });
  } catch (e) {
    throw new Error(`RDKit, the oracle, did not run (install python3-rdkit): ${e.message}`);
  }
  return JSON.parse(text);
}

// The colours of the overlay canvas around a box point, r pixels each way.
const overlayInk = (page, [x, y], r) =>
  page.evaluate(
    ([x, y, r]) => {
      const c = window.molwb.app.windows[0].overlay;
      const s = c.width / c.clientWidth;
      const d = c.getContext('2d').getImageData(Math.round((x - r) * s), Math.round((y - r) * s), Math.round(2 * r * s), Math.round(2 * r * s)).data;
      let lit = 0;
      for (let k = 0; k < d.length; k += 4) if (d[k + 3] > 200 && d[k] > 200 && d[k + 1] > 170 && d[k + 2] < 120) lit++;
      return lit;
    },
    [x, y, r],
  );

test('a distance, an angle and a torsion are kept as labelled overlays equal to RDKit\'s to 1e-4 A and 0.01 degrees, in and out of a module', async () => {
  const want = rdkitValues();
  const setup = async (server) => assert.ok((await act(server, { do: 'load', file: FILE })).ok);
  await withPage({ setup }, async (page) => {
    const sent = recordActions(page);
    await drawn(page);
    const seg = (await page.evaluate(() => window.molwb.state)).mols[0].seg;
    await page.keyboard.press('m');
    for (const atoms of MEASURED) {
      for (const a of atoms) await clickPoint(page, 1, seg, a);
      // Enter keeps a distance or an angle; the fourth atom keeps the torsion.
      if (atoms.length < 4) await page.keyboard.press('Enter');
    }
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => window.molwb.measurements().length === 3 && window.molwb.measurements().every((m) => m.precise));
    const kept = await page.evaluate(() => window.molwb.measurements());
    assert.deepEqual(kept.map((m) => m.kind), ['distance', 'angle', 'torsion']);
    kept.forEach((m, i) => {
      assert.deepEqual(m.atoms.map((a) => a.point), MEASURED[i]);
      const tol = i ? 0.01 : 1e-4;
      assert.ok(Math.abs(m.value - want[i]) <= tol, `${m.kind}: ${m.value} against RDKit's ${want[i]}`);
    });
    // Listed in the panel, with the decimals that carry those tolerances, and as text.
    const rows = await page.$$eval('#measure-list li', (ls) => ls.map((l) => l.querySelector('b').textContent));
    assert.deepEqual(rows, [`${want[0].toFixed(4)} Å`, `${want[1].toFixed(2)}°`, `${want[2].toFixed(2)}°`]);
    const text = await page.evaluate(() => window.molwb.app.measurementText());
    assert.equal(text.split('\n').length, 3);
    assert.match(text.split('\n')[0], new RegExp(`^distance\\tibuprofen 13 C2 – ibuprofen 14 O2\\t${want[0].toFixed(4)} Å$`));
    // Each drawn over the view: the label's ink where its label goes (the middle of a
    // distance), none there once cleared.
    await drawn(page);
    const mid = await page.evaluate((seg) => {
      const a = window.molwb.where(1, seg, 12);
      const b = window.molwb.where(1, seg, 13);
      return [(a[0] + b[0]) / 2 + 20, (a[1] + b[1]) / 2 - 10];
    }, seg);
    assert.ok((await overlayInk(page, mid, 22)) > 20, 'the distance label is drawn');

    // A module started: the measurements stay, and a new one is made while it waits
    // (no pick goes to the module).
    await page.click('#module-buttons button:text-is("Centre on atom")');
    await until(page, (s) => s.module && s.module.state === 'event');
    await drawn(page);
    assert.equal(await page.evaluate(() => window.molwb.measurements().length), 3);
    assert.ok((await overlayInk(page, mid, 22)) > 20, 'the distance label stays while a module runs');
    sent.length = 0;
    await page.keyboard.press('m');
    await clickPoint(page, 1, seg, 2);
    await clickPoint(page, 1, seg, 3);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.molwb.measurements().length === 4 && window.molwb.measurements()[3].precise);
    assert.deepEqual(sent.filter((a) => a.do === 'pick'), []);
    await page.keyboard.press('Escape'); // ends measuring
    await page.keyboard.press('Escape'); // cancels the module
    await until(page, (s) => !s.module);
    assert.equal(await page.evaluate(() => window.molwb.measurements().length), 4);

    await page.click('#measure-clear');
    await drawn(page);
    assert.equal(await page.evaluate(() => window.molwb.measurements().length), 0);
    assert.equal(await page.isVisible('#measure-panel'), false);
    assert.equal(await overlayInk(page, mid, 22), 0, 'cleared from the view');
    assert.deepEqual(page.errors, []);
  });
});

test('the host gives a molecule\'s coordinates as the file gave them, and refuses a molecule it does not have', async () => {
  const server = await startServer();
  try {
    const r = await act(server, { do: 'load', file: FILE });
    assert.ok(r.ok);
    const get = (q) => fetch(`http://127.0.0.1:${server.port}/api/coords${q}`, { headers: { 'X-Molwb-Token': server.token } });
    const res = await get(`?mol=${r.id}`);
    assert.equal(res.status, 200);
    const c = await res.json();
    const lines = fs.readFileSync(path.join(DATA, FILE), 'utf8').split('\n');
    const natoms = Number(lines[3].slice(0, 3));
    const fromFile = lines.slice(4, 4 + natoms).map((l) => l.trim().split(/\s+/).slice(0, 3).map(Number));
    assert.deepEqual(c.atoms, fromFile);
    for (const [q, status] of [['?mol=99', 404], ['?mol=x', 400], ['', 400], ['?mol=1e3', 400]]) assert.equal((await get(q)).status, status, q);
    // Without the token, nothing.
    assert.equal((await fetch(`http://127.0.0.1:${server.port}/api/coords?mol=${r.id}`)).status, 403);
  } finally {
    await server.stop();
  }
});
