// The table as a bookkeeper reads it, at the size the test runs (wide, and the desktop window's
// own 1240 x 820): no date, number, EIK, amount, pill or account cell is cut; the check boxes and
// the three row buttons fit and stay in view; a cut name shows its whole value on hover; the row
// menu stays inside the window; and every signal colour reads at 4.5 : 1 or more in both themes.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { CLIENT_EIK, startFakeService } from './fake_service.mjs';
import { PAGE_SIZE, chooseFolder, ensureArtifacts, launch, makeDocsFolder, openPage, runFolder, startServe, tempDir } from './lib.mjs';

let fake;
let browser;
let serve;
let page;
let problems;
let context;

before(async () => {
  fake = await startFakeService();
  browser = await launch();
  serve = await startServe({ home: tempDir('tavrix-page-home-'), serviceUrl: fake.url });
  ({ page, problems, context } = await openPage(browser, serve));
  await page.fill('#mycompany', CLIENT_EIK);
  await chooseFolder(page, serve, makeDocsFolder(path.join(tempDir('tavrix-page-docs-'), 'docs')));
  await runFolder(page);
});
after(async () => {
  await context?.close();
  await browser?.close();
  await serve?.stop();
  await fake?.close();
});

// Every shown cell of the columns that must be read whole and whose content is wider than the
// cell; the row buttons and check boxes that do not fit their cell or the visible frame.
function layoutFaults() {
  return page.evaluate(() => {
    const whole = ['c-date', 'c-type', 'c-num', 'c-eik', 'c-base', 'c-vat', 'c-total', 'c-cur', 'c-dir', 'c-pay',
      'c-acc', 'c-ctr', 'c-status'];
    const faults = [];
    const frame = document.getElementById('tourTable').getBoundingClientRect();
    for (const tr of document.querySelectorAll('#tbody tr')) {
      for (const cls of whole) {
        const td = tr.querySelector('td.' + cls);
        if (!td || !td.getClientRects().length) continue;
        if (td.scrollWidth > td.clientWidth + 1) faults.push(cls + ' cut: ' + td.textContent);
      }
      const act = tr.querySelector('td.c-act').getBoundingClientRect();
      if (act.right > frame.right + 1 || act.left < frame.left - 1) faults.push('actions outside the frame');
      for (const b of tr.querySelectorAll('td.c-act button')) {
        const r = b.getBoundingClientRect();
        if (r.left < act.left - 0.5 || r.right > act.right + 0.5) faults.push('button cut: ' + b.textContent);
        if (b.scrollWidth > b.clientWidth + 1) faults.push('button text cut: ' + b.textContent);
      }
      const chk = tr.querySelector('td.c-chk');
      const box = chk.querySelector('input').getBoundingClientRect();
      const cell = chk.getBoundingClientRect();
      if (box.left < cell.left || box.right > cell.right || box.width < 12) faults.push('check box cut');
    }
    return faults;
  });
}

describe('table layout at ' + PAGE_SIZE.width + ' x ' + PAGE_SIZE.height, () => {
  test('no value cell is cut and the row buttons fit, on every page', async () => {
    const pages = await page.evaluate(() => Math.ceil(filtered().length / pageSize));
    for (let n = 1; n <= pages; n++) {
      await page.evaluate((p) => renderPage(p), n);
      assert.deepEqual(await layoutFaults(), [], 'page ' + n);
    }
    // Scrolled sideways to either end, the ends stay in view.
    await page.evaluate(() => { document.getElementById('tourTable').scrollLeft = 1e6; });
    assert.deepEqual(await layoutFaults(), []);
    await page.evaluate(() => { document.getElementById('tourTable').scrollLeft = 0; renderPage(1); });
    await page.screenshot({ path: path.join(ensureArtifacts(), 'page-table-' + PAGE_SIZE.width + '.png') });
  });

  test('large amounts and long numbers widen their columns instead of being cut', async () => {
    const saved = await page.evaluate(() => LAST_PAYLOAD);
    await page.evaluate(() => {
      const p = JSON.parse(JSON.stringify(LAST_PAYLOAD));
      p.rows[0].amount = -1234567.89;
      p.rows[0].vat = -205761.32;
      p.rows[1].number = 'ФАКТ-2025/0001234567';
      p.rows[2].eik = '1234567890123';
      renderKeep(p);
      renderPage(1);
    });
    assert.deepEqual(await layoutFaults(), []);
    await page.evaluate((p) => render(p), saved);
  });

  test('a cut name shows its whole value on hover, with the cell hint after it', async () => {
    const long = 'Много дълго наименование на доставчика с клонове в цялата страна ЕООД';
    const title = await page.evaluate((name) => {
      const p = JSON.parse(JSON.stringify(LAST_PAYLOAD));
      p.rows[0].supplier = name;
      p.rows[0].number = '';
      renderKeep(p);
      renderPage(1);
      const tr = document.querySelector('#tbody tr');
      const sup = tr.querySelector('td.c-sup');
      const num = tr.querySelector('td.c-num');
      sup.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
      num.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
      return { cut: sup.scrollWidth > sup.clientWidth, sup: sup.title, num: num.title };
    }, long);
    assert.equal(title.cut, true, 'the name is long enough to be cut');
    assert.equal(title.sup, long);
    // A cell that is not cut keeps its own hint (the red dash carries the hint itself).
    assert.equal(title.num, '');
    await runFolder(page);
  });

  test('the row menu stays inside the window on the last row', async () => {
    await page.evaluate(() => renderPage(1));
    const more = page.locator('#tbody tr').last().locator('td.c-act button', { hasText: 'Още' });
    await more.scrollIntoViewIfNeeded();
    const b = await more.boundingBox();
    // A click at the very bottom of the window.
    await page.evaluate(() => { document.getElementById('centre').scrollTop = 0; });
    await page.evaluate(({ x }) => {
      const btn = [...document.querySelectorAll('#tbody tr:last-child td.c-act button')].pop();
      openMenu({ clientX: x, clientY: window.innerHeight - 3 }, btn.closest('tr').dataset.src, 'x.pdf');
    }, { x: b.x });
    const box = await page.locator('#rowmenu').boundingBox();
    assert.ok(box.y + box.height <= PAGE_SIZE.height, 'bottom ' + (box.y + box.height));
    assert.ok(box.x + box.width <= PAGE_SIZE.width);
    await page.evaluate(() => hideMenu());
  });
});

// Relative luminance and contrast ratio of WCAG 2.
describe('contrast of the signal colours', () => {
  test('every text of the table, the pills, the marks and the counters reads at 4.5 : 1 in both themes', async () => {
    // Rows of every kind that carries a signal colour.
    await page.evaluate(() => {
      const base = LAST_PAYLOAD.rows[0];
      const kinds = [
        { doc_type: 'credit', amount: -48, vat: -8 }, { doc_type: 'debit', payment: 'с карта' },
        { doc_type: 'proforma', payment: 'смесено' }, { doc_type: 'receipt', payment: 'в брой', dir: 'приходна' },
        { status: 'Провери', review: true, conf: 0.4 }, { status: 'Провери', review: true, conf: 0.8 },
        { status: 'Дубликат', dup: true, note: 'дубликат на a.pdf' }, { reviewed: true, account: '601/4' },
        { currency: 'BGN', date: '', number: '', mismatch: true, official: 'ДРУГО ИМЕ', note: 'не се прочете' },
        { smesen: true, date: '2025-02-10', payment: '' },
      ];
      const rows = kinds.map((k, i) => ({ ...base, src: '/k/' + i + '.pdf', new_name: 'k' + i + '.jpg', ...k }));
      render({ ...LAST_PAYLOAD, rows, total: rows.length });
      setSelection([rows[0].src]);
      renderPage(1);
    });
    for (const theme of ['dark', 'light']) {
      if (theme === 'light') await page.click('#themebtn');
      const low = await page.evaluate(() => {
        function rgba(text) {
          const m = text.match(/rgba?\(([^)]+)\)/);
          if (!m) return [0, 0, 0, 0];
          const p = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
          return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
        }
        function over(top, under) {
          const a = top[3];
          return [0, 1, 2].map((i) => top[i] * a + under[i] * (1 - a)).concat(1);
        }
        function background(node) {
          const layers = [];
          for (let n = node; n && n.nodeType === 1; n = n.parentElement) {
            const c = rgba(getComputedStyle(n).backgroundColor);
            if (c[3] > 0) layers.push(c);
            if (c[3] >= 1) break;
          }
          let colour = [255, 255, 255, 1];
          for (let i = layers.length - 1; i >= 0; i--) colour = over(layers[i], colour);
          return colour;
        }
        function lum(c) {
          const f = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); };
          return 0.2126 * f(c[0]) + 0.7152 * f(c[1]) + 0.0722 * f(c[2]);
        }
        const out = [];
        const nodes = [...document.querySelectorAll('#results th, #results td, #results td *, #selcount')];
        for (const n of nodes) {
          if (n.classList.contains('es') || n.closest('.es') || !n.getClientRects().length) continue;
          const own = [...n.childNodes].some((c) => c.nodeType === 3 && c.textContent.trim());
          if (!own) continue;
          const bg = background(n);
          const fg = over(rgba(getComputedStyle(n).color), bg);
          const l1 = lum(fg);
          const l2 = lum(bg);
          const ratio = (Math.max(l1, l2) + 0.05) / (Math.min(l1, l2) + 0.05);
          if (ratio < 4.5) out.push(document.body.className + ' ' + n.className + ' "' + n.textContent.trim().slice(0, 20) + '" ' + ratio.toFixed(2));
        }
        return out;
      });
      assert.deepEqual(low, [], theme);
    }
    await page.screenshot({ path: path.join(ensureArtifacts(), 'page-signals-light-' + PAGE_SIZE.width + '.png') });
    await page.click('#themebtn');
    assert.deepEqual(problems, []);
  });
});
