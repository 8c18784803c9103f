// Modules talking with the user through the page (headless Chromium): typed input, a
// pause, help, the progress of a long run, and a torsion scan's plot.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';
import {
  OUT,
  act,
  hostState,
  dataWithAlanine,
  untilHost,
  openPage,
  withPage,
  until,
  stateWhen,
  endModule,
  drawn,
  startServer,
} from '../page_harness.mjs';

test('typed input reaches a waiting module: a line, an empty line (0) and the end of input (-1)', async () => {
  await withPage({}, async (page) => {
    await page.fill('#program', 'testmod');
    await page.click('#run-program');
    await until(page, (s) => s.module && s.module.state === 'event' && s.menu.items.length > 0);
    const readLine = async () => {
      await page.click('#menu button.choice:text-is("READ LINE")');
      await until(page, (s) => s.module && s.module.state === 'line');
      assert.ok(await page.isVisible('#prompt'));
    };
    await readLine();
    await page.fill('#line', 'hello world');
    await page.press('#line', 'Enter');
    await until(page, (s) => s.lines.some((l) => l.includes('READ 11 [hello world]')));
    await readLine();
    await page.press('#line', 'Enter');
    await until(page, (s) => s.lines.some((l) => l.includes('READ 0 []')));
    await readLine();
    await page.click('#eof-button');
    await until(page, (s) => s.lines.some((l) => l.includes('READ -1 []')));
    assert.ok(!(await page.isVisible('#prompt')));
    assert.equal(await page.textContent('#not-taken'), '');
    await endModule(page);
  });
});

test('a pause waits for CONTINUE, help shows the item help file, a long run shows its progress until STOP', async () => {
  await withPage({ server: { args: ['--pause-ms', '60000'] } }, async (page, server) => {
    await page.fill('#program', 'webmod');
    await page.click('#run-program');
    await until(page, (s) => s.module && s.module.state === 'event');
    await page.click('#menu button.choice:text-is("PAUSE")');
    await until(page, (s) => s.module && s.module.state === 'pause');
    assert.ok(await page.isVisible('#pause'));
    assert.ok((await page.evaluate(() => window.molwb.state.lines[1])).includes('NOTICE: READ THIS'));
    // The host, asked again, still waits for CONTINUE.
    assert.equal((await hostState(server)).module.state, 'pause');
    await page.click('#ack-button');
    await until(page, (s) => s.module && s.module.state === 'event' && s.lines[1].includes('PAUSE OVER'));

    await page.click('#menu .item:has(button.choice:text-is("LONG RUN")) button.help');
    await page.waitForSelector('#help-dialog[open]');
    assert.match(await page.textContent('#help-text'), /CANCEL - stop the command in progress/);
    await page.click('#help-dialog button');

    await page.click('#menu button.choice:text-is("REPORTS")');
    await until(page, (s) => s.report_count === 2);
    assert.deepEqual(await page.evaluate(() => window.molwb.state.reports), ['REPORT ONE', 'REPORT TWO']);

    await page.click('#menu button.choice:text-is("LONG RUN")');
    await page.waitForSelector('#progress:not([hidden])');
    await until(page, (s) => s.module && s.module.texts > 10000);
    await page.screenshot({ path: path.join(OUT, 'progress.png') });
    await page.click('#progress-stop');
    await until(page, (s) => !s.module);
    const st = await hostState(server);
    const exit = st.log.find((r) => r.ev === 'exit');
    assert.deepEqual([exit.module, exit.signal], ['webmod', 9]);
    // The folded run: the first 100 texts as they were, the rest counted in one record.
    const texts = st.log.find((r) => r.ev === 'texts');
    assert.ok(texts && texts.count > 10000);
    assert.ok(await page.isHidden('#progress'));
  });
});

test('a torsion scan appears beside the windows as a plot with its lowest point marked, and stays when rotor ends', async () => {
  const server = await startServer({ data: dataWithAlanine() });
  try {
    assert.ok((await act(server, { do: 'load', file: 'ALANINE.SDF' })).ok);
    assert.ok((await act(server, { do: 'start', module: 'rotor' })).ok);
    const seg = (await untilHost(server, (s) => (s.module && s.module.state === 'event' ? s : null), 'rotor')).mols[0].seg;
    // The methyl carbon and the alpha carbon: the bond to turn about.
    for (const point of [0, 1]) {
      assert.ok((await act(server, { do: 'pick', window: 1, seg, point })).ok);
      await untilHost(server, (s) => s.module && s.module.state === 'event', 'the pick taken');
    }
    const page = await openPage(server);
    try {
      assert.equal(await page.isHidden('#profile-panel'), true);
      await page.click('#menu button.choice:text-is("SCAN")');
      const s = await stateWhen(page, (s) => s.profile && s.profile.points.length === 36);
      assert.equal(s.profile.x_label, 'torsion / deg');
      assert.equal(s.profile.y_label, 'energy / kcal/mol');
      await drawn(page);
      assert.equal(await page.isVisible('#profile-panel'), true);
      const plot = await page.evaluate(() => {
        const svg = document.getElementById('profile-plot');
        const mark = svg.querySelector('.minimum');
        return {
          points: svg.querySelector('polyline').getAttribute('points').trim().split(/\s+/).length,
          box: svg.getBoundingClientRect().width,
          min: mark && [+mark.dataset.x, +mark.dataset.y],
          labels: [...svg.querySelectorAll('text.label')].map((t) => t.textContent),
        };
      });
      assert.equal(plot.points, 36);
      assert.ok(plot.box > 100, `a plot ${plot.box} px wide`);
      const low = s.profile.points.reduce((a, b) => (b[1] < a[1] ? b : a));
      assert.deepEqual(plot.min, low);
      assert.deepEqual(plot.labels, ['torsion / deg', 'energy / kcal/mol']);
      await page.locator('#profile-panel').screenshot({ path: path.join(OUT, 'profile.png') });
      await endModule(page);
      await drawn(page);
      assert.equal(await page.isVisible('#profile-panel'), true);
      assert.deepEqual(page.errors, []);
    } finally {
      await page.close();
    }
  } finally {
    await server.stop();
  }
});
