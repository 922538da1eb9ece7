// The lines dialog: a document's line items with a sub-account for each, set one by one, for all
// lines at once, or by confirming suggestions drawn from the client's own chart; for a scan, the
// reading of the lines from its images by the service.
//
// Every answer that fills the dialog carries the ticket of the opening it was asked for: an answer
// that comes back after another opening is thrown away, so a slow document never fills the
// dialog of the next one. Each sub-account field keeps the document it was made for.
'use strict';

let LINES_SRC = '';      // the document whose lines are open
let LINES_TIK = 0;       // raised at every opening
let LINES_LAST = null;   // the last answer drawn

const LINES_NOTE_AI =
  'Позициите са прочетени от изображението с AI и са запомнени за този документ. ' +
  'Провери ги, преди да ги потвърдиш.';

function linesBuild() {
  const ov = byId('linesov');
  if (!ov || byId('linesbox')) return;
  const box = el('div', 'linesbox');
  box.id = 'linesbox';

  const head = el('div', 'lineshead');
  const titles = el('div', 'linestitles');
  titles.append(el('div', 'linestitle', '📋 Редове на документа'));
  const sup = el('div', 'linesup');
  sup.id = 'linesup';
  titles.append(sup);
  const x = el('button', 'linesx', '✕');
  x.type = 'button';
  x.id = 'linesx';
  x.title = 'Затвори';
  x.addEventListener('click', closeLines);
  head.append(titles, x);

  const tools = el('div', 'linestools');
  tools.id = 'linestools';
  const all = el('input');
  all.type = 'text';
  all.id = 'lineAll';
  all.autocomplete = 'off';
  all.spellcheck = false;
  all.placeholder = 'сметка за всички редове';
  all.title = 'Пиши или избери от сметкоплана на фирмата. Списъкът са ЛИСТНИТЕ сметки — тези, по ' +
    'които се пише.';
  all.setAttribute('list', 'acclist');
  const set = el('button', 'btn small', 'Сложи на всички');
  set.type = 'button';
  set.id = 'lineAllSet';
  set.title = 'Слага тази сметка на ВСЕКИ ред на документа. Повечето фактури отиват по една ' +
    'сметка — при четиридесет реда това е разликата между един клик и четиридесет.';
  set.addEventListener('click', lineAllSet);
  const clear = el('button', 'btn small', 'Изчисти всички');
  clear.type = 'button';
  clear.id = 'lineAllClear';
  clear.title = 'Маха подсметките на всички редове и ги забравя за този доставчик.';
  clear.addEventListener('click', lineAllClear);
  const hint = el('span', 'lineallhint');
  hint.id = 'lineAllHint';
  tools.append(all, set, clear, hint);

  const wrap = el('div', 'lineswrap');
  const table = el('table', 'linestable');
  const colgroup = el('colgroup');
  for (const w of [34, 0, 70, 56, 84, 90, 108]) {
    const col = el('col');
    if (w) col.style.width = w + 'px';
    colgroup.append(col);
  }
  const thead = el('thead');
  const hr = el('tr');
  const heads = [['№', ''], ['Наименование', ''], ['К-во', 'num'], ['Мярка', ''],
    ['Ед. цена', 'num'], ['Стойност', 'num'], ['Подсметка', '']];
  for (const [label, cls] of heads) hr.append(el('th', cls, label));
  thead.append(hr);
  const tbody = el('tbody');
  tbody.id = 'linesbody';
  table.append(colgroup, thead, tbody);
  const note = el('div', 'linesnote');
  note.id = 'linesnote';
  const aiNote = el('div', 'linesainote');
  aiNote.id = 'linesainote';
  wrap.append(table, note, aiNote);

  const foot = el('div', 'linesfoot');
  const sum = el('div', 'linessum');
  sum.id = 'linessum';
  const suggest = el('button', 'btn small', '💡 Предложи подсметки');
  suggest.type = 'button';
  suggest.id = 'linesai';
  suggest.title = 'Предлага подсметка за всеки ред — само от сметкоплана на тази фирма. Жълто = ' +
    'предложение, потвърждаваш с Enter или като го поправиш.';
  suggest.addEventListener('click', suggestLines);
  const ok = el('button', 'btn small primary', '✔ Запомни');
  ok.type = 'button';
  ok.id = 'linesok';
  ok.title = 'Записва всички жълти предложения наведнъж — стават зелени и се помнят за този ' +
    'доставчик. Чак тогава влизат в експорта.';
  ok.addEventListener('click', confirmAllLines);
  const legend = el('span', 'lineslegend',
    'жълто = предложение · зелено = запомнено · Enter потвърждава');
  foot.append(sum, suggest, ok, legend);

  box.append(head, tools, wrap, foot);
  ov.append(box);
}

function linesShowButtons(show) {
  byId('linesai').style.display = show.ai ? '' : 'none';
  byId('linesok').style.display = show.ok ? '' : 'none';
  byId('linestools').style.display = show.tools ? '' : 'none';
}

function linesNote(text) {
  const note = byId('linesnote');
  note.replaceChildren();
  if (text) note.textContent = text;
}

function openLines(src) {
  linesBuild();
  LINES_SRC = String(src === undefined || src === null ? '' : src);
  const tik = ++LINES_TIK;
  byId('linesbody').replaceChildren();
  byId('linessum').replaceChildren();
  byId('linesup').textContent = '';
  byId('linesainote').textContent = '';
  linesShowButtons({});
  linesNote('Чета редовете…');
  byId('linesov').classList.add('on');
  if (!hasOp('get_lines')) { linesNote('Грешка: няма връзка с програмата.'); return; }
  api.get_lines(LINES_SRC).then(function (answer) {
    if (tik !== LINES_TIK) return;
    fillLines(answer);
  }, function (err) {
    if (tik !== LINES_TIK) return;
    linesNote('Грешка: ' + reasonOf(err));
  });
}

function closeLines() {
  const ov = byId('linesov');
  if (ov) ov.classList.remove('on');
}

function linesNum(v) { return isNum(v) ? fmtNum(v, 2) : '—'; }

// At least two decimals, more when the value has them.
function linesSum(v) {
  if (!isNum(v)) return '—';
  const text = String(v);
  const dot = text.indexOf('.');
  const places = dot < 0 ? 2 : Math.max(2, Math.min(6, text.length - dot - 1));
  return fmtNum(v, places);
}

function linesPlan(answer) {
  return !!answer.chart && LAST_CHART && LAST_CHART.loaded && Array.isArray(LAST_CHART.leaves) &&
    LAST_CHART.leaves.length > 0;
}

function fillLines(answer) {
  linesBuild();
  const a = answer && typeof answer === 'object' ? answer : { error: 'празен отговор' };
  LINES_LAST = a;
  const body = byId('linesbody');
  body.replaceChildren();
  byId('linessum').replaceChildren();
  byId('linesainote').textContent = '';
  linesShowButtons({});
  if (a.error) { linesNote(String(a.error)); return; }
  const lines = Array.isArray(a.lines) ? a.lines : [];
  if (!lines.length) {
    linesNote(a.note ? String(a.note) : 'Няма редове.');
    if (a.can_ai) {
      const b = el('button', 'btn small linesread', '📷 Прочети редовете');
      b.type = 'button';
      b.id = 'linesread';
      b.title = 'Чете позициите от изображението с AI — веднъж за целия документ, колкото и ' +
        'страници да има. Резултатът се запомня.';
      b.addEventListener('click', readLinesAI);
      byId('linesnote').append(b);
    }
    return;
  }
  linesNote('');
  const supplier = String(a.supplier || '');
  byId('linesup').textContent = supplier + (a.eik ? ' · ' + a.eik : '');
  const plan = linesPlan(a);
  if (plan) buildAccList();
  linesShowButtons({ tools: true });
  byId('lineAllHint').textContent = plan ? 'списъкът идва от сметкоплана на фирмата'
    : 'няма зареден сметкоплан — пиши сметката на ръка';
  const all = byId('lineAll');
  if (plan) all.setAttribute('list', 'acclist'); else all.removeAttribute('list');

  const src = LINES_SRC;
  let pending = false;
  for (const line of lines) {
    const tr = el('tr');
    tr.append(el('td', 'lnum', line.n));
    const name = el('td', 'lname');
    name.append(document.createTextNode(String(line.ime || '')));
    if (line.kod) name.title = String(line.kod);
    if (line.ok === false) {
      const warn = el('span', 'linewarn', ' ⚠');
      warn.title = 'Количество × цена не дава стойността';
      name.append(warn);
    }
    tr.append(name, el('td', 'num', linesNum(line.kolichestvo)), el('td', '', line.mqrka || ''),
      el('td', 'num', linesNum(line.cena)), el('td', 'num', linesNum(line.stoinost)));
    const cell = el('td');
    cell.append(lineField(src, line, plan));
    tr.append(cell);
    body.append(tr);
    if (!line.smetka && line.predlojena) pending = true;
  }

  const sum = byId('linessum');
  sum.append('Редове: ', el('b', '', lines.length), ' · сбор ', el('b', '', linesSum(a.sbor)));
  if (isNum(a.osnova)) {
    sum.append(' · основа ', el('b', '', linesSum(a.osnova)), ' ');
    sum.append(a.vrazva_se ? el('span', 'linesmatch', '✓ Съвпада')
      : el('span', 'linesmiss', '⚠ Не съвпада — виж редовете с ⚠'));
  }
  linesShowButtons({ tools: true, ai: !!a.chart, ok: pending });
  if (a.ot_ai) byId('linesainote').textContent = LINES_NOTE_AI;
}

// One line's sub-account field: stores a changed value when it loses focus.
function lineField(src, line, plan) {
  const input = el('input', 'linefield');
  input.type = 'text';
  input.autocomplete = 'off';
  input.spellcheck = false;
  if (plan) {
    input.setAttribute('list', 'acclist');
    input.title = 'Избери от сметкоплана или напиши';
  }
  const known = String(line.smetka || '');
  const proposed = String(line.predlojena || '');
  input.value = known || proposed;
  if (known) input.classList.add('znae'); else if (proposed) input.classList.add('predl');
  input.dataset.n = String(line.n);
  let last = input.value.trim();
  input.addEventListener('keydown', function (e) {
    if (e.key === 'Enter') { e.preventDefault(); input.blur(); }
  });
  input.addEventListener('blur', function () {
    const value = input.value.trim();
    if (value === last) return;
    last = value;
    if (!hasOp('set_line_account')) return;
    api.set_line_account(src, line.n, value).then(function (answer) {
      lineFieldStored(input, value, answer);
    }, function (err) {
      lineFieldStored(input, value, { ok: false, error: reasonOf(err) });
    });
  });
  return input;
}

// A field turns green only when the host remembered its account; a failed save says so.
function lineFieldStored(input, value, answer) {
  input.classList.remove('predl', 'znae', 'lerr');
  if (answer && answer.ok === true) {
    if (value) input.classList.add('znae');
    input.title = input.getAttribute('list') ? 'Избери от сметкоплана или напиши' : '';
    linesRefreshOk();
    return;
  }
  input.classList.add('lerr');
  const why = answer && answer.error ? String(answer.error) : 'сметката не се записа.';
  input.title = 'Не е запомнено: ' + why;
  linesNote('Подсметката на ред ' + input.dataset.n + ' не се записа: ' + why);
}

function linesRefreshOk() {
  const any = document.querySelectorAll('#linesbody input.predl').length > 0;
  byId('linesok').style.display = any ? '' : 'none';
}

async function readLinesAI() {
  const src = LINES_SRC;
  const tik = LINES_TIK;
  const yes = await sConfirm('Ще прочета позициите на този сканиран документ от изображението с ' +
    'AI — веднъж за целия документ, колкото и страници да има. Резултатът се запомня и при ' +
    'следващо отваряне нищо не се чете наново.\n\nПродължавам?');
  if (!yes || tik !== LINES_TIK) return;
  linesNote('Чета позициите от изображението… (по-бавно е от дигиталния PDF)');
  if (!hasOp('read_lines_ai')) return;
  api.read_lines_ai(src).then(function (answer) {
    if (tik !== LINES_TIK) return;
    fillLines(answer);
  }, function (err) {
    if (tik !== LINES_TIK) return;
    linesNote('Грешка: ' + reasonOf(err));
  });
}

async function lineAllSet() {
  const src = LINES_SRC;
  const value = byId('lineAll').value.trim();
  if (!value) { sAlert('Първо напиши или избери сметка.'); return; }
  let answer;
  try { answer = await api.smetka_na_vsichki_redove(src, value); } catch (e) { answer = null; }
  if (answer && answer.ok) openLines(src);
  else sAlert('Не можах да запиша сметките.');
}

async function lineAllClear() {
  const src = LINES_SRC;
  const yes = await sConfirm('Да изчистя подсметките на ВСИЧКИ редове на този документ?\n\n' +
    'Забравя се и запомненото за тези артикули при този доставчик.');
  if (!yes) return;
  let answer;
  try { answer = await api.smetka_na_vsichki_redove(src, ''); } catch (e) { answer = null; }
  if (!answer || !answer.ok) { sAlert('Не можах да запиша сметките.'); return; }
  byId('lineAll').value = '';
  openLines(src);
}

async function confirmAllLines() {
  const src = LINES_SRC;
  const pairs = [];
  for (const input of document.querySelectorAll('#linesbody input.predl')) {
    const value = input.value.trim();
    const n = parseInt(input.closest('tr').firstChild.textContent, 10);
    if (value && isFinite(n)) pairs.push([n, value]);
  }
  if (!pairs.length) return;
  try { await api.confirm_lines(src, pairs); } catch (e) { /* the reopening shows what stuck */ }
  openLines(src);
}

async function suggestLines() {
  const src = LINES_SRC;
  const tik = LINES_TIK;
  const button = byId('linesai');
  button.disabled = true;
  button.replaceChildren(el('span', 'spin'), 'Чета плана и предлагам…');
  let answer;
  try {
    answer = await api.suggest_lines(src);
  } catch (e) {
    button.disabled = false;
    button.textContent = '💡 Предложи подсметки';
    sAlert('Грешка: ' + reasonOf(e));
    return;
  }
  button.disabled = false;
  button.textContent = '💡 Предложи подсметки';
  if (tik !== LINES_TIK) return;
  if (answer && answer.error) { sAlert(String(answer.error)); return; }
  fillLines(answer);
  if (answer && answer.predlojeni === 0) {
    linesNote(answer.vurnati === 0
      ? 'Моделът не върна предложения — възможно е сметкопланът да няма подходящи сметки за тези артикули.'
      : 'Върнати ' + answer.vurnati + ' предложения, но никое не мина прага на увереност — по-добре ' +
        'празно, отколкото грешно.');
  } else {
    linesNote('');
  }
}

function wireLines() {
  linesBuild();
}

window.addEventListener('DOMContentLoaded', wireLines);
