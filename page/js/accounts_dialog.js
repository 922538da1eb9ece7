// The accounts dialog: the six default accounts, the Algos settings, the layout of the custom
// ("по мярка") export, the client's chart of accounts (load, confirm, forget, what was found in
// it) and the accounts remembered per counterparty.
//
// Nothing typed here reaches the settings until the dialog closes ("Готово" or a click beside the
// box): then the three groups of settings are stored with one call each, so that a half-typed
// account never does. The chart box and the remembered list are asked of the host afresh at every
// opening, because the user may have changed accounts in the table or the company since.
'use strict';

const ACC_FIELDS = [
  { key: 'expense', id: 'accExpense', label: 'Разход (дебит при покупка)', ph: '602' },
  { key: 'supplier', id: 'accSupplier', label: 'Доставчици (кредит)', ph: '401' },
  { key: 'customer', id: 'accCustomer', label: 'Клиенти (дебит при продажба)', ph: '411' },
  { key: 'income', id: 'accIncome', label: 'Приход (кредит)', ph: '703' },
  { key: 'vat_purchase', id: 'accVatPur', label: 'ДДС на покупките', ph: '453/1' },
  { key: 'vat_sale', id: 'accVatSale', label: 'ДДС на продажбите', ph: '453/2' },
];
const ACC_LABEL = {
  expense: 'Разход', supplier: 'Доставчици', customer: 'Клиенти', income: 'Приход',
  vat_purchase: 'ДДС покупки', vat_sale: 'ДДС продажби',
};

const ALG_FIELDS = [
  { key: 'podelenie', id: 'algPod', label: 'Поделение / Клон', ph: 'празно, ако фирмата е една' },
  { key: 'vid_dejnost', id: 'algDej', label: 'Вид дейност', ph: '1' },
  { key: 'sdelka_purchase', id: 'algSdP', label: 'Вид сделка — покупка', ph: '2' },
  { key: 'sdelka_sale', id: 'algSdS', label: 'Вид сделка — продажба', ph: '1' },
  { key: 'opis_name', id: 'algOpis', label: 'Име на описа', ph: 'празно = „Tavrix“ и периода' },
];

const NRA_FILER = { key: 'filer', id: 'nraFiler', label: 'Подава (име и фамилия)', ph: 'празно, ако не е нужно' };

const CX_SRC = [
  ['date', 'Дата'], ['doc_type', 'Вид документ'], ['number', 'Номер'], ['party', 'Контрагент'],
  ['eik', 'ЕИК'], ['vat_no', 'ДДС №'], ['base', 'Данъчна основа'], ['vat', 'ДДС'],
  ['rate', 'ДДС ставка %'], ['total', 'Обща сума'], ['currency', 'Валута'],
  ['direction', 'Тип (покупка/продажба)'], ['payment', 'Начин на плащане'],
  ['acc_dt', 'Сметка дебит'], ['acc_ct', 'Сметка кредит'], ['acc_vat', 'Сметка ДДС'],
  ['const', '— постоянна стойност —'],
];
const CX_STANDARD = ['date', 'doc_type', 'number', 'party', 'eik', 'vat_no', 'base', 'vat', 'total'];

// The eight layout settings: list id, settings key, entries (value, label), default.
const CX_LISTS = [
  { id: 'cxDelim', key: 'delim', label: 'Разделител', def: ';',
    opts: [[';', '; точка и запетая'], [',', ', запетая'], ['tab', 'табулация'], ['|', '| права черта']] },
  { id: 'cxEnc', key: 'encoding', label: 'Кодировка', def: 'cp1251',
    opts: [['cp1251', 'Windows-1251 (за стари програми)'], ['utf-8', 'UTF-8']] },
  { id: 'cxDate', key: 'date_fmt', label: 'Формат на датата', def: 'YYYY-MM-DD',
    opts: ['YYYY-MM-DD', 'DD.MM.YYYY', 'DD/MM/YYYY', 'DDMMYYYY', 'YYYYMMDD'].map(function (f) { return [f, f]; }) },
  { id: 'cxDec', key: 'dec', label: 'Десетичен знак', def: '.',
    opts: [['.', 'точка (1234.56)'], [',', 'запетая (1234,56)']] },
  { id: 'cxExt', key: 'ext', label: 'Разширение на файла', def: 'csv', opts: [['csv', 'csv'], ['txt', 'txt']] },
  { id: 'cxHead', key: 'header', label: 'Заглавен ред с имената', def: true, yesno: true,
    opts: [['1', 'Да'], ['0', 'Не']] },
  { id: 'cxQuote', key: 'quote', label: 'Кавички около стойностите', def: false, yesno: true,
    opts: [['0', 'Не'], ['1', 'Да']] },
  { id: 'cxBom', key: 'bom', label: 'UTF-8 с BOM', def: false, yesno: true,
    opts: [['0', 'Не'], ['1', 'Да']] },
];

let CX = [];          // the custom layout's columns, {src, head, value, map}, in order
let ACC_MEM = [];     // the remembered accounts, as the host sorted them
let accOpen = false;  // whether the dialog is showing

function cxLabel(src) {
  for (const s of CX_SRC) if (s[0] === src) return s[1];
  return src;
}

// ---- Building the dialog ----

function accField(f) {
  const box = el('label', 'accfield');
  const input = el('input');
  input.type = 'text';
  input.id = f.id;
  input.placeholder = f.ph;
  input.autocomplete = 'off';
  input.spellcheck = false;
  box.append(el('span', 'flabel', f.label), input);
  return box;
}

function cxSelect(list) {
  const box = el('label', 'accfield');
  const sel = el('select');
  sel.id = list.id;
  for (const o of list.opts) {
    const opt = el('option', '', o[1]);
    opt.value = o[0];
    sel.append(opt);
  }
  box.append(el('span', 'flabel', list.label), sel);
  return box;
}

function buildAccounts() {
  const box = document.querySelector('#accounts .mbox');
  box.classList.add('accbox');
  box.replaceChildren();

  box.append(el('h3', '', '🧾 Сметки за счетоводната програма'));
  const intro = el('div', 'muted accintro');
  intro.append(el('b', '', 'Не е нужно да пипаш нищо тук.'),
    ' Обичайните сметки вече са по местата си и всички експорти (CSV, Excel и двата за Микроинвест) работят с тях.');
  box.append(intro);

  const warn = el('div', 'accwarn');
  warn.append('Когато счетоводната програма откаже с ',
    el('b', '', '„Сметката не може да участва в операция, тъй като има подсметки: 411“'),
    ', тя иска подсметка. Смени сметката тук на 411/1 (или каквато ползва тази фирма) и експортирай пак — ' +
    'документите вече са прочетени. Провери и шестте наведнъж: програмата спира на първата грешна и мълчи за останалите.');
  box.append(warn);

  const grid = el('div', 'accgrid');
  grid.id = 'accFields';
  for (const f of ACC_FIELDS) grid.append(accField(f));
  box.append(grid);

  // Algos
  const alg = el('details', 'accsec');
  alg.id = 'algSection';
  alg.append(el('summary', '', 'Алгос АС2012 — три неща в повече'));
  alg.append(el('div', 'muted', 'Трябват само за експорта „Алгос XML“. Контрагентът не иска настройка: ' +
    'в Алгос кодът му е ЕИК-ът, който се чете от фактурата.'));
  const algGrid = el('div', 'accgrid');
  for (const f of ALG_FIELDS) algGrid.append(accField(f));
  alg.append(algGrid);
  const algNote = el('div', 'smallnote');
  algNote.append(el('b', '', '2'), ' = Покупки с право на данъчен кредит · ', el('b', '', '1'),
    ' = ДО, ставка 20%. Ако фирмата работи по чл. 163а или без право на ДК, кодът е друг — питай счетоводителя веднъж.');
  alg.append(algNote);
  box.append(alg);

  // VAT ledgers
  const nra = el('details', 'accsec');
  nra.id = 'nraSection';
  nra.append(el('summary', '', 'НАП дневници — кой подава декларацията'));
  nra.append(el('div', 'muted', 'Трябва само за експорта „НАП дневници (TXT)“: името влиза в DEKLAR.TXT. ' +
    'Файловете са чернова — провери ги с програмата за проверка на НАП, преди да ги подадеш.'));
  const nraGrid = el('div', 'accgrid');
  nraGrid.append(accField(NRA_FILER));
  nra.append(nraGrid);
  box.append(nra);

  // Custom layout
  const cx = el('details', 'accsec');
  cx.id = 'cxSection';
  cx.append(el('summary', '', 'Износ по мярка — за програма, която не е в списъка'));
  cx.append(el('div', 'muted', 'Описваш файла веднъж — кои колони, в какъв ред, с какви заглавия и с какъв ' +
    'разделител — и Tavrix го помни и го вади всеки месец: избери „По мярка“ до „Експорт“. Без описание излиза ' +
    'стандартен универсален файл с деветте най-търсени колони.'));
  const lists = el('div', 'accgrid cxlists');
  for (const l of CX_LISTS) lists.append(cxSelect(l));
  cx.append(lists);
  cx.append(el('div', 'acch4', 'Колоните, по ред'));
  const cols = el('div', 'cxcols');
  cols.id = 'cxCols';
  cx.append(cols);
  const cxBtns = el('div', 'cxbtns');
  const add = el('button', 'btn small', '+ Добави колона');
  add.type = 'button';
  add.id = 'cxAdd';
  add.addEventListener('click', cxAdd);
  const std = el('button', 'btn small', 'Стандартни 9 (универсални)');
  std.type = 'button';
  std.id = 'cxStandard';
  std.addEventListener('click', cxStandard);
  const ours = el('button', 'btn small', 'Започни от нашите 16');
  ours.type = 'button';
  ours.id = 'cxPreset';
  ours.addEventListener('click', cxPreset);
  cxBtns.append(add, std, ours);
  cx.append(cxBtns);
  cx.append(el('div', 'smallnote', 'Постоянна стойност е за колона, която е еднаква на всеки ред (код на фирмата, ' +
    'вид операция). Съответствията са за програми, които искат кодове вместо думи: „Фактура=1; Дебитно ' +
    'известие=2; Кредитно известие=3“ — малки и главни букви не са от значение.'));
  box.append(cx);

  const when = el('div', 'muted accwhen');
  when.append(el('b', '', 'Кога се сменят: '), 'когато счетоводната програма каже, че сметката има подсметки — ' +
    'тук се пише подсметката (602/1, а не 602); и когато фирмата работи с друг сметкоплан. Написани веднъж, остават.');
  box.append(when);

  const tip = el('div', 'tintbox acctip');
  tip.append('Това са сметките по подразбиране. Колоната „Сметка“ в таблицата е за отделния документ ' +
    '(ток, материали и гориво отиват по различни сметки); изборът там се помни за доставчика и не променя ' +
    'стойностите тук.');
  box.append(tip);

  box.append(el('div', 'acch4', 'Сметкоплан на фирмата'));
  const chartBox = el('div', 'chartbox2');
  chartBox.id = 'chartBox';
  box.append(chartBox);
  const chartBtns = el('div', 'cxbtns');
  const load = el('button', 'btn', 'Зареди сметкоплан…');
  load.type = 'button';
  load.id = 'chartLoad';
  load.addEventListener('click', loadChart);
  const forget = el('button', 'btn', 'Забрави го');
  forget.type = 'button';
  forget.id = 'chartForget';
  forget.style.display = 'none';
  forget.addEventListener('click', forgetChart);
  chartBtns.append(load, forget);
  box.append(chartBtns);
  box.append(el('div', 'smallnote acchelp', 'Сметкопланът обикновено идва в няколко файла: Микроинвест и повечето ' +
    'програми изнасят оборотната ведомост по една сметка наведнъж. За пълен сметкоплан трябват поне 401 и 411 ' +
    '(контрагентите) и 601, 602 и 302 (разходите). Във файловия прозорец може да избереш всички наведнъж (Ctrl и ' +
    'клик, или клик на първия и Shift и клик на последния) или да ги зареждаш един по един когато и да е: всяко ' +
    'зареждане добавя към наличното и нищо не трие. Когато една сметка дойде два пъти, важи последно заредената. ' +
    '„Забрави го“ дава чисто начало. Всяка фирма има свой сметкоплан, вързан с ЕИК-а ѝ; смяната на фирмата ' +
    'показва нейния.'));

  box.append(el('div', 'acch4', 'Запомнени по контрагент'));
  const mem = el('div', 'accmem');
  mem.id = 'accMem';
  box.append(mem);

  box.append(el('div', 'muted smallnote', 'С експорта „Микроинвест Excel“ двете ДДС сметки не участват: там ' +
    'Delta смята данъка по своя сметкоплан.'));

  const btns = el('div', 'mbtns');
  const done = el('button', 'btn primary', 'Готово');
  done.type = 'button';
  done.id = 'accDone';
  done.addEventListener('click', closeAccounts);
  btns.append(done);
  box.append(btns);
}

// ---- Opening and closing ----

async function openAccounts() {
  hook('wzMark', 'accounts');
  const digits = myEik();
  const asks = [];
  if (hasOp('acc_memory')) {
    asks.push(api.acc_memory().then(function (list) {
      if (Array.isArray(list)) fillAccMem(list);
    }, function () {}));
  } else {
    fillAccMem(ACC_MEM);
  }
  if (hasOp('chart_state')) {
    asks.push(api.chart_state(digits).then(function (chart) {
      if (chart && typeof chart === 'object' && !chart.error) fillChart(chart);
      else fillChart(LAST_CHART);
    }, function () { fillChart(LAST_CHART); }));
  } else {
    fillChart(LAST_CHART);
  }
  await Promise.all(asks);
  showModal('accounts');
  accOpen = true;
  hook('wzCheck');
}

async function closeAccounts() {
  if (!accOpen && byId('accounts').style.display !== 'flex') return;
  accOpen = false;
  hideModal('accounts');
  await Promise.all([saveAccounts(), saveAlgos(), saveNra(), saveCustom()]);
  hook('wzCheck');
}

// A settings call whose answer the page does not need; a failure goes to the message box.
function storeSetting(op, record) {
  if (!hasOp(op)) return Promise.resolve();
  return api[op](JSON.stringify(record)).then(function (answer) {
    if (answer && typeof answer === 'object' && answer.error) return sAlert(answer.error);
    return undefined;
  }, function (e) { return sAlert('Грешка: ' + reasonOf(e)); });
}

// ---- Default accounts ----

function fillAccounts(accounts) {
  const a = accounts && typeof accounts === 'object' ? accounts : {};
  for (const f of ACC_FIELDS) byId(f.id).value = txt(a[f.key]);
}

function saveAccounts() {
  const record = {};
  for (const f of ACC_FIELDS) record[f.key] = byId(f.id).value.trim();
  return storeSetting('set_mi_accounts', record);
}

function applyGuess() {
  const guess = LAST_CHART && LAST_CHART.guess && typeof LAST_CHART.guess === 'object' ? LAST_CHART.guess : {};
  let n = 0;
  for (const f of ACC_FIELDS) {
    if (f.key === 'expense' || !guess[f.key]) continue;
    byId(f.id).value = txt(guess[f.key]);
    ++n;
  }
  const box = byId('guessBox');
  if (!box) return;
  const done = el('div', '');
  done.append('Готово — попълнени са ', el('b', '', n + '.'));
  box.replaceChildren(done, el('div', 'muted', 'Затвори прозореца, за да се запазят.'));
}

// ---- Algos ----

function fillAlgos(algos) {
  const a = algos && typeof algos === 'object' ? algos : {};
  for (const f of ALG_FIELDS) byId(f.id).value = txt(a[f.key]);
}

function saveAlgos() {
  const record = {};
  for (const f of ALG_FIELDS) record[f.key] = byId(f.id).value.trim();
  return storeSetting('set_algos', record);
}

// ---- VAT ledgers ----

function fillNra(nra) {
  byId(NRA_FILER.id).value = txt(nra && typeof nra === 'object' ? nra.filer : '');
}

function saveNra() { return storeSetting('set_nra', { filer: byId(NRA_FILER.id).value.trim() }); }

// ---- Custom layout ----

function fillCustom(layout) {
  const c = layout && typeof layout === 'object' ? layout : {};
  CX = (Array.isArray(c.cols) ? c.cols : []).filter(function (col) { return col && typeof col === 'object'; })
    .map(function (col) {
      return { src: txt(col.src) || 'date', head: txt(col.head), value: txt(col.value), map: txt(col.map) };
    });
  for (const l of CX_LISTS) {
    const stored = c[l.key] === undefined || c[l.key] === null ? l.def : c[l.key];
    let value = l.yesno ? (stored === true || stored === 'true' || stored === 1 || stored === '1' ? '1' : '0')
      : txt(stored);
    if (l.key === 'delim' && value === '\t') value = 'tab';
    const sel = byId(l.id);
    sel.value = value;
    if (sel.value !== value) sel.value = l.yesno ? (l.def ? '1' : '0') : l.def;
  }
  cxDraw();
}

function saveCustom() {
  const record = {};
  for (const l of CX_LISTS) {
    const value = byId(l.id).value;
    record[l.key] = l.yesno ? value === '1' : value;
  }
  record.cols = CX.map(function (c) { return { src: c.src, head: c.head, value: c.value, map: c.map }; });
  return storeSetting('set_custom_export', record);
}

function cxDraw() {
  const box = byId('cxCols');
  box.replaceChildren();
  if (!CX.length) {
    box.append(el('div', 'muted', 'Още няма колони — „По мярка“ ще извади стандартния универсален файл (9 колони). ' +
      'Натисни „Стандартни 9“, за да ги видиш и подредиш, „Добави колона“ за своя ред, или „Започни от нашите 16“.'));
    return;
  }
  CX.forEach(function (col, i) {
    const line = el('div', 'cxline');
    line.append(el('span', 'cxpos', (i + 1) + '.'));
    const src = el('select', 'cxsrc');
    for (const s of CX_SRC) {
      const o = el('option', '', s[1]);
      o.value = s[0];
      src.append(o);
    }
    src.value = col.src;
    src.addEventListener('change', function () { cxSet(i, 'src', src.value); cxDraw(); });
    const head = el('input', 'cxhead');
    head.type = 'text';
    head.placeholder = 'заглавие в файла';
    head.value = col.head;
    head.addEventListener('input', function () { cxSet(i, 'head', head.value); });
    const isConst = col.src === 'const';
    const value = el('input', 'cxval');
    value.type = 'text';
    value.placeholder = isConst ? 'стойност' : '—';
    value.disabled = !isConst;
    value.value = col.value;
    value.addEventListener('input', function () { cxSet(i, 'value', value.value); });
    const map = el('input', 'cxmap');
    map.type = 'text';
    map.placeholder = 'съответствия: Фактура=1; ...';
    map.value = col.map;
    map.addEventListener('input', function () { cxSet(i, 'map', map.value); });
    const up = el('button', 'btn small cxb', '↑');
    up.type = 'button';
    up.title = 'Нагоре';
    up.addEventListener('click', function () { cxMove(i, -1); });
    const down = el('button', 'btn small cxb', '↓');
    down.type = 'button';
    down.title = 'Надолу';
    down.addEventListener('click', function () { cxMove(i, 1); });
    const del = el('button', 'btn small cxb', '✕');
    del.type = 'button';
    del.title = 'Махни';
    del.addEventListener('click', function () { cxDel(i); });
    line.append(src, head, value, map, up, down, del);
    box.append(line);
  });
}

function cxAdd() {
  CX.push({ src: 'date', head: '', value: '', map: '' });
  cxDraw();
}

function cxDel(i) {
  CX.splice(i, 1);
  cxDraw();
}

function cxMove(i, step) {
  const j = i + step;
  if (j < 0 || j >= CX.length) return;
  const t = CX[i];
  CX[i] = CX[j];
  CX[j] = t;
  cxDraw();
}

// Typing changes the column in memory only; the editor is redrawn by the caller when the source
// changed (the constant input switches on or off).
function cxSet(i, key, value) {
  if (CX[i]) CX[i][key] = value;
}

function cxStandard() {
  CX = CX_STANDARD.map(function (src) { return { src: src, head: cxLabel(src), value: '', map: '' }; });
  cxDraw();
}

function cxPreset() {
  CX = CX_SRC.filter(function (s) { return s[0] !== 'const'; })
    .map(function (s) { return { src: s[0], head: s[1], value: '', map: '' }; });
  cxDraw();
}

// ---- Remembered accounts ----

function fillAccMem(list) {
  ACC_MEM = Array.isArray(list) ? list.filter(function (e) { return e && typeof e === 'object'; }) : [];
  const box = byId('accMem');
  box.replaceChildren();
  if (!ACC_MEM.length) {
    const empty = el('div', 'muted accmemempty');
    empty.append('Още няма нищо тук.', el('br'), 'Когато смениш сметка в колоната „Сметка“ или „Контрагент“, ' +
      'тя се запомня за този контрагент и се вижда тук. След двайсетина поправени документа и двете страни се ' +
      'попълват сами, за която и да е счетоводна програма.');
    box.append(empty);
    return;
  }
  for (const e of ACC_MEM) {
    const line = el('div', 'accmemline');
    line.dataset.key = txt(e.key);
    const who = el('div', 'accmemwho');
    who.append(el('div', 'accmemname', txt(e.name) || '(без име)'),
      el('div', 'accmemsub', txt(e.eik) + ' · ' + txt(e.direction)));
    const acc = el('div', 'accmemacc', (txt(e.account) || '—') + (txt(e.counter) ? ' · ' + txt(e.counter) : ''));
    acc.title = 'разходна сметка / сметка на контрагента';
    const x = el('span', 'accmemx', '✕');
    x.title = 'Забрави тази сметка';
    x.addEventListener('click', function () { accForget(txt(e.key)); });
    line.append(who, acc, x);
    box.append(line);
  }
}

function accForget(key) {
  fillAccMem(ACC_MEM.filter(function (e) { return txt(e.key) !== key; }));
  if (!hasOp('acc_forget')) return;
  api.acc_forget(key).then(function (list) {
    if (Array.isArray(list)) fillAccMem(list);
  }, function () {});
}

// ---- Chart box ----

function chartLine(cls, parts) {
  const line = el('div', cls);
  line.append.apply(line, parts);
  return line;
}

function fillChart(chart) {
  const c = chart && typeof chart === 'object' ? chart : { loaded: false };
  LAST_CHART = c;
  showChartHint(c);
  buildAccList();
  const box = byId('chartBox');
  const forget = byId('chartForget');
  box.replaceChildren();
  if (c.no_company) {
    forget.style.display = 'none';
    box.append(chartLine('', [el('b', '', 'Не е избрана фирма.'), ' Сметкопланът е на фирмата, затова първо ' +
      'напиши ЕИК-а ѝ в полето горе — само цифри, не името. Всяка фирма има свой сметкоплан и те се пазят отделно.']));
    return;
  }
  if (!c.loaded) {
    forget.style.display = 'none';
    box.append(el('div', '', 'Не е зареден. Шестте сметки горе важат за цялата фирма.'));
    box.append(chartLine('muted', ['При ', el('b', '', 'стара фирма с аналитичност'), ' (401 по доставчици, 411 и ' +
      '703 по клиенти) един номер не може да е верен: изнеси сметкоплана или оборотната ведомост от ' +
      'счетоводната програма и я зареди тук — може и няколко файла наведнъж.']));
    return;
  }
  forget.style.display = '';
  box.append(chartLine('', [el('b', '', txt(c.count) + ' сметки'), ' за ЕИК ' + txt(c.eik)]));
  box.append(el('div', 'muted', 'от ' + (txt(c.source) || 'файл') + ' · ' + txt(c.when)));
  const roots = Array.isArray(c.roots) ? c.roots : [];
  if (roots.length) {
    box.append(el('div', 'chartroots', roots.map(function (r) {
      return txt(r && r.root) + ' — ' + txt(r && r.n);
    }).join(' · ')));
  }
  const guess = c.guess && typeof c.guess === 'object' ? c.guess : {};
  const names = c.guess_names && typeof c.guess_names === 'object' ? c.guess_names : {};
  const keys = ACC_FIELDS.map(function (f) { return f.key; }).filter(function (k) { return k !== 'expense' && guess[k]; });
  if (keys.length) {
    const g = el('div', 'guessbox');
    g.id = 'guessBox';
    g.append(el('b', '', 'Намерих ги в самия сметкоплан:'));
    const grid = el('div', 'guessgrid');
    for (const k of keys) {
      grid.append(el('span', 'muted guesslabel', ACC_LABEL[k]), el('b', '', txt(guess[k])),
        el('span', 'muted guessname', txt(names[k])));
    }
    g.append(grid);
    const fill = el('button', 'btn small', 'Попълни ги горе');
    fill.type = 'button';
    fill.id = 'guessApply';
    fill.addEventListener('click', applyGuess);
    g.append(fill);
    g.append(el('div', 'muted smallnote', 'Провери ги и ги смени, ако при тази фирма е друго. „Разход“ остава ' +
      'твой: той е избор и не е записан никъде в сметкоплана.'));
    box.append(g);
  }
  const bad = Array.isArray(c.bad_defaults) ? c.bad_defaults : [];
  if (bad.length) {
    box.append(chartLine('chartwarn', ['⚠ Горе стоят основни сметки: ', el('b', '', bad.map(txt).join(', ')),
      '. Счетоводната програма ще ги откаже. Смени ги с подсметки.']));
  }
  const missing = Array.isArray(c.missing_roots) ? c.missing_roots : [];
  if (missing.length) {
    box.append(chartLine('chartinfo', ['Няма заредени сметки под ', el('b', '', missing.map(txt).join(' и ')),
      ', затова сметката на контрагента няма да се попълва сама. Оборотната ведомост се изнася по една сметка ' +
      'наведнъж — зареди и тези файлове (може да ги избереш всичките заедно).']));
  }
  const amb = Array.isArray(c.ambiguous) ? c.ambiguous : [];
  if (amb.length) {
    box.append(el('div', 'muted', 'ℹ ' + amb.length + ' имена сочат към по две сметки — при тях Tavrix оставя ' +
      'празно, вместо да гадае.'));
  }
}

// ---- Loading and forgetting the chart ----

function chartLoadedMsg(p) {
  const info = p.chart_loaded && typeof p.chart_loaded === 'object' ? p.chart_loaded : {};
  render(p);
  fillChart(info.info);
  let text;
  if (Number(info.kept) > 0) {
    text = 'Добавени ' + txt(info.added) + ' сметки от ' + txt(info.files) + ' файла.\nЗапазени ' + txt(info.kept) +
      ' от преди.\nОбщо: ' + txt(info.count) + '.';
  } else {
    text = 'Заредени ' + txt(info.count) + ' сметки от ' + txt(info.files) + ' файла.';
  }
  const errors = Array.isArray(info.errors) ? info.errors : [];
  if (errors.length) text += '\n\nНе се прочетоха:\n' + errors.map(txt).join('\n');
  return sAlert(text);
}

// The company's name as the label beside the company field shows it, without its leading dash.
function companyName() {
  const label = byId('mycoName');
  return label ? label.textContent.replace(/^[\s—–-]+/, '').trim() : '';
}

async function confirmChart() {
  showOverlay('Обработвам…');
  let r;
  try { r = await api.chart_confirm_save(); } catch (e) { r = { error: reasonOf(e) }; }
  hideOverlay();
  if (!r || typeof r !== 'object') return;
  if (r.error) { await sAlert(r.error); return; }
  await chartLoadedMsg(r);
}

async function loadChart() {
  if (!hasOp('load_chart')) return;
  showOverlay('Обработвам…');
  let r;
  try { r = await api.load_chart(myEik()); } catch (e) { r = { error: reasonOf(e) }; }
  hideOverlay();
  if (!r || typeof r !== 'object') return;
  if (r.eik_mismatch) {
    const m = r.eik_mismatch;
    const yes = await sConfirm('Този файл изглежда за фирма с ЕИК ' + txt(m.file_eik) + ', а ти работиш с ' +
      txt(m.current) + '.\n\nДа заредя ли този сметкоплан за ' + txt(m.current) + ' все пак?');
    if (yes) await confirmChart();
    return;
  }
  if (r.confirm_company) {
    const name = companyName();
    const yes = await sConfirm('Ще запазя този сметкоплан за ' + (name ? name + ' ' : '') + '(ЕИК ' +
      txt(r.confirm_company.current) + ').\n\nВярна ли е фирмата?');
    if (yes) await confirmChart();
    return;
  }
  if (r.error) { await sAlert(r.error); return; }
  if (r.cancelled) return;
  await chartLoadedMsg(r);
}

async function forgetChart() {
  if (!hasOp('forget_chart')) return;
  if (!(await sConfirm('Да забравя сметкоплана на тази фирма?'))) return;
  let p;
  try { p = await api.forget_chart(myEik()); } catch (e) { await sAlert('Грешка: ' + reasonOf(e)); return; }
  if (p && typeof p === 'object' && !p.error) render(p);
  fillChart(p && p.chart && typeof p.chart === 'object' && !p.chart.loaded ? p.chart : { loaded: false });
}

// ---- Hooks of the start-up and the chart hint ----

function fillAccountSettings(cfg) {
  fillAccounts(cfg.mi_accounts);
  fillAlgos(cfg.algos);
  fillNra(cfg.nra);
  fillCustom(cfg.custom_export);
}
function fillAccMemory(list) { fillAccMem(list); }
function startChartLoad() { return loadChart(); }

buildAccounts();
fillAccMem([]);
fillCustom({});
