// The help corner of the page: the assistant chat, live help through Quick Assist, the update
// button with its silent check and the guided update, and the red banner for missing PDF
// components.
//
// Everything that comes from the host or the service is set as text; links and bold words are
// built as elements.
'use strict';

let chatHist = [];  // the conversation, {role, content} in order; the greeting is not part of it
let UPD = null;     // the newer version found by the silent check

const CHAT_GREETING = 'Здравей! Аз съм помощникът на Tavrix. Питай ме как да разчиташ фактури, ' +
  'да експортираш към счетоводната програма, за приход/разход и др.';

// The support address, or a plain word when the settings have not arrived.
function supportEmail() { return SUPPORT.email || 'поддръжката'; }

// ---- Assistant ----

function hideHint() { byId('chathint').classList.add('gone'); }

function chatShown() { return byId('chatbox').classList.contains('open'); }

function toggleChat() {
  hideHint();
  const box = byId('chatbox');
  if (chatShown()) {
    box.classList.remove('open');
    byId('toast').classList.remove('besidechat');
    return;
  }
  byId('chatsupport').textContent = 'Когато отговорът не те устройва, пиши на ' + supportEmail() +
    ' — там отговаря човек.';
  box.classList.add('open');
  byId('toast').classList.add('besidechat');
  if (!chatHist.length && !byId('chatmsgs').children.length) appendMsg('assistant', CHAT_GREETING);
  setTimeout(function () { byId('chatin').focus(); }, 50);
}

function scrollChat() {
  const list = byId('chatmsgs');
  list.scrollTop = list.scrollHeight;
}

// Shows one message; answers its element so that a placeholder can be filled in later.
function appendMsg(role, text) {
  const msg = el('div', 'cmsg ' + (role === 'user' ? 'me' : 'bot'), text);
  byId('chatmsgs').appendChild(msg);
  scrollChat();
  return msg;
}

function chatProblem() {
  return 'Възникна проблем. Ако се повтаря, пиши ни на ' + supportEmail() + '.';
}

function sendChat() {
  const input = byId('chatin');
  const text = input.value.trim();
  if (!text) return;
  input.value = '';
  appendMsg('user', text);
  chatHist.push({ role: 'user', content: text });
  const holder = appendMsg('assistant', '…');
  holder.scrollIntoView({ block: 'nearest' });
  if (!hasOp('chat')) { holder.textContent = 'Няма връзка.'; return; }
  api.chat(JSON.stringify(chatHist)).then(function (answer) {
    const reply = answer && typeof answer.reply === 'string' ? answer.reply : '';
    if (reply) {
      holder.textContent = reply;
      chatHist.push({ role: 'assistant', content: reply });
    } else {
      holder.textContent = answer && answer.error ? String(answer.error) : chatProblem();
    }
    scrollChat();
  }, function () { /* the placeholder stays */ });
}

// ---- Live help ----

function liveHelpShown() {
  const layer = byId('lhbox');
  return !!layer && layer.style.display === 'flex';
}

function liveHelpBox() {
  let layer = byId('lhbox');
  if (!layer) {
    layer = el('div');
    layer.id = 'lhbox';
    const card = el('div', 'lhcard');
    const ask = el('p', 'lhtext');
    ask.append('Пиши ни на ', el('b', 'lhmail'), ', за да се уговорим за удобен час. ' +
      'Отговаряме в работни дни.');
    const open = el('button', 'btn primary', 'Отвори помощ на живо');
    open.type = 'button';
    open.id = 'lhopen';
    open.addEventListener('click', liveHelp);
    const close = el('button', 'btn', 'Затвори');
    close.type = 'button';
    close.id = 'lhclose';
    close.addEventListener('click', function () { layer.style.display = 'none'; });
    const buttons = el('div', 'lhbtns');
    buttons.append(open, close);
    const msg = el('div', 'lhmsg');
    msg.id = 'lhmsg2';
    card.append(
      el('h3', 'lhhead', '🖥️ Помощ на живо'),
      el('p', 'lhtext muted', 'Ако нещо не се получава, можем да го погледнем заедно — ти виждаш ' +
        'екрана си, ние ти показваме къде да натиснеш.'),
      ask,
      el('p', 'lhtext muted', 'В уговорения час натисни бутона долу, избери „Получаване на помощ“ и ' +
        'въведи кода от шест знака, който ти казваме.'),
      buttons, msg,
      el('p', 'lhnote muted', '🔒 Ти избираш какво разрешаваш и прекъсваш връзката по всяко време. ' +
        'Нищо не се инсталира — програмата е част от Windows.'));
    layer.appendChild(card);
    document.body.appendChild(layer);
  }
  layer.querySelector('.lhmail').textContent = supportEmail();
  layer.style.display = 'flex';
}

// The live-help message area: the dialog's when the dialog is shown, else the guide's.
function liveHelpArea() {
  const area = liveHelpShown() ? byId('lhmsg2') : byId('lhmsg');
  if (area) area.style.display = 'block';
  return area;
}

function liveHelp() {
  const area = liveHelpArea();
  if (!area) return;
  if (!hasOp('live_help')) {
    area.textContent = 'Няма връзка с програмата. Пиши ни на ' + supportEmail() + '.';
    return;
  }
  area.textContent = 'Отварям…';
  api.live_help().then(function (answer) {
    area.replaceChildren();
    if (answer && answer.ok === true) {
      area.append('Отвори се прозорецът ', el('b', '', 'Quick Assist'), '.', document.createElement('br'),
        'Натисни ', el('b', '', 'Получаване на помощ'), ' и въведи кода от шест знака, който ти казваме.');
      return;
    }
    const store = answer && answer.store ? String(answer.store) : SUPPORT.store;
    const link = el('a', 'lhlink', 'Инсталирай го оттук');
    link.href = store;
    link.addEventListener('click', function (e) {
      e.preventDefault();
      if (hasOp('open_url')) api.open_url(store).catch(function () {});
    });
    area.append('Quick Assist липсва на този компютър. ', link, ', после натисни бутона пак.');
  }, function () {
    area.textContent = 'Няма връзка с програмата. Пиши ни на ' + supportEmail() + '.';
  });
}

// ---- Updates ----

// Compares two dot-separated versions number by number: 1 when `a` is higher, -1 when lower, 0
// when equal. A part counts as the number of its leading digits; a missing part counts as 0.
function verCmp(a, b) {
  const pa = String(a === undefined || a === null ? '' : a).split('.');
  const pb = String(b === undefined || b === null ? '' : b).split('.');
  const part = function (list, i) {
    const m = i < list.length ? /^\d+/.exec(list[i]) : null;
    return m ? parseInt(m[0], 10) : 0;
  };
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const x = part(pa, i);
    const y = part(pb, i);
    if (x !== y) return x > y ? 1 : -1;
  }
  return 0;
}

function isNewer(answer) {
  return !!answer && !answer.note && !!answer.latest && verCmp(answer.latest, answer.current) > 0;
}

function markUpdate(v) {
  UPD = String(v);
  const button = byId('updbtn');
  button.classList.add('upd');
  byId('updtxt').textContent = '⬆ Има нова версия ' + UPD;
  button.title = 'Има нова версия ' + UPD + ' — натисни, за да обновиш';
  if (!button.querySelector('.upddot')) button.appendChild(el('span', 'upddot'));
}

// A few seconds after start: marks the button when a newer version exists, and says nothing else.
function checkUpdateSilent() {
  if (!hasOp('check_update')) return;
  api.check_update().then(function (answer) {
    if (isNewer(answer)) markUpdate(answer.latest);
  }, function () {});
}

async function checkUpdate() {
  if (!hasOp('check_update')) { await sAlert('Няма връзка с програмата.'); return; }
  const button = byId('updbtn');
  if (button.disabled) return;
  button.disabled = true;
  let answer = null;
  try {
    answer = await api.check_update();
  } catch (e) {
    await sAlert('Проверката не успя: ' + reasonOf(e));
    return;
  } finally {
    button.disabled = false;
  }
  answer = answer && typeof answer === 'object' ? answer : {};
  const current = txt(answer.current);
  if (answer.note) {
    await sAlert(txt(answer.note) + ' (текуща версия ' + current + ')');
  } else if (isNewer(answer)) {
    await doUpdate(txt(answer.latest));
  } else {
    await sAlert('Имаш най-новата версия (' + current + ').');
  }
}

async function doUpdate(v) {
  if (!hasOp('start_update')) return;
  const yes = await sConfirm('Ще обновя Tavrix до версия ' + v + '.\n\n' +
    'Програмата ще се затвори и ще се отвори сама, вече обновена — няма нищо за сваляне или ' +
    'инсталиране на ръка. Windows ще попита веднъж за разрешение — отговори „Да“. Настройките, ' +
    'сметките и всичко твое остават.\n\nПродължавам?');
  if (!yes) return;
  showOverlay('Свалям новата версия…');
  let answer;
  try {
    answer = await api.start_update();
  } catch (e) {
    hideOverlay();
    return;
  }
  // Success never answers: the program closes and the installer takes over.
  hideOverlay();
  const error = answer && answer.error ? String(answer.error) : 'Обновяването не успя.';
  await sAlert(error);
  if (SUPPORT.site && hasOp('open_url')) api.open_url(SUPPORT.site).catch(function () {});
}

// ---- Environment banner ----

function showEnvBanner(env) {
  const bar = byId('envwarn');
  bar.replaceChildren();
  if (!env || env.pdf_ok !== false) { bar.classList.remove('on'); return; }
  const lib = env.pdf_library ? String(env.pdf_library) : 'MuPDF';
  const missing = [];
  if (env.pdf_reader === false) missing.push(lib + ' (четене на текста)');
  if (env.pdf_renderer === false) missing.push(lib + ' (изобразяване на страниците)');
  bar.append('⛔ ', el('b', '', 'PDF файловете няма да се четат.'), ' В тази инсталация липсва: ');
  missing.forEach(function (name, i) {
    if (i) bar.append(', ');
    bar.append(el('b', 'envname', name));
  });
  bar.append('. Снимките (JPG/PNG) работят нормално. Пиши ни на ', el('b', '', supportEmail()),
    ' и ще го оправим.');
  bar.classList.add('on');
}

// ---- Wiring ----

// The names under which the rest of the page calls these panels.
function silentUpdateCheck() { checkUpdateSilent(); }
function manualUpdateCheck() { return checkUpdate(); }
function openLiveHelp() { liveHelpBox(); }

function wireAssist() {
  byId('chatbtn').addEventListener('click', toggleChat);
  byId('chathint').addEventListener('click', toggleChat);
  byId('chathintx').addEventListener('click', function (e) { e.stopPropagation(); hideHint(); });
  byId('chatx').addEventListener('click', toggleChat);
  byId('chatsend').addEventListener('click', sendChat);
  byId('chatin').addEventListener('keydown', function (e) {
    if (e.key === 'Enter' && !e.isComposing) { e.preventDefault(); sendChat(); }
  });
}

wireAssist();
