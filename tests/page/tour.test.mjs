// The guided tour, the help guide and the edit hint: the tour follows the page's real state from
// the folder to the export without a click in its bubble, steps aside while the guide or the
// accounts dialog covers the page, minimises to its pill, finishes once and for good; the guide
// pages through its slides and can be switched off for the next start; the edit hint stays
// dismissed; the bubble never leaves the window.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { CLIENT_EIK, startFakeService } from './fake_service.mjs';
import {
  PAGE_SIZE, answerMessage, callOp, chooseFolder, docLines, ensureArtifacts, focusRow, launch, makeDocsFolder, makePdf, messageText, openPage,
  queueDialog, runFolder, startServe, tempDir, waitTourTitle,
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

const SIZE = PAGE_SIZE.width + 'x' + PAGE_SIZE.height;

// A home folder with `settings` (none: a first start, where guide, tour and edit hint all show)
// and its server; `fn(open, serve)` may open the page as often as it likes with `open()`.
async function withHome(settings, fn) {
  const home = tempDir('tavrix-page-home-');
  if (settings) fs.writeFileSync(path.join(home, '.vantrel.json'), JSON.stringify(settings));
  const serve = await startServe({ home, serviceUrl: fake.url, firstStart: true });
  const contexts = [];
  const problems = [];
  const open = async () => {
    const opened = await openPage(browser, serve);
    contexts.push(opened);
    problems.push(opened.problems);
    return opened.page;
  };
  try {
    await fn(open, serve);
    for (const p of problems) assert.deepEqual(p, []);
  } finally {
    for (const c of contexts) await c.context.close();
    await serve.stop();
  }
}

// A returning user who closed the welcome guide for good but never finished the tour.
const TOUR_HOME = { welcome_off: true, edithint_off: true, wizard_done: false };

// What the tour shows: the bubble's title and step label, the pill's step, and what is lit.
function tourState(page) {
  return page.evaluate(() => {
    const shown = (id) => getComputedStyle(document.getElementById(id)).display !== 'none';
    const wiz = document.getElementById('wiz');
    const lit = wzLit;
    return {
      bubble: shown('wiz'),
      pill: shown('wizpill'),
      ring: shown('wzring'),
      title: wiz.querySelector('.wztitle') ? wiz.querySelector('.wztitle').textContent : '',
      label: wiz.querySelector('.wzlabel') ? wiz.querySelector('.wzlabel').textContent : '',
      pillStep: document.querySelector('#wizpill .wzpstep') ? document.querySelector('#wizpill .wzpstep').textContent : '',
      lit: lit ? (lit.id || lit.className) : '',
    };
  });
}

// Waits until the bubble shows `title`; answers the state.
async function waitStep(page, title) {
  await waitTourTitle(page, title, 20000);
  return tourState(page);
}

async function waitHidden(page) {
  await page.waitForFunction(() => ['wiz', 'wizpill', 'wzring']
    .every((id) => getComputedStyle(document.getElementById(id)).display === 'none'));
}

async function waitConfig(serve, key) {
  for (let i = 0; i < 200; i++) {
    if ((await callOp(serve, 'get_config'))[key] === true) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail(key + ' was never stored');
}

// The spotlight covers the lit control grown by 5 px on every side.
async function ringAroundLit(page) {
  await page.waitForFunction(() => {
    if (!wzLit) return false;
    const a = wzLit.getBoundingClientRect();
    const b = document.getElementById('wzring').getBoundingClientRect();
    return Math.abs(b.left - (a.left - 5)) < 1.5 && Math.abs(b.top - (a.top - 5)) < 1.5 &&
      Math.abs(b.width - (a.width + 10)) < 1.5 && Math.abs(b.height - (a.height + 10)) < 1.5;
  }, null, { timeout: 10000 });
}

describe('guided tour', () => {
  test('first start: guide, then folder, company and preview carry the tour to step 4 without a click in it', async () => {
    await withHome(null, async (open, serve) => {
      const page = await open();
      await page.waitForFunction(() => document.getElementById('guide').style.display === 'flex');
      // The tour has started under the guide and waits for it.
      await page.waitForFunction(() => wzStarted === true && WZ.wait === true);
      assert.deepEqual(await tourState(page).then((s) => [s.bubble, s.pill, s.ring]), [false, false, false]);
      // Closing the guide brings the tour back at once (no later than the 700 ms retry).
      const back = await page.evaluate(() => {
        document.querySelector('#guide .gx').click();
        return document.getElementById('wiz').style.display;
      });
      assert.equal(back, 'block');
      let s = await waitStep(page, 'Избери папка с фактури');
      assert.equal(s.label, 'Стъпка 1 от 8');
      assert.equal(s.lit, 'wzFolderBtn');
      assert.equal(await page.textContent('#wiz .wzact'), '➜Натисни „Избери папка" тук');
      await ringAroundLit(page);
      if (SIZE === '1240x820') await page.screenshot({ path: path.join(ensureArtifacts(), 'tour-step1-1240x820.png') });

      const parent = tempDir('tavrix-page-samples-');
      await queueDialog(serve, [parent]);
      await page.click('#samplesBtn');
      s = await waitStep(page, 'Чия е фирмата');
      assert.equal(s.lit, 'field mycofield');
      await page.fill('#mycompany', '900000001');
      s = await waitStep(page, 'Виж какво е разчел');
      assert.equal(s.lit, 'tourPreview');
      await runFolder(page);
      s = await waitStep(page, 'Поправи един ред');
      assert.equal(s.label, 'Стъпка 4 от 8');
      assert.equal(await page.textContent('#wiz .wzact'), '➜Кликни осветената клетка и я поправи');
      // The base cell of the first red row is lit, not the row.
      assert.equal(await page.evaluate(() => wzLit === document.querySelector('#tbody tr.lowconf td.c-base')), true);
      await ringAroundLit(page);
      const bar = await page.$$eval('#wiz .wzseg', (segs) => segs.map((x) => x.className.replace('wzseg', '').trim()));
      assert.deepEqual(bar, ['past', 'past', 'past', 'now', '', '', '', '']);
      if (SIZE === '1240x820') await page.screenshot({ path: path.join(ensureArtifacts(), 'tour-step4-1240x820.png') });
    });
  });

  test('the tour steps aside while the accounts dialog or the guide is open and comes back after', async () => {
    await withHome(TOUR_HOME, async (open) => {
      const page = await open();
      await waitStep(page, 'Избери папка с фактури');
      const cases = [
        ['accounts', '#navAcc', '#accDone'],
        ['guide', '#helpbtn', '#guide .gx'],
      ];
      for (const [dialog, opener, closer] of cases) {
        await page.click(opener);
        await page.waitForFunction((d) => document.getElementById(d).style.display === 'flex', dialog);
        await waitHidden(page);
        // Still hidden after the pending retries have looked again, twice.
        await page.evaluate(() => {
          window.wzLooks = 0;
          const check = wzCheck;
          window.wzCheck = function () { window.wzLooks++; return check(); };
        });
        await page.waitForFunction(() => window.wzLooks >= 2 && WZ.wait === true);
        assert.equal((await tourState(page)).bubble, false, dialog);
        await page.click(closer);
        const s = await waitStep(page, 'Избери папка с фактури');
        assert.equal(s.lit, 'wzFolderBtn', dialog);
      }
    });
  });

  test('"Ще го направя после" leaves the pill, which follows the steps, reopens, and ✕ switches the tour off until the next start', async () => {
    await withHome(TOUR_HOME, async (open, serve) => {
      let page = await open();
      await waitStep(page, 'Избери папка с фактури');
      await page.click('#wiz .wzlater');
      await page.waitForFunction(() => document.getElementById('wizpill').style.display === 'flex');
      let s = await tourState(page);
      assert.deepEqual([s.bubble, s.ring, s.pillStep], [false, false, 'стъпка 1 от 8']);
      assert.match(await page.textContent('#wizpill'), /^Съветник · стъпка 1 от 8✕$/);
      // The pill follows the page's state.
      await chooseFolder(page, serve, makeDocsFolder(path.join(tempDir('tavrix-page-docs-'), 'docs')));
      await page.waitForFunction(() => document.querySelector('#wizpill .wzpstep').textContent === 'стъпка 2 от 8');
      await page.click('#wizpill');
      s = await waitStep(page, 'Чия е фирмата');
      assert.equal(s.pill, false);
      await page.click('#wiz .wzlater');
      await page.click('#wizpill .wzpx');
      await waitHidden(page);
      await page.fill('#mycompany', CLIENT_EIK);
      await page.evaluate(() => wzCheck());
      assert.deepEqual(await tourState(page).then((x) => [x.bubble, x.pill]), [false, false]);
      // Not finished: it returns at the next start.
      page = await open();
      await waitStep(page, 'Избери папка с фактури');
    });
  });

  test('sorting, the accounts steps and an export finish the tour for good; the guide restarts it at step 4', async () => {
    await withHome(TOUR_HOME, async (open, serve) => {
      let page = await open();
      await page.fill('#mycompany', CLIENT_EIK);
      await chooseFolder(page, serve, makeDocsFolder(path.join(tempDir('tavrix-page-docs-'), 'docs')));
      await runFolder(page);
      // Rows to review, none of them red on the first page: the whole table is lit.
      await waitStep(page, 'Поправи един ред');
      assert.deepEqual(await page.evaluate(() => [document.querySelectorAll('#tbody tr.lowconf').length, wzLit.id]),
        [0, 'tourTable']);
      // A correction passes step 4, made while the tour waits as its pill (the bubble next to a lit
      // table may stand over rows).
      await page.click('#wiz .wzlater');
      const row = await focusRow(page, 'Фи ООД');
      await row.locator('td.c-base').click();
      await row.locator('td.c-base input.cellsel').fill('200');
      await row.locator('td.c-base input.cellsel').press('Enter');
      await page.waitForFunction(() => document.querySelector('#wizpill .wzpstep').textContent === 'стъпка 5 от 8');
      await page.click('#wizpill');
      let s = await waitStep(page, 'Подреди папката');
      assert.equal(s.lit, 'tourSort');
      await runFolder(page, { apply: true });
      s = await waitStep(page, 'Сметките — виж ги веднъж');
      assert.equal(s.lit, 'navAcc');
      // Opening "Сметки" passes step 6; step 7 lights it again and passes only with its button.
      for (let i = 0; i < 2; i++) {
        await page.click('#navAcc');
        await page.waitForFunction(() => document.getElementById('accounts').style.display === 'flex');
        await page.click('#accDone');
        s = await waitStep(page, 'Зареди сметкоплана — и петте се попълват сами');
        assert.deepEqual([s.lit, s.label], ['navAcc', 'Стъпка 7 от 8']);
      }
      await page.click('#wiz button:has-text("Разбрах, продължи")');
      s = await waitStep(page, 'Направи експорт');
      assert.equal(s.lit, 'tourExport');

      await page.selectOption('#expfmt', 'csv');
      await page.click('#tourExport');
      await page.waitForFunction(() => document.getElementById('precheck').style.display === 'flex' ||
        document.getElementById('smodal').classList.contains('on'), null, { timeout: 60000 });
      if (await page.evaluate(() => document.getElementById('precheck').style.display === 'flex')) {
        // The bubble and the spotlight never stand over the pre-check's buttons.
        await waitHidden(page);
        await page.click('#pcAnyway');
      }
      assert.match(await messageText(page), /^Готово! Файл:/);
      s = await waitStep(page, 'Готово');
      assert.deepEqual([s.ring, s.pill], [false, false]);
      assert.equal(await page.textContent('#wiz .wzcontent'),
        'Подредените копия са в подпапка _sorted, а справката — там, където я записа.' +
        'Оттук нататък същите стъпки отнемат под минута.Затвори');
      assert.deepEqual(await page.$$eval('#wiz .wzseg.past', (x) => x.length), 8);
      assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('#wiz .wzfoot')).display), 'none');
      // In the corner.
      const box = await page.locator('#wiz').boundingBox();
      assert.ok(Math.abs(PAGE_SIZE.width - 22 - (box.x + box.width)) < 1.5 && Math.abs(PAGE_SIZE.height - 22 - (box.y + box.height)) < 1.5,
        JSON.stringify(box));
      await waitConfig(serve, 'wizard_done');
      await answerMessage(page);
      await page.click('#wiz button:has-text("Затвори")');
      await waitHidden(page);

      // The next start shows no tour.
      page = await open();
      assert.equal(await page.evaluate(() => WZ.done), true);
      await page.fill('#mycompany', CLIENT_EIK);
      await page.evaluate(() => wzCheck());
      assert.equal((await tourState(page)).bubble, false);
      // The guide starts it again, at the first unmet step: folder, company and rows stay.
      await chooseFolder(page, serve, makeDocsFolder(path.join(tempDir('tavrix-page-docs-'), 'docs')));
      await runFolder(page);
      await page.click('#helpbtn');
      await page.click('#guide button:has-text("▶ Води ме стъпка по стъпка")');
      assert.equal(await page.evaluate(() => document.getElementById('guide').style.display), 'none');
      // The corrected row is no longer for review: the clean variant of step 4.
      s = await waitStep(page, 'Всичко излезе чисто');
      assert.equal(s.label, 'Стъпка 4 от 8');
    });
  });

  test('a run without rows to review: "Всичко излезе чисто" with "Разбрах"', async () => {
    await withHome(TOUR_HOME, async (open, serve) => {
      const page = await open();
      const folder = path.join(tempDir('tavrix-page-docs-'), 'clean');
      fs.mkdirSync(folder);
      for (const key of ['d01', 'd02']) makePdf(path.join(folder, key + '.pdf'), docLines(key));
      await page.fill('#mycompany', CLIENT_EIK);
      await chooseFolder(page, serve, folder);
      await runFolder(page);
      assert.equal(await page.evaluate(() => allRows.filter((r) => r.review).length), 0);
      const s = await waitStep(page, 'Всичко излезе чисто');
      assert.equal(s.label, 'Стъпка 4 от 8');
      assert.equal(await page.locator('#wiz .wzact').count(), 0);
      await page.click('#wiz button:has-text("Разбрах")');
      await waitStep(page, 'Подреди папката');
    });
  });

  test('the bubble stays inside the window next to a control at each edge', async () => {
    await withHome(TOUR_HOME, async (open) => {
      const page = await open();
      await waitStep(page, 'Избери папка с фактури');
      const W = PAGE_SIZE.width;
      const H = PAGE_SIZE.height;
      // [control box, expected arrow]
      const cases = [
        [{ left: W - 60, top: H - 40, width: 50, height: 30 }, 'down'],
        [{ left: W - 130, top: H - 36, width: 120, height: 28 }, 'down'],
        [{ left: 10, top: 10, width: 80, height: 30 }, 'up'],
        [{ left: 20, top: 5, width: 60, height: H - 10 }, 'left'],
        [{ left: W - 80, top: 5, width: 60, height: H - 10 }, 'right'],
        [{ left: 5, top: 5, width: W - 10, height: H - 10 }, ''],
      ];
      for (const [rect, dir] of cases) {
        const got = await page.evaluate((r) => {
          let probe = document.getElementById('wzprobe');
          if (!probe) { probe = document.createElement('div'); probe.id = 'wzprobe'; document.body.appendChild(probe); }
          Object.assign(probe.style, { position: 'fixed', left: r.left + 'px', top: r.top + 'px', width: r.width + 'px', height: r.height + 'px' });
          wzLit = probe;
          wzLit_place(probe);
          wzPlace(probe);
          const b = document.getElementById('wiz').getBoundingClientRect();
          const a = document.querySelector('#wiz .wzarrow');
          const ar = a.getBoundingClientRect();
          return { left: b.left, top: b.top, right: b.right, bottom: b.bottom,
            arrow: getComputedStyle(a).display === 'none' ? '' : a.className.replace('wzarrow', '').trim(),
            arrowX: ar.left + ar.width / 2, arrowY: ar.top + ar.height / 2 };
        }, rect);
        const what = JSON.stringify({ rect, got });
        assert.ok(got.left >= 10 && got.top >= 10 && got.right <= W - 10 && got.bottom <= H - 10, what);
        assert.equal(got.arrow, dir, what);
        if (dir === 'down') {
          assert.ok(Math.abs(got.bottom - (rect.top - 14)) < 1.5, what);
          assert.ok(Math.abs(got.arrowY - got.bottom) < 3, what);
        }
        if (dir === 'up') assert.ok(Math.abs(got.top - (rect.top + rect.height + 14)) < 1.5, what);
        if (dir === 'left') assert.ok(Math.abs(got.left - (rect.left + rect.width + 14)) < 1.5, what);
        if (dir === 'right') assert.ok(Math.abs(got.right - (rect.left - 14)) < 1.5, what);
        // The arrow points at the control: its tip lies over the control's span where it can.
        if (dir === 'up' || dir === 'down') assert.ok(got.arrowX >= Math.max(rect.left, got.left + 14) - 1 && got.arrowX <= rect.left + rect.width + 1, what);
        if (dir === 'left' || dir === 'right') assert.ok(got.arrowY >= rect.top - 1 && got.arrowY <= rect.top + rect.height + 1, what);
      }

      // Light and bubble follow the real control through a resize of the window and a scroll.
      await page.evaluate(() => { document.getElementById('wzprobe').remove(); wzCheck(); });
      await page.setViewportSize({ width: 1000, height: 640 });
      await ringAroundLit(page);
      await page.evaluate(() => { document.getElementById('centre').scrollTop = 90; });
      await page.waitForFunction(() => document.getElementById('centre').scrollTop > 0);
      await ringAroundLit(page);
      const follow = await page.evaluate(() => {
        const a = wzLit.getBoundingClientRect();
        const b = document.getElementById('wiz').getBoundingClientRect();
        return { gap: Math.round(b.top - a.bottom), inside: b.left >= 10 && b.right <= window.innerWidth - 10 && b.bottom <= window.innerHeight - 10 };
      });
      assert.deepEqual(follow, { gap: 14, inside: true });
    });
  });
});

describe('help guide', () => {
  test('pages through nine slides; "Готово ✓" closes; ticked "Не показвай…" keeps it shut at the next start', async () => {
    await withHome(null, async (open, serve) => {
      let page = await open();
      await page.waitForFunction(() => document.getElementById('guide').style.display === 'flex');
      assert.equal(await page.textContent('#guide h3'), 'Помощ и водач');
      assert.equal(await page.locator('#gdots .gdot').count(), 9);
      assert.equal(await page.isVisible('#wtip'), true);
      assert.equal(await page.textContent('#wtip'),
        '💡 Съвет: въведи ЕИК на клиента в лентата — само цифри. Без него Tavrix не разпознава приход и разход.');
      if (SIZE === '1240x820') await page.screenshot({ path: path.join(ensureArtifacts(), 'guide-1-1240x820.png') });
      const headings = [
        '💡 Какво прави Tavrix', '🖥️ Преглед на екрана', '🔀 Приход или разход', '📋 Колоните',
        '🎯 Колко е сигурен AI-ят', '✎ Поправяне направо в таблицата', '📊 Експорт за счетоводството',
        '🧾 Сметките — кой ги решава', '🔒 Сигурност',
      ];
      for (let i = 0; i < headings.length; i++) {
        const shown = await page.evaluate(() => {
          const on = document.querySelectorAll('#guide .gslide.on');
          return { n: on.length, h: on[0].querySelector('h4').textContent, dot: [...document.querySelectorAll('#gdots .gdot')].findIndex((d) => d.classList.contains('on')),
            prev: getComputedStyle(document.getElementById('gprev')).visibility, next: document.getElementById('gnext').textContent };
        });
        assert.deepEqual(shown, { n: 1, h: headings[i], dot: i, prev: i === 0 ? 'hidden' : 'visible',
          next: i === headings.length - 1 ? 'Готово ✓' : 'Напред →' });
        if (i === 1 && SIZE === '1240x820') {
          await page.waitForFunction(() => document.querySelector('#guide .gslide.on').getAnimations().every((a) => a.playState === 'finished'));
          await page.screenshot({ path: path.join(ensureArtifacts(), 'guide-2-1240x820.png') });
        }
        if (i < headings.length - 1) await page.click('#gnext');
      }
      assert.equal(await page.isVisible('#lhmsg'), false);
      // A dot shows its slide; "← Назад" goes one back.
      await page.click('#gdots .gdot:nth-child(3)');
      assert.equal(await page.textContent('#guide .gslide.on h4'), headings[2]);
      await page.click('#gprev');
      assert.equal(await page.textContent('#guide .gslide.on h4'), headings[1]);
      await page.click('#gdots .gdot:nth-child(9)');
      await page.check('#wdont');
      await page.click('#gnext');
      assert.equal(await page.evaluate(() => document.getElementById('guide').style.display), 'none');
      await waitConfig(serve, 'welcome_off');
      page = await open();
      assert.equal(await page.evaluate(() => document.getElementById('guide').style.display), '');
      // Opened by hand it comes back unticked, on its first slide, with the tip gone once a company is typed.
      await page.fill('#mycompany', CLIENT_EIK);
      await page.click('#helpbtn');
      assert.equal(await page.textContent('#guide .gslide.on h4'), headings[0]);
      assert.equal(await page.isChecked('#wdont'), false);
      assert.equal(await page.isVisible('#wtip'), false);
      // A click outside the box closes it too.
      await page.mouse.click(5, 5);
      assert.equal(await page.evaluate(() => document.getElementById('guide').style.display), 'none');
    });
  });

  test('each action button closes the guide and does its work', async () => {
    await withHome({ welcome_off: true, wizard_done: true, edithint_off: true }, async (open, serve) => {
      const page = await open();
      const folder = makeDocsFolder(path.join(tempDir('tavrix-page-docs-'), 'docs'));
      const samples = tempDir('tavrix-page-samples-');
      // [slide, button, dialog answer, what must follow]
      const cases = [
        [0, '▶ Води ме стъпка по стъпка', null, () => document.querySelector('#wiz .wztitle').textContent === 'Избери папка с фактури'],
        [8, 'Покажи съветника пак', null, () => document.querySelector('#wiz .wztitle').textContent === 'Избери папка с фактури'],
        [0, '📁 Избери моя папка', folder, (f) => document.getElementById('folderlbl').textContent === f],
        [0, '✨ Пробвай с примерни', samples, () => / \(примерни\)$/.test(document.getElementById('folderlbl').textContent)],
      ];
      for (const [slide, button, answer, after] of cases) {
        await page.evaluate(() => { wzHide(); WZ.done = true; });
        if (answer) await queueDialog(serve, [answer]);
        await page.click('#helpbtn');
        await page.click('#gdots .gdot:nth-child(' + (slide + 1) + ')');
        await page.click('#guide button:has-text(' + JSON.stringify(button) + ')');
        assert.equal(await page.evaluate(() => document.getElementById('guide').style.display), 'none', button);
        await page.waitForFunction(after, folder);
      }
    });
  });

  test('closed without the tick, the guide opens again at the next start', async () => {
    await withHome({ wizard_done: true, edithint_off: true }, async (open, serve) => {
      let page = await open();
      await page.waitForFunction(() => document.getElementById('guide').style.display === 'flex');
      await page.click('#guide .gx');
      assert.equal((await callOp(serve, 'get_config')).welcome_off, false);
      page = await open();
      await page.waitForFunction(() => document.getElementById('guide').style.display === 'flex');
    });
  });
});

describe('edit hint', () => {
  test('shows until "✕" hides it, and stays hidden after a restart', async () => {
    await withHome({ welcome_off: true, wizard_done: true }, async (open, serve) => {
      let page = await open();
      await page.waitForSelector('#edithint.on');
      assert.match(await page.textContent('#edithint'),
        /^✏️ Всяка клетка със ✎ е редактируема — кликни, за да оправиш: дата, вид, номер, доставчик, ЕИК, основа, посока, плащане, сметка\. /);
      assert.equal(await page.textContent('#edithint b'), 'дата, вид, номер, доставчик, ЕИК, основа, посока, плащане, сметка');
      assert.equal(await page.getAttribute('#edithint .hx', 'title'), 'Скрий');
      await page.click('#edithint .hx');
      assert.equal(await page.isVisible('#edithint'), false);
      await waitConfig(serve, 'edithint_off');
      page = await open();
      assert.equal(await page.isVisible('#edithint'), false);
    });
  });
});
