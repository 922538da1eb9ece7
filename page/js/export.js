// The export flow: the format beside "Експорт", the export of the whole run or of the marked
// rows, and the pre-check dialog that counts the doubtful rows and names the accounts that the
// accounting program would refuse before anything is written.
//
// The check never blocks an export: the user may review the rows first or export anyway. The
// dialog holds exactly one waiting export: the whole run in `pcFmt`, or the selection in `pcSled`.
'use strict';

let pcFmt = 'csv';   // the format of the whole-run export waiting in the pre-check dialog
let pcSled = null;   // the selection's export waiting in the dialog ({list, fmt}), or null
let lastExportPath = '';

const NO_RUN = 'Първо направи преглед или подреждане.';
const LINES_ONLY =
  'Проблемните сметки са в ПОЗИЦИИТЕ на документа, не в самите редове на таблицата. ' +
  'В прозореца преди експорта пише кой е документът — намери го, натисни „Редове" и оправи ' +
  'подсметката там.';
const PC_KINDS = [
  ['parent', ' документ(а) с основна сметка: ', ' — програмата ще откаже'],
  ['miss', ' документ(а) с липсваща сметка: ', ''],
  ['stock', ' документ(а) със складова сметка: ',
    ' — ако е обвързана със стока, програмата ще откаже документа (иска стока, количество и цена, не само сума)'],
];
const OWN_KINDS = {
  accparent: ['документ(а) с основна сметка', ' — програмата ще откаже'],
  accmiss: ['документ(а) с липсваща сметка', ''],
  accstock: ['документ(а) със складова сметка', ' — ако е обвързана със стока, програмата ще откаже документа'],
};

function chosenFormat() { return byId('expfmt').value || 'csv'; }

// The VAT ledgers book no accounts, so the account rules are off for them as for Algos; their
// own findings (period, numbers, rates, suppliers) still come from the host's pre-check.
function accChecksFor(fmt) { return fmt !== 'algos' && fmt !== 'nra'; }

// One line of the dialog's list: "· ", the number in bold, then the text.
function pcLine(n, text) {
  const line = el('div', 'pcline');
  line.appendChild(document.createTextNode('· '));
  line.appendChild(el('b', '', String(n)));
  line.appendChild(document.createTextNode(text));
  return line;
}

function pcRedLine(text) { return el('div', 'pcred', text); }

// The lines that the host's pre-check adds, and how many documents they name.
function precheckLines(answer) {
  const nodes = [];
  let count = 0;
  for (const [key, words, ending] of PC_KINDS) {
    const list = answer && Array.isArray(answer[key]) ? answer[key] : [];
    for (const f of list) {
      const kade = Array.isArray(f.kade) ? f.kade.map(txt) : [];
      const place = kade.length ? ' (в ' + kade.join(' и ') + ')' : '';
      const n = Number(f.n) || 0;
      count += n;
      nodes.push(pcLine(n, words + txt(f.code) + place + ending));
      const kojo = Array.isArray(f.kojo) ? f.kojo.map(txt) : [];
      if (kojo.length) nodes.push(el('div', 'pckojo', kojo.join(' · ')));
    }
  }
  for (const f of answer && Array.isArray(answer.nra) ? answer.nra : []) {
    const n = Number(f.n) || 0;
    count += n;
    nodes.push(pcLine(n, txt(f.tekst)));
    const kojo = Array.isArray(f.kojo) ? f.kojo.map(txt) : [];
    if (kojo.length) nodes.push(el('div', 'pckojo', kojo.join(' · ')));
  }
  if (answer && !isBlank(answer.greshka)) {
    nodes.push(pcRedLine('⚠ ' + txt(answer.greshka)));
    count += 1;
  }
  return { nodes: nodes, count: count };
}

function showPrecheck(summary, nodes) {
  byId('pcsum').textContent = summary;
  const list = byId('pclist');
  list.textContent = '';
  for (const n of nodes) list.appendChild(n);
  showModal('precheck');
}

function closePrecheck() { hideModal('precheck'); }

// "Експорт": the whole run, after the pre-check.
async function doExport() {
  if (!allRows.length) { await sAlert(NO_RUN); return; }
  const fmt = chosenFormat();
  ACC_CHECK_ON = accChecksFor(fmt);
  let extra = { nodes: [], count: 0 };
  if (ACC_CHECK_ON && hasOp('chart_state')) {
    try {
      const chart = await api.chart_state(myEik());
      if (chart && typeof chart === 'object' && !chart.no_company && !chart.error) LAST_CHART = chart;
    } catch (e) { /* the rules go on with the chart summary already held */ }
  }
  if (fmt !== 'algos') {
    try {
      extra = precheckLines(await api.precheck_lines(fmt));
    } catch (e) {
      extra = {
        nodes: [pcRedLine('⚠ Проверката на сметките' + ' не можа да се направи (' + reasonOf(e) +
          '). Сметките в' + ' този експорт НЕ са проверени.')],
        count: 1,
      };
    }
  }
  const scan = scanIssues();
  const total = scan.count + extra.count;
  if (total === 0) { await runExport(fmt); return; }
  pcFmt = fmt;
  pcSled = null;
  const nodes = [];
  for (const code of Object.keys(scan.groups)) {
    nodes.push(pcLine(scan.groups[code], ' ' + (ISSUE_TEXT[code] || code)));
  }
  showPrecheck(allRows.length + ' документа · ' + total + ' с нещо за проверка:',
    nodes.concat(extra.nodes));
}

function showExportDone(path) {
  lastExportPath = path;
  byId('expdonetext').textContent = 'Последен експорт: ' + path;
  byId('expdone').classList.add('on');
}

async function runExport(fmt) {
  showOverlay('Обработвам…');
  let r;
  try {
    r = await api.export_as(fmt);
  } catch (e) {
    hideOverlay();
    await sAlert('Грешка: ' + reasonOf(e));
    return;
  }
  hideOverlay();
  if (!r || r.error) { await sAlert(r && r.error ? r.error : 'Експортът не успя.'); return; }
  showExportDone(txt(r.path));
  let msg = 'Готово! Файл:\n' + txt(r.path);
  if (!isBlank(r.note)) msg += '\n\n⚠ ' + txt(r.note);
  hook('wzMark', 'export');
  hook('wzCheck');
  await sAlert(msg);
}

// "Експортирай избраните": the marked rows, with the same check made in the page.
async function exportSelected() {
  const list = getSelected();
  if (!list.length) { await sAlert(NEED_SELECTION); return; }
  const fmt = chosenFormat();
  ACC_CHECK_ON = accChecksFor(fmt);
  const marked = allRows.filter(function (r) { return SEL_SET.has(r.src); });
  const groups = {};
  const own = {};
  let doubtful = 0;
  for (const r of marked) {
    const codes = rowIssues(r);
    const kind = ownAccIssue(r);
    if (codes.length || kind) doubtful++;
    for (const c of codes) groups[c] = (groups[c] || 0) + 1;
    if (kind) {
      const code = txt(isBlank(r.account) ? r.account_default : r.account).trim();
      const key = kind + '\u0000' + code;
      own[key] = (own[key] || 0) + 1;
    }
  }
  const job = { list: list, fmt: fmt };
  if (doubtful === 0) { await runSelectedExport(job); return; }
  pcSled = job;
  const nodes = [];
  for (const code of Object.keys(groups)) nodes.push(pcLine(groups[code], ' ' + (ISSUE_TEXT[code] || code)));
  for (const key of Object.keys(own)) {
    const [kind, code] = key.split('\u0000');
    const [words, ending] = OWN_KINDS[kind] || [kind, ''];
    nodes.push(pcLine(own[key], ' ' + words + ': ' + code + ending));
  }
  showPrecheck(list.length + ' избрани реда · ' + doubtful + ' с нещо за проверка:', nodes);
}

async function runSelectedExport(job) {
  showOverlay('Обработвам…');
  let r;
  try {
    r = await api.export_selected(job.list, job.fmt);
  } catch (e) {
    hideOverlay();
    await sAlert('Грешка: ' + reasonOf(e));
    return;
  }
  hideOverlay();
  if (!r || r.error) { await sAlert(r && r.error ? r.error : 'Експортът не успя.'); return; }
  showExportDone(txt(r.path));
  const count = Number(r.count) || job.list.length;
  let msg = 'Готово! ' + count + ' избрани реда:\n' + txt(r.path);
  if (!isBlank(r.note)) msg += '\n\n⚠ ' + txt(r.note);
  await sAlert(msg);
}

// "Прегледай ги": the issue filter, unless it would show an empty table.
async function reviewIssues() {
  closePrecheck();
  pcSled = null;
  onlyIssues = true;
  if (!filtered().length) {
    onlyIssues = false;
    renderPage(1);
    await sAlert(LINES_ONLY);
    return;
  }
  byId('issuebar').classList.add('on');
  renderPage(1);
}

async function exportAnyway() {
  closePrecheck();
  if (pcSled) {
    const job = pcSled;
    pcSled = null;
    await runSelectedExport(job);
  } else {
    await runExport(pcFmt);
  }
}

function startExport() { return doExport(); }

function wireExport() {
  const box = byId('precheck').querySelector('.mbox');
  box.textContent = '';
  box.appendChild(el('h3', '', '🔍 Проверка преди експорт'));
  box.appendChild(el('div', 'pcsum')).id = 'pcsum';
  box.appendChild(el('div', 'pclist')).id = 'pclist';
  box.appendChild(el('div', 'pcnote',
    'Данните отиват в счетоводната програма и оттам в ДДС декларацията — струва си бърз поглед.'));
  const btns = el('div', 'mbtns');
  const review = el('button', 'btn primary', 'Прегледай ги');
  review.id = 'pcReview';
  const anyway = el('button', 'btn', 'Експортирай въпреки това');
  anyway.id = 'pcAnyway';
  const cancel = el('button', 'btn', 'Отказ');
  cancel.id = 'pcCancel';
  for (const b of [review, anyway, cancel]) { b.type = 'button'; btns.appendChild(b); }
  box.appendChild(btns);
  review.addEventListener('click', reviewIssues);
  anyway.addEventListener('click', exportAnyway);
  cancel.addEventListener('click', closePrecheck);
  byId('precheck').addEventListener('click', function (e) {
    if (e.target === byId('precheck')) closePrecheck();
  });
  byId('expShowFolder').addEventListener('click', function () {
    if (lastExportPath && hasOp('open_folder')) api.open_folder(lastExportPath).catch(function () {});
  });
}

wireExport();
