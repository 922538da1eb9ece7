// A big month: 3,000 documents run through the host and drawn by the page. Prints how long the
// page takes to draw, filter, search and page them and saves the figures as an artifact; it sets
// no time limit, because a loaded test machine says nothing about a user's.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { CLIENT_EIK, startFakeService } from './fake_service.mjs';
import {
  chooseFolder, docLines, ensureArtifacts, launch, makePdf, openPage, runFolder, startServe, tempDir,
} from './lib.mjs';

const COUNT = Number(process.env.TAVRIX_BIG_MONTH || 3000);
let fake;
let browser;
let serve;

before(async () => {
  fake = await startFakeService();
  browser = await launch();
  serve = await startServe({ home: tempDir('tavrix-page-home-'), serviceUrl: fake.url });
});
after(async () => {
  await browser?.close();
  await serve?.stop();
  await fake?.close();
});

test(COUNT + ' rows draw, filter and page', { timeout: 30 * 60 * 1000 }, async () => {
  const folder = tempDir('tavrix-page-big-');
  for (let i = 0; i < COUNT; i++) makePdf(path.join(folder, 'g' + String(i).padStart(5, '0') + '.pdf'), docLines('g' + i));
  const { page, context, problems } = await openPage(browser, serve);
  await page.fill('#mycompany', CLIENT_EIK);
  await chooseFolder(page, serve, folder);
  const started = Date.now();
  await runFolder(page);
  const runSeconds = (Date.now() - started) / 1000;
  assert.equal(await page.textContent('#c_total'), String(COUNT));

  // Each figure is the page's own work for one user action, measured inside the page and
  // including the browser's layout of the result.
  const figures = await page.evaluate(async () => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    async function time(fn) {
      const t0 = performance.now();
      fn();
      document.body.offsetHeight;
      const t1 = performance.now();
      await frame();
      return Math.round((t1 - t0) * 10) / 10;
    }
    const search = document.getElementById('search');
    return {
      draw: await time(() => render(LAST_PAYLOAD)),
      search: await time(() => { search.value = 'доставчик 4'; search.dispatchEvent(new Event('input')); }),
      clearSearch: await time(() => { search.value = ''; search.dispatchEvent(new Event('input')); }),
      filter: await time(() => { const f = document.getElementById('fpay'); f.value = 'в брой'; f.dispatchEvent(new Event('change')); }),
      lastPage: await time(() => renderPage(1e9)),
      markAll: await time(() => { const b = document.getElementById('selall'); b.checked = true; b.dispatchEvent(new Event('change')); }),
    };
  });
  // One correction from Enter to the redrawn row: the host's answer (the whole row payload) and
  // the page's redraw, each measured; the median of five corrections of the number cell.
  await page.evaluate(() => {
    const f = document.getElementById('fpay'); f.value = ''; f.dispatchEvent(new Event('change'));
    const b = document.getElementById('selall'); b.checked = false; b.dispatchEvent(new Event('change'));
    renderPage(1);
  });
  const edits = [];
  for (let i = 0; i < 5; i++) {
    edits.push(await page.evaluate(async (n) => {
      const tr = document.querySelector('#tbody tr');
      const src = tr.dataset.src;
      const want = 'P' + n + '-' + Date.now();
      let host = 0;
      let draw = 0;
      const realApply = applyEdit;
      const realCall = api.set_text;
      const t0 = performance.now();
      const done = new Promise((resolve) => {
        const seen = new MutationObserver(() => {
          const row = document.querySelector('#tbody tr[data-src="' + CSS.escape(src) + '"] td.c-num');
          if (row && row.textContent.indexOf(want) === 0) { seen.disconnect(); resolve(performance.now()); }
        });
        seen.observe(document.getElementById('tbody'), { childList: true, subtree: true, characterData: true });
      });
      api = Object.freeze({ ...api, set_text: function () {
        return realCall.apply(null, arguments).then((p) => { host = performance.now() - t0; return p; });
      } });
      applyEdit = function (p) { const a = performance.now(); realApply(p); draw = performance.now() - a; };
      tr.querySelector('td.c-num').click();
      const input = tr.querySelector('td.c-num input.cellsel');
      input.value = want;
      const t1 = performance.now();
      input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
      const t2 = await done;
      applyEdit = realApply;
      api = Object.freeze({ ...api, set_text: realCall });
      return { total: t2 - t1, host, draw };
    }, i));
  }
  const mid = (k) => edits.map((e) => e[k]).sort((a, b) => a - b)[2];
  figures.correctionEnterToRow = Math.round(mid('total') * 10) / 10;
  figures.correctionHostAnswer = Math.round(mid('host') * 10) / 10;
  figures.correctionPageRedraw = Math.round(mid('draw') * 10) / 10;
  const text = 'documents ' + COUNT + ', run through the host ' + runSeconds.toFixed(1) + ' s\n' +
    Object.entries(figures).map(([k, v]) => k + ' ' + v + ' ms').join('\n') + '\n';
  process.stdout.write('# page with ' + COUNT + ' rows:\n' + text.replace(/^/gm, '#   '));
  fs.writeFileSync(path.join(ensureArtifacts(), 'page-perf.txt'), text);
  assert.equal(await page.locator('#tbody tr').count() <= 10, true);
  assert.deepEqual(problems, []);
  await context.close();
});
