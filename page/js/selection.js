// Row selection across pages and filters, bulk actions, opening documents and the row menu.
//
// The selection is keyed by `src`, so it survives any reordering of the rows by the host.
'use strict';

const NEED_SELECTION = 'Маркирай редове или използвай „Избери…".';

function getSelected() { return SEL.slice(); }
function selCount() { return SEL.length; }

function addSel(src) { if (!SEL_SET.has(src)) { SEL_SET.add(src); SEL.push(src); } }
function removeSel(src) {
  if (!SEL_SET.has(src)) return;
  SEL_SET.delete(src);
  SEL = SEL.filter(function (s) { return s !== src; });
}
function setSelection(list) {
  SEL = [];
  SEL_SET = new Set();
  for (const s of list) addSel(s);
}

function dropGoneFromSelection() {
  const present = new Set(allRows.map(function (r) { return r.src; }));
  setSelection(SEL.filter(function (s) { return present.has(s); }));
}

function toggleRow(src, on, tr) {
  if (on) addSel(src); else removeSel(src);
  if (tr) tr.classList.toggle('marked', on);
  updateSelCount();
}

// The count label and the heading check box; `rows` are the filtered rows when already known.
function updateSelCount(rows) {
  const n = SEL.length;
  byId('selcount').textContent = n ? '✓ ' + n + (n === 1 ? ' избран' : ' избрани') : '';
  const shown = rows || filtered();
  const all = byId('selall');
  all.checked = shown.length > 0 && shown.every(function (r) { return SEL_SET.has(r.src); });
}

function toggleAll() {
  const on = byId('selall').checked;
  for (const r of filtered()) { if (on) addSel(r.src); else removeSel(r.src); }
  renderPage(page);
}

function bulkSelect(value) {
  let pick;
  if (value === 'none') pick = function () { return false; };
  else if (value === 'all') pick = function () { return true; };
  else if (value === 'issues') pick = hasIssues;
  else if (value.indexOf('dir:') === 0) { const d = value.slice(4); pick = function (r) { return txt(r.dir) === d; }; }
  else if (value === 'type:invoice') pick = function (r) { const t = txt(r.doc_type); return t === 'invoice' || t === 'unknown' || t === ''; };
  else if (value.indexOf('type:') === 0) { const t = value.slice(5); pick = function (r) { return txt(r.doc_type) === t; }; }
  else return;
  setSelection(allRows.filter(pick).map(function (r) { return r.src; }));
  renderPage(page);
}

async function openSelected() {
  const list = getSelected();
  if (!list.length) { await sAlert(NEED_SELECTION); return; }
  if (list.length > 15 && !(await sConfirm('Ще отворя ' + list.length + ' файла. Продължавам?'))) return;
  if (!hasOp('open_many')) return;
  try {
    const r = await api.open_many(list);
    if (r && r.error) await sAlert(r.error);
  } catch (e) {
    await sAlert('Не успях да отворя файловете: ' + reasonOf(e));
  }
}

async function rereadSelected() {
  const list = getSelected();
  if (!list.length) { await sAlert('Маркирай редовете, които да се прочетат отново.'); return; }
  const n = list.length;
  const ok = await sConfirm('Ще прочета отново ' + n + ' документ' + (n === 1 ? '' : 'а') + '.\n\n' +
    'Ръчните ти поправки по тези редове остават.\n\nПродължавам?');
  if (!ok || !hasOp('reread_selected')) return;
  showOverlay('Чета отново ' + n + '…');
  let p;
  try {
    p = await api.reread_selected(list);
  } catch (e) {
    hideOverlay();
    await sAlert('Грешка: ' + reasonOf(e));
    return;
  }
  hideOverlay();
  renderKeep(p);
  if (p && !p.error && p.reread_err > 0) {
    await sAlert('Готово: ' + p.reread + '. Не се разчетоха: ' + p.reread_err + '.');
  }
}

async function viesSelected() {
  const list = getSelected();
  if (!list.length) { await sAlert('Маркирай редовете за сверяване.'); return; }
  if (!hasOp('vies_selected')) return;
  showOverlay('Сверявам ' + list.length + ' по VIES…');
  let p;
  try {
    p = await api.vies_selected(list);
  } catch (e) {
    hideOverlay();
    await sAlert('Грешка: ' + reasonOf(e));
    return;
  }
  hideOverlay();
  renderKeep(p);
  if (p && !p.error) await sAlert(viesOutcome(list));
}

// What a VIES check of the marked rows came to, counted from the rows of the answer: a check that
// could not reach the register must not look like one that passed.
function viesOutcome(list) {
  const chosen = new Set(list);
  let ok = 0;
  let notFound = 0;
  let offline = 0;
  let noNumber = 0;
  for (const r of allRows) {
    if (!chosen.has(r.src)) continue;
    const note = txt(r.vies_note).trim();
    if (!isBlank(r.official)) ok++;
    else if (note === 'не е намерена') notFound++;
    else if (isBlank(r.eik) && note === '') noNumber++;
    else offline++;
  }
  const lines = ['Проверка по VIES:', 'потвърдени: ' + ok, 'не са намерени в регистъра: ' + notFound,
    'непроверени (няма връзка с VIES): ' + offline];
  if (noNumber) lines.push('без ЕИК или ДДС номер: ' + noNumber);
  if (offline) lines.push('', 'Непроверените ще се проверят, когато връзката се върне — пусни проверката пак.');
  return lines.join('\n');
}

async function otvori(src) {
  if (!hasOp('open_path')) return;
  try {
    const r = await api.open_path(src);
    if (!r) return;
    if (r.error) await sAlert(r.error);
    else if (r.note) await sAlert(r.note);
  } catch (e) {
    await sAlert('Не успях да отворя файла: ' + reasonOf(e));
  }
}

function openMenu(e, src, name) {
  menuSrc = src;
  menuName = txt(name);
  const menu = byId('rowmenu');
  menu.classList.add('open');
  // At the pointer, but never past the right edge: 180 px is kept free, or the menu's own width
  // when its items are wider.
  const room = Math.max(180, menu.offsetWidth);
  menu.style.left = Math.max(0, Math.min(e.clientX, window.innerWidth - room)) + 'px';
  // Near the bottom the menu opens upwards, so that its last item stays inside the window.
  const high = menu.offsetHeight;
  menu.style.top = Math.max(0, Math.min(e.clientY, window.innerHeight - high - 4)) + 'px';
}

function hideMenu() { byId('rowmenu').classList.remove('open'); }

async function menuAct(act) {
  hideMenu();
  const src = menuSrc;
  if (act === 'open') otvori(src);
  else if (act === 'lines') hook('openLines', src);
  else if (act === 'folder') {
    if (!hasOp('open_folder')) return;
    try {
      const r = await api.open_folder(src);
      if (r && r.error) await sAlert(r.error);
    } catch (e) { await sAlert('Не успях да покажа папката: ' + reasonOf(e)); }
  } else if (act === 'copy') {
    if (navigator.clipboard && navigator.clipboard.writeText) {
      navigator.clipboard.writeText(menuName).catch(function () { sAlert('Не успях да копирам името: ' + menuName); });
    }
  } else if (act === 'remove') {
    const ok = await sConfirm('Да премахна ли „' + (menuName || 'този документ') + '" от списъка?\n\n' +
      'Самият файл НЕ се трие — остава си в папката. Губят се само поправките, които си правил по този ред.');
    if (!ok || !hasOp('remove_row')) return;
    try { renderKeep(await api.remove_row(src)); } catch (e) { await sAlert('Грешка: ' + reasonOf(e)); }
  }
}

function wireSelection() {
  byId('selall').addEventListener('click', function (e) { e.stopPropagation(); });
  byId('selall').addEventListener('change', toggleAll);
  const pick = byId('selpick');
  pick.addEventListener('change', function () {
    const v = pick.value;
    pick.value = '';
    if (v) bulkSelect(v);
  });
  byId('bOpenSel').addEventListener('click', openSelected);
  byId('bAccSel').addEventListener('click', accountSelected);
  byId('bReread').addEventListener('click', rereadSelected);
  byId('bVies').addEventListener('click', viesSelected);
  byId('bExportSel').addEventListener('click', function () {
    if (!SEL.length) { sAlert(NEED_SELECTION); return; }
    hook('exportSelected');
  });
  byId('rowmenu').addEventListener('click', function (e) {
    e.stopPropagation();
    const item = e.target.closest('.mi');
    if (item) menuAct(item.dataset.act);
  });
  document.addEventListener('click', function (e) {
    if (!e.target.closest('#rowmenu')) hideMenu();
  });
}
