// The accounts dialog in the browser: loading a chart from two files and then from one more file
// without a company number (queued dialog answers, the company question), the summary and roots,
// the counterparty accounts the chart fills and that go again when it is forgotten, a changed
// default account used by the next run's rows, the custom layout editor read back from
// get_config, and forgetting a remembered account.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { CLIENT_EIK, startFakeService } from './fake_service.mjs';
import {
  answerMessage, callOp, chooseFolder, docLines, ensureArtifacts, launch, makePdf, messageText, openPage,
  queueDialog, runFolder, startServe, tempDir,
} from './lib.mjs';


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

const rowOf = (page, supplier) => page.evaluate((s) => {
  const r = allRows.find((x) => x.supplier === s);
  return r ? { account: r.account, counter: r.counter, account_default: r.account_default } : null;
}, supplier);

async function openAccounts(page) {
  await page.click('#navAcc');
  await page.waitForFunction(() => document.getElementById('accounts').style.display === 'flex');
}
async function closeByDone(page) {
  await page.click('#accDone');
  await page.waitForFunction(() => document.getElementById('accounts').style.display !== 'flex');
}

test('accounts dialog: chart, defaults, custom layout and remembered accounts', async () => {
  const work = tempDir('tavrix-page-acc-');
  // Three documents keep the run short: two suppliers that the chart names, and one it does not.
  const folder = path.join(work, 'docs');
  fs.mkdirSync(folder);
  for (const key of ['d01', 'd02', 'd05']) makePdf(path.join(folder, key + '.pdf'), docLines(key));
  const charts = path.join(work, 'charts');
  fs.mkdirSync(charts);
  fs.writeFileSync(path.join(charts, '401.csv'),
    'Оборотна ведомост;ЕИК ' + CLIENT_EIK + '\nНомер;Име\n401;Доставчици\n401/1;Алфа ООД\n401/2;Бета ЕООД\n');
  fs.writeFileSync(path.join(charts, '411.csv'), 'ЕИК ' + CLIENT_EIK + '\n411/1;Купувач ООД\n');
  fs.writeFileSync(path.join(charts, '602.txt'), '602/1\tТок\t\n602/2\tГориво\t\n');
  const dir = ensureArtifacts();

  const { page, context, problems } = await openPage(browser, serve, { width: 1400, height: 1000 });
  await page.fill('#mycompany', CLIENT_EIK);

  // Not loaded yet: the box says so and "Забрави го" is hidden.
  await openAccounts(page);
  assert.match(await page.textContent('#chartBox'), /Не е зареден\. Шестте сметки горе важат за цялата фирма\./);
  assert.equal(await page.isVisible('#chartForget'), false);
  assert.equal(await page.inputValue('#accExpense'), '602');
  assert.equal(await page.getAttribute('#accSupplier', 'placeholder'), '401');

  // Two files at once, both naming the client: stored at once.
  await queueDialog(serve, [path.join(charts, '401.csv'), path.join(charts, '411.csv')]);
  await page.click('#chartLoad');
  assert.equal(await messageText(page), 'Заредени 4 сметки от 2 файла.');
  await answerMessage(page);
  const box = await page.textContent('#chartBox');
  assert.match(box, new RegExp('4 сметки за ЕИК ' + CLIENT_EIK));
  assert.match(box, /от 401\.csv, 411\.csv · /);
  assert.match(box, /401 — 3 · 411 — 1/);
  assert.equal(await page.isVisible('#chartForget'), true);
  // 401 has sub-accounts: the default supplier account is refused by an accounting program.
  assert.match(box, /⚠ Горе стоят основни сметки: [^.]*401/);

  // One more file without a company number: the company question, then added to what is there.
  await queueDialog(serve, [path.join(charts, '602.txt')]);
  await page.click('#chartLoad');
  assert.match(await messageText(page),
    new RegExp('^Ще запазя този сметкоплан за (.+ )?\\(ЕИК ' + CLIENT_EIK + '\\)\\.\\n\\nВярна ли е фирмата\\?$'));
  await answerMessage(page, true);
  assert.equal(await messageText(page), 'Добавени 2 сметки от 1 файла.\nЗапазени 4 от преди.\nОбщо: 6.');
  await answerMessage(page);
  assert.match(await page.textContent('#chartBox'), new RegExp('6 сметки за ЕИК ' + CLIENT_EIK));
  await page.screenshot({ path: path.join(dir, 'accounts-dialog-chart.png'), fullPage: false });
  await page.evaluate(() => { document.querySelector('#accounts .mbox').scrollTop = 1e6; });
  await page.screenshot({ path: path.join(dir, 'accounts-dialog-bottom.png') });

  // A default account changed in the dialog is used by the next run's rows.
  await page.fill('#accExpense', '602/9');
  await page.fill('#accSupplier', '');
  assert.equal((await callOp(serve, 'get_config')).mi_accounts.expense, '602', 'nothing stored while typing');
  await closeByDone(page);
  const stored = await (async () => {
    for (;;) {
      const cfg = await callOp(serve, 'get_config');
      if (cfg.mi_accounts.expense === '602/9') return cfg.mi_accounts;
      await new Promise((r) => setTimeout(r, 50));
    }
  })();
  assert.equal(stored.supplier, '401', 'an emptied field falls back to the default');

  await chooseFolder(page, serve, folder);
  await runFolder(page);
  const alfa = await rowOf(page, 'Алфа ООД');
  assert.equal(alfa.account_default, '602/9');
  assert.equal(alfa.counter, '401/1', 'the counterparty account comes from the chart');

  // Forgetting the chart takes the accounts it filled out of the rows.
  await openAccounts(page);
  await page.click('#chartForget');
  assert.equal(await messageText(page), 'Да забравя сметкоплана на тази фирма?');
  await answerMessage(page, true);
  await page.waitForFunction(() => /Не е зареден\./.test(document.getElementById('chartBox').textContent));
  assert.equal(await page.isVisible('#chartForget'), false);
  assert.equal((await rowOf(page, 'Алфа ООД')).counter, '');
  assert.equal((await callOp(serve, 'chart_state', CLIENT_EIK)).loaded, false);
  await closeByDone(page);

  // The custom layout editor, read back from get_config.
  await callOp(serve, 'set_custom_export', JSON.stringify({ cols: [] }));
  await openAccounts(page);
  await page.click('#cxSection summary');
  assert.match(await page.textContent('#cxCols'), /Още няма колони/);
  await page.click('#cxStandard');
  assert.equal(await page.locator('#cxCols .cxline').count(), 9);
  await page.locator('#cxCols .cxline').nth(2).locator('button[title="Махни"]').click();
  assert.deepEqual(await page.locator('#cxCols .cxpos').allTextContents(), ['1.', '2.', '3.', '4.', '5.', '6.', '7.', '8.']);
  await page.locator('#cxCols .cxline').nth(0).locator('button[title="Нагоре"]').click();
  await page.locator('#cxCols .cxline').nth(0).locator('button[title="Надолу"]').click();
  const first = page.locator('#cxCols .cxline').nth(0);
  assert.equal(await first.locator('.cxval').isDisabled(), true);
  await first.locator('.cxsrc').selectOption('const');
  assert.equal(await page.locator('#cxCols .cxline').nth(0).locator('.cxval').isDisabled(), false);
  await page.locator('#cxCols .cxline').nth(0).locator('.cxval').fill('K7');
  await page.locator('#cxCols .cxline').nth(0).locator('.cxmap').fill('Фактура=1');
  await page.selectOption('#cxDelim', 'tab');
  await page.selectOption('#cxQuote', '1');
  await page.screenshot({ path: path.join(dir, 'accounts-dialog-layout.png') });
  // A click beside the box closes and stores too.
  await page.mouse.click(5, 5);
  await page.waitForFunction(() => document.getElementById('accounts').style.display !== 'flex');
  const layout = await (async () => {
    for (;;) {
      const cfg = await callOp(serve, 'get_config');
      if (cfg.custom_export.cols.length === 8) return cfg.custom_export;
      await new Promise((r) => setTimeout(r, 50));
    }
  })();
  assert.deepEqual(layout.cols.map((c) => c.src), ['doc_type', 'date', 'party', 'eik', 'vat_no', 'base', 'vat', 'total']
    .map((s, i) => (i === 0 ? 'const' : s)));
  assert.equal(layout.cols[0].value, 'K7');
  assert.equal(layout.cols[0].map, 'Фактура=1');
  assert.equal(layout.cols[0].head, 'Вид документ');
  assert.equal(layout.cols[1].head, 'Дата');
  assert.equal(layout.delim, 'tab');
  assert.equal(layout.quote, true);
  assert.equal(layout.header, true);

  // A remembered account shows in the list and goes at once when forgotten.
  const beta = await page.evaluate(() => allRows.find((r) => r.supplier === 'Бета ЕООД').src);
  await callOp(serve, 'set_text', beta, 'account', '602/5');
  await openAccounts(page);
  const line = page.locator('#accMem .accmemline', { hasText: 'Бета ЕООД' });
  assert.equal(await line.count(), 1);
  assert.match(await line.textContent(), /201000029 · разходна/);
  assert.match(await line.textContent(), /602\/5/);
  await line.hover();
  await line.locator('.accmemx').click();
  assert.equal(await page.locator('#accMem .accmemline', { hasText: 'Бета ЕООД' }).count(), 0);
  await page.waitForFunction(() => /Още няма нищо тук\./.test(document.getElementById('accMem').textContent));
  const memory = await callOp(serve, 'acc_memory');
  assert.equal(memory.filter((e) => e.eik === '201000029').length, 0);
  await closeByDone(page);

  // Narrow window: one field per row.
  await page.setViewportSize({ width: 500, height: 900 });
  await openAccounts(page);
  await page.screenshot({ path: path.join(dir, 'accounts-dialog-narrow.png') });
  const columns = await page.evaluate(() => getComputedStyle(document.getElementById('accFields')).gridTemplateColumns.split(' ').length);
  assert.equal(columns, 1);
  await closeByDone(page);

  assert.deepEqual(problems, []);
  await context.close();
});

test('accounts dialog without a company: the box says so and loading shows the host message', async () => {
  const { page, context, problems } = await openPage(browser, serve);
  await page.fill('#mycompany', '');
  await openAccounts(page);
  assert.match(await page.textContent('#chartBox'), /Не е избрана фирма\./);
  await page.click('#chartLoad');
  assert.match(await messageText(page), /^Сметкопланът се пази за конкретна фирма/);
  await answerMessage(page);
  await closeByDone(page);
  assert.deepEqual(problems, []);
  await context.close();
});
