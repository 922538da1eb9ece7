// The help corner of the page: the assistant chat, live help, the update check with the guided
// update, and the banner of missing PDF components. A small service fake of this file answers
// /chat, /version and the installer download; openings (links, installers) are read from the
// host's event stream.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  PAGE_SIZE, answerMessage, callOp, ensureArtifacts, launch, messageText, openPage, startServe, tempDir,
} from './lib.mjs';

const EMAIL = 'pomosht@example.bg';
const SITE = 'https://site.example';
const STORE = 'https://store.example/quickassist';
// A home that opens straight on the dashboard: no guide, no tour, no edit hint.
const SETTINGS = {
  support_email: EMAIL, site_url: SITE, quickassist_store_url: STORE,
  welcome_off: true, wizard_done: true, edithint_off: true,
};
const INSTALLER_BYTES = 31457280 + 4096; // just over the smallest download taken for an installer

function reply(res, status, body, type = 'application/json; charset=utf-8') {
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  res.writeHead(status, { 'Content-Type': type, 'Content-Length': Buffer.byteLength(text) });
  res.end(text);
}

// The service as far as this corner uses it. `chat(body)` answers {status, body, type}; `version`
// is the /version answer; the installer download is held until `releaseDownload()`.
function startAssistFake() {
  const fake = {
    chats: [], versionCalls: 0, downloads: 0,
    version: { version: '0.0.0', download_url: '' },
    chat: (body) => ({ status: 200, body: { reply: 'Отговор ' + body.messages.length } }),
  };
  let heldDownload = [];
  fake.releaseDownload = () => { const waiting = heldDownload; heldDownload = []; waiting.forEach((f) => f()); };
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const url = new URL(req.url, 'http://127.0.0.1');
      if (req.method === 'GET' && url.pathname === '/version') {
        fake.versionCalls++;
        reply(res, 200, fake.version);
      } else if (req.method === 'POST' && url.pathname === '/chat') {
        const body = JSON.parse(Buffer.concat(chunks).toString('utf8'));
        fake.chats.push(body);
        const answer = fake.chat(body);
        reply(res, answer.status, answer.body, answer.type);
      } else if (req.method === 'GET' && url.pathname === '/download/Tavrix-Setup.exe') {
        fake.downloads++;
        heldDownload.push(() => {
          res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': INSTALLER_BYTES });
          res.end(Buffer.alloc(INSTALLER_BYTES, 0x4d));
        });
      } else {
        reply(res, 404, { detail: 'not here' });
      }
    });
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      fake.url = 'http://127.0.0.1:' + server.address().port;
      fake.close = () => new Promise((r) => { server.closeAllConnections?.(); server.close(() => r()); });
      resolve(fake);
    });
  });
}

// Collects the host's events ({event, args}) from its event stream until stopped.
async function watchEvents(serve) {
  const stop = new AbortController();
  const events = [];
  const res = await fetch(serve.origin + '/api/events?token=' + encodeURIComponent(serve.token), { signal: stop.signal });
  (async () => {
    const decoder = new TextDecoder();
    let buffer = '';
    try {
      for await (const chunk of res.body) {
        buffer += decoder.decode(chunk, { stream: true });
        let end;
        while ((end = buffer.indexOf('\n\n')) >= 0) {
          const block = buffer.slice(0, end);
          buffer = buffer.slice(end + 2);
          const name = /^event: (.*)$/m.exec(block);
          const data = /^data: (.*)$/m.exec(block);
          if (name && data) events.push({ event: name[1], args: JSON.parse(data[1]) });
        }
      }
    } catch { /* stopped */ }
  })();
  return { events, stop: () => stop.abort() };
}

// Waits for a condition of the test process itself (what a fake received, an event).
async function until(what, check, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  while (!check()) {
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 25));
  }
}

let fake;
let browser;
before(async () => {
  fake = await startAssistFake();
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await fake?.close();
});

// One server on a fresh home with the corner's settings, one page; `prepare(serve)` runs before
// the page opens.
async function withPage(fn, { serviceUrl, prepare, env = {} } = {}) {
  const home = tempDir('tavrix-page-assist-');
  fs.writeFileSync(path.join(home, '.vantrel.json'), JSON.stringify(SETTINGS));
  const saved = {};
  for (const [k, v] of Object.entries(env)) { saved[k] = process.env[k]; process.env[k] = v; }
  let serve;
  try {
    serve = await startServe({ home, serviceUrl: serviceUrl === undefined ? fake.url : serviceUrl });
  } finally {
    for (const [k, v] of Object.entries(saved)) { if (v === undefined) delete process.env[k]; else process.env[k] = v; }
  }
  const watch = await watchEvents(serve);
  try {
    if (prepare) await prepare(serve);
    const opened = await openPage(browser, serve);
    try {
      await fn(opened.page, { serve, events: watch.events });
      assert.deepEqual(opened.problems, []);
    } finally {
      await opened.context.close();
    }
  } finally {
    watch.stop();
    await serve.stop();
    fs.rmSync(home, { recursive: true, force: true });
  }
}

function shot(page, name) {
  return page.screenshot({ path: path.join(ensureArtifacts(), name + '-' + PAGE_SIZE.width + 'x' + PAGE_SIZE.height + '.png') });
}

const messages = (page) => page.$$eval('#chatmsgs .cmsg', (list) => list.map((m) => ({
  who: m.classList.contains('me') ? 'user' : 'assistant', text: m.textContent,
})));

// Sends one question with Enter and waits until its placeholder has been answered.
async function ask(page, question) {
  const before = (await messages(page)).length;
  await page.fill('#chatin', question);
  await page.press('#chatin', 'Enter');
  const answer = await page.waitForFunction((n) => {
    const list = document.querySelectorAll('#chatmsgs .cmsg');
    return list.length === n + 2 && list[n + 1].textContent !== '…' ? list[n + 1].textContent : false;
  }, before);
  return answer.jsonValue();
}

const GREETING = 'Здравей! Аз съм помощникът на Tavrix. Питай ме как да разчиташ фактури, да експортираш ' +
  'към счетоводната програма, за приход/разход и др.';

describe('assistant chat', () => {
  test('the greeting shows once and is never sent; every question carries the conversation so far', async () => {
    fake.chats = [];
    fake.chat = (body) => {
      const last = body.messages[body.messages.length - 1].content;
      return { status: 200, body: { reply: body.messages.length === 1 ? 'Избери формат и натисни „Експорт“.' : '<b>' + last + '</b>\nвтори ред' } };
    };
    await withPage(async (page) => {
      // The hint shows from the start; its ✕ hides it without opening the chat.
      assert.equal(await page.isVisible('#chathint'), true);
      assert.equal(await page.isVisible('#chatbox'), false);
      await page.click('#chathintx');
      assert.equal(await page.isVisible('#chathint'), false);
      assert.equal(await page.isVisible('#chatbox'), false);

      await page.click('#chatbtn');
      await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'chatin');
      assert.match(await page.textContent('#chatbox .chatnote'), new RegExp('пиши на ' + EMAIL.replace(/\./g, '\\.')));
      assert.deepEqual(await messages(page), [{ who: 'assistant', text: GREETING }]);
      await page.click('#chatx');
      assert.equal(await page.isVisible('#chatbox'), false);
      await page.click('#chatbtn');
      assert.deepEqual(await messages(page), [{ who: 'assistant', text: GREETING }]);

      // Blank input sends nothing.
      await page.fill('#chatin', '   ');
      await page.click('#chatsend');
      assert.equal((await messages(page)).length, 1);

      assert.equal(await ask(page, '  Как да експортирам?  '), 'Избери формат и натисни „Експорт“.');
      assert.deepEqual(fake.chats[0], { messages: [{ role: 'user', content: 'Как да експортирам?' }] });
      assert.equal(await page.inputValue('#chatin'), '');

      // The second question goes with the first question and its answer; the answer is text.
      await page.fill('#chatin', 'А <i>Микроинвест</i>?');
      await page.click('#chatsend');
      await page.waitForFunction(() => document.querySelectorAll('#chatmsgs .cmsg').length === 5 &&
        document.querySelectorAll('#chatmsgs .cmsg')[4].textContent !== '…');
      assert.deepEqual(fake.chats[1], { messages: [
        { role: 'user', content: 'Как да експортирам?' },
        { role: 'assistant', content: 'Избери формат и натисни „Експорт“.' },
        { role: 'user', content: 'А <i>Микроинвест</i>?' },
      ] });
      assert.deepEqual(await messages(page), [
        { who: 'assistant', text: GREETING },
        { who: 'user', text: 'Как да експортирам?' },
        { who: 'assistant', text: 'Избери формат и натисни „Експорт“.' },
        { who: 'user', text: 'А <i>Микроинвест</i>?' },
        { who: 'assistant', text: '<b>А <i>Микроинвест</i>?</b>\nвтори ред' },
      ]);
      assert.equal(await page.$$eval('#chatmsgs b, #chatmsgs i', (l) => l.length), 0);
      assert.equal(fake.chats.length, 2);
      await shot(page, 'assist-chat');
    });
  });

  test('failed answers show the host\'s error or the support address and stay out of the conversation', async () => {
    const problem = 'Възникна проблем. Ако се повтаря, пиши ни на ' + EMAIL + '.';
    const cases = [
      { answer: { status: 503, body: { detail: 'Помощникът почива до 14 ч.' } }, shows: 'Помощникът почива до 14 ч.' },
      { answer: { status: 500, body: '<html><body>Internal error</body></html>', type: 'text/html' }, shows: 'Проблем с помощника.' },
      { answer: { status: 200, body: {} }, shows: problem },
      { answer: { status: 200, body: { reply: '' } }, shows: problem },
    ];
    fake.chats = [];
    await withPage(async (page) => {
      // A click on the hint opens the chat and hides the hint for good.
      await page.click('#chathinttext');
      await page.waitForSelector('#chatbox.open');
      assert.equal(await page.isVisible('#chathint'), false);
      for (const [i, c] of cases.entries()) {
        fake.chat = () => c.answer;
        assert.equal(await ask(page, 'Въпрос ' + i), c.shows, JSON.stringify(c.answer));
      }
      // The next question follows the unanswered ones, user after user.
      fake.chat = () => ({ status: 200, body: { reply: 'Вече работя.' } });
      assert.equal(await ask(page, 'Има ли някой?'), 'Вече работя.');
      assert.deepEqual(fake.chats.at(-1).messages,
        [...cases.map((c, i) => ({ role: 'user', content: 'Въпрос ' + i })), { role: 'user', content: 'Има ли някой?' }]);
    });
  });
});

describe('live help', () => {
  test('the dialog offers Quick Assist; without it, a link to its store page', async () => {
    await withPage(async (page, { events }) => {
      await page.click('#livehelpbtn');
      await page.waitForSelector('#lhbox', { state: 'visible' });
      const text = await page.textContent('#lhbox');
      assert.match(text, /^🖥️ Помощ на живо/);
      assert.ok(text.includes('Пиши ни на ' + EMAIL + ', за да се уговорим'), text);
      assert.ok(text.includes('🔒 Ти избираш какво разрешаваш'), text);
      assert.equal(await page.isVisible('#lhmsg2'), false);

      await page.click('#lhopen');
      await page.waitForFunction(() => document.getElementById('lhmsg2').textContent.startsWith('Quick Assist липсва'));
      assert.equal(await page.textContent('#lhmsg2'), 'Quick Assist липсва на този компютър. Инсталирай го оттук, после натисни бутона пак.');
      await shot(page, 'assist-livehelp');
      await page.click('#lhmsg2 a');
      await until('the store page to open', () => events.some((e) => e.event === 'open'));
      assert.deepEqual(events.filter((e) => e.event === 'open').map((e) => e.args), [[STORE]]);

      // Only "Затвори" closes it; it is made once and shown again.
      await page.mouse.click(5, 5);
      assert.equal(await page.isVisible('#lhbox'), true);
      await page.click('#lhclose');
      assert.equal(await page.isVisible('#lhbox'), false);
      await page.click('#livehelpbtn');
      assert.equal(await page.isVisible('#lhbox'), true);
      assert.equal(await page.$$eval('#lhbox', (l) => l.length), 1);
    });
  });
});

describe('panels without the host', () => {
  test('a bridge without the operations gets the no-connection texts; Quick Assist started gets its steps', async () => {
    fake.chats = [];
    await withPage(async (page) => {
      await page.evaluate(() => { api = Object.freeze({}); });
      await page.click('#chatbtn');
      await page.fill('#chatin', 'Има ли връзка?');
      await page.press('#chatin', 'Enter');
      assert.deepEqual((await messages(page)).slice(1), [
        { who: 'user', text: 'Има ли връзка?' }, { who: 'assistant', text: 'Няма връзка.' },
      ]);
      assert.equal(fake.chats.length, 0);
      await page.click('#chatx');

      await page.click('#livehelpbtn');
      await page.click('#lhopen');
      assert.equal(await page.textContent('#lhmsg2'), 'Няма връзка с програмата. Пиши ни на ' + EMAIL + '.');

      // The answer of a Windows host that found Quick Assist.
      await page.evaluate(() => { api = Object.freeze({ live_help: () => Promise.resolve({ ok: true }) }); });
      await page.click('#lhopen');
      await page.waitForFunction(() => document.getElementById('lhmsg2').textContent.startsWith('Отвори се'));
      assert.equal(await page.innerText('#lhmsg2'),
        'Отвори се прозорецът Quick Assist.\nНатисни Получаване на помощ и въведи кода от шест знака, който ти казваме.');
      assert.deepEqual(await page.$$eval('#lhmsg2 b', (l) => l.map((b) => b.textContent)), ['Quick Assist', 'Получаване на помощ']);
    });
  });
});

describe('updates', () => {
  test('version comparison goes number by number', async () => {
    const cases = [
      ['1.10.0', '1.9.3', 1], ['1.5', '1.5.0', 0], ['1.4.9', '1.5', -1], ['2', '10', -1],
      ['1.5.15', '1.5.15', 0], ['1.6b', '1.6', 0], ['1.5.x', '1.5', 0], ['1.5.1', '1.5', 1],
    ];
    await withPage(async (page) => {
      const got = await page.evaluate((list) => list.map(([a, b]) => verCmp(a, b)), cases);
      assert.deepEqual(got, cases.map((c) => c[2]));
    });
  });

  test('a newer version marks the button once; the banner of PDF components stays hidden', async () => {
    fake.version = { version: '9.1.0', download_url: '' };
    await withPage(async (page) => {
      await page.waitForSelector('#updbtn.upd', { timeout: 20000 });
      assert.equal(await page.textContent('#updtxt'), '⬆ Има нова версия 9.1.0');
      await page.evaluate(() => markUpdate('9.1.0'));
      assert.equal(await page.$$eval('#updbtn .upddot', (l) => l.length), 1);
      assert.equal(await page.evaluate(() => UPD), '9.1.0');
      // The marked text stays whole on one line beside the dot.
      assert.equal(await page.evaluate(() => {
        const b = document.getElementById('updbtn');
        return b.scrollWidth <= b.clientWidth && b.offsetHeight <= document.getElementById('livehelpbtn').offsetHeight;
      }), true);
      assert.equal(await page.isVisible('#envwarn'), false);
      await shot(page, 'assist-update');
    });
  });

  test('no newer version marks nothing; by hand it says the version is the newest', async () => {
    for (const older of [false, true]) {
      let current = '';
      await withPage(async (page) => {
        await until('the silent check', () => fake.versionCalls > 0, 20000);
        await page.click('#updbtn');
        assert.equal(await messageText(page), 'Имаш най-новата версия (' + current + ').');
        await answerMessage(page);
        assert.equal(await page.evaluate(() => document.getElementById('updbtn').classList.contains('upd')), false);
        assert.equal(await page.textContent('#updtxt'), '⟳ Проверка за ъпдейти');
      }, {
        prepare: async (serve) => {
          current = (await callOp(serve, 'check_update')).current;
          fake.version = { version: older ? '0.9.99' : current, download_url: '' };
          fake.versionCalls = 0;
        },
      });
    }
  });

  test('by hand without an answer the host\'s note shows with the current version', async () => {
    const cases = [
      { serviceUrl: '', note: 'Сървърът още не е настроен.' },
      { serviceUrl: 'http://127.0.0.1:9', note: 'Няма връзка със сървъра.' },
    ];
    for (const c of cases) {
      await withPage(async (page) => {
        const current = (await page.textContent('#appver')).replace('Версия ', '');
        await page.click('#updbtn');
        assert.equal(await messageText(page), c.note + ' (текуща версия ' + current + ')');
        await answerMessage(page);
      }, { serviceUrl: c.serviceUrl });
    }
  });

  test('the guided update asks, downloads under the overlay, and on failure opens the site; nothing is started', async () => {
    const tmp = tempDir('tavrix-page-update-');
    fake.downloads = 0;
    try {
      await withPage(async (page, { events }) => {
        await page.waitForSelector('#updbtn.upd', { timeout: 20000 });
        await page.click('#updbtn');
        const confirm = await messageText(page);
        assert.ok(confirm.startsWith('Ще обновя Tavrix до версия 9.2.0.\n\n'), confirm);
        assert.ok(confirm.endsWith('\n\nПродължавам?'), confirm);
        await answerMessage(page, false);
        assert.equal(await page.isVisible('#overlay'), false);

        // Every line the host pushes into the overlay is kept.
        await page.evaluate(() => {
          window.__ovlines = [];
          new MutationObserver(() => window.__ovlines.push(document.getElementById('ovtext').textContent))
            .observe(document.getElementById('ovtext'), { childList: true, characterData: true, subtree: true });
        });
        await page.click('#updbtn');
        await messageText(page);
        assert.equal(fake.downloads, 0);
        await answerMessage(page, true);
        await until('the download', () => fake.downloads === 1);
        await page.waitForSelector('#overlay.on');
        assert.match(await page.textContent('#ovtext'), /^Свалям новата версия…/);
        assert.equal(await page.isVisible('#ovstop'), false);
        fake.releaseDownload();
        assert.equal(await messageText(page),
          'Подписът на инсталатора не е валиден — не го пускам. Свали обновяването ръчно от ' + SITE + '.');
        assert.equal(await page.isVisible('#overlay'), false);
        await page.waitForFunction(() => window.__ovlines.some((l) => /^Свалям новата версия… \d+%$/.test(l)));
        await answerMessage(page);
        await until('the site to open', () => events.some((e) => e.event === 'open'));
        assert.deepEqual(events.filter((e) => e.event === 'open').map((e) => e.args), [[SITE]]);
      }, {
        env: { TMPDIR: tmp },
        prepare: async (serve) => {
          fake.version = { version: '9.2.0', download_url: fake.url + '/download/Tavrix-Setup.exe' };
          // The bridge is still there: no installer ended it.
          assert.equal((await callOp(serve, 'check_update')).latest, '9.2.0');
        },
      });
      assert.equal(fs.existsSync(path.join(tmp, 'Tavrix-Setup-update.exe')), true);
    } finally {
      fs.rmSync(tmp, { recursive: true, force: true });
    }
  });
});

describe('environment banner', () => {
  test('names every missing PDF component, joined by commas', async () => {
    const tail = '. Снимките (JPG/PNG) работят нормално. Пиши ни на ' + EMAIL + ' и ще го оправим.';
    const head = '⛔ PDF файловете няма да се четат. В тази инсталация липсва: ';
    const cases = [
      { env: { pdf_reader: false, pdf_renderer: false, pdf_ok: false },
        names: ['MuPDF (четене на текста)', 'MuPDF (изобразяване на страниците)'] },
      { env: { pdf_reader: true, pdf_renderer: false, pdf_ok: false, pdf_library: 'MuPDF' },
        names: ['MuPDF (изобразяване на страниците)'] },
      { env: { pdf_reader: false, pdf_renderer: true, pdf_ok: false, pdf_library: 'MuPDF 1.24' },
        names: ['MuPDF 1.24 (четене на текста)'] },
      { env: { pdf_reader: true, pdf_renderer: true, pdf_ok: true }, names: null },
    ];
    await withPage(async (page) => {
      for (const c of cases) {
        await page.evaluate((env) => showEnvBanner(env), c.env);
        if (c.names === null) {
          assert.equal(await page.isVisible('#envwarn'), false);
          continue;
        }
        assert.equal(await page.isVisible('#envwarn'), true);
        assert.equal(await page.textContent('#envwarn'), head + c.names.join(', ') + tail);
        assert.deepEqual(await page.$$eval('#envwarn .envname', (l) => l.map((b) => b.textContent)), c.names);
      }
    });
  });
});
