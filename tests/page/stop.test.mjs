// Stopping a run from the page: "Спри" beside the progress line, the rows read so far, and a
// second run that reads only the rest.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { CLIENT_EIK, DOCS, startFakeService } from './fake_service.mjs';
import { chooseFolder, launch, makeDocsFolder, openPage, runFolder, startServe, tempDir } from './lib.mjs';

let fake;
let browser;
let serve;
let page;
let problems;
let context;
let folder;

before(async () => {
  // The first four readings are answered; the rest wait until the test lets them go.
  fake = await startFakeService({ holdAfter: 4 });
  browser = await launch();
  const home = tempDir('tavrix-page-home-');
  folder = makeDocsFolder(path.join(tempDir('tavrix-page-docs-'), 'Фактури април'));
  serve = await startServe({ home, serviceUrl: fake.url });
  ({ page, problems, context } = await openPage(browser, serve));
});
after(async () => {
  fake?.release();
  await context?.close();
  await browser?.close();
  await serve?.stop();
  await fake?.close();
});

describe('stopping a run', () => {
  test('"Спри" stops after the documents being read and shows the rows read so far', async () => {
    await chooseFolder(page, serve, folder);
    await page.fill('#mycompany', CLIENT_EIK);
    await page.evaluate(() => { document.getElementById('toast').textContent = ''; });
    await page.click('#tourSort');
    await page.waitForFunction(() => {
      const ask = document.getElementById('chartask');
      if (ask.style.display === 'flex') { document.getElementById('caLater').click(); return false; }
      return document.getElementById('overlay').classList.contains('on');
    }, null, { timeout: 30000, polling: 50 });
    const stop = page.locator('#ovstop');
    assert.equal(await stop.isVisible(), true);
    assert.equal(await stop.textContent(), 'Спри');
    // Wait until the run is held on the service, then stop it and let the held readings finish.
    await page.waitForFunction(() => /^Разчитам \d+\/25: /.test(document.getElementById('ovtext').textContent),
      null, { timeout: 30000, polling: 50 });
    while (fake.calls.extract <= 4) await new Promise((r) => setTimeout(r, 50));
    await stop.click();
    assert.equal(await stop.textContent(), 'Спирам…');
    assert.equal(await stop.isDisabled(), true);
    fake.release();
    await page.waitForFunction(() => !document.getElementById('overlay').classList.contains('on'),
      null, { timeout: 60000, polling: 50 });
    const note = await page.textContent('#toast');
    const m = note.match(/^Обработката е спряна: прочетени са (\d+) от 25 документа\./);
    assert.ok(m, note);
    const read = Number(m[1]);
    assert.ok(read >= 5 && read < 25, note);
    assert.equal(await page.textContent('#c_total'), String(read));
    // The button is back to its first state and hidden with the overlay.
    assert.equal(await stop.isVisible(), false);
  });

  test('the next run finishes the rest, reading only what was not read before', async () => {
    const before = fake.calls.extract;
    await runFolder(page, { apply: true });
    assert.equal(await page.textContent('#c_total'), '25');
    // Every document of the folder but the byte copy is read once in all.
    const distinct = DOCS.filter((d) => d.fields).length;
    assert.equal(fake.calls.extract, distinct);
    assert.ok(fake.calls.extract > before);
    assert.deepEqual(problems, []);
  });
});
