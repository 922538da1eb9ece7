// A run of a folder through the page: the folder dialog, progress lines, cards and totals,
// filters, search, paging, selection across pages, the hostile supplier and both themes.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { CLIENT_EIK, DOCS, startFakeService } from './fake_service.mjs';
import {
  PAGE_SIZE, answerMessage, chooseFolder, ensureArtifacts, launch, makeDocsFolder, messageText, openPage,
  queueDialog, runFolder, startServe, tempDir,
} from './lib.mjs';

const NBSP = '\u00A0';
let fake;
let browser;
let serve;
let page;
let problems;
let context;
let folder;

// What the cards and bars must show, worked out from the documents themselves.
function expectedTotals() {
  let amount = 0;
  let income = 0;
  let expense = 0;
  for (const d of DOCS) {
    if (!d.fields || d.fields.currency !== 'EUR') continue;
    const signed = d.fields.doc_type === 'credit' ? -d.fields.amount_total : d.fields.amount_total;
    amount += signed;
    if (d.fields.eik === CLIENT_EIK) income += signed; else expense += signed;
  }
  return { amount, income, expense };
}

function bg(n, decimals = 2) {
  const [whole, frac] = Math.abs(n).toFixed(decimals).split('.');
  const grouped = whole.length >= 5 ? whole.replace(/\B(?=(\d{3})+(?!\d))/g, NBSP) : whole;
  return (n < 0 ? '-' : '') + grouped + (frac ? ',' + frac : '');
}

async function rowCount() { return page.locator('#tbody tr').count(); }
async function footcount() { return page.textContent('#footcount'); }

before(async () => {
  fake = await startFakeService({ delayMs: 60 });
  browser = await launch();
  const home = tempDir('tavrix-page-home-');
  folder = makeDocsFolder(path.join(tempDir('tavrix-page-docs-'), 'Фактури март'));
  serve = await startServe({ home, serviceUrl: fake.url });
  ({ page, problems, context } = await openPage(browser, serve));
});
after(async () => {
  await context?.close();
  await browser?.close();
  await serve?.stop();
  await fake?.close();
});

describe('a run of a folder', () => {
  test('the folder dialog: a cancelled dialog changes nothing, an answered one sets the folder', async () => {
    await queueDialog(serve, []);
    await page.click('#wzFolderBtn');
    await page.waitForTimeout(300);
    assert.equal(await page.textContent('#folderlbl'), 'Изберете папка с фактури');
    await chooseFolder(page, serve, folder);
    assert.equal(await page.textContent('#folderlbl'), folder);
    assert.equal(await rowCount(), 0);
  });

  test('a run shows its progress lines and then the cards, totals and rows', async () => {
    await page.fill('#mycompany', CLIENT_EIK);
    await page.evaluate(() => {
      window.__lines = [];
      new MutationObserver(() => window.__lines.push(document.getElementById('ovtext').textContent))
        .observe(document.getElementById('ovtext'), { childList: true, characterData: true, subtree: true });
    });
    await runFolder(page);
    const lines = await page.evaluate(() => window.__lines);
    const progress = lines.filter((l) => /^Разчитам \d+\/25: .+\.pdf$/.test(l));
    assert.ok(progress.length >= 2, 'progress lines seen: ' + JSON.stringify(lines.slice(0, 5)));
    assert.ok(lines.includes('Обработвам…'));

    const want = expectedTotals();
    assert.equal(await page.textContent('#c_total'), '25');
    assert.equal(await page.textContent('#c_dup'), '1');
    assert.match(await page.textContent('#c_review'), /^\d+$/);
    assert.equal(await page.textContent('#c_cur'), '€');
    assert.equal(await page.textContent('#c_amount'), bg(Math.round(want.amount), 0) + ' €');
    assert.equal(await page.textContent('#dropmeta'), folder + ' · 25 файла');
    const summary = await page.textContent('#summary');
    assert.ok(summary.includes('Приходи ' + bg(want.income) + ' € · Разходи ' + bg(want.expense) + ' €'), summary);
    assert.ok(summary.includes('Разлика ' + bg(want.income - want.expense) + ' €'), summary);
    assert.match(await page.textContent('#paysum'), /^ПлащанияВ брой [\d\u00A0,]+ € · По банка [\d\u00A0,]+ € · С карта [\d\u00A0,]+ €/);
    assert.match(await page.textContent('#toast'), /^✓ Готово — обработени 25 документа$/);
    assert.equal(await footcount(), 'Показани 1–10 от 25 резултата');
    assert.equal(await rowCount(), 10);
    // The credit note's total shows negative, in soft red.
    await page.fill('#search', 'тау');
    const total = page.locator('#tbody tr td.c-total span');
    assert.equal(await total.textContent(), '-48,00');
    assert.equal(await total.getAttribute('class'), 'neg');
    await page.fill('#search', '');
  });

  test('a supplier named like markup shows as those characters', async () => {
    await page.fill('#search', 'onerror');
    assert.equal(await rowCount(), 1);
    const cell = page.locator('#tbody tr td.c-sup');
    assert.equal((await cell.textContent()).replace('✎', ''), '<img src=x onerror=alert(1)>');
    assert.equal(await page.locator('#tbody img, #results img').count(), 0);
    assert.deepEqual(problems, []);
    await page.fill('#search', '');
  });

  test('search ignores letter case and the filters narrow the rows', async () => {
    await page.fill('#search', 'АЛФА');
    assert.equal(await footcount(), 'Показани 1–2 от 2 резултата');
    await page.fill('#search', 'z_copy');
    assert.equal(await footcount(), 'Няма резултати', 'the new name, not the source name, is searched');
    await page.fill('#search', '');
    await page.selectOption('#fstatus', 'Дубликат');
    assert.equal(await rowCount(), 1);
    assert.equal(await page.locator('#tbody tr td.c-status').textContent(), 'Дубликат');
    await page.selectOption('#fstatus', '');
    await page.selectOption('#fpay', 'в брой');
    assert.equal(await rowCount(), 1);
    assert.match(await page.locator('#tbody tr td.c-sup').textContent(), /Бета ЕООД/);
    await page.selectOption('#fpay', 'none');
    assert.ok(await page.locator('#tbody tr td.c-sup', { hasText: 'Зета ООД' }).count() === 1);
    await page.click('#bClearFilters');
    assert.equal(await page.inputValue('#fpay'), '');
    assert.equal(await footcount(), 'Показани 1–10 от 25 резултата');
  });

  test('paging walks the pages and clamps at the ends', async () => {
    const labels = await page.locator('#pager button, #pager .gap').allTextContents();
    assert.deepEqual(labels, ['‹', '1', '2', '3', '›']);
    assert.equal(await page.locator('#pager button', { hasText: '‹' }).isDisabled(), true);
    await page.click('#pager button:text-is("3")');
    assert.equal(await footcount(), 'Показани 21–25 от 25 резултата');
    assert.equal(await rowCount(), 5);
    assert.equal(await page.locator('#pager button', { hasText: '›' }).isDisabled(), true);
    await page.click('#pager button:text-is("‹")');
    assert.equal(await footcount(), 'Показани 11–20 от 25 резултата');
    await page.click('#pager button:text-is("1")');
  });

  test('marks are kept across pages, searches and filters', async () => {
    const boxes = page.locator('#tbody tr input.rowchk');
    for (let i = 2; i < 5; i++) await boxes.nth(i).check();
    // Row 3 on page 1: a document whose new name is its own (the first two share one name).
    const firstMarked = await page.locator('#tbody tr').nth(2).getAttribute('data-src');
    assert.equal(await page.textContent('#selcount'), '✓ 3 избрани');
    assert.equal(await page.locator('#tbody tr.marked').count(), 3);
    await page.click('#pager button:text-is("3")');
    await boxes.nth(0).check();
    assert.equal(await page.textContent('#selcount'), '✓ 4 избрани');
    // A search that shows one marked row keeps the count.
    const name = await page.evaluate((src) => allRows.find((r) => r.src === src).new_name, firstMarked);
    await page.fill('#search', name);
    assert.equal(await rowCount(), 1);
    assert.equal(await page.textContent('#selcount'), '✓ 4 избрани');
    assert.equal(await page.isChecked('#selall'), true);
    // The heading box marks only the rows that match, on all pages.
    await page.fill('#search', 'оод');
    const matching = await page.evaluate(() => filtered().length);
    await page.check('#selall');
    const union = await page.evaluate(() => SEL.length);
    assert.ok(union >= matching && union <= matching + 4);
    await page.uncheck('#selall');
    assert.equal(await page.evaluate(() => filtered().some((r) => SEL.includes(r.src))), false);
    // "Само разходни" ignores the search and marks every expense row.
    await page.selectOption('#selpick', 'dir:разходна');
    assert.equal(await page.inputValue('#selpick'), '');
    const expenses = await page.evaluate(() => allRows.filter((r) => r.dir === 'разходна').length);
    assert.ok(expenses >= 20);
    assert.equal(await page.textContent('#selcount'), '✓ ' + expenses + ' избрани');
    await page.selectOption('#selpick', 'none');
    assert.equal(await page.textContent('#selcount'), '');
    await page.fill('#search', '');
    // Bulk buttons with nothing marked answer with a message.
    await page.click('#bReread');
    assert.equal(await messageText(page), 'Маркирай редовете, които да се прочетат отново.');
    await answerMessage(page);
  });

  test('bulk actions on marked rows: opening many asks first, reading again and VIES keep the marks', async () => {
    await page.selectOption('#selpick', 'all');
    assert.equal(await page.textContent('#selcount'), '✓ 25 избрани');
    await page.click('#bOpenSel');
    assert.equal(await messageText(page), 'Ще отворя 25 файла. Продължавам?');
    await answerMessage(page, false);
    await page.selectOption('#selpick', 'none');
    await page.fill('#search', 'бета');
    await page.locator('#tbody tr input.rowchk').first().check();
    await page.fill('#search', '');
    await page.click('#pager button:text-is("2")');
    await page.click('#bReread');
    assert.equal(await messageText(page), 'Ще прочета отново 1 документ.\n\nРъчните ти поправки по тези редове остават.\n\nПродължавам?');
    const extractBefore = fake.calls.extract;
    await answerMessage(page, true);
    await page.waitForFunction(() => !document.getElementById('overlay').classList.contains('on'), null, { timeout: 60000 });
    assert.ok(fake.calls.extract > extractBefore, 'the document was sent again');
    assert.equal(await page.textContent('#selcount'), '✓ 1 избран');
    assert.equal(await footcount(), 'Показани 11–20 от 25 резултата', 'a redraw in place keeps the page');
    await page.click('#bVies');
    assert.match(await messageText(page), /^Проверка по VIES:/);
    await answerMessage(page);
    await page.waitForFunction(() => !document.getElementById('overlay').classList.contains('on'), null, { timeout: 60000 });
    assert.equal(await page.textContent('#selcount'), '✓ 1 избран');
    await page.selectOption('#selpick', 'none');
    await page.click('#pager button:text-is("1")');
  });

  test('the row menu removes a marked row from the list and the count drops', async () => {
    await page.fill('#search', 'хи оод');
    const row = page.locator('#tbody tr').first();
    await row.locator('input.rowchk').check();
    await page.locator('#tbody tr').nth(0).locator('td.c-act button', { hasText: 'Още' }).click();
    await page.waitForSelector('#rowmenu.open');
    const box = await page.locator('#rowmenu').boundingBox();
    assert.ok(box.x + box.width <= PAGE_SIZE.width);
    await page.click('#rowmenu .mi[data-act="remove"]');
    assert.match(await messageText(page), /^Да премахна ли „.+" от списъка\?\n\nСамият файл НЕ се трие/);
    await answerMessage(page, true);
    await page.waitForFunction(() => document.getElementById('c_total').textContent === '24');
    assert.equal(await page.textContent('#selcount'), '');
    await page.fill('#search', '');
  });

  test('a new run empties the selection and both themes are saved as pictures', async () => {
    await page.locator('#tbody tr input.rowchk').first().check();
    await runFolder(page);
    assert.equal(await page.textContent('#selcount'), '');
    assert.equal(await page.textContent('#c_total'), '25');
    const dir = ensureArtifacts();
    await page.waitForFunction(() => !document.getElementById('toast').classList.contains('on'), null, { timeout: 10000 });
    // A tall window shows the whole first page of the table; the toast has faded out.
    await page.setViewportSize({ width: 1680, height: 1500 });
    await page.waitForTimeout(400);
    await page.screenshot({ path: path.join(dir, 'page-dark.png') });
    await page.click('#themebtn');
    assert.equal(await page.textContent('#themebtn'), '🌙');
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(238, 241, 246)');
    await page.screenshot({ path: path.join(dir, 'page-light.png') });
    await page.click('#themebtn');
    assert.deepEqual(problems, []);
  });
});
