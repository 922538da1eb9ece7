// The guided tour: a bubble that points at the real control of the next thing to do and waits for
// the user to use it, and the edit hint above the table.
//
// The tour has no working buttons of its own apart from its acknowledgements: it lights a control
// of the page and waits. The current step is never stored; it is computed from the page's real
// state every time (folder, company field, rows, and the progress marks in `WZ`), so that a step
// done ahead of time or a restart can never put it out of step. Only "finished" lasts, through the
// host (`set_wizard_done`).
'use strict';

const WZN = 8; // the number of steps: the counter, the bar and the end all read it

// The tour's state; `done` is set at start-up from the settings when the tour was finished before.
Object.assign(WZ, {
  edited: false,   // a cell correction was stored
  sorted: false,   // a run with sorting finished without error
  exported: false, // a whole-run export succeeded
  ack4: false,     // "Разбрах" on the clean-table variant of step 4
  accAck: false,   // the accounts dialog was opened, or "Разбрах, продължи" on step 6
  planAck: false,  // "Разбрах, продължи" on step 7
  off: false,      // switched off until the next start ("✕" on the pill)
  min: false,      // minimised to the pill ("Ще го направя после")
  wait: false,     // a retry is pending while a dialog covers the page
});
let wzLit = null;      // the control currently lit
let wzStarted = false; // the tour shows nothing before it is started (start-up or the guide)

// ---- Small builders: texts with bold names, from the tour's own constant texts ----

// "**name**" parts become bold; everything is text, nothing is parsed as markup.
function wzRich(parent, text) {
  String(text).split('**').forEach(function (part, i) {
    if (!part) return;
    parent.appendChild(i % 2 ? el('b', '', part) : document.createTextNode(part));
  });
  return parent;
}
function wzPara(kind, text) { return wzRich(el('div', 'wz' + kind), text); }
function wzButton(text, primary, onClick) {
  const b = el('button', 'btn' + (primary ? ' primary' : ''), text);
  b.type = 'button';
  b.addEventListener('click', function (e) { e.stopPropagation(); onClick(); });
  return b;
}

// ---- Steps ----

function wzHasRows() { return Array.isArray(allRows) && allRows.length > 0; }
function wzReviewRows() {
  return wzHasRows() && allRows.some(function (r) { return r && r.review === true && !r.reviewed; });
}

// The current step: the first whose condition is unmet; WZN + 1 when every one is met.
function wzStep() {
  if (!folder) return 1;
  if (!byId('mycompany').value.trim()) return 2;
  if (!wzHasRows()) return 3;
  if (!WZ.edited && !WZ.ack4) return 4;
  if (!WZ.sorted) return 5;
  if (!WZ.accAck) return 6;
  if (!WZ.planAck) return 7;
  if (!WZ.exported) return 8;
  return WZN + 1;
}

// What a step shows: {title, body: [nodes], action: text or null, extras: [nodes]}.
function wzBody(step) {
  switch (step) {
    case 1: return {
      title: 'Избери папка с фактури',
      body: [wzPara('p', 'PDF, снимки или сканове — може смесено, в една папка.')],
      action: 'Натисни „**Избери папка**" тук',
      extras: [wzPara('mini', 'Нямаш готова папка? Съседният бутон **Създай примерни фактури** прави 12 примерни ' +
        'фактури, за да пробваш.')],
    };
    case 2: return {
      title: 'Чия е фирмата',
      body: [
        wzPara('p', 'Въведи ЕИК на фирмата, чиито документи обработваш — само цифри. Под полето излиза ' +
          'официалното име от регистъра, така че сгрешена цифра се вижда веднага.'),
        wzPara('hi', '**Име не върши работа.** По име Tavrix не може да различи приход от разход, не проверява ' +
          'във VIES и не зарежда сметкоплан — всичко това върви по ЕИК.'),
      ],
      action: 'Попълни полето „**ЕИК на клиента**" горе',
      extras: [wzPara('mini', 'Следващия месец не го пишеш пак — цъкаш стрелката на полето и избираш фирмата по име.')],
    };
    case 3: return {
      title: 'Виж какво е разчел',
      body: [wzPara('p', 'Файловете ти не се пипат — Tavrix само чете и показва.')],
      action: 'Натисни „**Само преглед**"',
      extras: [],
    };
    case 4:
      if (wzReviewRows()) {
        return {
          title: 'Поправи един ред',
          body: [
            wzPara('p', 'Един ред е маркиран за проверка — Tavrix не е сигурен, че го е прочел вярно.'),
            wzPara('hi', 'Всяка клетка със ✎ се поправя с едно кликване, а поправката се запомня.'),
          ],
          action: 'Кликни **осветената клетка** и я поправи',
          extras: [wzPara('mini', 'Стъпката минава сама, щом поправиш нещо.')],
        };
      }
      return {
        title: 'Всичко излезе чисто',
        body: [
          wzPara('p', 'Този път няма нищо за проверка.'),
          wzPara('hi', 'Когато Tavrix не е сигурен, редът светва в червено и се поправя с кликване на клетка със ✎.'),
        ],
        action: null,
        extras: [wzButton('Разбрах', true, wzAck4)],
      };
    case 5: return {
      title: 'Подреди папката',
      body: [
        wzPara('p', 'Tavrix прави копия с четими имена, подредени по дата и по приход и разход, в подпапка **_sorted**.'),
        wzPara('hi', 'Твоите файлове остават непипнати. Документите вече са прочетени, а поправките ти влизат ' +
          'в новите имена.'),
      ],
      action: 'Натисни „**Подреди папката**"',
      extras: [],
    };
    case 6: return {
      title: 'Сметките — виж ги веднъж',
      body: [
        wzPara('p', 'Счетоводните програми не приемат документ без сметка. Обичайните — **602**, **401**, **411**, ' +
          '**703**, **453/1**, **453/2** — вече са попълнени, така че експортът работи и без да ги пипаш.'),
        wzPara('hi', 'Шест полета, попълват се веднъж за фирма и влизат във всеки експорт: CSV, Excel, ' +
          'Микроинвест, Алгос и собствения формат.'),
        wzPara('hi', 'Ако фирмата има сметкоплан, не ги пишеш на ръка — следващата стъпка намира пет от шестте.'),
      ],
      action: 'Отвори „**Сметки**" вляво',
      extras: [
        wzButton('Разбрах, продължи', false, wzAcc),
        wzPara('mini', 'В таблицата има две колони: **Сметка** — разходът по този документ, и **Контрагент** — ' +
          'сметката на доставчика. И двете се помнят по контрагент.'),
      ],
    };
    case 7: return {
      title: 'Зареди сметкоплана — и петте се попълват сами',
      body: [
        wzPara('p', 'От **Сметки** → **Зареди сметкоплан…** зареждаш оборотната ведомост, изнесена от счетоводната ' +
          'програма — обикновено няколко файла, избрани заедно с Ctrl.'),
        wzPara('hi', 'Tavrix намира в нея сметките за доставчици, клиенти, ДДС при покупки, ДДС при продажби и ' +
          'приходи и ги предлага с бутона **Попълни ги горе**. Остава да напишеш само сметката за разход, ' +
          'защото тя е избор.'),
        wzPara('hi', 'При стара фирма с аналитичност сметката на всеки контрагент се попълва сама. Без ' +
          'сметкоплана програмата отказва документа, защото сметката има подсметки.'),
      ],
      action: 'Ако фирмата **не води аналитичност** — пропусни тази стъпка',
      extras: [
        wzButton('Разбрах, продължи', false, wzPlanAck),
        wzPara('mini', 'Сметкопланът се пази за ЕИК-а на фирмата на този компютър и всяко зареждане добавя към ' +
          'стария. Ако счетоводителят е сменен, първо натисни **Забрави го** — иначе два сметкоплана се ' +
          'смесват и се попълват чужди номера.'),
      ],
    };
    case 8: return {
      title: 'Направи експорт',
      body: [
        wzPara('p', 'Изнеси данните за счетоводната програма.'),
        wzPara('hi', 'CSV и Excel стават за почти всяка програма и носят трите сметки — дебит, кредит и ДДС. За ' +
          'Микроинвест Делта Про има два готови формата; XML влиза направо, без да съпоставяш колони, и е ' +
          'по-простият.'),
      ],
      action: 'Избери формат и натисни „**Експорт**"',
      extras: [wzPara('mini', 'Ако програмата не вижда .xlsx, **Excel (.xls)** е същият файл в стария формат.')],
    };
    default: return null;
  }
}

// A control that is drawn (has a box on the screen).
function wzSized(node) {
  if (!node || !node.isConnected) return false;
  const r = node.getBoundingClientRect();
  return r.width > 0 && r.height > 0;
}

// The control a step lights, or null.
function wzTarget(step) {
  switch (step) {
    case 1: {
      const b = byId('wzFolderBtn');
      return wzSized(b) ? b : byId('tourFolder');
    }
    case 2: {
      const f = byId('mycompany');
      return f ? f.closest('.field') || f : null;
    }
    case 3: return byId('tourPreview');
    case 4: {
      // The cell, not the row: a shadow on a table row does not draw reliably. The base first:
      // it is most often why a row is red.
      const red = Array.prototype.slice.call(byId('tbody').querySelectorAll('tr.lowconf'));
      const first = red.length ? red[0].querySelector('td.c-base') : null;
      if (wzSized(first)) return first;
      for (const tr of red) {
        for (const cell of tr.querySelectorAll('td.edc')) {
          const sign = cell.querySelector('.es');
          if (sign && sign.textContent === '▾' && wzSized(cell)) return cell;
        }
      }
      return byId('tourTable');
    }
    case 5: return byId('tourSort');
    case 6: case 7: return byId('navAcc');
    case 8: return byId('tourExport');
    default: return null;
  }
}

// ---- The bubble ----

let wzParts = null; // the bubble's fixed parts, made once
function wzBuild() {
  if (wzParts) return wzParts;
  const box = byId('wiz');
  box.replaceChildren();
  const arrow = el('div', 'wzarrow');
  const title = el('div', 'wztitle');
  const content = el('div', 'wzcontent');
  const bar = el('div', 'wzbar');
  for (let i = 0; i < WZN; i++) bar.appendChild(el('span', 'wzseg'));
  const foot = el('div', 'wzfoot');
  const label = el('span', 'wzlabel');
  const later = el('span', 'wzlater', 'Ще го направя после');
  later.addEventListener('click', function (e) { e.stopPropagation(); wzMin(); });
  foot.append(label, later);
  box.append(arrow, title, content, bar, foot);

  const pill = byId('wizpill');
  pill.replaceChildren();
  const pillStep = el('b', 'wzpstep');
  const pillX = el('span', 'wzpx', '✕');
  pillX.title = 'Скрий съветника';
  pillX.addEventListener('click', function (e) { e.stopPropagation(); wzClose(); });
  pill.append('Съветник · ', pillStep, pillX);
  pill.addEventListener('click', wzOpen);

  wzParts = { box: box, arrow: arrow, title: title, content: content, bar: bar, foot: foot, label: label,
    pill: pill, pillStep: pillStep };
  return wzParts;
}

function wzBar(step) {
  const segs = wzBuild().bar.children;
  for (let i = 0; i < segs.length; i++) {
    segs[i].className = 'wzseg' + (i + 1 < step ? ' past' : i + 1 === step ? ' now' : '');
  }
}

function wzShown() { return byId('wiz').style.display === 'block'; }

// Hides bubble and pill (the light stays as it is: callers remove it first).
function wzHideBoth() {
  const parts = wzBuild();
  parts.box.style.display = 'none';
  parts.pill.style.display = 'none';
}

// Layers that cover the page: the guide and the accounts dialog, and with them every other dialog,
// the message box and the progress overlay: a bubble left standing over the pre-check would hide
// its buttons, and the spotlight would darken whatever question is being asked.
const WZ_COVERS = ['guide', 'accounts', 'precheck', 'settings', 'chartask', 'linesov', 'lhbox', 'smodal', 'overlay'];

function wzBlocked() {
  for (const id of WZ_COVERS) {
    const d = byId(id);
    if (d && getComputedStyle(d).display !== 'none') return true;
  }
  return false;
}

// A covering layer that opens or closes re-evaluates the tour at once, whichever part opened it.
function wzWatchCovers() {
  let covered = wzBlocked();
  const watch = new MutationObserver(function () {
    const now = wzBlocked();
    if (now === covered) return;
    covered = now;
    wzCheck();
  });
  for (const id of WZ_COVERS) {
    const d = byId(id);
    if (d) watch.observe(d, { attributes: true, attributeFilter: ['style', 'class'] });
  }
}

function wzShow() {
  const parts = wzBuild();
  if (WZ.off || WZ.done) { wzUnlit(); wzHideBoth(); return; }
  if (wzBlocked()) {
    // A tour drawn over the welcome guide would darken exactly what the user is reading; it tries
    // again in 700 ms.
    wzUnlit();
    wzHideBoth();
    if (!WZ.wait) {
      WZ.wait = true;
      setTimeout(function () { WZ.wait = false; wzCheck(); }, 700);
    }
    return;
  }
  const step = wzStep();
  if (step > WZN) { wzFinish(); return; }
  if (WZ.min) {
    wzUnlit();
    parts.box.style.display = 'none';
    parts.pillStep.textContent = 'стъпка ' + step + ' от ' + WZN;
    parts.pill.style.display = 'flex';
    return;
  }

  const shown = wzBody(step);
  parts.title.textContent = shown.title;
  parts.content.replaceChildren();
  for (const node of shown.body) parts.content.appendChild(node);
  if (shown.action) {
    const act = el('div', 'wzact');
    act.appendChild(el('span', 'wzgo', '➜'));
    act.appendChild(wzRich(el('span', ''), shown.action));
    parts.content.appendChild(act);
  }
  for (const node of shown.extras) parts.content.appendChild(node);
  parts.label.textContent = 'Стъпка ' + step + ' от ' + WZN;
  parts.foot.style.display = '';
  wzBar(step);
  parts.pill.style.display = 'none';
  parts.box.style.display = 'block';

  wzUnlit();
  const target = wzTarget(step);
  if (target && wzSized(target)) {
    try { target.scrollIntoView({ block: 'center', inline: 'nearest', behavior: 'smooth' }); } catch (e) {
      target.scrollIntoView();
    }
    wzLit = target;
    wzLit_place(target);
    wzPlace(target);
    // The smooth scroll may still be moving: light and place once more.
    setTimeout(function () {
      if (wzLit === target && wzShown()) { wzLit_place(target); wzPlace(target); }
    }, 420);
  } else {
    parts.arrow.style.display = 'none';
    wzCorner();
  }
}

// Shows the tour unless it is off, done or not started; the other parts call it after every change
// of state.
function wzCheck() {
  if (!wzStarted || WZ.off || WZ.done) return;
  wzShow();
}

// Bubble and light follow the lit control on every resize and scroll.
function wzReflow() {
  if (WZ.off || WZ.done || WZ.min || !wzLit || !wzShown()) return;
  wzLit_place(wzLit);
  wzPlace(wzLit);
}

// ---- Spotlight and placing ----

function wzLit_place(target) {
  const ring = byId('wzring');
  const r = target ? target.getBoundingClientRect() : null;
  if (!r || r.width <= 0 || r.height <= 0) { ring.style.display = 'none'; return; }
  ring.style.left = (r.left - 5) + 'px';
  ring.style.top = (r.top - 5) + 'px';
  ring.style.width = (r.width + 10) + 'px';
  ring.style.height = (r.height + 10) + 'px';
  ring.style.display = 'block';
}

function wzUnlit() {
  wzLit = null;
  byId('wzring').style.display = 'none';
}

function wzClamp(v, lo, hi) { return Math.max(lo, Math.min(v, hi)); }

// Puts the bubble next to `target`: below, above, to the right, to the left, in that order of
// preference, always inside the window; the arrow points at the control's centre.
function wzPlace(target) {
  const parts = wzBuild();
  const box = parts.box;
  const arrow = parts.arrow;
  const r = target.getBoundingClientRect();
  const W = window.innerWidth;
  const H = window.innerHeight;
  const w = box.offsetWidth || 332;
  const h = box.offsetHeight || 200;
  const GAP = 14;
  const M = 10;
  let left;
  let top;
  let dir = '';
  if (r.bottom + GAP + h <= H - M) { top = r.bottom + GAP; left = r.left; dir = 'up'; }
  else if (r.top - GAP - h >= M) { top = r.top - GAP - h; left = r.left; dir = 'down'; }
  else if (r.right + GAP + w <= W - M) { left = r.right + GAP; top = r.top; dir = 'left'; }
  else if (r.left - GAP - w >= M) { left = r.left - GAP - w; top = r.top; dir = 'right'; }
  else { left = r.left; top = wzClamp(r.bottom + GAP, M, H - h - M); }
  left = Math.max(M, Math.min(left, W - w - M));
  top = Math.max(M, Math.min(top, H - h - M));
  // An empty value would fall back to the stylesheet's left 0 / top 0 and stretch the bubble.
  box.style.right = 'auto';
  box.style.bottom = 'auto';
  box.style.left = left + 'px';
  box.style.top = top + 'px';

  arrow.className = 'wzarrow' + (dir ? ' ' + dir : '');
  if (!dir) { arrow.style.display = 'none'; return; }
  arrow.style.display = 'block';
  arrow.style.left = arrow.style.top = arrow.style.right = arrow.style.bottom = '';
  if (dir === 'up' || dir === 'down') {
    arrow.style.left = wzClamp(r.left + r.width / 2 - left - 6, 14, w - 24) + 'px';
    if (dir === 'up') arrow.style.top = '-7px'; else arrow.style.bottom = '-7px';
  } else {
    arrow.style.top = wzClamp(r.top + r.height / 2 - top - 6, 14, h - 24) + 'px';
    if (dir === 'left') arrow.style.left = '-7px'; else arrow.style.right = '-7px';
  }
}

function wzCorner() {
  const box = wzBuild().box;
  box.style.left = 'auto';
  box.style.top = 'auto';
  box.style.right = '22px';
  box.style.bottom = '22px';
}

// ---- Finishing, minimising, switching off ----

function wzFinish() {
  const parts = wzBuild();
  WZ.done = true;
  wzUnlit();
  parts.pill.style.display = 'none';
  parts.arrow.style.display = 'none';
  parts.title.textContent = 'Готово';
  parts.content.replaceChildren(
    wzPara('p', 'Подредените копия са в подпапка **_sorted**, а справката — там, където я записа.'),
    wzPara('hi', 'Оттук нататък същите стъпки отнемат под минута.'),
    wzButton('Затвори', true, wzHide));
  parts.foot.style.display = 'none';
  wzBar(WZN + 1);
  wzCorner();
  parts.box.style.display = 'block';
  if (hasOp('set_wizard_done')) api.set_wizard_done(true).then(function () {}, function () {});
}

function wzHide() { wzUnlit(); wzHideBoth(); }
function wzMin() { WZ.min = true; wzShow(); }
function wzOpen() { WZ.min = false; wzShow(); }
function wzClose() { WZ.off = true; wzShow(); }
function wzAck4() { WZ.ack4 = true; wzShow(); }
function wzAcc() { WZ.accAck = true; wzShow(); }
function wzPlanAck() { WZ.planAck = true; wzShow(); }

// From the guide: the folder and the company stay (real state); every progress mark goes, or a user
// who went through once would see only "Готово".
function wzRestart() {
  for (const k of ['off', 'min', 'done', 'ack4', 'accAck', 'planAck', 'edited', 'sorted', 'exported']) WZ[k] = false;
  wzStarted = true;
  wzShow();
}

// ---- What the other parts of the page call ----

// 900 ms after the configuration arrived, unless the tour was finished before.
function wzStart() { wzStarted = true; wzCheck(); }
function wzSetDone() { WZ.done = true; wzHide(); }

// A step done elsewhere in the page: 'edit' (a stored correction), 'sort' (a sorting run),
// 'export' (a whole-run export), 'accounts' (the accounts dialog opened).
function wzMark(what) {
  if (what === 'edit') WZ.edited = true;
  else if (what === 'sort') WZ.sorted = true;
  else if (what === 'export') WZ.exported = true;
  else if (what === 'accounts') WZ.accAck = true;
}

// ---- Edit hint above the table ----

function dismissEditHint() {
  byId('edithint').classList.remove('on');
  if (hasOp('set_edithint_off')) api.set_edithint_off(true).then(settingSaved, function () {});
}

function fillEditHint() {
  const bar = byId('edithint');
  const text = el('span', 'grow');
  text.append('✏️ Всяка клетка със ✎ е редактируема — кликни, за да оправиш: ');
  text.appendChild(el('b', '', 'дата, вид, номер, доставчик, ЕИК, основа, посока, плащане, сметка'));
  text.append('. Нова основа преизчислява ДДС и общата сума, нов ЕИК се проверява пак във VIES, статусът ' +
    'се попълва сам, а сметката се помни по доставчик и следващия месец идва сама.');
  const x = el('span', 'hx', '✕');
  x.title = 'Скрий';
  x.addEventListener('click', dismissEditHint);
  bar.replaceChildren(text, x);
}

function wireTour() {
  wzBuild();
  wzWatchCovers();
  fillEditHint();
  byId('mycompany').addEventListener('input', wzCheck);
  window.addEventListener('resize', wzReflow);
  // Scrolls of any scrolling box (the centre column, the table frame) reach the document in the
  // capture phase.
  document.addEventListener('scroll', wzReflow, true);
}

wireTour();
