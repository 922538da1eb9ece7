// The export flow in the page: the pre-check dialog with a parent account and a missing account
// of the client's chart, "Експортирай въпреки това" for the whole run and for the marked rows,
// "Прегледай ги", the error shown when the sorted folder cannot be written, and the VAT ledgers.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { CLIENT_EIK, startFakeService } from './fake_service.mjs';
import {
  ROOT, answerMessage, callOp, chooseFolder, launch, makeDocsFolder, messageText, openPage, queueDialog, runFolder,
  startServe, tempDir,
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

// Stores a chart for the client in which 602 has a sub-account (a parent) and 602/9 is missing.
async function storeChart() {
  const file = path.join(tempDir('tavrix-page-chart-'), 'chart.csv');
  fs.writeFileSync(file, 'Номер;Име\n602;Разходи за услуги\n602/1;Наеми\n401;Доставчици\n' +
    '453/1;ДДС покупки\n411;Клиенти\n703;Приходи\n453/2;ДДС продажби\n');
  await queueDialog(serve, [file]);
  const answer = await callOp(serve, 'load_chart', CLIENT_EIK);
  if (answer && !answer.rows) await callOp(serve, 'chart_confirm_save');
  const state = await callOp(serve, 'chart_state', CLIENT_EIK);
  assert.equal(state.loaded, true, JSON.stringify(state));
}

async function waitPrecheckOrMessage(page) {
  const h = await page.waitForFunction(() => {
    if (document.getElementById('precheck').style.display === 'flex') return 'precheck';
    if (document.getElementById('smodal').classList.contains('on')) return 'message';
    return false;
  }, null, { timeout: 60000, polling: 50 });
  return h.jsonValue();
}

test('pre-check, whole-run and marked-row exports, review and a folder that cannot be written', async () => {
  await storeChart();
  const folder = makeDocsFolder(path.join(tempDir('tavrix-page-docs-'), 'docs'));
  const { page, context, problems } = await openPage(browser, serve);
  await page.fill('#mycompany', CLIENT_EIK);
  await chooseFolder(page, serve, folder);
  await runFolder(page);

  const first = await page.evaluate(() => allRows.find((r) => r.dir === 'разходна' && !r.dup).src);
  await callOp(serve, 'set_account_many', [first], '602/9');

  // Whole run in Microinvest XML: the dialog names both accounts, with where they stand.
  await page.selectOption('#expfmt', 'microinvest');
  await page.click('#tourExport');
  assert.equal(await waitPrecheckOrMessage(page), 'precheck');
  assert.match(await page.textContent('#pcsum'), /^\d+ документа · \d+ с нещо за проверка:$/);
  const list = await page.textContent('#pclist');
  assert.match(list, /документ\(а\) с основна сметка: 602 \(в глава\) — програмата ще откаже/);
  assert.match(list, /1 документ\(а\) с липсваща сметка: 602\/9 \(в глава\)/);
  assert.equal(await page.textContent('#precheck h3'), '🔍 Проверка преди експорт');
  await page.click('#pcAnyway');
  const done = await messageText(page);
  assert.match(done, /^Готово! Файл:\n.*_sorted.microinvest_\d{4}-\d\d-\d\d_\d{4}-\d\d\.xml/);
  const written = done.split('\n')[1];
  assert.ok(fs.existsSync(written), written);
  await answerMessage(page);
  assert.match(await page.textContent('#expdonetext'), /microinvest_/);

  // "Прегледай ги" switches the issue filter on.
  await page.click('#tourExport');
  assert.equal(await waitPrecheckOrMessage(page), 'precheck');
  await page.click('#pcReview');
  await page.waitForFunction(() => document.getElementById('issuebar').classList.contains('on'));
  assert.equal(await page.evaluate(() => document.getElementById('precheck').style.display), 'none');
  await page.click('#issueShowAll');

  // Two marked rows in CSV.
  await page.selectOption('#expfmt', 'csv');
  const boxes = await page.$$('#tbody .rowchk');
  await boxes[0].click();
  await boxes[1].click();
  await page.click('#bExportSel');
  if ((await waitPrecheckOrMessage(page)) === 'precheck') {
    assert.match(await page.textContent('#pcsum'), /^2 избрани реда · [12] с нещо за проверка:$/);
    await page.click('#pcAnyway');
  }
  const chosen = await messageText(page);
  // The count is what was written: a marked duplicate is named in the note instead.
  assert.match(chosen, /^Готово! [12] избрани реда:\n.*schetovodstvo_izbrani_.*\.csv/);
  await answerMessage(page);

  // A sorted folder that cannot be written: the error is shown, no path.
  fs.rmSync(path.join(folder, '_sorted'), { recursive: true, force: true });
  fs.writeFileSync(path.join(folder, '_sorted'), 'not a folder');
  await page.selectOption('#expfmt', 'algos');
  await page.click('#tourExport');
  if ((await waitPrecheckOrMessage(page)) === 'precheck') await page.click('#pcAnyway');
  const failed = await messageText(page);
  assert.doesNotMatch(failed, /Готово/);
  assert.match(failed, /_sorted/);
  await answerMessage(page);
  assert.equal(await page.evaluate(() => document.getElementById('overlay').classList.contains('on')), false);
  assert.deepEqual(problems, []);
  await context.close();
});

// The VAT ledgers: the filer set in the accounts dialog, the ledgers' own pre-check lines, and
// the three files of the month in one folder, byte for byte as the golden copies in
// tests/fixtures/exports/nra/page (TAVRIX_UPDATE_GOLDEN=1 rewrites them).
test('НАП дневници: pre-check lines and the three files of the month', async () => {
  const golden = path.join(ROOT, 'tests', 'fixtures', 'exports', 'nra', 'page');
  const folder = makeDocsFolder(path.join(tempDir('tavrix-page-nra-'), 'docs'));
  const { page, context, problems } = await openPage(browser, serve);
  await page.fill('#mycompany', CLIENT_EIK);
  await chooseFolder(page, serve, folder);
  await runFolder(page);

  await page.click('#navAcc');
  await page.waitForFunction(() => document.getElementById('accounts').style.display === 'flex');
  await page.click('#nraSection summary');
  await page.fill('#nraFiler', 'Иванка Петрова');
  await page.click('#accDone');
  await page.waitForFunction(() => document.getElementById('accounts').style.display !== 'flex');

  await page.selectOption('#expfmt', 'nra');
  assert.equal(await page.textContent('#expfmt option[value="nra"]'), 'НАП дневници (TXT)');
  await page.click('#tourExport');
  assert.equal(await waitPrecheckOrMessage(page), 'precheck');
  const list = await page.textContent('#pclist');
  assert.match(list, /1 документ\(а\) от чуждестранен доставчик — обратно начисляване/);
  assert.match(list, /1 документ\(а\) във валута, различна от BGN/);
  assert.match(list, /Ипсилон Inc № 000001021/);
  assert.doesNotMatch(list, /сметка/);
  await page.click('#pcAnyway');
  const done = await messageText(page);
  assert.match(done, /^Готово! Файл:\n.*_sorted.nap_dnevnici_\d{4}-\d\d-\d\d_\d{4}-\d\d(\n|$)/);
  const written = done.split('\n')[1];
  await answerMessage(page);

  assert.deepEqual(fs.readdirSync(written).sort(), ['DEKLAR.TXT', 'POKUPKI.TXT', 'PRODAGBI.TXT']);
  for (const [name, width] of [['POKUPKI.TXT', 274], ['PRODAGBI.TXT', 424], ['DEKLAR.TXT', 590]]) {
    const bytes = fs.readFileSync(path.join(written, name));
    const text = bytes.toString('latin1');
    assert.ok(text.endsWith('\r\n'), name);
    for (const rec of text.slice(0, -2).split('\r\n')) assert.equal(rec.length, width, name);
    if (process.env.TAVRIX_UPDATE_GOLDEN) {
      fs.mkdirSync(golden, { recursive: true });
      fs.writeFileSync(path.join(golden, name), bytes);
    }
    assert.ok(bytes.equals(fs.readFileSync(path.join(golden, name))), name + ' differs from its golden copy');
  }
  assert.deepEqual(problems, []);
  await context.close();
});
