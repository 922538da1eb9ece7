// Start-up of the page with and without a settings file, the company field and the run guard.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { CLIENT_EIK, startFakeService } from './fake_service.mjs';
import {
  answerMessage, callOp, launch, messageText, openPage, queueDialog, runFolder, startServe, tempDir,
} from './lib.mjs';

let fake;
let browser;
before(async () => {
  fake = await startFakeService();
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await fake?.close();
});

async function withServe(settings, fn) {
  const home = tempDir('tavrix-page-home-');
  if (settings) fs.writeFileSync(path.join(home, '.vantrel.json'), JSON.stringify(settings));
  const serve = await startServe({ home, serviceUrl: fake.url });
  try {
    const opened = await openPage(browser, serve);
    try {
      await fn(opened.page, serve, opened.problems);
      assert.deepEqual(opened.problems, []);
    } finally {
      await opened.context.close();
    }
  } finally {
    await serve.stop();
  }
}

describe('start-up', () => {
  test('without settings the page shows its empty frame, dark', async () => {
    await withServe(null, async (page) => {
      assert.match(await page.textContent('#appver'), /^Версия \S+/);
      assert.equal(await page.inputValue('#mycompany'), '');
      assert.equal(await page.textContent('#username'), 'ЕИК на клиента');
      for (const id of ['c_total', 'c_review', 'c_dup', 'c_amount']) assert.equal(await page.textContent('#' + id), '—');
      assert.equal(await page.textContent('#footcount'), 'Няма данни');
      assert.equal(await page.textContent('#folderlbl'), 'Изберете папка с фактури');
      assert.equal(await page.evaluate(() => document.body.classList.contains('light')), false);
      assert.equal(await page.textContent('#themebtn'), '☀');
      await page.click('#mycoCaret');
      assert.match(await page.textContent('#mycoList'), /Тук се събират фирмите, по които си работил\./);
      await page.click('#tourPreview');
      assert.equal(await messageText(page), 'Първо избери папка.');
      await answerMessage(page);
    });
  });

  test('with settings the company field, its name and the company book come back', async () => {
    const settings = {
      my_company: CLIENT_EIK,
      company_book: [{ eik: CLIENT_EIK, name: 'Клиент ЕООД' }, { eik: '201000017', name: 'Алфа ООД' }],
    };
    await withServe(settings, async (page, serve) => {
      assert.equal(await page.inputValue('#mycompany'), CLIENT_EIK);
      await page.waitForSelector('#mycoName.good');
      assert.equal(await page.textContent('#mycoName'), '— Клиент ЕООД');
      assert.equal(await page.textContent('#username'), 'Клиент ЕООД');
      await page.click('#mycoCaret');
      assert.equal(await page.locator('#mycoList .mycoitem').count(), 2);
      assert.equal(await page.locator('#mycoList .mycoitem.cur .meik').textContent(), CLIENT_EIK);
      // "✕" removes one company at once and leaves the list open.
      const other = page.locator('#mycoList .mycoitem', { hasText: 'Алфа ООД' });
      await other.hover();
      await other.locator('.mx').click();
      assert.equal(await page.locator('#mycoList .mycoitem').count(), 1);
      assert.equal(await page.evaluate(() => document.getElementById('mycoList').classList.contains('open')), true);
      let book = [];
      for (let i = 0; i < 50; i++) {
        book = (await callOp(serve, 'get_config')).company_book || [];
        if (!book.some((c) => c.eik === '201000017')) break;
        await new Promise((r) => setTimeout(r, 100));
      }
      assert.deepEqual(book.map((c) => c.eik), [CLIENT_EIK]);
      // Picking a company from the list fills the field.
      await page.fill('#mycompany', '');
      await page.press('#mycompany', 'Escape');
      assert.equal(await page.evaluate(() => document.getElementById('mycoList').classList.contains('open')), false);
      await page.click('#mycoCaret');
      await page.locator('#mycoList .mycoitem').first().click();
      assert.equal(await page.inputValue('#mycompany'), CLIENT_EIK);
      assert.equal(await page.evaluate(() => document.getElementById('mycoList').classList.contains('open')), false);
    });
  });

  test('the company field catches a name at once and looks nine digits up once', async () => {
    await withServe(null, async (page) => {
      const viesBefore = fake.calls.vies;
      await page.fill('#mycompany', 'Клиент ЕООД');
      await page.waitForSelector('#mycoName.bad');
      assert.equal(await page.textContent('#mycoName'), '— трябва ЕИК, само цифри');
      await page.fill('#mycompany', '12345678');
      assert.equal(await page.getAttribute('#mycoName', 'class'), '');
      await page.waitForTimeout(900);
      assert.equal(fake.calls.vies, viesBefore);
      // Nine digits that fail their check digit are named as such.
      await page.fill('#mycompany', '123456789');
      await page.waitForSelector('#mycoName.bad', { timeout: 30000 });
      assert.equal(await page.textContent('#mycoName'), '— ЕИК с грешна контролна цифра');
      await page.fill('#mycompany', 'BG 123 456 786');
      assert.equal(await page.textContent('#mycoName'), '— проверявам…');
      await page.waitForSelector('#mycoName.good', { timeout: 30000 });
      assert.equal(await page.textContent('#mycoName'), '— КЛИЕНТ ЕООД');
      assert.equal(await page.textContent('#username'), 'КЛИЕНТ ЕООД');
    });
  });
});

describe('settings dialog', () => {
  test('the theme switch, clearing the read cache and closing by a click beside the box', async () => {
    await withServe(null, async (page) => {
      await page.click('#navSettings');
      assert.equal(await page.evaluate(() => document.getElementById('settings').style.display), 'flex');
      await page.click('#setTheme');
      assert.equal(await page.evaluate(() => document.body.classList.contains('light')), true);
      assert.equal(await page.textContent('#themebtn'), '🌙');
      await page.click('#setClearCache');
      assert.match(await messageText(page), /^Ще изчистя запомнените резултати от разчитането\.[\s\S]*Продължавам\?$/);
      await answerMessage(page, true);
      await page.waitForFunction(() => document.getElementById('smtext').textContent !== '' &&
        !document.getElementById('smtext').textContent.startsWith('Ще изчистя'));
      assert.equal(await messageText(page), 'Готово. Кешът е изчистен.\n\nПосочи папката отново, за да се прочете наново.');
      await answerMessage(page);
      await page.mouse.click(5, 5);
      assert.equal(await page.evaluate(() => document.getElementById('settings').style.display), 'none');
    });
  });
});

describe('message box', () => {
  test('two messages show one after the other and Escape answers as the kind says', async () => {
    await withServe(null, async (page) => {
      const answers = page.evaluate(() => Promise.all([sAlert('първо'), sConfirm('второ'), sPrompt('трето', 'x')]));
      assert.equal(await messageText(page), 'първо');
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => document.getElementById('smtext').textContent === 'второ');
      assert.equal(await page.textContent('#smyes'), 'Да');
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => document.getElementById('smtext').textContent === 'трето');
      assert.equal(await page.inputValue('#sminput'), 'x');
      await page.keyboard.press('Escape');
      assert.deepEqual(await answers, [true, false, null]);
    });
  });
});

describe('sample documents', () => {
  test('a new folder of made-up invoices, the made-up client said as such, and a run that explains its reviews', async () => {
    await withServe(null, async (page, serve) => {
      const parent = tempDir('tavrix-page-samples-');
      fs.writeFileSync(path.join(parent, 'scan_0032.pdf'), 'the user\'s own scan');
      await queueDialog(serve, [parent]);
      await page.click('#samplesBtn');
      await page.waitForFunction(() => / \(примерни\)$/.test(document.getElementById('folderlbl').textContent));
      const shown = (await page.textContent('#folderlbl')).replace(/ \(примерни\)$/, '');
      assert.equal(shown, path.join(parent, 'Tavrix примерни'));
      assert.equal(fs.readdirSync(shown).filter((f) => f.endsWith('.pdf')).length, 12);
      assert.equal(fs.readFileSync(path.join(parent, 'scan_0032.pdf'), 'utf8'), 'the user\'s own scan');
      await page.fill('#mycompany', '900000001');
      await page.waitForFunction(() => document.getElementById('mycoName').textContent.includes('примерният клиент'));
      await runFolder(page);
      assert.match(await page.textContent('#toast'), /^✓ Готово — обработени 12 документа\. Примерните фактури са на измислени фирми/);
    });
  });
});
