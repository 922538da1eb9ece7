// A new user's first session, on the built-in engine as a fresh installation has it: the welcome
// guide, "Създай примерни фактури", the tour from the folder to a finished export with no click in
// its bubble but its own buttons, a question to the assistant, and a check for updates by hand.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startFakeService } from './fake_service.mjs';
import {
  PAGE_SIZE, answerMessage, ensureArtifacts, launch, messageText, openPage, queueDialog, runFolder, startServe,
  tempDir, waitTourTitle,
} from './lib.mjs';

let vies;
let browser;
before(async () => {
  // Only VIES is a stand-in here: the documents are read by the built-in engine.
  vies = await startFakeService();
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await vies?.close();
});

const SIZE = PAGE_SIZE.width + 'x' + PAGE_SIZE.height;
const SAMPLE_CLIENT = '900000001';

describe('a new user', () => {
  test('makes the samples, follows the tour to an export, asks the assistant and checks for updates', async () => {
    const home = tempDir('tavrix-page-newuser-');
    const serve = await startServe({ home, serviceUrl: '', viesUrl: vies.url, firstStart: true });
    const { page, context, problems } = await openPage(browser, serve);
    try {
      // The welcome guide opens at the first start; the tour waits under it.
      await page.waitForFunction(() => document.getElementById('guide').style.display === 'flex');
      await page.click('#guide .gx');
      await waitTourTitle(page, 'Избери папка с фактури');

      const parent = tempDir('tavrix-page-newuser-docs-');
      await queueDialog(serve, [parent]);
      await page.click('#samplesBtn');
      await waitTourTitle(page, 'Чия е фирмата');
      const samples = path.join(parent, 'Tavrix примерни');
      assert.equal(fs.readdirSync(samples).filter((f) => f.endsWith('.pdf')).length, 12);

      await page.fill('#mycompany', SAMPLE_CLIENT);
      await waitTourTitle(page, 'Виж какво е разчел');
      await runFolder(page);
      // Twelve rows read by the built-in engine; the made-up companies' EIKs send them to review.
      assert.deepEqual(await page.evaluate(() => [allRows.length, allRows.filter((r) => r.dir === 'приходна').length]),
        [12, 3]);
      await waitTourTitle(page, 'Поправи един ред');

      // The correction is made in the lit cell, as the bubble asks.
      const base = await page.evaluate(() => {
        const r = allRows.find((x) => x.src === wzLit.closest('tr').dataset.src);
        return Math.round(r.amount - r.vat);
      });
      await page.evaluate(() => wzLit.click());
      const input = page.locator('#tbody td.c-base input.cellsel');
      await input.fill(String(base + 1));
      await input.press('Enter');
      await waitTourTitle(page, 'Подреди папката');

      await runFolder(page, { apply: true });
      assert.ok(fs.existsSync(path.join(samples, '_sorted')), 'the sorted copies');
      await waitTourTitle(page, 'Сметките — виж ги веднъж');
      await page.click('#navAcc');
      await page.waitForFunction(() => document.getElementById('accounts').style.display === 'flex');
      await page.click('#accDone');
      await waitTourTitle(page, 'Зареди сметкоплана — и петте се попълват сами');
      await page.click('#wiz button:has-text("Разбрах, продължи")');
      await waitTourTitle(page, 'Направи експорт');

      await page.selectOption('#expfmt', 'csv');
      await page.click('#tourExport');
      await page.waitForFunction(() => document.getElementById('precheck').style.display === 'flex' ||
        document.getElementById('smodal').classList.contains('on'), null, { timeout: 60000 });
      if (await page.evaluate(() => document.getElementById('precheck').style.display === 'flex')) {
        await page.click('#pcAnyway');
      }
      assert.match(await messageText(page), /^Готово! Файл:/);
      await answerMessage(page);
      await waitTourTitle(page, 'Готово');
      const exported = fs.readdirSync(path.join(samples, '_sorted')).filter((f) => f.endsWith('.csv'));
      assert.equal(exported.length, 1);
      if (SIZE === '1240x820') await page.screenshot({ path: path.join(ensureArtifacts(), 'newuser-done-1240x820.png') });
      await page.click('#wiz button:has-text("Затвори")');

      // The assistant answers from the built-in engine.
      await page.click('#chatbtn');
      await page.fill('#chatin', 'Как да експортирам към Микроинвест?');
      await page.press('#chatin', 'Enter');
      const reply = await page.waitForFunction(() => {
        const list = document.querySelectorAll('#chatmsgs .cmsg');
        const last = list[list.length - 1];
        return list.length === 3 && last.textContent !== '…' ? last.textContent : false;
      }, null, { timeout: 30000 });
      assert.ok((await reply.jsonValue()).length > 20, await reply.jsonValue());
      if (SIZE === '1240x820') await page.screenshot({ path: path.join(ensureArtifacts(), 'newuser-chat-1240x820.png') });
      await page.click('#chatx');

      // Without an update server the check by hand says so, with the version in use.
      const current = (await page.textContent('#appver')).replace('Версия ', '');
      await page.click('#updbtn');
      assert.equal(await messageText(page), 'Сървърът още не е настроен. (текуща версия ' + current + ')');
      await answerMessage(page);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      await serve.stop();
    }
  });
});
