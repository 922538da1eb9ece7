// Cell editors: a click on an editable cell turns it into a small editor; leaving the editor
// sends the correction to the host, which stores it per file and answers the whole row payload.
'use strict';

const EDIT_OPTS = {
  dir: [['приходна', 'Приходна'], ['разходна', 'Разходна'], ['', 'Авто']],
  payment: [['по банка', 'По банка'], ['в брой', 'В брой'], ['с карта', 'С карта'], ['смесено', 'Смесено'], ['', 'Неясно']],
  doc_type: [['invoice', 'Фактура'], ['credit', 'Кредитно известие'], ['debit', 'Дебитно известие'],
    ['proforma', 'Проформа'], ['receipt', 'Касова бележка']],
  currency: [['EUR', '€ Евро'], ['USD', '$ Долар (USD)'], ['GBP', '£ Паунд (GBP)'], ['CHF', 'Швейцарски франк (CHF)'],
    ['RON', 'Румънска лея (RON)'], ['PLN', 'Полска злота (PLN)'], ['CZK', 'Чешка крона (CZK)'],
    ['HUF', 'Унгарски форинт (HUF)'], ['SEK', 'Шведска крона (SEK)'], ['DKK', 'Датска крона (DKK)'],
    ['NOK', 'Норвежка крона (NOK)'], ['TRY', 'Турска лира (TRY)']],
};

const TEXT_FIELDS = { date: 'dt', number: 'txt', supplier: 'sup', eik: 'txt', account: 'txt', counter: 'txt' };

// The account cells: a bold chosen account, or the muted default that an export would use.
function accCell(r) {
  if (!isBlank(r.account)) return { node: el('span', 'accset', txt(r.account)), title: txt(r.account) };
  const def = txt(r.account_default);
  return {
    node: el('span', 'accdef', def || '—'),
    title: 'Никой не е избирал сметка за този документ — при експорт минава ' + def +
      ' от Настройки. Кликни, за да я смениш; Tavrix ще я запомни за този доставчик.',
  };
}

function ctrCell(r) {
  if (!isBlank(r.counter)) return { node: el('span', 'accset', txt(r.counter)), title: txt(r.counter) };
  const def = txt(r.counter_default);
  return {
    node: el('span', 'accdef', def || '—'),
    title: 'Сметката, под която се води самият контрагент. Никой не е избирал — при експорт минава ' + def +
      ' от Сметки. Кликни, за да я смениш; Tavrix ще я запомни за този контрагент.',
  };
}

function wireEditCells(tr, r) {
  tr.querySelectorAll('td.edc').forEach(function (cell) {
    cell.addEventListener('click', function (e) {
      e.stopPropagation();
      if (cell.dataset.editing) return;
      const f = cell.dataset.f;
      if (EDIT_OPTS[f]) editCell(cell, r, f);
      else if (f === 'base') editAmountCell(cell, r);
      else if (f === 'vat') editVatCell(cell, r);
      else editTextCell(cell, r, f);
    });
  });
}

// Holds the cell's content aside while an editor replaces it; the returned function puts it back.
// The open editor is known to the table (OPEN_EDITOR), so that a redraw keeps its row and a
// message box does not end it. `cancel` ends the editor without writing or restoring.
function openEditor(cell, control, r, cancel) {
  const saved = Array.from(cell.childNodes);
  cell.dataset.editing = '1';
  cell.classList.add('editing');
  const title = cell.title;
  cell.title = '';
  control.addEventListener('click', function (e) { e.stopPropagation(); });
  control.addEventListener('dblclick', function (e) { e.stopPropagation(); });
  cell.replaceChildren(control);
  const entry = { src: r.src, tr: cell.closest('tr'), control: control, cancel: cancel, stale: false };
  OPEN_EDITOR = entry;
  function close() {
    if (OPEN_EDITOR === entry) OPEN_EDITOR = null;
    if (!cell.dataset.editing) return false;
    delete cell.dataset.editing;
    cell.classList.remove('editing');
    cell.title = title;
    return true;
  }
  function restore() {
    if (!close()) return;
    cell.replaceChildren.apply(cell, saved);
    // Answers that came while the editor was open were drawn around it; its row shows them now.
    if (entry.stale) renderPage(page);
  }
  restore.close = close;
  return restore;
}

// A blur that only means that a redraw or a message box took the focus for a moment: the editor
// stays open with what was typed, and takes the focus back when the message box closes.
function blurIsBorrowed() { return REDRAWING || SM_BUSY; }

function refocusEditor() {
  const ed = OPEN_EDITOR;
  if (ed && ed.control && ed.control.isConnected && !SM_BUSY) ed.control.focus();
}

// Sends one correction and draws its answer in place. The host answers only the rows the
// correction can have changed (with the totals of the whole run), which the page puts in place of
// its own: a month of thousands of rows is not sent and read again for one cell. A rejected call
// leaves the editor's cell as it is until the next redraw.
function sendEdit(op, args) {
  if (!hasOp(op)) return Promise.resolve();
  return api[op].apply(api, args.concat([{ rows: 'changed' }]))
    .then(applyEdit, function (e) { console.error(op + ' failed', e); });
}

function editCell(cell, r, f) {
  const sel = el('select', 'cellsel');
  const cur = txt(r[f]);
  const opts = EDIT_OPTS[f];
  const known = opts.some(function (o) { return o[0] === cur; });
  if (!known) {
    const o = el('option', '', cur ? 'сега: ' + shownValue(f, cur) + ' — избери…' : 'избери…');
    o.value = '\u0000placeholder';
    sel.appendChild(o);
  }
  for (const [value, label] of opts) {
    const o = el('option', '', label);
    o.value = value;
    if (known && value === cur) o.selected = true;
    sel.appendChild(o);
  }
  if (!known) sel.selectedIndex = 0;
  let done = false;
  const restore = openEditor(cell, sel, r, function () { done = true; });
  sel.addEventListener('change', function () {
    if (done) return;
    if (sel.value === '\u0000placeholder') return;
    done = true;
    restore.close();
    sendEdit('set_field', [r.src, f, sel.value]);
  });
  sel.addEventListener('blur', function () {
    if (done || blurIsBorrowed()) return;
    done = true;
    restore();
  });
  sel.addEventListener('keydown', function (e) {
    if (e.key === 'Escape') { e.preventDefault(); done = true; restore(); }
  });
  sel.focus();
  try { if (typeof sel.showPicker === 'function') sel.showPicker(); } catch (e) { /* not allowed here */ }
}

// A value outside an editor's list, as the user knows it: never an internal word.
function shownValue(f, value) {
  if (f === 'doc_type') return value === 'unknown' ? 'непознат вид' : value;
  return value;
}

function plainNumber(v) { return isNum(v) ? String(round2(v)) : ''; }

// A number input that commits once on Enter or leaving and restores on Escape.
function numberEditor(cell, cls, value, r, commit) {
  const input = el('input', 'cellsel ' + cls);
  input.type = 'text';
  input.value = value;
  let done = false;
  const restore = openEditor(cell, input, r, function () { done = true; });
  function end(write) {
    if (done) return;
    done = true;
    if (!write) { restore(); return; }
    commit(input.value, restore);
  }
  input.addEventListener('keydown', function (e) {
    if (e.key === 'Enter') { e.preventDefault(); end(true); }
    else if (e.key === 'Escape') { e.preventDefault(); end(false); }
  });
  input.addEventListener('blur', function () { if (!blurIsBorrowed()) end(true); });
  input.focus();
  input.select();
}

function editAmountCell(cell, r) {
  const both = isNum(r.amount) && isNum(r.vat);
  const base = both ? round2(r.amount - r.vat) : (isNum(r.amount) ? r.amount : null);
  numberEditor(cell, 'amt', plainNumber(base), r, function (text, restore) {
    const n = chetiChislo(text);
    if (n === null) { restore(); return; }
    if (both && Math.abs(n - round2(base)) < 0.005) { restore(); return; }
    restore.close();
    sendEdit('set_amount', [r.src, n]);
  });
}

function editVatCell(cell, r) {
  const cur = isNum(r.vat) ? Math.abs(round2(r.vat)) : null;
  numberEditor(cell, 'vatin', plainNumber(cur), r, function (text, restore) {
    const n = chetiChislo(text);
    if (n === null) { restore(); return; }
    if (cur !== null && Math.abs(Math.abs(n) - cur) < 0.005) { restore(); return; }
    restore.close();
    sendEdit('set_vat', [r.src, n]);
  });
}

// Reads a typed date by the page's own rule, whatever the system's language: DD.MM.YYYY and
// D.M.YYYY (a trailing point allowed, "/" or "-" also taken between day, month and year) or
// YYYY-MM-DD. Answers YYYY-MM-DD, empty text for an empty field, or null for a text that is no
// date or names a day that does not exist (31.02.2026).
function chetiData(input) {
  const t = String(input === undefined || input === null ? '' : input).trim().replace(/\.$/, '');
  if (!t) return '';
  let y;
  let m;
  let d;
  let hit = t.match(/^(\d{4})-(\d{1,2})-(\d{1,2})$/);
  if (hit) { y = +hit[1]; m = +hit[2]; d = +hit[3]; } else {
    hit = t.match(/^(\d{1,2})\s*([./-])\s*(\d{1,2})\s*\2\s*(\d{4})$/);
    if (!hit) return null;
    d = +hit[1]; m = +hit[3]; y = +hit[4];
  }
  if (y < 1900 || y > 2199 || m < 1 || m > 12 || d < 1) return null;
  const days = [31, (y % 4 === 0 && y % 100 !== 0) || y % 400 === 0 ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];
  if (d > days[m - 1]) return null;
  return y + '-' + String(m).padStart(2, '0') + '-' + String(d).padStart(2, '0');
}

const BAD_DATE = 'Няма такава дата: „%s“.\n\nНапиши датата като ден.месец.година, например 13.03.2026, ' +
  'или като 2026-03-13. Нищо не е записано.';

function editTextCell(cell, r, f) {
  const input = el('input', 'cellsel ' + (TEXT_FIELDS[f] || 'txt'));
  const isDate = f === 'date';
  // The date is a text input read by chetiData: the web view's date input reads and writes by the
  // system's language, and would store 13.03.2026 as 2026-12-03 under another one.
  input.type = 'text';
  let old = txt(r[f]);
  if (old === '—') old = '';
  input.value = old;
  if (isDate) {
    input.placeholder = 'ДД.ММ.ГГГГ';
    input.title = 'Напиши датата: 13.03.2026, 3.3.2026 или 2026-03-13';
    input.inputMode = 'numeric';
  }
  if ((f === 'account' || f === 'counter') && LAST_CHART && LAST_CHART.loaded &&
      Array.isArray(LAST_CHART.leaves) && LAST_CHART.leaves.length) {
    buildAccList();
    input.setAttribute('list', 'acclist');
    input.title = 'Избери подсметка от плана или напиши';
  }
  let done = false;
  const restore = openEditor(cell, input, r, function () { done = true; });
  function end(write) {
    if (done) return;
    if (!write || input.value.trim() === old.trim()) { done = true; restore(); return; }
    let value = input.value;
    if (isDate) {
      const iso = chetiData(value);
      if (iso === null) {
        // Refused: the editor stays open with the text, so that it can be mended.
        sAlert(BAD_DATE.replace('%s', value.trim()));
        return;
      }
      if (iso === old.trim()) { done = true; restore(); return; }
      value = iso;
    }
    done = true;
    restore.close();
    sendEdit('set_text', [r.src, f, value]);
  }
  input.addEventListener('keydown', function (e) {
    if (e.key === 'Enter') { e.preventDefault(); end(true); }
    else if (e.key === 'Escape') { e.preventDefault(); end(false); }
  });
  input.addEventListener('blur', function () { if (!blurIsBorrowed()) end(true); });
  input.focus();
  input.select();
}

// "Сметка на избраните": one account on every marked row.
async function accountSelected() {
  const list = getSelected();
  if (!list.length) { await sAlert('Маркирай редове или използвай „Избери…".'); return; }
  const answer = await sPrompt('Счетоводна сметка за ' + list.length + ' избрани реда\n\n' +
    'Например 601/4, 602/5, 302/3.\nОстави празно, за да я махнеш.', '');
  if (answer === null) return;
  const account = answer.trim();
  if (!account) {
    const ok = await sConfirm('Празно поле ще махне сметката от ' + list.length + ' реда. Продължавам?');
    if (!ok) return;
  }
  if (!hasOp('set_account_many')) return;
  showOverlay('Обработвам…');
  try {
    const p = await api.set_account_many(list, account);
    renderKeep(p);
    if (p && p.greshka) await sAlert(p.greshka);
  } catch (e) {
    await sAlert('Грешка: ' + reasonOf(e));
  } finally {
    hideOverlay();
  }
}
