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
function openEditor(cell, control) {
  const saved = Array.from(cell.childNodes);
  cell.dataset.editing = '1';
  const title = cell.title;
  cell.title = '';
  control.addEventListener('click', function (e) { e.stopPropagation(); });
  control.addEventListener('dblclick', function (e) { e.stopPropagation(); });
  cell.replaceChildren(control);
  return function restore() {
    if (!cell.dataset.editing) return;
    delete cell.dataset.editing;
    cell.title = title;
    cell.replaceChildren.apply(cell, saved);
  };
}

// Sends one correction and draws its answer in place. A rejected call leaves the editor's cell as
// it is until the next redraw.
function sendEdit(op, args) {
  if (!hasOp(op)) return Promise.resolve();
  return api[op].apply(api, args).then(applyEdit, function (e) { console.error(op + ' failed', e); });
}

function editCell(cell, r, f) {
  const sel = el('select', 'cellsel');
  const cur = txt(r[f]);
  const opts = EDIT_OPTS[f];
  const known = opts.some(function (o) { return o[0] === cur; });
  if (!known) {
    const o = el('option', '', cur ? 'сега: ' + cur + ' — избери…' : 'избери…');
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
  const restore = openEditor(cell, sel);
  let done = false;
  sel.addEventListener('change', function () {
    if (done) return;
    if (sel.value === '\u0000placeholder') return;
    done = true;
    sendEdit('set_field', [r.src, f, sel.value]);
  });
  sel.addEventListener('blur', function () { if (!done) { done = true; restore(); } });
  sel.addEventListener('keydown', function (e) {
    if (e.key === 'Escape') { e.preventDefault(); done = true; restore(); }
  });
  sel.focus();
  try { if (typeof sel.showPicker === 'function') sel.showPicker(); } catch (e) { /* not allowed here */ }
}

function plainNumber(v) { return isNum(v) ? String(round2(v)) : ''; }

// A number input that commits once on Enter or leaving and restores on Escape.
function numberEditor(cell, cls, value, commit) {
  const input = el('input', 'cellsel ' + cls);
  input.type = 'text';
  input.value = value;
  const restore = openEditor(cell, input);
  let done = false;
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
  input.addEventListener('blur', function () { end(true); });
  input.focus();
  input.select();
}

function editAmountCell(cell, r) {
  const both = isNum(r.amount) && isNum(r.vat);
  const base = both ? round2(r.amount - r.vat) : (isNum(r.amount) ? r.amount : null);
  numberEditor(cell, 'amt', plainNumber(base), function (text, restore) {
    const n = chetiChislo(text);
    if (n === null) { restore(); return; }
    if (both && Math.abs(n - round2(base)) < 0.005) { restore(); return; }
    sendEdit('set_amount', [r.src, n]);
  });
}

function editVatCell(cell, r) {
  const cur = isNum(r.vat) ? Math.abs(round2(r.vat)) : null;
  numberEditor(cell, 'vatin', plainNumber(cur), function (text, restore) {
    const n = chetiChislo(text);
    if (n === null) { restore(); return; }
    if (cur !== null && Math.abs(Math.abs(n) - cur) < 0.005) { restore(); return; }
    sendEdit('set_vat', [r.src, n]);
  });
}

function editTextCell(cell, r, f) {
  const input = el('input', 'cellsel ' + (TEXT_FIELDS[f] || 'txt'));
  const isDate = f === 'date';
  input.type = isDate ? 'date' : 'text';
  let old = txt(r[f]);
  if (old === '—') old = '';
  input.value = old;
  if ((f === 'account' || f === 'counter') && LAST_CHART && LAST_CHART.loaded &&
      Array.isArray(LAST_CHART.leaves) && LAST_CHART.leaves.length) {
    buildAccList();
    input.setAttribute('list', 'acclist');
    input.title = 'Избери подсметка от плана или напиши';
  }
  const restore = openEditor(cell, input);
  let done = false;
  function end(write) {
    if (done) return;
    done = true;
    if (!write || input.value.trim() === old.trim()) { restore(); return; }
    sendEdit('set_text', [r.src, f, input.value]);
  }
  input.addEventListener('keydown', function (e) {
    if (e.key === 'Enter') { e.preventDefault(); end(true); }
    else if (e.key === 'Escape') { e.preventDefault(); end(false); }
  });
  input.addEventListener('blur', function () { end(true); });
  if (isDate) {
    // A day picked in the calendar commits at once; a date typed key by key waits for Enter or
    // leaving, because every keystroke of a year already makes a complete (wrong) date.
    let typing = false;
    input.addEventListener('keydown', function (e) { if (e.key !== 'Enter' && e.key !== 'Escape') typing = true; });
    input.addEventListener('change', function () {
      if (typing) { typing = false; return; }
      if (input.value) end(true);
    });
  }
  input.focus();
  if (isDate) { try { input.showPicker(); } catch (e) { /* not allowed here */ } } else input.select();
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
