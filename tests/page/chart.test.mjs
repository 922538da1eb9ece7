// The one-time chart question before a run: "Да" opens the chart loading and does not run,
// "Не сега" runs and asks again next time, "Не води аналитичност" runs after the answer is stored
// and never asks again for that company.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { CLIENT_EIK, startFakeService } from './fake_service.mjs';
import {
  ROOT, answerMessage, callOp, chooseFolder, launch, makeDocsFolder, messageText, openPage, queueDialog, startServe,
  tempDir,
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

const asking = (page) => page.evaluate(() => document.getElementById('chartask').style.display === 'flex');

async function waitAskedOrRun(page) {
  await page.waitForFunction(() => document.getElementById('chartask').style.display === 'flex' ||
    (!document.getElementById('overlay').classList.contains('on') &&
      document.getElementById('toast').textContent.startsWith('✓ Готово')), null, { timeout: 120000 });
}

test('the chart question and its three answers', async (t) => {
  const state = await callOp(serve, 'chart_state', CLIENT_EIK);
  if (!state || state.hint !== true) {
    t.skip('this host asks no chart question for a new client');
    return;
  }
  const folder = makeDocsFolder(path.join(tempDir('tavrix-page-docs-'), 'docs'));
  const { page, context, problems } = await openPage(browser, serve);
  await page.fill('#mycompany', CLIENT_EIK);
  await chooseFolder(page, serve, folder);

  await page.click('#tourPreview');
  await waitAskedOrRun(page);
  assert.equal(await asking(page), true);
  assert.match(await page.textContent('#chartask'), /🧾 Тази фирма води ли аналитичност\?/);
  await page.click('#caYes');
  assert.equal(await asking(page), false);
  await page.waitForTimeout(500);
  // The accounts dialog, where present, opened for the chart; a click beside it closes it.
  await page.evaluate(() => { const m = document.getElementById('accounts'); if (m.style.display === 'flex') m.click(); });
  assert.equal(await page.textContent('#c_total'), '—', '"Да" does not run');

  await page.click('#tourPreview');
  await waitAskedOrRun(page);
  await page.evaluate(() => { document.getElementById('toast').textContent = ''; });
  await page.click('#caLater');
  await waitAskedOrRun(page);
  assert.equal(await page.textContent('#c_total'), '25');

  await page.evaluate(() => { document.getElementById('toast').textContent = ''; });
  await page.click('#tourPreview');
  await waitAskedOrRun(page);
  assert.equal(await asking(page), true, '"Не сега" asks again');
  await page.click('#caNo');
  await waitAskedOrRun(page);
  assert.equal(await asking(page), false);
  assert.equal((await callOp(serve, 'chart_state', CLIENT_EIK)).hint, false);

  await page.evaluate(() => { document.getElementById('toast').textContent = ''; });
  await page.click('#tourPreview');
  await waitAskedOrRun(page);
  assert.equal(await asking(page), false, 'never asked again for this company');

  // "Да" with a chart file chosen loads it for the client: a chart of another company asks first.
  const other = '987654321';
  await page.fill('#mycompany', other);
  await page.evaluate(() => { document.getElementById('toast').textContent = ''; });
  await page.click('#tourPreview');
  await waitAskedOrRun(page);
  assert.equal(await asking(page), true);
  await queueDialog(serve, [path.join(ROOT, 'tests', 'fixtures', 'charts', '401.xls')]);
  await page.click('#caYes');
  assert.match(await messageText(page),
    /^Този файл изглежда за фирма с ЕИК 123456789, а ти работиш с 987654321\.\n\nДа заредя ли този сметкоплан за 987654321 все пак\?$/);
  await answerMessage(page, true);
  assert.match(await messageText(page), /^Заредени \d+ сметки от 1 файла\./);
  await answerMessage(page, true);
  assert.equal((await callOp(serve, 'chart_state', other)).loaded, true);
  assert.deepEqual(problems, []);
  await context.close();
});
