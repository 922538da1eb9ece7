// Corrections the user can trust: an open editor survives a redraw caused by another answer and
// a message box over it; dates are read by the page's own rule and an impossible one is refused;
// a VIES check says what it came to; error answers reach the user; a double click starts one
// run; a duplicate has its own mark; counted words agree with their numbers.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { CLIENT_EIK, startFakeService } from './fake_service.mjs';
import {
  answerMessage, chooseFolder, focusRow, launch, makeDocsFolder, messageText, openPage, runFolder, startServe,
  tempDir,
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
  folder = makeDocsFolder(path.join(tempDir('tavrix-page-docs-'), 'docs'));
  serve = await startServe({ home: tempDir('tavrix-page-home-'), serviceUrl: fake.url });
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

const rowOf = (supplier) => page.evaluate((s) => allRows.find((r) => r.supplier === s), supplier);

async function openText(supplier, cls) {
  const row = await focusRow(page, supplier);
  await row.locator('td.' + cls).click();
  const input = row.locator('td.' + cls + ' input.cellsel');
  await input.waitFor();
  return { row, input };
}

describe('an open editor', () => {
  test('survives a redraw caused by another correction\'s answer, text and focus included', async () => {
    const { input } = await openText('Алфа ООД', 'c-num');
    await input.fill('000');
    // Another correction (another row) answers while the editor is open.
    await page.evaluate(async () => {
      const other = allRows.find((r) => r.supplier === 'Бета ЕООД');
      applyEdit(await api.set_field(other.src, 'payment', 'с карта'));
    });
    assert.equal((await rowOf('Бета ЕООД')).payment, 'с карта');
    assert.equal(await input.inputValue(), '000');
    assert.equal(await input.evaluate((n) => document.activeElement === n), true);
    assert.equal((await rowOf('Алфа ООД')).reviewed, false, 'nothing was stored');
    // A redraw in place and a page redraw keep it too.
    await page.evaluate(() => { renderKeep(LAST_PAYLOAD); renderPage(page); });
    assert.equal(await input.inputValue(), '000');
    await input.press('End');
    await page.keyboard.type('0042');
    await input.press('Enter');
    await page.waitForFunction(() => allRows.some((r) => r.supplier === 'Алфа ООД' && r.number === '0000042'));
    assert.equal((await rowOf('Алфа ООД')).reviewed, true);
  });

  test('a message box over it commits nothing; Enter answers the box and the editor goes on', async () => {
    const { input } = await openText('Гама АД', 'c-num');
    const before = (await rowOf('Гама АД')).number;
    await input.fill('12');
    await page.evaluate(() => { sAlert('Друго съобщение'); });
    assert.equal(await messageText(page), 'Друго съобщение');
    await page.waitForFunction(() => document.activeElement === document.getElementById('smyes'));
    await answerMessage(page);
    await page.waitForFunction(() => document.activeElement && document.activeElement.classList.contains('cellsel'));
    assert.equal(await input.inputValue(), '12');
    assert.equal((await rowOf('Гама АД')).reviewed, false);
    await input.press('Escape');
    assert.equal((await rowOf('Гама АД')).number, before);
    assert.equal(await page.locator('#tbody input.cellsel').count(), 0);
  });
});

describe('dates typed by hand', () => {
  test('are read as day.month.year or year-month-day, whatever the system language', async () => {
    const cases = [
      ['13.03.2026', '2026-03-13'], ['3.4.2025', '2025-04-03'], ['03.04.2025.', '2025-04-03'], ['2025-04-03', '2025-04-03'],
      ['29.02.2024', '2024-02-29'], ['1/2/2025', '2025-02-01'], ['', ''], ['29.02.2025', null], ['31.04.2025', null],
      ['13.13.2025', null], ['2026-12-32', null], ['12/03/26', null], ['март', null], ['1.2.2025-', null],
    ];
    const got = await page.evaluate((cs) => cs.map(([t]) => chetiData(t)), cases);
    assert.deepEqual(got, cases.map((c) => c[1]));
  });

  test('the date editor is 140 px over its cell, stores a typed date right and refuses an impossible one', async () => {
    let { input } = await openText('Делта ЕТ', 'c-date');
    const width = (await input.boundingBox()).width;
    assert.ok(width >= 139, 'editor width ' + width);
    await input.fill('31.02.2026');
    await input.press('Enter');
    assert.match(await messageText(page), /^Няма такава дата: „31\.02\.2026“/);
    await answerMessage(page);
    assert.equal(await input.inputValue(), '31.02.2026', 'the editor stays open for a mend');
    assert.equal((await rowOf('Делта ЕТ')).reviewed, false);
    await input.fill('13.03.2026');
    await input.press('Enter');
    await page.waitForFunction(() => allRows.some((r) => r.supplier === 'Делта ЕТ' && r.date === '2026-03-13'));
    ({ input } = await openText('Епсилон ООД', 'c-date'));
    await input.fill('6.3.2025');
    await input.press('Enter');
    await page.waitForTimeout(300);
    assert.equal((await rowOf('Епсилон ООД')).reviewed, false, 'the same day typed another way is no correction');
  });
});

describe('outcomes said out loud', () => {
  test('a VIES check of marked rows says how many were confirmed, not found and not checked', async () => {
    await page.fill('#search', '');
    await page.evaluate(() => {
      setSelection(allRows.filter((r) => ['Хи ООД', 'Фи ООД'].includes(r.supplier)).map((r) => r.src));
      renderPage(page);
    });
    await page.click('#bVies');
    const text = await messageText(page);
    assert.match(text, /^Проверка по VIES:\nпотвърдени: 0\nне са намерени в регистъра: 2\nнепроверени \(няма връзка с VIES\): 0$/);
    await answerMessage(page);
  });

  test('a VIES check that cannot reach the register does not look like one that passed', async () => {
    const dead = await startServe({ home: tempDir('tavrix-page-home-'), serviceUrl: fake.url, viesUrl: 'http://127.0.0.1:9' });
    const other = await openPage(browser, dead);
    try {
      await other.page.fill('#mycompany', CLIENT_EIK);
      await chooseFolder(other.page, dead, folder);
      await runFolder(other.page);
      await other.page.fill('#search', 'хи оод');
      await other.page.locator('#tbody tr input.rowchk').first().check();
      await other.page.click('#bVies');
      assert.match(await messageText(other.page), /непроверени \(няма връзка с VIES\): 1/);
      await answerMessage(other.page);
    } finally {
      await other.context.close();
      await dead.stop();
    }
  });

  test('an error answer of an operation is shown: sample documents, a correction', async () => {
    const answer = await page.evaluate(() => api.make_samples_folder());
    await page.click('#samplesBtn');
    if (answer && answer.error) {
      assert.equal(await messageText(page), answer.error);
      await answerMessage(page);
    }
    await page.evaluate(() => applyEdit({ error: 'Тестова грешка на поправка.' }));
    assert.equal(await messageText(page), 'Тестова грешка на поправка.');
    await answerMessage(page);
  });

  test('a double click on a run button starts one run', async () => {
    await page.evaluate(() => {
      window.__runs = 0;
      const real = api.process;
      api = Object.freeze({ ...api, process: function (o) { window.__runs++; return real(o); } });
    });
    await page.evaluate(() => { document.getElementById('toast').textContent = ''; });
    await page.dblclick('#tourPreview');
    await page.waitForFunction(() => {
      const ask = document.getElementById('chartask');
      if (ask.style.display === 'flex') { document.getElementById('caLater').click(); return false; }
      return document.getElementById('toast').textContent.startsWith('✓ Готово') &&
        !document.getElementById('overlay').classList.contains('on');
    }, null, { timeout: 120000, polling: 50 });
    assert.equal(await page.evaluate(() => window.__runs), 1);
  });
});

describe('marks and words', () => {
  test('a duplicate has its own mark, not the unread-file warning', async () => {
    const dup = await page.evaluate(() => {
      const r = allRows.find((x) => x.dup);
      return { note: r.note, issues: rowIssues(r), src: r.src };
    });
    assert.match(dup.note, /^дубликат на /);
    assert.ok(!dup.issues.includes('note'), dup.issues.join(','));
    assert.ok(dup.issues.includes('dup'));
    await page.fill('#search', await page.evaluate(() => allRows.find((x) => x.dup).new_name.toLowerCase()));
    const row = page.locator('#tbody tr', { has: page.locator('.dupmark') });
    assert.equal(await row.count(), 1);
    assert.equal(await row.locator('.notewarn').count(), 0);
    await page.fill('#search', '');
  });

  test('counted words agree with their numbers; an unknown type is named in Bulgarian', async () => {
    await page.evaluate(() => { setSelection([allRows[0].src]); updateSelCount(); });
    assert.equal(await page.textContent('#selcount'), '✓ 1 избран');
    await page.evaluate(() => { setSelection([allRows[0].src, allRows[1].src]); updateSelCount(); });
    assert.equal(await page.textContent('#selcount'), '✓ 2 избрани');
    await page.evaluate(() => { setSelection([]); updateSelCount(); doneSignal({ total: 1 }); });
    assert.equal(await page.textContent('#toast'), '✓ Готово — обработен 1 документ');
    const label = await page.evaluate(() => {
      const p = JSON.parse(JSON.stringify(LAST_PAYLOAD));
      p.rows[0].doc_type = 'unknown';
      renderKeep(p);
      renderPage(1);
      document.querySelector('#tbody tr td.c-type').click();
      const text = document.querySelector('#tbody tr td.c-type select').options[0].textContent;
      document.querySelector('#tbody tr td.c-type select').blur();
      return text;
    });
    assert.equal(label, 'сега: непознат вид — избери…');
    assert.deepEqual(problems, []);
  });
});
