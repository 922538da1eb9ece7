// The page's own rules, checked inside the real page served by tavrix-serve: typed amounts, the
// Bulgarian number format, issue codes, the display currency, month marks, the own-company
// warning, paging and redraws that keep the page.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startFakeService } from './fake_service.mjs';
import { ROOT, launch, openPage, startServe, tempDir } from './lib.mjs';

let fake;
let browser;
let serve;
let page;
let context;
let problems;

before(async () => {
  fake = await startFakeService();
  browser = await launch();
  serve = await startServe({ home: tempDir('tavrix-page-home-'), serviceUrl: fake.url });
  ({ page, context, problems } = await openPage(browser, serve));
});
after(async () => {
  await context?.close();
  await browser?.close();
  await serve?.stop();
  await fake?.close();
});

// A row of a payload with every key the page reads; `over` replaces some.
function row(i, over = {}) {
  return {
    new_name: 'doc' + i + '.pdf', supplier: 'Доставчик ' + i, official: '', eik: '20100' + String(i).padStart(4, '0'),
    number: 'N' + i, vies_note: '', amount: 120, vat: 20, smesen: false, folder: '2025-03', dir: 'разходна',
    status: 'OK', dup: false, review: false, mismatch: false, reviewed: false, src: '/d/doc' + i + '.pdf', conf: 0.9,
    note: '', date: '2025-03-10', doc_type: 'invoice', payment: 'по банка', currency: 'EUR', account: '',
    account_default: '602', counter: '', counter_default: '401', ...over,
  };
}
function payload(rows, over = {}) {
  return {
    rows, total: rows.length, review: 0, dup: 0, amount: 0, my: '', in_amount: 0, out_amount: 0, pay_cash: 0,
    pay_bank: 0, pay_card: 0, pay_mixed: 0, pay_unknown: 0, chart: { loaded: false }, ...over,
  };
}

describe('typed amounts and the number format', () => {
  test('chetiChislo reads the forms accountants type', async () => {
    const cases = [
      ['1.234,56', 1234.56], ['1,234.56', 1234.56], ['1 234,56', 1234.56], ['1\u00A0234,56', 1234.56],
      ['1\u202F234,56', 1234.56], ['1234.56', 1234.56], ['1250,', 1250], ['1250.', 1250], ['-100', -100],
      ['100-', -100], ['+7', 7], ['0.005', 0.005], ['1.234', 1234], ['1.234.567', 1234567], ['12,345,678', 12345678],
      ['1,23', 1.23], ['0,234', 0.234], ['.5', 0.5], ['abc', null], ['-', null], ['', null], ['1..2', null],
      ['1,2,3', null],
    ];
    const got = await page.evaluate((cs) => cs.map(([t]) => chetiChislo(t)), cases);
    assert.deepEqual(got, cases.map((c) => c[1]));
  });

  test('fmtNum groups from five integer digits with a no-break space', async () => {
    const got = await page.evaluate(() => [fmtNum(1234.5), fmtNum(12345.5), fmtNum(-80), fmtNum(1234567.891), fmtNum(0), fmtNum(5353.4, 0)]);
    assert.deepEqual(got, ['1234,50', '12\u00A0345,50', '-80,00', '1\u00A0234\u00A0567,89', '0,00', '5353']);
  });
});

describe('issue codes', () => {
  test('the VAT rate rule, missing VAT and the review code', async () => {
    const got = await page.evaluate(() => [
      [120, 20], [115, 15], [109, 9], [121.3, 21.3], [121.1, 21.1], [-48, -8],
    ].map(([amount, vat]) => rowIssues({ amount, vat, number: 'x', date: '2025-03-01', eik: '1', supplier: 's',
      payment: 'в брой', dir: 'разходна', currency: 'EUR' }).includes('vat')));
    assert.deepEqual(got, [false, true, false, true, false, false]);
    const novat = await page.evaluate(() => rowIssues({ amount: 100, vat: null, number: 'x', date: 'd', eik: '1',
      supplier: 's', payment: 'в брой', dir: 'разходна' }));
    assert.deepEqual(novat, ['novat']);
    const reviewOnly = await page.evaluate(() => [
      rowIssues({ amount: 120, vat: 20, number: 'x', date: 'd', eik: '1', supplier: 's', payment: 'в брой', dir: 'разходна', review: true }),
      rowIssues({ amount: 120, vat: 20, number: '', date: 'd', eik: '1', supplier: 's', payment: 'в брой', dir: 'разходна', review: true }),
      rowIssues({ amount: 120, vat: 20, number: 'x', date: 'd', eik: '1', supplier: 's', payment: 'в брой', dir: 'разходна', conf: 0.4, reviewed: true }),
    ]);
    assert.deepEqual(reviewOnly, [['review'], ['nonum'], []]);
  });

  test('account checks follow the chart and the export format', async () => {
    const got = await page.evaluate(() => {
      LAST_CHART = { loaded: true, parents: ['401'], roots: ['401', '602'], codes: ['401/1', '602/1'] };
      const base = { amount: 120, vat: 20, number: 'x', date: 'd', eik: '1', supplier: 's', payment: 'в брой', dir: 'разходна' };
      ACC_CHECK_ON = false;
      const off = rowIssues({ ...base, counter_default: '401' });
      ACC_CHECK_ON = true;
      const on = rowIssues({ ...base, counter_default: '401' });
      const miss = rowIssues({ ...base, counter: '401/9' });
      const stock = ['3021', '303', '300', '3001', '31'].map((a) => ownAccIssue({ ...base, account: a }));
      ACC_CHECK_ON = false;
      LAST_CHART = { loaded: false };
      return { off, on, miss, stock };
    });
    assert.deepEqual(got.off, []);
    assert.deepEqual(got.on, ['accparent']);
    assert.deepEqual(got.miss, ['accmiss']);
    assert.deepEqual(got.stock, ['accstock', 'accstock', '', '', '']);
  });
});

describe('drawing a payload', () => {
  test('display currency, month marks and the own-company warning', async () => {
    const got = await page.evaluate(({ usd, bgn, months, own }) => {
      const out = {};
      render(usd);
      out.usd = document.getElementById('c_cur').textContent;
      render(bgn);
      out.bgn = document.getElementById('c_cur').textContent;
      render(months);
      out.month = document.getElementById('monthwarn').textContent;
      out.marked = allRows.filter((r) => r._oddmonth).map((r) => r.date);
      out.dateCell = document.querySelector('#tbody tr[data-src="/d/doc7.pdf"] td.c-date').textContent;
      render(own);
      out.own = document.getElementById('ownwarn').textContent;
      return out;
    }, {
      usd: payload([row(1, { currency: 'EUR' }), row(2, { currency: 'USD' }), row(3, { currency: 'USD' })]),
      bgn: payload([row(1, { currency: 'BGN' })]),
      months: payload(Array.from({ length: 10 }, (_, i) => row(i, { date: i < 5 ? '2025-03-0' + (i + 1) : '2025-04-0' + (i - 4) }))),
      own: payload([row(1)], { my: '123456789', seen_n: 20, mine_n: 19, total: 20 }),
    });
    assert.equal(got.usd, '$');
    assert.equal(got.bgn, '€');
    assert.equal(got.month, '⚠ Фактури от различни месеци: 2025-03, 2025-04. Редовете с ⚠ са извън основния месец (2025-03).');
    assert.deepEqual(got.marked.length, 5);
    assert.match(got.dateCell, /^⚠ 2025-04-03/);
    assert.match(got.own, /^⚠ 1 от 20 документа не е на фирма с ЕИК 123456789\./);
  });

  test('the pager for twelve pages and a redraw in place that keeps or clamps the page', async () => {
    const labels = await page.evaluate((p) => {
      render(p);
      renderPage(6);
      const at6 = Array.from(document.querySelectorAll('#pager > *')).map((n) => n.textContent);
      renderPage(1);
      const at1 = Array.from(document.querySelectorAll('#pager > *')).map((n) => n.textContent);
      return { at6, at1 };
    }, payload(Array.from({ length: 120 }, (_, i) => row(i))));
    assert.deepEqual(labels.at6, ['‹', '1', '…', '5', '6', '7', '…', '12', '›']);
    assert.deepEqual(labels.at1, ['‹', '1', '2', '…', '12', '›']);

    const pages = await page.evaluate(({ p25, p23, p20 }) => {
      render(p25);
      renderPage(3);
      renderKeep(p23);
      const a = [page, document.getElementById('footcount').textContent];
      renderKeep(p20);
      return [a, [page, document.getElementById('footcount').textContent]];
    }, {
      p25: payload(Array.from({ length: 25 }, (_, i) => row(i))),
      p23: payload(Array.from({ length: 23 }, (_, i) => row(i))),
      p20: payload(Array.from({ length: 20 }, (_, i) => row(i))),
    });
    assert.deepEqual(pages, [[3, 'Показани 21–23 от 23 резултата'], [2, 'Показани 11–20 от 20 резултата']]);
  });

  test('status pills and the red rows', async () => {
    const got = await page.evaluate((p) => {
      render(p);
      return Array.from(document.querySelectorAll('#tbody tr')).map((tr) => [
        tr.querySelector('td.c-status').textContent, tr.classList.contains('lowconf')]);
    }, payload([
      row(0, { status: 'Дубликат', dup: true, conf: 0.3 }),
      row(1, { reviewed: true, conf: 0.4, status: 'Провери', review: true }),
      row(2, { status: 'OK', conf: 0.93 }),
      row(3, { status: 'Провери', review: true, conf: 0.45 }),
      row(4, { status: 'Провери', review: true, conf: 0 }),
      row(5, { status: 'OK', conf: 0.9, currency: 'BGN' }),
    ]));
    assert.deepEqual(got, [
      ['Дубликат', false], ['Прегледано ✓', false], ['Готово 93%', false], ['Провери 45%', true],
      ['За проверка', false], ['Готово 90%', true],
    ]);
    assert.deepEqual(problems, []);
  });
});

describe('operations', () => {
  // Operations the page may meet missing in a host and is built to do without.
  const OPTIONAL = ['chart_state', 'company_lookup', 'set_my', 'clear_read_cache', 'env_check', 'check_update',
    'make_samples_folder'];

  test('every operation the page calls is in the host\'s table', async () => {
    const dir = path.join(ROOT, 'page', 'js');
    const used = new Set();
    for (const file of fs.readdirSync(dir).filter((f) => f.endsWith('.js'))) {
      const text = fs.readFileSync(path.join(dir, file), 'utf8');
      for (const re of [/\bapi\.([a-z_]+)\(/g, /hasOp\('([a-z_]+)'\)/g, /sendEdit\('([a-z_]+)'/g]) {
        for (const m of text.matchAll(re)) used.add(m[1]);
      }
    }
    assert.ok(used.has('process') && used.has('set_text'), 'the scan finds the calls');
    const res = await fetch(serve.origin + '/api/ops', { headers: { 'X-Tavrix-Token': serve.token } });
    const ops = new Set((await res.json()).ops);
    const missing = [...used].filter((op) => !ops.has(op) && !OPTIONAL.includes(op)).sort();
    assert.deepEqual(missing, []);
  });
});
