// The Export button and "Експортирай избраните": the host writes the file into `_sorted` and
// answers its path and a note on what was left out, which the page always shows with "Готово!".
// The check of doubtful rows before an export slots in here through `startExport` and
// `exportSelected`, the two names the buttons call.
'use strict';

function exportFormat() {
  const select = byId('expfmt');
  return (select && select.value) || 'csv';
}

// The message after an export: the file, and what did not go into it.
function exportDoneText(answer) {
  let text = 'Готово! Файл:\n' + answer.path;
  if (answer.note) text += '\n\n⚠ ' + answer.note;
  return text;
}

async function runExport(format, srcs) {
  const op = srcs ? 'export_selected' : 'export_as';
  if (!hasOp(op)) return;
  showOverlay('Обработвам…');
  let answer;
  try {
    answer = srcs ? await api.export_selected(srcs, format) : await api.export_as(format);
  } catch (e) {
    hideOverlay();
    await sAlert('Грешка: ' + reasonOf(e));
    return;
  }
  hideOverlay();
  if (!answer || answer.error) {
    await sAlert((answer && answer.error) || 'Експортът не успя.');
    return;
  }
  await sAlert(exportDoneText(answer));
  if (!srcs) { hook('wzMark', 'export'); hook('wzCheck'); }
}

function startExport() {
  if (!allRows.length) { sAlert('Първо направи преглед или подреждане.'); return; }
  runExport(exportFormat(), null);
}

function exportSelected() {
  const list = getSelected();
  if (!list.length) { sAlert('Маркирай редове или използвай „Избери…".'); return; }
  runExport(exportFormat(), list);
}
