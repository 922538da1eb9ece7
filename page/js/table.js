// The results table: cards, totals, bars, filters, paging, status pills and issue flags.
//
// Only the rows of the current page are built as table rows; filtering, issue rules and counts
// run over all rows in memory. Search keys are prepared once when a payload is taken, so that
// typing in the search with thousands of rows stays smooth. Every text from a row is inserted
// as text, never as markup.
'use strict';

const ISSUE_TEXT = {
  note: 'файлът НЕ можа да се прочете',
  bgn: 'прочетено като лева — потвърди валутата (колона „Валута“)',
  chuzhda: 'валута, различна от евро — не влиза в сборовете, докато не я потвърдиш',
  novat: 'има сума, но НЯМА разчетено ДДС — провери документа',
  dup: 'възможен дубликат',
  nonum: 'без номер на фактура',
  nodate: 'без дата',
  noamt: 'без сума',
  noeik: 'без ЕИК',
  eikbad: 'ЕИК с грешна контролна цифра',
  nosup: 'без доставчик',
  nopay: 'неразчетен начин на плащане',
  nodir: 'неясна посока (приход/разход)',
  vies: 'име не съвпада с VIES',
  vat: 'ДДС не отговаря на 20% (нито на 9%)',
  lowconf: 'AI не е сигурен (под 60%) — червените редове',
  review: 'ниска увереност от AI',
  accparent: 'основна сметка — счетоводната програма ще я откаже (нужна е подсметка)',
  accmiss: 'сметка, която липсва в заредения сметкоплан',
  accstock: 'складова сметка (клас 30) — ако е обвързана със стока, програмата ще я откаже',
};

const TYPE_PILL = {
  credit: ['Кред. известие', 'p-credit', 'Кредитно известие — намалява оборота, сумите излизат с минус'],
  debit: ['Деб. известие', 'p-debit', 'Дебитно известие — увеличава оборота'],
  proforma: ['Проформа', 'p-proforma', ''],
  receipt: ['Касова бележка', 'p-receipt', ''],
};
const PAY_PILL = {
  'в брой': ['В брой', 'p-cash', ''],
  'по банка': ['По банка', 'p-bank', ''],
  'с карта': ['С карта', 'p-card', ''],
  'смесено': ['Смесено', 'p-mixed', 'Платено на части по различни начини — сумите не се разделят'],
};
const CUR_SIGN = { EUR: '€', USD: '$', GBP: '£' };

let DISPLAY_CUR = '€';

function txt(v) { return v === undefined || v === null ? '' : String(v); }
function rowCur(r) { return txt(r.currency) || 'EUR'; }
function isBlank(v) { return txt(v).trim() === ''; }

// Prepares a row taken from a payload: its search key.
function prepRow(r) {
  r._key = (txt(r.new_name) + ' ' + txt(r.supplier)).toLowerCase();
  return r;
}

// A duplicate's note only names the document it copies; it is no failed reading.
function isDupNote(r) { return !!r.dup && /^дубликат на /i.test(txt(r.note).trim()); }

function takeRows(payload) {
  allRows = Array.isArray(payload.rows) ? payload.rows.map(prepRow) : [];
}

// ---- Issue rules ----

function accProblem(code) {
  const chart = LAST_CHART;
  const c = txt(code).trim();
  if (!chart || !chart.loaded || !c) return '';
  if (Array.isArray(chart.parents) && chart.parents.indexOf(c) >= 0) return 'accparent';
  const root = c.split('/')[0];
  if (Array.isArray(chart.roots) && chart.roots.indexOf(root) >= 0 &&
      !(Array.isArray(chart.codes) && chart.codes.indexOf(c) >= 0)) return 'accmiss';
  return '';
}

function rowIssues(r) {
  const out = [];
  if (!isBlank(r.note) && !isDupNote(r)) out.push('note');
  const cur = rowCur(r);
  if (cur === 'BGN') out.push('bgn');
  else if (cur !== 'EUR') out.push('chuzhda');
  if (isNum(r.amount) && !isNum(r.vat)) out.push('novat');
  if (r.dup) out.push('dup');
  if (isBlank(r.number)) out.push('nonum');
  if (isBlank(r.date)) out.push('nodate');
  if (!isNum(r.amount)) out.push('noamt');
  if (isBlank(r.eik)) out.push('noeik');
  else if (r.eik_bad && !r.reviewed) out.push('eikbad');
  if (isBlank(r.supplier)) out.push('nosup');
  if (isBlank(r.payment)) out.push('nopay');
  if (isBlank(r.dir)) out.push('nodir');
  if (r.mismatch) out.push('vies');
  if (isNum(r.amount) && isNum(r.vat) && r.vat > 0) {
    const base = r.amount - r.vat;
    if (base > 0) {
      const rate = r.vat / base;
      if (Math.abs(rate - 0.2) > 0.012 && Math.abs(rate - 0.09) > 0.012) out.push('vat');
    }
  }
  if (r.conf > 0 && r.conf < 0.6 && !r.reviewed) out.push('lowconf');
  if (r.review && out.length === 0) out.push('review');
  if (ACC_CHECK_ON) {
    const code = accProblem(isBlank(r.counter) ? r.counter_default : r.counter);
    if (code && out.indexOf(code) < 0) out.push(code);
  }
  return out;
}

function ownAccIssue(r) {
  if (!ACC_CHECK_ON) return '';
  const code = txt(isBlank(r.account) ? r.account_default : r.account).trim();
  if (!code) return '';
  const problem = accProblem(code);
  if (problem) return problem;
  const root = code.split('/')[0];
  if (/^30[1-9]\d?$/.test(root)) return 'accstock';
  return '';
}

function hasIssues(r) { return rowIssues(r).length > 0 || ownAccIssue(r) !== ''; }

function scanIssues() {
  const groups = {};
  let count = 0;
  for (const r of allRows) {
    const codes = rowIssues(r);
    if (codes.length) count++;
    for (const c of codes) groups[c] = (groups[c] || 0) + 1;
  }
  return { count: count, groups: groups };
}

// ---- Filters ----

function statusName(r) { return r.dup ? 'Дубликат' : r.review ? 'За проверка' : 'Готово'; }

function filtered() {
  const q = byId('search').value.toLowerCase();
  const st = byId('fstatus').value;
  const pay = byId('fpay').value;
  const out = [];
  for (const r of allRows) {
    if (q && r._key.indexOf(q) < 0) continue;
    if (st && statusName(r) !== st) continue;
    if (pay) {
      if (pay === 'none') { if (!isBlank(r.payment)) continue; } else if (txt(r.payment) !== pay) continue;
    }
    if (onlyIssues && !hasIssues(r)) continue;
    out.push(r);
  }
  return out;
}

function nulirajFiltri() {
  byId('search').value = '';
  byId('fstatus').value = '';
  byId('fpay').value = '';
  onlyIssues = false;
  byId('issuebar').classList.remove('on');
}

function clearFilters() { nulirajFiltri(); renderPage(1); }

function clearIssueFilter() {
  onlyIssues = false;
  byId('issuebar').classList.remove('on');
  renderPage(1);
}

// ---- Totals, cards and bars ----

function curSign(code) { return CUR_SIGN[code] || code; }

function displayCurrency(rows) {
  const counts = new Map();
  for (const r of rows) {
    const c = rowCur(r);
    if (c === 'BGN') continue;
    counts.set(c, (counts.get(c) || 0) + 1);
  }
  let best = 'EUR';
  let bestN = 0;
  for (const [c, n] of counts) if (n > bestN) { best = c; bestN = n; }
  return curSign(best);
}

function money(v) { return fmtNum(isNum(v) ? v : 0, 2) + ' ' + DISPLAY_CUR; }

function renderTotals(p) {
  if (!p || p.error) {
    if (p && p.error) sAlert(p.error);
    return false;
  }
  LAST_PAYLOAD = p;
  byId('c_total').textContent = txt(p.total);
  byId('c_review').textContent = txt(p.review);
  byId('c_dup').textContent = txt(p.dup);
  DISPLAY_CUR = displayCurrency(Array.isArray(p.rows) ? p.rows : []);
  byId('c_cur').textContent = DISPLAY_CUR;
  byId('c_amount').textContent = fmtNum(Math.round(isNum(p.amount) ? p.amount : 0), 0) + ' ' + DISPLAY_CUR;
  const files = txt(p.total) + (Number(p.total) === 1 ? ' файл' : ' файла');
  byId('dropmeta').textContent = folder ? folder + ' · ' + files : files;

  const total = Number(p.total) || 0;
  const summary = byId('summary');
  summary.replaceChildren();
  if (total > 0) {
    if (!isBlank(p.my)) {
      const out = Number(p.out_amount) || 0;
      const inn = Number(p.in_amount) || 0;
      summary.append(el('span', '', 'Приходи ' + money(out) + ' · Разходи ' + money(inn)),
        el('span', '', 'Разлика ' + money(round2(out - inn))));
    } else {
      summary.append(el('span', '', 'Попълни „ЕИК на клиента" горе — само цифри — за да се разделят приходи и разходи.'));
    }
    summary.classList.add('on');
  } else summary.classList.remove('on');

  const paysum = byId('paysum');
  paysum.replaceChildren();
  if (total > 0) {
    let right = 'В брой ' + money(p.pay_cash) + ' · По банка ' + money(p.pay_bank) + ' · С карта ' + money(p.pay_card);
    if (p.pay_mixed > 0) right += ' · Смесено ' + money(p.pay_mixed);
    if (p.pay_unknown > 0) right += ' · Неясно ' + money(p.pay_unknown);
    paysum.append(el('span', '', 'Плащания'), el('span', '', right));
    paysum.classList.add('on');
  } else paysum.classList.remove('on');
  return true;
}

function updateOwnWarn(p) {
  const bar = byId('ownwarn');
  bar.replaceChildren();
  const my = txt(p && p.my);
  const seen = Number(p && p.seen_n) || 0;
  const mine = Number(p && p.mine_n) || 0;
  const foreign = seen - mine;
  if (!my || seen < 1 || foreign < 1) { bar.classList.remove('on'); return; }
  if (mine === 0) {
    bar.append('⛔ ', el('b', '', 'Нито един от ' + seen + (seen === 1 ? ' документ' : ' документа') + ' не е на фирма с ЕИК ' + my + '.'),
      ' Или в „ЕИК на клиента" стои чужд номер, или ЕИК-ът на получателя не е разчетен.');
  } else {
    bar.append('⚠ ', el('b', '', foreign + ' от ' + seen + ' документа ' + (foreign === 1 ? 'не е' : 'не са') + ' на фирма с ЕИК ' + my + '.'),
      ' Или са попаднали в папката по погрешка, или ЕИК-ът им не е разчетен.');
  }
  bar.append(' Такъв документ ', el('b', '', 'не отпада'), ' от експорта — води се ', el('b', '', 'разходен'),
    ', тоест влиза като покупка с приспаднат данъчен кредит. Провери ги преди експорт: собствена продажба, попаднала тук, влиза с обърната контировка.');
  bar.classList.add('on');
}

function updateMonthMarks() {
  const counts = new Map();
  for (const r of allRows) {
    const d = txt(r.date);
    if (!d) continue;
    const m = d.slice(0, 7);
    counts.set(m, (counts.get(m) || 0) + 1);
  }
  const months = Array.from(counts.keys()).sort();
  const bar = byId('monthwarn');
  bar.replaceChildren();
  if (months.length <= 1) {
    for (const r of allRows) r._oddmonth = false;
    bar.classList.remove('on');
    return;
  }
  let main = months[0];
  for (const m of months) if (counts.get(m) > counts.get(main)) main = m;
  for (const r of allRows) r._oddmonth = !!r.date && txt(r.date).slice(0, 7) !== main;
  bar.append(el('span', '', '⚠ Фактури от различни месеци: ' + months.join(', ') +
    '. Редовете с ⚠ са извън основния месец (' + main + ').'));
  bar.classList.add('on');
}

// Hands the chart summary of a payload to the accounts part and keeps it for the issue rules.
function takeChart(chart) {
  if (!chart || typeof chart !== 'object') return;
  if (!chart.no_company) LAST_CHART = chart;
  if (typeof window.applyChart === 'function') hook('applyChart', chart);
  else showChartHint(chart);
  buildAccList();
}

// ---- Leaf accounts list ----

let accListSize = -1;
function buildAccList() {
  const leaves = LAST_CHART && LAST_CHART.loaded && Array.isArray(LAST_CHART.leaves) ? LAST_CHART.leaves : [];
  let list = byId('acclist');
  if (!list) {
    list = document.createElement('datalist');
    list.id = 'acclist';
    document.body.appendChild(list);
  }
  if (leaves.length === accListSize) return list;
  accListSize = leaves.length;
  list.replaceChildren();
  for (const leaf of leaves) {
    const o = document.createElement('option');
    o.value = txt(Array.isArray(leaf) ? leaf[0] : leaf.code);
    o.label = txt(Array.isArray(leaf) ? leaf[1] : leaf.name);
    list.appendChild(o);
  }
  return list;
}

// ---- Drawing ----

function render(p) {
  if (p && p.chart) takeChart(p.chart);
  if (!renderTotals(p)) return;
  takeRows(p);
  setTimeout(function () { hook('wzCheck'); }, 60);
  updateOwnWarn(p);
  updateMonthMarks();
  sizeColumns(true);
  onlyIssues = false;
  byId('issuebar').classList.remove('on');
  SEL = [];
  SEL_SET = new Set();
  curSrc = '';
  renderPage(1);
}

function renderKeep(p) {
  if (p && p.chart) takeChart(p.chart);
  if (!renderTotals(p)) return;
  takeRows(p);
  updateOwnWarn(p);
  updateMonthMarks();
  sizeColumns(true);
  dropGoneFromSelection();
  renderPage(page);
}

// A partial answer (`partial`) carries only some rows: they take the places of the rows with the
// same path, every other row stays as drawn, the totals are the answer's.
function mergePartial(p) {
  if (!p || !p.partial || p.error || !LAST_PAYLOAD || !Array.isArray(LAST_PAYLOAD.rows)) return p;
  const fresh = new Map();
  for (const r of Array.isArray(p.rows) ? p.rows : []) fresh.set(r.src, r);
  const whole = Object.assign({}, p);
  delete whole.partial;
  whole.rows = LAST_PAYLOAD.rows.map(function (r) { return fresh.has(r.src) ? fresh.get(r.src) : r; });
  return whole;
}

function applyEdit(answer) {
  const p = mergePartial(answer);
  if (!p || typeof p !== 'object') return;
  if (!renderTotals(p)) return; // an error answer is shown in the message box, the rows stay
  takeRows(p);
  updateMonthMarks();
  sizeColumns(true);
  renderPage(page);
  hook('wzMark', 'edit');
  hook('wzCheck');
  if (p.greshka) sAlert(p.greshka);
  else if (p.beleg) sAlert(p.beleg);
}

function pagerButton(label, target, disabled, current) {
  const b = el('button', current ? 'cur' : '', label);
  b.type = 'button';
  if (disabled) b.disabled = true;
  else b.addEventListener('click', function () { renderPage(target); });
  return b;
}

function renderPage(n) {
  const rows = filtered();
  const pages = Math.max(1, Math.ceil(rows.length / pageSize));
  page = Math.min(Math.max(1, Number(n) || 1), pages);
  const first = (page - 1) * pageSize;
  const shown = rows.slice(first, first + pageSize);
  drawRows(shown);
  byId('footcount').textContent = rows.length
    ? 'Показани ' + (first + 1) + '–' + (first + shown.length) + ' от ' + rows.length + (rows.length === 1 ? ' резултат' : ' резултата')
    : 'Няма резултати';
  const pager = byId('pager');
  pager.replaceChildren();
  if (pages > 1) {
    pager.appendChild(pagerButton('‹', page - 1, page === 1, false));
    for (let i = 1; i <= pages; i++) {
      if (i === 1 || i === pages || Math.abs(i - page) <= 1) pager.appendChild(pagerButton(String(i), i, false, i === page));
      else if (Math.abs(i - page) === 2) pager.appendChild(el('span', 'gap', '…'));
    }
    pager.appendChild(pagerButton('›', page + 1, page === pages, false));
  }
  updateSelCount(rows);
}

// Puts the rows of a page into the table. A row that holds an open editor is never taken out of
// the page: the rows around it are replaced and the editor keeps its focus and its half-typed
// text. It stays even when the new answer filters it off this page, until the editor closes.
let REDRAWING = false;
let OPEN_EDITOR = null; // {src, tr, cancel(), stale} of the cell editor that is open, if any
function drawRows(shown) {
  const body = byId('tbody');
  const ed = OPEN_EDITOR;
  let keep = null;
  if (ed && ed.tr && ed.tr.isConnected) {
    if (allRows.some(function (r) { return r.src === ed.src; })) keep = ed.tr;
    else ed.cancel(); // the document left the list: nothing is left to correct
  }
  const rows = [];
  for (const r of shown) rows.push(keep && r.src === ed.src ? keep : buildRow(r));
  if (!keep) {
    const frag = document.createDocumentFragment();
    for (const tr of rows) frag.appendChild(tr);
    REDRAWING = true;
    try { body.replaceChildren(frag); } finally { REDRAWING = false; }
    return;
  }
  let at = rows.indexOf(keep);
  if (at < 0) {
    at = Math.min(Array.prototype.indexOf.call(body.children, keep), rows.length);
    rows.splice(at, 0, keep);
  }
  ed.stale = true;
  REDRAWING = true;
  try {
    for (const child of Array.from(body.children)) if (child !== keep) child.remove();
    keep.before.apply(keep, rows.slice(0, at));
    keep.after.apply(keep, rows.slice(at + 1));
  } finally { REDRAWING = false; }
}

// ---- Column widths ----
//
// A value that the user checks against the document is shown whole: each such column is as wide
// as its widest value among all rows (not only the page shown), measured in the table's own font.
// The names share the rest. The figures are measured once per answer, and only for the few longest
// texts of a column, so that a month of thousands of rows costs a few milliseconds.
const NAME_MIN = 110; // px a name column keeps before the frame scrolls sideways
const EDIT_SIGN = 9;  // px of the edit sign in an editable cell's right padding
let measureCtx = null;
let measureFamily = '';
let COL_TEXT = null;  // widest text of each measured column, px
const COL_SAMPLE = { // widths of an empty table: what typical values need
  date: ['2025-03-28', ''], num: ['0000001234', ''], eik: ['123456789', ''], base: ['1234,56', ''],
  vat: ['234,56', ''], total: ['1234,56', ''], cur: ['€', ''], dir: ['Разходна', ''],
  type: ['Фактура', 'pill'], pay: ['По банка', 'pill'], acc: ['601/4', 'bold'], ctr: ['401/6', 'bold'],
  status: ['За проверка 95%', 'pill'],
};

function fontOf(kind) {
  const family = measureFamily;
  if (kind === 'pill') return '500 11px ' + family;
  if (kind === 'pillred') return '600 11px ' + family;
  if (kind === 'bold') return '700 12px ' + family;
  if (kind === 'dash') return '600 12px ' + family;
  if (kind === 'btn') return '11px ' + family;
  if (kind === 'btnb') return '700 11px ' + family;
  return '12px ' + family;
}

function textWidth(text, kind) {
  if (!measureCtx) measureCtx = document.createElement('canvas').getContext('2d');
  measureCtx.font = fontOf(kind);
  let w = measureCtx.measureText(text).width;
  if (kind === 'pill' || kind === 'pillred') w += 22; // the pill's own padding
  return w;
}

// The widest text of each measured column over all rows. Amounts are measured at their extremes
// only (the widest text of a column of amounts is that of its largest magnitude); other columns
// keep their few longest texts, so that a month of thousands of rows costs a few milliseconds.
function measureColumns() {
  if (!measureFamily) measureFamily = getComputedStyle(byId('results')).fontFamily;
  const cand = {};   // column -> Map(text -> kind) of its longest texts
  const longest = {}; // column -> length of its longest text
  function offer(col, text, kind) {
    const len = text.length;
    const m = longest[col] || 0;
    if (len < m - 2) return;
    if (len > m) longest[col] = len;
    let set = cand[col];
    if (!set) { set = new Map(); cand[col] = set; }
    if (set.size < 400) set.set(text, kind);
  }
  const ext = { base: [0, 0, 0, 0], vat: [0, 0, 0, 0], total: [0, 0, 0, 0] }; // +, -, + marked, - marked
  const missing = {};
  function amount(col, v, marked) {
    if (!isNum(v)) { missing[col] = true; return; }
    const e = ext[col];
    const i = (v < 0 ? 1 : 0) + (marked ? 2 : 0);
    if (Math.abs(v) > e[i]) e[i] = Math.abs(v);
    if (v === 0 && i !== 1) e[i] = Math.max(e[i], 0);
  }
  for (const r of allRows) {
    offer('date', isBlank(r.date) ? '—' : (r._oddmonth ? '⚠ ' : '') + txt(r.date), isBlank(r.date) ? 'dash' : '');
    offer('num', isBlank(r.number) ? '—' : txt(r.number), isBlank(r.number) ? 'dash' : '');
    offer('eik', isBlank(r.eik) ? '—' : txt(r.eik), isBlank(r.eik) ? 'dash' : '');
    amount('base', isNum(r.amount) && isNum(r.vat) ? round2(r.amount - r.vat) : r.amount, !!r.smesen);
    amount('vat', r.vat, false);
    amount('total', r.amount, false);
    const c = rowCur(r);
    offer('cur', c === 'BGN' ? 'лв ⚠' : (CUR_SIGN[c] || c), c === 'BGN' ? 'dash' : '');
    offer('dir', r.dir === 'приходна' ? 'Приходна' : r.dir === 'разходна' ? 'Разходна' : '—', '');
    offer('type', (TYPE_PILL[txt(r.doc_type)] || ['Фактура'])[0], 'pill');
    const pay = PAY_PILL[txt(r.payment)];
    offer('pay', pay ? pay[0] : '—', pay ? 'pill' : 'dash');
    offer('acc', isBlank(r.account) ? (txt(r.account_default) || '—') : txt(r.account), isBlank(r.account) ? '' : 'bold');
    offer('ctr', isBlank(r.counter) ? (txt(r.counter_default) || '—') : txt(r.counter), isBlank(r.counter) ? '' : 'bold');
    const st = statusSpec(r);
    offer('status', st[0], st[1] === 's-red' ? 'pillred' : 'pill');
  }
  for (const col in ext) {
    const e = ext[col];
    offer(col, fmtNum(e[0], 2), '');
    if (e[1] > 0) offer(col, fmtNum(-e[1], 2), '');
    if (e[2] > 0) offer(col, '⚠ ' + fmtNum(e[2], 2), '');
    if (e[3] > 0) offer(col, '⚠ ' + fmtNum(-e[3], 2), '');
    if (missing[col]) offer(col, '—', 'dash');
  }
  const widths = {};
  for (const col in COL_SAMPLE) widths[col] = textWidth(COL_SAMPLE[col][0], COL_SAMPLE[col][1]);
  for (const col in cand) {
    for (const [text, kind] of cand[col]) {
      if (text.length < longest[col] - 2) continue;
      widths[col] = Math.max(widths[col], textWidth(text, kind));
    }
  }
  // The row buttons: three bordered buttons with 9 px padding and 3 px between them.
  widths.act = textWidth('Редове', 'btn') + textWidth('Преглед', 'btn') + textWidth('Още ', 'btn') +
    textWidth('⋮', 'btnb') + 3 * (18 + 2) + 2 * 3;
  COL_TEXT = widths;
}

const EDITABLE_COLS = { date: 1, num: 1, eik: 1, base: 1, vat: 1, cur: 1, dir: 1, type: 1, pay: 1, acc: 1, ctr: 1 };
const COL_CLASS = {
  date: 'c-date', type: 'c-type', num: 'c-num', eik: 'c-eik', base: 'c-base', vat: 'c-vat',
  total: 'c-total', cur: 'c-cur', dir: 'c-dir', pay: 'c-pay', acc: 'c-acc', ctr: 'c-ctr', status: 'c-status',
  act: 'c-act',
};

// The columns that narrow windows leave out, with the width at which each goes (as in table.css).
const COL_DROP = { 'c-vies': 1600, 'c-eik': 1440, 'c-cur': 1300, 'c-num': 1180, 'c-pay': 1060 };
function colShown(cls) {
  const w = COL_DROP[cls];
  return !w || !window.matchMedia('(max-width: ' + w + 'px)').matches;
}

// Sets the measured widths on the table (`remeasure`: the rows changed) and the table's least
// width for the columns the window shows. Nothing here makes the browser lay the page out.
function sizeColumns(remeasure) {
  const table = byId('results');
  if (!table) return;
  if (remeasure || !COL_TEXT) measureColumns();
  const pad = window.matchMedia('(max-width: 1440px)').matches ? 6 : 9;
  let least = 34; // check boxes
  for (const col in COL_CLASS) {
    const w = Math.ceil(COL_TEXT[col] + 2 * pad + (EDITABLE_COLS[col] ? EDIT_SIGN : 0) + 2);
    table.style.setProperty('--w-' + col, w + 'px');
    if (colShown(COL_CLASS[col])) least += w;
  }
  for (const cls of ['c-file', 'c-sup', 'c-vies']) if (colShown(cls)) least += NAME_MIN;
  table.style.setProperty('--tmin', least + 'px');
}

// Hovering a cut cell shows its whole value, followed by the cell's own hint when it has one.
function cellValue(cell) {
  let text = '';
  for (const n of cell.childNodes) {
    if (n.nodeType === 1 && n.classList.contains('es')) continue;
    text += n.textContent;
  }
  return text.trim();
}
function showCutValue(e) {
  const cell = e.target.closest && e.target.closest('#results td, #results th');
  if (!cell || cell.classList.contains('editing')) return;
  if (cell.dataset.hint === undefined) cell.dataset.hint = cell.title || '';
  const hint = cell.dataset.hint;
  const inner = cell.querySelector('.fname');
  const cut = cell.scrollWidth > cell.clientWidth + 1 || (inner && inner.scrollWidth > inner.clientWidth + 1);
  if (!cut) { cell.title = hint; return; }
  const value = cellValue(cell);
  cell.title = !hint || hint === value ? value : value + '\n' + hint;
}

function td(cls, title) {
  const c = document.createElement('td');
  if (cls) c.className = cls;
  if (title) c.title = title;
  return c;
}

// An editable cell: its content, then the small edit sign.
function edCell(cls, field, title, content, sign) {
  const c = td(cls + ' edc', title);
  c.dataset.f = field;
  c.append(content, el('span', 'es', sign || '✎'));
  return c;
}

function textOrDash(v) { return isBlank(v) ? redDash() : document.createTextNode(txt(v)); }

function typePill(t) {
  const spec = TYPE_PILL[txt(t)] || ['Фактура', 'p-invoice', ''];
  const s = el('span', 'pill ' + spec[1], spec[0]);
  if (spec[2]) s.title = spec[2];
  return s;
}

function payPill(p) {
  const spec = PAY_PILL[txt(p)];
  if (!spec) return redDash();
  const s = el('span', 'pill ' + spec[1], spec[0]);
  if (spec[2]) s.title = spec[2];
  return s;
}

// The status pill of a row: [text, style, title].
function statusSpec(r) {
  const p = r.conf ? Math.round(r.conf * 100) : 0;
  const suffix = p ? ' ' + p + '%' : '';
  if (r.status === 'Дубликат') return ['Дубликат', 's-blue', ''];
  if (r.reviewed) return ['Прегледано ✓', 's-green', 'Коригирано ръчно от теб'];
  if (r.status === 'OK') return ['Готово' + suffix, 's-green', ''];
  if (p && p < 60) return ['Провери' + suffix, 's-red', 'AI не е сигурен — провери реда'];
  return ['За проверка' + suffix, 's-amber', ''];
}

function statusPill(r) {
  const spec = statusSpec(r);
  const s = el('span', 'pill ' + spec[1], spec[0]);
  if (spec[2]) s.title = spec[2];
  return s;
}

function currencyNode(r) {
  const c = rowCur(r);
  if (c === 'BGN') {
    const s = el('span', 'reddash', 'лв ⚠');
    s.title = 'Прочетено като лева — кликни и избери истинската валута';
    return s;
  }
  return document.createTextNode(CUR_SIGN[c] || c);
}

function dirNode(d) {
  if (d === 'приходна') return el('span', 'dirin', 'Приходна');
  if (d === 'разходна') return el('span', 'dirout', 'Разходна');
  return redDash();
}

function isLowconf(r) {
  if (r.dup) return false;
  return rowCur(r) === 'BGN' || !isNum(r.amount) || (r.conf > 0 && r.conf < 0.6 && !r.reviewed);
}

function buildRow(r) {
  const tr = document.createElement('tr');
  tr.dataset.src = txt(r.src);
  if (isLowconf(r)) tr.classList.add('lowconf');
  if (SEL_SET.has(r.src)) tr.classList.add('marked');
  if (curSrc && curSrc === r.src) tr.classList.add('sel');

  // 0: check box
  const c0 = td('c-chk');
  const box = document.createElement('input');
  box.type = 'checkbox';
  box.className = 'rowchk';
  box.checked = SEL_SET.has(r.src);
  box.addEventListener('click', function (e) { e.stopPropagation(); });
  box.addEventListener('change', function () { toggleRow(r.src, box.checked, tr); });
  c0.appendChild(box);
  tr.appendChild(c0);

  // 1: file
  const name = txt(r.new_name);
  const c1 = td('c-file', name);
  const ext = (txt(r.src).split(/[\\/]/).pop().split('.').pop() || '').toUpperCase();
  const isImg = ext === 'JPG' || ext === 'JPEG' || ext === 'PNG';
  c1.append(el('span', 'badge ' + (isImg ? 'img' : 'doc'), ext.slice(0, 3)), el('span', 'fname', name));
  if (!isBlank(r.note)) c1.classList.add('hasmark');
  if (isDupNote(r)) {
    const d = el('span', 'dupmark', 'дубл.');
    d.title = 'Дубликат — ' + txt(r.note).trim();
    c1.appendChild(d);
  } else if (!isBlank(r.note)) {
    const w = el('span', 'notewarn', '⚠');
    w.title = txt(r.note);
    c1.appendChild(w);
  }
  tr.appendChild(c1);

  // 2: date
  let dateNode;
  if (isBlank(r.date)) dateNode = redDash();
  else if (r._oddmonth) dateNode = el('span', 'warnred', '⚠ ' + txt(r.date));
  else dateNode = document.createTextNode(txt(r.date));
  tr.appendChild(edCell('c-date', 'date', 'Кликни, за да оправиш', dateNode));
  // 3: type
  tr.appendChild(edCell('c-type', 'doc_type', '', typePill(r.doc_type), '▾'));
  // 4: number
  tr.appendChild(edCell('c-num', 'number', '', textOrDash(r.number)));
  // 5: supplier
  const supFrag = document.createDocumentFragment();
  if (r.mismatch) supFrag.appendChild(el('span', 'warnred', '⚠ '));
  supFrag.appendChild(textOrDash(r.supplier));
  tr.appendChild(edCell('c-sup', 'supplier', r.mismatch ? 'Във VIES фирмата се води: ' + txt(r.official) : txt(r.supplier), supFrag));
  // 6: EIK
  tr.appendChild(edCell('c-eik', 'eik', '', textOrDash(r.eik)));
  // 7: official name
  const c7 = td('c-vies');
  if (r.mismatch) c7.appendChild(el('span', 'warnred', '⚠ ' + txt(r.official)));
  else c7.textContent = txt(r.official) || txt(r.vies_note) || '—';
  c7.title = c7.textContent;
  tr.appendChild(c7);
  // 8: base
  const base = isNum(r.amount) && isNum(r.vat) ? round2(r.amount - r.vat) : r.amount;
  const baseFrag = document.createDocumentFragment();
  if (r.smesen) { const w = el('span', 'warnred', '⚠ '); w.title = 'смесена ставка'; baseFrag.appendChild(w); }
  baseFrag.appendChild(amountNode(base));
  tr.appendChild(edCell('c-base r', 'base', r.smesen
    ? 'Смесен документ — част от сумата е без ДДС. Данъкът НЕ се преизчислява; поправи го в своята колона.'
    : 'Кликни, за да оправиш нетото — ДДС и обща сума се смятат сами', baseFrag));
  // 9: VAT
  tr.appendChild(edCell('c-vat r', 'vat', 'Кликни, за да оправиш ДДС-то — общата сума се преизчислява, основата остава', amountNode(r.vat)));
  // 10: total
  const c10 = td('c-total r');
  c10.appendChild(amountNode(r.amount));
  tr.appendChild(c10);
  // 11: currency
  tr.appendChild(edCell('c-cur r', 'currency', '', currencyNode(r), '▾'));
  // 12: direction
  tr.appendChild(edCell('c-dir r', 'dir', '', dirNode(txt(r.dir)), '▾'));
  // 13: payment
  tr.appendChild(edCell('c-pay r', 'payment', '', payPill(r.payment), '▾'));
  // 14, 15: accounts
  const acc = accCell(r);
  tr.appendChild(edCell('c-acc r', 'account', acc.title, acc.node));
  const ctr = ctrCell(r);
  tr.appendChild(edCell('c-ctr r', 'counter', ctr.title, ctr.node));
  // 16: status
  const c16 = td('c-status r');
  c16.appendChild(statusPill(r));
  tr.appendChild(c16);
  // 17: actions
  const c17 = td('c-act r');
  const bLines = el('button', 'rb', 'Редове');
  bLines.type = 'button';
  bLines.title = 'Редовете на документа с подсметка за всеки продукт';
  bLines.addEventListener('click', function (e) { e.stopPropagation(); hook('openLines', r.src); });
  const bView = el('button', 'rb', 'Преглед');
  bView.type = 'button';
  bView.addEventListener('click', function (e) { e.stopPropagation(); otvori(r.src); });
  const bMore = el('button', 'rb', 'Още ');
  bMore.type = 'button';
  bMore.appendChild(el('b', '', '⋮'));
  bMore.addEventListener('click', function (e) { e.stopPropagation(); openMenu(e, r.src, r.new_name); });
  const acts = el('span', 'acts');
  acts.append(bLines, bView, bMore);
  c17.appendChild(acts);
  tr.appendChild(c17);

  tr.addEventListener('click', function () {
    curSrc = r.src;
    const prev = byId('tbody').querySelector('tr.sel');
    if (prev) prev.classList.remove('sel');
    tr.classList.add('sel');
  });
  tr.addEventListener('dblclick', function (e) {
    if (e.target.closest('.edc') || e.target.closest('input,select,button')) return;
    otvori(r.src);
  });
  wireEditCells(tr, r);
  return tr;
}

// "Изчисти": empties page and host.
function clearAll() {
  allRows = [];
  SEL = [];
  SEL_SET = new Set();
  curSrc = '';
  nulirajFiltri();
  byId('tbody').replaceChildren();
  for (const id of ['c_total', 'c_review', 'c_dup', 'c_amount']) byId(id).textContent = '—';
  for (const id of ['summary', 'paysum', 'ownwarn', 'monthwarn']) byId(id).classList.remove('on');
  byId('footcount').textContent = 'Няма данни';
  byId('pager').replaceChildren();
  byId('dropmeta').textContent = '';
  LAST_PAYLOAD = null;
  page = 1;
  updateSelCount([]);
  if (hasOp('clear_table')) api.clear_table().catch(function () {});
}

function wireTable() {
  byId('search').addEventListener('input', function () { renderPage(1); });
  byId('fstatus').addEventListener('change', function () { renderPage(1); });
  byId('fpay').addEventListener('change', function () { renderPage(1); });
  byId('bClearFilters').addEventListener('click', clearFilters);
  byId('issueShowAll').addEventListener('click', clearIssueFilter);
  byId('clearBtn').addEventListener('click', clearAll);
  byId('results').addEventListener('mouseover', showCutValue);
  let resizeTimer = null;
  window.addEventListener('resize', function () {
    if (resizeTimer) clearTimeout(resizeTimer);
    resizeTimer = setTimeout(function () { resizeTimer = null; sizeColumns(false); }, 80);
  });
  sizeColumns(true);
}
