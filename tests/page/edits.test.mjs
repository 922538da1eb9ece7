// Every cell editor stores a correction that survives a new run; a correction that cannot be
// stored shows the failure message and the old value; an unchanged value sends nothing.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { CLIENT_EIK, startFakeService } from './fake_service.mjs';
import {
  NEUSPEH, answerMessage, chooseFolder, focusRow, launch, makeDocsFolder, messageText, openPage, runFolder,
  startServe, tempDir,
} from './lib.mjs';

let fake;
let browser;
let serve;
let page;
let problems;
let context;
let folder;

before(async () => {
  fake = await startFakeService();
  browser = await launch();
  const home = tempDir('tavrix-page-home-');
  folder = makeDocsFolder(path.join(tempDir('tavrix-page-docs-'), 'docs'));
  serve = await startServe({ home, serviceUrl: fake.url });
  ({ page, problems, context } = await openPage(browser, serve));
  await page.fill('#mycompany', CLIENT_EIK);
  await chooseFolder(page, serve, folder);
  await runFolder(page);
});
after(async () => {
  await context?.close();
  await browser?.close();
  await serve?.stop();
  await fake?.close();
});

// Whether the window is wide enough to show a column (narrow windows leave some out).
async function shown(cls) {
  return page.evaluate((c) => document.querySelector('#results thead th.' + c).getClientRects().length > 0, cls);
}

function clean(text) { return text.replace(/[✎▾]/g, '').trim(); }

async function cellText(supplier, cls) {
  const row = await focusRow(page, supplier);
  return clean(await row.locator('td.' + cls).textContent());
}

async function status(supplier) { return cellText(supplier, 'c-status'); }

// Waits for the redraw that follows a correction: the row's status turns "Прегледано ✓".
async function waitReviewed(supplier) {
  await page.waitForFunction((s) => allRows.some((r) => r.supplier === s && r.reviewed), supplier, { timeout: 30000 });
}

async function pickList(supplier, cls, value) {
  const row = await focusRow(page, supplier);
  await row.locator('td.' + cls).click();
  const sel = row.locator('td.' + cls + ' select.cellsel');
  await sel.selectOption(value);
  await waitReviewed(supplier);
}

async function typeInto(supplier, cls, text, { waitFor = supplier } = {}) {
  const row = await focusRow(page, supplier);
  await row.locator('td.' + cls).click();
  const input = row.locator('td.' + cls + ' input.cellsel');
  await input.fill(text);
  await input.press('Enter');
  await waitReviewed(waitFor);
}

// Each correction with the cell's expected text afterwards; checked again after a new run.
const EXPECT = [];

describe('cell editors', () => {
  test('list editors: payment, type, currency and direction', async () => {
    await pickList('Алфа ООД', 'c-pay', 'в брой');
    EXPECT.push(['Алфа ООД', 'c-pay', 'В брой']);
    await pickList('Делта ЕТ', 'c-type', 'debit');
    EXPECT.push(['Делта ЕТ', 'c-type', 'Деб. известие']);
    if (await shown('c-cur')) {
      await pickList('Гама АД', 'c-cur', 'GBP');
      EXPECT.push(['Гама АД', 'c-cur', '£']);
    }
    await pickList('Епсилон ООД', 'c-dir', 'приходна');
    EXPECT.push(['Епсилон ООД', 'c-dir', 'Приходна']);
    for (const [s, cls, want] of EXPECT) assert.equal(await cellText(s, cls), want, s);
    assert.equal(await status('Делта ЕТ'), 'Прегледано ✓');
  });

  test('amount and VAT editors recompute the row on the host', async () => {
    // 72 with VAT 12: the base shows 60; typing it again in another form sends nothing.
    let row = await focusRow(page, 'Зета ООД');
    assert.equal(await cellText('Зета ООД', 'c-base'), '60,00');
    await row.locator('td.c-base').click();
    assert.equal(await row.locator('td.c-base input.cellsel').inputValue(), '60');
    await row.locator('td.c-base input.cellsel').fill('60,00');
    await row.locator('td.c-base input.cellsel').press('Enter');
    await page.waitForTimeout(500);
    assert.notEqual(await status('Зета ООД'), 'Прегледано ✓');
    await typeInto('Зета ООД', 'c-base', '1.234,56');
    assert.equal(await cellText('Зета ООД', 'c-base'), '1234,56');
    assert.equal(await cellText('Зета ООД', 'c-vat'), '246,91');
    assert.equal(await cellText('Зета ООД', 'c-total'), '1481,47');
    EXPECT.push(['Зета ООД', 'c-total', '1481,47']);
    // 84 with VAT 14: a new VAT keeps the base 70. VAT 18 on 70 is no Bulgarian rate, so the host
    // now reports a mixed document and the base carries the mixed-rate mark.
    await typeInto('Ета ЕООД', 'c-vat', '18');
    assert.equal(await cellText('Ета ЕООД', 'c-base'), '⚠ 70,00');
    assert.equal(await cellText('Ета ЕООД', 'c-total'), '88,00');
    EXPECT.push(['Ета ЕООД', 'c-total', '88,00']);
    row = await focusRow(page, 'Кси ЕООД');
    await row.locator('td.c-vat').click();
    await row.locator('td.c-vat input.cellsel').press('Escape');
    assert.equal(await cellText('Кси ЕООД', 'c-vat'), '30,00');
  });

  test('text and date editors, and the two account cells', async () => {
    await typeInto('Йота ООД', 'c-num', 'INV-777');
    EXPECT.push(['Йота ООД', 'c-num', 'INV-777']);
    if (await shown('c-eik')) {
      await typeInto('Капа ЕООД', 'c-eik', '999999999');
      EXPECT.push(['Капа ЕООД', 'c-eik', '999999999']);
    }
    await typeInto('Мю АД', 'c-acc', '601/4');
    EXPECT.push(['Мю АД', 'c-acc', '601/4']);
    assert.equal(await (await focusRow(page, 'Мю АД')).locator('td.c-acc span.accset').count(), 1);
    await typeInto('Ню ООД', 'c-ctr', '401/6');
    EXPECT.push(['Ню ООД', 'c-ctr', '401/6']);
    // A date typed the Bulgarian way is stored as the day meant.
    await typeInto('Ламбда ООД', 'c-date', '28.03.2025');
    EXPECT.push(['Ламбда ООД', 'c-date', '2025-03-28']);
    // The supplier last: its row is then found under the new name.
    await typeInto('Тета АД', 'c-sup', 'Тета Нова АД', { waitFor: 'Тета Нова АД' });
    EXPECT.push(['Тета Нова АД', 'c-sup', 'Тета Нова АД']);
    // The same supplier with a trailing space is no correction.
    const same = await focusRow(page, 'Пи АД');
    await same.locator('td.c-sup').click();
    await same.locator('td.c-sup input.cellsel').fill('Пи АД ');
    await same.locator('td.c-sup input.cellsel').press('Enter');
    await page.waitForTimeout(500);
    assert.notEqual(await status('Пи АД'), 'Прегледано ✓');
    for (const [s, cls, want] of EXPECT) assert.equal(await cellText(s, cls), want, s + ' ' + cls);
  });

  test('one account on all marked rows, with a second question before an empty one', async () => {
    for (const s of ['Сигма ЕООД', 'Ро ООД']) await (await focusRow(page, s)).locator('input.rowchk').check();
    await page.fill('#search', '');
    assert.equal(await page.textContent('#selcount'), '✓ 2 избрани');
    await page.click('#bAccSel');
    assert.equal(await messageText(page), 'Счетоводна сметка за 2 избрани реда\n\nНапример 601/4, 602/5, 302/3.\nОстави празно, за да я махнеш.');
    await page.keyboard.press('Enter');
    assert.equal(await messageText(page), 'Празно поле ще махне сметката от 2 реда. Продължавам?');
    await page.keyboard.press('Escape');
    await page.click('#bAccSel');
    await messageText(page);
    await page.fill('#sminput', ' 601/5 ');
    await page.keyboard.press('Enter');
    await waitReviewed('Ро ООД');
    await waitReviewed('Сигма ЕООД');
    assert.equal(await page.textContent('#selcount'), '✓ 2 избрани');
    EXPECT.push(['Сигма ЕООД', 'c-acc', '601/5'], ['Ро ООД', 'c-acc', '601/5']);
    for (const [s, cls, want] of EXPECT.slice(-2)) assert.equal(await cellText(s, cls), want, s);
  });

  test('every correction survives a new run', async () => {
    await page.fill('#search', '');
    await runFolder(page);
    for (const [s, cls, want] of EXPECT) {
      assert.equal(await cellText(s, cls), want, s + ' ' + cls);
      assert.equal(await status(s), 'Прегледано ✓', s);
    }
  });

  test('a correction that cannot be stored shows the message and the old value', async () => {
    fs.rmSync(path.join(folder, 'd15.pdf'));
    const row = await focusRow(page, 'Омикрон ООД');
    await row.locator('td.c-num').click();
    const input = row.locator('td.c-num input.cellsel');
    const old = await input.inputValue();
    await input.fill('NEW-1');
    await input.press('Enter');
    assert.equal(await messageText(page), NEUSPEH);
    await answerMessage(page);
    assert.equal(await cellText('Омикрон ООД', 'c-num'), old);
    assert.notEqual(await status('Омикрон ООД'), 'Прегледано ✓');
    assert.deepEqual(problems, []);
  });
});
