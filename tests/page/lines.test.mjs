// The lines dialog in the page: a text PDF's lines read from the file and an account remembered
// for one of them; a photograph's lines read by the service after a confirmation,
// suggestions from the client's chart in their own colour and remembered all at once, one
// account typed and remembered across openings, one account for all lines, a save that fails and
// is not shown as remembered, and a late answer for a document that is no longer open.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { CLIENT_EIK, startFakeService } from './fake_service.mjs';
import {
  PAGE_SIZE, answerMessage, callOp, chooseFolder, docLines, ensureArtifacts, launch, makePdf, messageText,
  openPage, queueDialog, runFolder, startServe, tempDir,
} from './lib.mjs';

let fake;
let browser;
let serve;
let home;
const linesAsked = [];
let suggestDelay = 0;

before(async () => {
  fake = await startFakeService({
    imageFields: {
      supplier: 'Скан ООД', eik: '201000012', vat_full: 'BG201000012', recipient: 'Клиент ЕООД',
      recipient_eik: CLIENT_EIK, date: '2025-03-04', amount_total: 49.2, vat: 8.2,
      invoice_number: '0000000042', doc_type: 'invoice', currency: 'EUR', payment_method: 'по банка',
      confidence: 0.95,
    },
    lines: (body) => {
      linesAsked.push(body);
      return { body: { redove: [
        { ime: 'Кабел ПВ-А 3x2,5', mqrka: 'м', kolichestvo: '2', cena: '5,00', stoinost: '10,00' },
        { ime: 'Винт М6', mqrka: 'бр.', kolichestvo: 3, cena: 10, stoinost: 31 },
        { ime: 'Общо', stoinost: 41 },
      ] } };
    },
    suggest: () => ({ delayMs: suggestDelay, body: { redove: [
      { n: 1, smetka: '601/1', uverenost: 0.9 },
      { n: 2, smetka: '302', uverenost: 0.59 },
    ] } }),
  });
  browser = await launch();
  home = tempDir('tavrix-page-home-');
  serve = await startServe({ home, serviceUrl: fake.url });
});
after(async () => {
  await browser?.close();
  await serve?.stop();
  await fake?.close();
});

async function storeChart() {
  const file = path.join(tempDir('tavrix-page-chart-'), 'chart.csv');
  fs.writeFileSync(file, 'Номер;Име\n302;Материали\n601;Разходи за материали\n601/1;Ел. материали\n' +
    '601/2;Крепежи\n602;Разходи за услуги\n401;Доставчици\n453/1;ДДС покупки\n');
  await queueDialog(serve, [file]);
  const answer = await callOp(serve, 'load_chart', CLIENT_EIK);
  if (answer && !answer.rows) await callOp(serve, 'chart_confirm_save');
  assert.equal((await callOp(serve, 'chart_state', CLIENT_EIK)).loaded, true);
}

// A photograph of a page, made by the browser itself.
async function writePhoto(file) {
  const context = await browser.newContext();
  const p = await context.newPage();
  const url = await p.evaluate(() => {
    const c = document.createElement('canvas');
    c.width = 420; c.height = 300;
    const g = c.getContext('2d');
    g.fillStyle = '#fff'; g.fillRect(0, 0, 420, 300);
    g.fillStyle = '#000'; g.font = '20px sans-serif'; g.fillText('Фактура 42', 20, 40);
    return c.toDataURL('image/jpeg', 0.9);
  });
  await context.close();
  fs.writeFileSync(file, Buffer.from(url.split(',')[1], 'base64'));
}

const fields = (page) => page.$$eval('#linesbody input.linefield',
  (list) => list.map((i) => [i.value, i.classList.contains('znae') ? 'green' : i.classList.contains('predl') ? 'yellow'
    : i.classList.contains('lerr') ? 'failed' : 'plain']));

async function waitRows(page, count) {
  await page.waitForFunction((n) => document.querySelectorAll('#linesbody tr').length === n, count);
}

test('lines of a text PDF and of a scan: reading, suggestions, remembering and a failed save', async () => {
  await storeChart();
  const folder = path.join(tempDir('tavrix-page-docs-'), 'docs');
  fs.mkdirSync(folder, { recursive: true });
  await writePhoto(path.join(folder, 'snimka.jpg'));
  // A PDF with a text layer whose item lines are read from the file itself (d01: base 100).
  makePdf(path.join(folder, 'tekst.pdf'), [...docLines('d01'), 'Cable NYM 3x2.5 4 pcs 10.00 40.00',
    'Screw M6 steel 6 pcs 10.00 60.00', 'Total 100.00']);
  const { page, context, problems } = await openPage(browser, serve);
  await page.fill('#mycompany', CLIENT_EIK);
  await chooseFolder(page, serve, folder);
  await runFolder(page);
  const src = await page.evaluate(() => allRows.find((r) => r.src.endsWith('snimka.jpg')).src);
  const textSrc = await page.evaluate(() => allRows.find((r) => r.src.endsWith('tekst.pdf')).src);

  // A text PDF: its lines at once, no reading from the image, an account remembered.
  await page.evaluate((s) => openLines(s), textSrc);
  await waitRows(page, 2);
  assert.equal(await page.textContent('#linesbody tr:nth-child(1) td:nth-child(2)'), 'Cable NYM 3x2.5');
  assert.equal(await page.textContent('#linessum'), 'Редове: 2 · сбор 100,00 · основа 100,00 ✓ Съвпада');
  assert.equal(await page.textContent('#linesainote'), '');
  await page.fill('#linesbody input.linefield >> nth=0', '601/1');
  await page.press('#linesbody input.linefield >> nth=0', 'Enter');
  await page.waitForFunction(() => document.querySelector('#linesbody input.znae') !== null);
  await page.click('#linesx');
  await page.evaluate((s) => openLines(s), textSrc);
  await waitRows(page, 2);
  assert.deepEqual(await fields(page), [['601/1', 'green'], ['', 'plain']]);
  await page.click('#linesx');

  // Opened from the row's button: the scan note and the reading button.
  await page.locator('#tbody tr[data-src=' + JSON.stringify(src) + '] button.rb', { hasText: 'Редове' }).click();
  await page.waitForSelector('#linesov.on');
  await page.waitForSelector('#linesread');
  assert.match(await page.textContent('#linesnote'), /^Сканиран документ или снимка — позициите не се четат наготово/);
  assert.equal(await page.isVisible('#linestools'), false);
  await page.click('#linesread');
  assert.match(await messageText(page), /Продължавам\?$/);
  await answerMessage(page, true);
  await waitRows(page, 2);
  assert.equal(linesAsked.length, 1);
  assert.equal(linesAsked[0].images_b64.length, 1);
  assert.equal(linesAsked[0].media_type, 'image/jpeg');
  assert.equal(await page.textContent('#linesup'), 'Скан ООД · 201000012');
  assert.equal(await page.locator('#linesbody tr').nth(1).locator('.linewarn').count(), 1);
  assert.equal(await page.locator('#linesbody tr').nth(0).locator('.linewarn').count(), 0);
  assert.equal(await page.textContent('#linessum'), 'Редове: 2 · сбор 41,00 · основа 41,00 ✓ Съвпада');
  assert.match(await page.textContent('#linesainote'), /Провери ги, преди да ги потвърдиш\.$/);
  assert.equal(await page.textContent('#lineAllHint'), 'списъкът идва от сметкоплана на фирмата');
  assert.equal(await page.isVisible('#linesok'), false);

  // Suggestions: one above the threshold in yellow, one under it left out.
  await page.click('#linesai');
  await page.waitForFunction(() => !document.getElementById('linesai').disabled);
  assert.deepEqual(await fields(page), [['601/1', 'yellow'], ['', 'plain']]);
  assert.equal(await page.isVisible('#linesok'), true);
  // A click into the yellow field and out of it stores nothing.
  await page.click('#linesbody input.linefield >> nth=0');
  await page.click('#linessum');
  assert.deepEqual(await fields(page), [['601/1', 'yellow'], ['', 'plain']]);
  assert.equal((await callOp(serve, 'get_lines', src)).lines[0].smetka, '');
  await page.click('#linesok');
  await page.waitForFunction(() => document.querySelector('#linesbody input.znae') !== null);
  assert.deepEqual(await fields(page), [['601/1', 'green'], ['', 'plain']]);

  // A typed account is stored on Enter, and is there at the next opening.
  await page.fill('#linesbody input.linefield >> nth=1', '302');
  await page.press('#linesbody input.linefield >> nth=1', 'Enter');
  await page.waitForFunction(() => document.querySelectorAll('#linesbody input.znae').length === 2);
  await page.click('#linesx');
  assert.equal(await page.isVisible('#linesov'), false);
  await page.evaluate((s) => openLines(s), src);
  await waitRows(page, 2);
  assert.deepEqual(await fields(page), [['601/1', 'green'], ['302', 'green']]);
  assert.equal(linesAsked.length, 1, 'the scan is read by the service once');

  // A save that fails is not shown as remembered.
  fs.mkdirSync(path.join(home, '.vantrel.json.tmp'));
  await page.fill('#linesbody input.linefield >> nth=0', '601/2');
  await page.press('#linesbody input.linefield >> nth=0', 'Enter');
  await page.waitForFunction(() => document.querySelector('#linesbody input.lerr') !== null);
  assert.deepEqual(await fields(page), [['601/2', 'failed'], ['302', 'green']]);
  assert.match(await page.textContent('#linesnote'), /^Подсметката на ред 1 не се записа/);
  fs.rmdirSync(path.join(home, '.vantrel.json.tmp'));

  // One account for all lines; an empty field first asks for one.
  await page.click('#lineAllSet');
  assert.equal(await messageText(page), 'Първо напиши или избери сметка.');
  await answerMessage(page, true);
  await page.fill('#lineAll', '602');
  await page.click('#lineAllSet');
  await page.waitForFunction(() => [...document.querySelectorAll('#linesbody input.linefield')]
    .every((i) => i.value === '602' && i.classList.contains('znae')));

  // A slow answer for a document that is no longer open is thrown away.
  await page.click('#lineAllClear');
  await answerMessage(page, true);
  await page.waitForFunction(() => [...document.querySelectorAll('#linesbody input.linefield')]
    .every((i) => i.value === '' && !i.classList.contains('znae')));
  if (PAGE_SIZE.width === 1240) {
    await page.click('#linesai');
    await page.waitForFunction(() => !document.getElementById('linesai').disabled);
    await page.screenshot({ path: path.join(ensureArtifacts(), 'lines-dialog-1240x820.png') });
  }
  suggestDelay = 700;
  await page.click('#linesai');
  await page.evaluate(() => openLines('/nowhere/else.pdf'));
  await page.waitForFunction(() => document.getElementById('linesnote').textContent === 'Редът не е намерен.');
  await page.waitForFunction(() => !document.getElementById('linesai').disabled, null, { timeout: 10000 });
  assert.equal(await page.locator('#linesbody tr').count(), 0);
  assert.equal(await page.textContent('#linesnote'), 'Редът не е намерен.');
  suggestDelay = 0;

  assert.deepEqual(problems, []);
  await context.close();
});
