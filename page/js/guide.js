// The help guide: a dialog of slides, also shown as the welcome screen at start-up. Its buttons can
// start the tour again, make the sample folder or pick a folder.
'use strict';

let guideAt = 0;      // the slide shown
let guideSlides = []; // the slide elements, made once

// ---- Builders (constant texts only; "**name**" parts are bold) ----

function gNode(tag, cls, parts) {
  const node = el(tag, cls);
  for (const part of parts || []) {
    if (part === null || part === undefined) continue;
    if (typeof part === 'string') wzRich(node, part);
    else node.appendChild(part);
  }
  return node;
}
function gH(text) { return el('h4', 'gh', text); }
function gP(text, cls) { return wzRich(el('p', cls || 'gp'), text); }
function gCard(title, text) { return gNode('div', 'gcard', [el('div', 'gct', title), gP(text, 'gcx')]); }
function gCards(cls, cards) { return gNode('div', 'gcards ' + (cls || ''), cards); }
function gTip(text) { return gP(text, 'gtip'); }
function gBtn(text, cls, onClick) {
  const b = el('button', 'btn ' + (cls || ''), text);
  b.type = 'button';
  b.addEventListener('click', onClick);
  return b;
}
function gPill(text, cls) { return el('span', 'pill ' + cls, text); }

// The support address where a text names it; filled when the guide opens (the settings arrive
// after the page is made).
function gSupport() { return el('b', 'gsupport', ''); }
function fillSupport() {
  const email = SUPPORT && SUPPORT.email ? SUPPORT.email : '';
  document.querySelectorAll('#guide .gsupport').forEach(function (node) {
    node.textContent = email || 'адреса за поддръжка';
  });
}

// ---- The screen sketch of slide 2 ----

const SVGNS = 'http://www.w3.org/2000/svg';
function svgEl(tag, attrs, text) {
  const node = document.createElementNS(SVGNS, tag);
  for (const k of Object.keys(attrs || {})) node.setAttribute(k, String(attrs[k]));
  if (text !== undefined) node.textContent = text;
  return node;
}

function screenSketch() {
  const svg = svgEl('svg', { viewBox: '0 0 560 292', class: 'gsketch', role: 'img', 'aria-label': 'Екранът на Tavrix' });
  const add = function (tag, attrs, text) { const n = svgEl(tag, attrs, text); svg.appendChild(n); return n; };
  add('rect', { x: 0.5, y: 0.5, width: 559, height: 291, rx: 10, class: 'sk-frame' });
  // Side bar
  add('rect', { x: 0.5, y: 0.5, width: 92, height: 291, rx: 10, class: 'sk-side' });
  add('text', { x: 12, y: 22, class: 'sk-brand' }, 'Tavrix');
  add('rect', { x: 8, y: 34, width: 76, height: 18, rx: 5, class: 'sk-acc' });
  add('text', { x: 16, y: 46, class: 'sk-t sk-white' }, 'Табло');
  add('text', { x: 16, y: 68, class: 'sk-t' }, 'Настройки');
  add('text', { x: 16, y: 88, class: 'sk-t' }, 'Сметки');
  // Folder zone with its two buttons
  add('rect', { x: 104, y: 10, width: 444, height: 58, rx: 8, class: 'sk-zone' });
  add('text', { x: 326, y: 28, class: 'sk-t', 'text-anchor': 'middle' }, 'Пусни файлове тук или избери папка');
  add('rect', { x: 244, y: 38, width: 74, height: 18, rx: 5, class: 'sk-acc' });
  add('text', { x: 281, y: 50, class: 'sk-t sk-white', 'text-anchor': 'middle' }, 'Избери папка');
  add('rect', { x: 324, y: 38, width: 90, height: 18, rx: 5, class: 'sk-btn' });
  add('text', { x: 369, y: 50, class: 'sk-t', 'text-anchor': 'middle' }, 'Създай примерни');
  // Five summary tiles
  const tiles = ['Файлове', 'За проверка', 'Дубликати', 'Обща сума', 'ДДС'];
  tiles.forEach(function (t, i) {
    const x = 104 + i * 89.6;
    add('rect', { x: x, y: 78, width: 84, height: 30, rx: 6, class: 'sk-box' });
    add('text', { x: x + 8, y: 90, class: 'sk-t' }, t);
    add('rect', { x: x + 8, y: 96, width: 34, height: 5, rx: 2, class: 'sk-bar' });
  });
  // Toolbar: the company field and the three actions
  add('rect', { x: 104, y: 118, width: 444, height: 34, rx: 6, class: 'sk-box' });
  add('rect', { x: 114, y: 126, width: 96, height: 18, rx: 4, class: 'sk-input' });
  add('text', { x: 121, y: 139, class: 'sk-t sk-strong' }, '123456789');
  add('rect', { x: 368, y: 126, width: 54, height: 18, rx: 5, class: 'sk-acc' });
  add('text', { x: 395, y: 139, class: 'sk-t sk-white', 'text-anchor': 'middle' }, 'Подреди');
  add('rect', { x: 427, y: 126, width: 54, height: 18, rx: 5, class: 'sk-btn' });
  add('text', { x: 454, y: 139, class: 'sk-t', 'text-anchor': 'middle' }, 'Преглед');
  add('rect', { x: 486, y: 126, width: 54, height: 18, rx: 5, class: 'sk-btn' });
  add('text', { x: 513, y: 139, class: 'sk-t', 'text-anchor': 'middle' }, 'Експорт');
  // The table: its header and a few rows
  add('rect', { x: 104, y: 162, width: 444, height: 104, rx: 6, class: 'sk-box' });
  const cols = [['Файл', 112], ['Дата', 170], ['Доставчик', 214], ['Сума', 302], ['Посока', 350], ['Плащане', 404], ['Статус', 470]];
  for (const c of cols) add('text', { x: c[1], y: 176, class: 'sk-t sk-head' }, c[0]);
  for (let i = 0; i < 4; i++) {
    const y = 186 + i * 19;
    add('line', { x1: 104, x2: 548, y1: y - 4, y2: y - 4, class: 'sk-line' });
    add('rect', { x: 112, y: y + 2, width: 44, height: 5, rx: 2, class: 'sk-bar' });
    add('rect', { x: 214, y: y + 2, width: 70, height: 5, rx: 2, class: 'sk-bar' });
    add('rect', { x: 350, y: y + 1, width: 40, height: 7, rx: 3, class: i === 2 ? 'sk-green' : 'sk-blue' });
    add('rect', { x: 404, y: y + 1, width: 44, height: 7, rx: 3, class: 'sk-bar' });
    add('rect', { x: 470, y: y + 1, width: 50, height: 7, rx: 3, class: i === 1 ? 'sk-amber' : 'sk-green' });
  }
  // The assistant button
  add('circle', { cx: 534, cy: 276, r: 11, class: 'sk-accfill' });
  add('text', { x: 534, y: 280, class: 'sk-t sk-white', 'text-anchor': 'middle' }, 'AI');
  // Numbered markers
  const marks = [[236, 47], [100, 93], [110, 135], [364, 135], [338, 172], [516, 276]];
  marks.forEach(function (m, i) {
    add('circle', { cx: m[0], cy: m[1], r: 8, class: 'sk-mark' });
    add('text', { x: m[0], y: m[1] + 3.5, class: 'sk-marknum', 'text-anchor': 'middle' }, String(i + 1));
  });
  return svg;
}

function legend() {
  const items = [
    ['Избери папка / Създай примерни', 'оттук започваш'],
    ['Обобщение', 'файлове, за проверка, дубликати, суми'],
    ['ЕИК на клиента', 'по него се различава приход от разход'],
    ['Подреди · Преглед · Експорт', 'действията'],
    ['Посока и Плащане', 'ключовите колони'],
    ['AI помощник', 'питай, ако нещо не е ясно'],
  ];
  return gNode('div', 'glegend', items.map(function (it, i) {
    return gNode('div', 'glitem', [el('span', 'gnum', String(i + 1)),
      gNode('span', '', [el('b', '', it[0]), ' — ' + it[1]])]);
  }));
}

// ---- Slides ----

function slideWhat() {
  const flow = gNode('div', 'gflow', [
    gNode('div', 'gtile', [el('b', '', '1. Избери папка'), el('span', '', 'или „Създай примерни"')]),
    el('span', 'garrow', '→'),
    gNode('div', 'gtile', [el('b', '', '2. Прегледай'), el('span', '', 'AI разчита фактурите')]),
    el('span', 'garrow', '→'),
    gNode('div', 'gtile', [el('b', '', '3. Експортирай'), el('span', '', 'CSV · Excel')]),
  ]);
  const tip = gTip('💡 Съвет: въведи **ЕИК на клиента** в лентата — само цифри. Без него Tavrix не разпознава приход и разход.');
  tip.id = 'wtip';
  const lead = gBtn('▶ Води ме стъпка по стъпка', 'primary gfull', function () { hideGuide(); wzRestart(); });
  const samples = gBtn('✨ Пробвай с примерни', '', function () { hideGuide(); hook('makeSamples'); });
  const pick = gBtn('📁 Избери моя папка', '', function () { hideGuide(); hook('chooseFolder'); });
  return [
    gH('💡 Какво прави Tavrix'),
    gP('Tavrix разчита фактури и касови бележки с AI — доставчик, ЕИК, дата, сума — и ги подготвя за ' +
      'счетоводната програма. Твоите файлове остават непипнати: правят се подредени копия.'),
    gH('⚡ Как работи за 3 клика'),
    flow,
    gP('Подреждането в папки е по желание — с бутона **Подреди папката**.', 'gp gmuted'),
    tip,
    lead,
    gNode('div', 'grow2', [samples, pick]),
  ];
}

function slideScreen() {
  return [gH('🖥️ Преглед на екрана'), screenSketch(), legend()];
}

function slideDirection() {
  return [
    gH('🔀 Приход или разход'),
    gP('Въведи **ЕИК на клиента** — само цифри. Когато фирмата е доставчик във фактурата, документът е ' +
      'приход (продажба); когато е получател — разход (покупка). Без ЕИК колоната **Посока** остава празна. ' +
      'Име не върши работа: имената се сравняват буквално и една буква разлика ги прави различни фирми.'),
    gCards('two', [
      gCard('Името се проверява онлайн', 'Под полето излиза официалното име от регистъра — сгрешена цифра се вижда веднага.'),
      gCard('Фирмите се помнят', 'Стрелката на полето показва фирмите, по които си работил; следващия месец избираш оттам.'),
    ]),
    gH('🖼️ Как изглежда фактура'),
    gP('Tavrix чете PDF файлове, снимки и сканове, документи на няколко страници и обърнати сканове, ' +
      'които изправя сам. Ако името в регистъра се различава от разчетеното, редът се маркира с ⚠.'),
    gP('Разчита и ръкописни фактури, а където не е сигурен, маркира реда за проверка, вместо да гадае. ' +
      'Всяка клетка може да се поправи.'),
  ];
}

function slideColumns() {
  return [
    gH('📋 Колоните'),
    gCards('two', [
      gCard('Официално име (VIES)', 'Името от регистъра; ⚠ бележи разлика с разчетеното. Фирма, намерена в ' +
        'регистъра, се помни 30 дни. „VIES не отговаря“ значи, че регистърът на ЕС е недостъпен и проверката ' +
        'остава за по-късно.'),
      gCard('Посока', 'Приходна или разходна спрямо ЕИК на клиента. Кликни клетката, за да я смениш.'),
      gCard('Плащане', 'В брой, по банка, с карта или смесено — както е в документа.'),
      gCard('Статус', 'Готово, за проверка или дубликат, с процента увереност на AI-я.'),
      gCard('📋 Редове и подсметки', 'Редовете на документа. Предложенията от сметкоплана на клиента са в жълто, ' +
        'потвърдените със **Запомни** — в зелено. В Микроинвест XML влизат като една операция с няколко части.'),
    ]),
  ];
}

function slideConfidence() {
  return [
    gH('🎯 Колко е сигурен AI-ят'),
    gP('Процентът до статуса е собствената оценка на AI-я колко добре е разчел документа.'),
    gNode('div', 'gpills', [gPill('Готово 95%', 's-green'), gPill('За проверка 72%', 's-amber'),
      gPill('Провери 45%', 's-red'), el('span', 'gmuted', 'под 60% целият ред светва в червено')]),
    gCards('two', [
      gCard('⚠ до името на файла', 'Файлът изобщо не е разчетен. Посочи знака, за да видиш защо.'),
      gCard('Валута „лв ⚠"', 'В България се плаща в евро; двуезична фактура се взема в евро. Документ, ' +
        'разчетен в лева, се поправя в колоната **Валута** — сумата остава същата.'),
    ]),
    gTip('💡 Висок процент не е гаранция — затова Tavrix прави и свои проверки: ЕИК, ставка на ДДС, ' +
      'сметки, месец.'),
  ];
}

function slideEditing() {
  return [
    gH('✎ Поправяне направо в таблицата'),
    gCards('three', [
      gCard('Смениш ли нетото', 'ДДС и общата сума се преизчисляват сами.'),
      gCard('Смениш ли име или ЕИК', 'Новият ЕИК се проверява пак във VIES, а посоката се определя наново.'),
      gCard('Корекциите се пазят', 'Поправката се помни за файла и важи и при следващо пускане на папката.'),
    ]),
    gH('🔍 Проверка преди експорт'),
    gP('Преди експорт Tavrix посочва какво би спънало счетоводната програма: липсващ ЕИК или дата, странна ' +
      'ставка на ДДС, сметки, които програмата би отказала. **Прегледай ги** оставя в таблицата само ' +
      'проблемните редове — те изчезват един по един, докато ги оправяш. Експортът никога не се спира.'),
  ];
}

function slideExport() {
  return [
    gH('📊 Експорт за счетоводството'),
    gCards('three', [
      gCard('CSV', 'Таблица за почти всяка програма, с трите сметки.'),
      gCard('Excel (.xlsx)', 'Същата таблица като работна книга.'),
      gCard('Excel (.xls)', 'Същото в стария формат — за програми, които не виждат .xlsx.'),
      gCard('Микроинвест XML', 'Влиза направо в Делта Про като операции, без съпоставяне на колони.'),
      gCard('Микроинвест Excel', 'Импорт в Делта с две сметки на документ; ДДС-то Делта смята сама.'),
      gCard('Алгос XML', 'Пакет документи за импорт в Алгос.'),
      gCard('По мярка', 'Твои колони, в твоя ред.'),
    ]),
    gTip('💡 Колебаеш ли се за Микроинвест — избери **Микроинвест XML**.'),
    gH('➖ Кредитни и дебитни известия'),
    gNode('div', 'gpills', [gPill('Кред. известие', 'p-credit'), gPill('Деб. известие', 'p-debit')]),
    gP('Кредитните известия са с отрицателни суми и в таблицата, и в експорта. Взема се номерът на самото ' +
      'известие. Ако видът е разчетен грешно, смени го в колоната **Вид документ** — знаците се обръщат сами.'),
  ];
}

function slideAccounts() {
  return [
    gH('🧾 Сметките — кой ги решава'),
    gCards('three', [
      gCard('602', 'Разходи за външни услуги — сметката за разход.'),
      gCard('401', 'Доставчици.'),
      gCard('411', 'Клиенти.'),
      gCard('703', 'Приходи от продажби на услуги.'),
      gCard('453/1', 'ДДС при покупките.'),
      gCard('453/2', 'ДДС при продажбите.'),
    ]),
    gP('Сменят се от **🧾 Сметки** само когато сметката има подсметки или фирмата води друг сметкоплан.'),
    el('h5', 'gh5', '✎ Колоната „Сметка" — за всеки документ поотделно'),
    gNode('ul', 'glist', [
      gNode('li', '', ['**Бледа стойност** — никой не я е избирал, идва по подразбиране.']),
      gNode('li', '', ['**Удебелена стойност** — избрана за този документ.']),
      gNode('li', '', ['Помни се по доставчик — следващия месец идва сама.']),
      gNode('li', '', ['Изтриеш ли клетката, Tavrix я забравя.']),
    ]),
    el('h5', 'gh5', '➗ При „Микроинвест Excel" ДДС сметките не участват'),
    gP('При XML Tavrix смята трите записа — разход, ДДС и доставчик. При Excel на документ има само две ' +
      'сметки, а Делта смята данъка по своя сметкоплан, затова там ДДС сметките трябва да имат зададена категория.'),
  ];
}

function slideSafety() {
  const again = gBtn('Покажи съветника пак', '', function () { hideGuide(); wzRestart(); });
  const live = gBtn('Отвори помощ на живо', '', function () { hook('liveHelp'); });
  return [
    gH('🔒 Сигурност'),
    gP('Файловете ти остават на компютъра. За разчитане съдържанието на документа се изпраща защитено до AI ' +
      'услугата, обработва се и не се съхранява, нито се ползва за обучение.'),
    gH('🧭 Съветник за първи път'),
    gP('Стъпките от папката до готовия файл. Показва се веднъж, при първото пускане; оттук можеш да го пуснеш ' +
      'пак — той изчаква, докато затвориш този прозорец.'),
    again,
    gH('🖥️ Помощ на живо'),
    gNode('p', 'gp', ['Отдалечена помощ по уговорка — пиши ни на ', gSupport(), '.']),
    gNode('div', 'grow2', [live]),
    el('div', 'glhmsg', ''),
    gP('Ти решаваш какво да разрешиш и можеш да прекъснеш връзката по всяко време. Нищо не се инсталира — ' +
      'инструментът е част от Windows.', 'gp gmuted'),
    gNode('p', 'gtip', ['💡 Въпроси и проблеми — пиши ни на ', gSupport(), '.']),
  ];
}

const GUIDE_SLIDES = [slideWhat, slideScreen, slideDirection, slideColumns, slideConfidence, slideEditing,
  slideExport, slideAccounts, slideSafety];

// ---- The dialog ----

function buildGuide() {
  const box = document.querySelector('#guide .mbox');
  box.classList.add('guidebox');
  box.replaceChildren();
  const x = el('span', 'gx', '✕');
  x.title = 'Затвори';
  x.addEventListener('click', hideGuide);
  const head = gNode('div', 'ghead', [el('h3', '', 'Помощ и водач'), x]);
  const body = el('div', 'gbody');
  guideSlides = GUIDE_SLIDES.map(function (make) {
    const slide = gNode('div', 'gslide', make());
    body.appendChild(slide);
    return slide;
  });
  // The message area of the live help on the last slide.
  const msg = body.querySelector('.glhmsg');
  if (msg) msg.id = 'lhmsg';
  const prev = gBtn('← Назад', '', function () { guideGo(-1); });
  prev.id = 'gprev';
  const dots = el('div', '');
  dots.id = 'gdots';
  guideSlides.forEach(function (s, i) {
    const d = el('span', 'gdot');
    d.title = String(i + 1);
    d.addEventListener('click', function () { guideShow(i); });
    dots.appendChild(d);
  });
  const next = gBtn('Напред →', 'primary', function () {
    if (guideAt >= guideSlides.length - 1) hideGuide(); else guideGo(1);
  });
  next.id = 'gnext';
  const nav = gNode('div', 'gnav', [prev, dots, next]);
  const dont = document.createElement('input');
  dont.type = 'checkbox';
  dont.id = 'wdont';
  const dontLabel = gNode('label', 'gdont', [dont, ' Не показвай този екран при стартиране']);
  box.append(head, body, nav, dontLabel);
}

function guideShow(i) {
  const n = guideSlides.length;
  guideAt = Math.max(0, Math.min(i, n - 1));
  guideSlides.forEach(function (s, k) { s.classList.toggle('on', k === guideAt); });
  const dots = byId('gdots').children;
  for (let k = 0; k < dots.length; k++) dots[k].classList.toggle('on', k === guideAt);
  byId('gprev').style.visibility = guideAt === 0 ? 'hidden' : 'visible';
  byId('gnext').textContent = guideAt === n - 1 ? 'Готово ✓' : 'Напред →';
  document.querySelector('#guide .gbody').scrollTop = 0;
}

function guideGo(delta) { guideShow(guideAt + delta); }

function showGuide() {
  byId('wtip').style.display = byId('mycompany').value.trim() ? 'none' : '';
  byId('wdont').checked = false;
  fillSupport();
  guideShow(0);
  showModal('guide');
  document.querySelector('#guide .mbox').scrollTop = 0;
  hook('wzCheck'); // the tour steps aside while the guide covers the page
}

function hideGuide() {
  if (byId('wdont').checked && hasOp('set_welcome_off')) api.set_welcome_off(true).then(settingSaved, function () {});
  hideModal('guide');
  hook('wzCheck');
}

// "❔ Помощ и поддръжка" and the welcome screen at start-up.
function openGuide() { showGuide(); }

buildGuide();
