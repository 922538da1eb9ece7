// Message box with its queue, progress overlay, toast and done signal, the settings dialog and
// the theme switch.
//
// The page's own message box replaces the browser's alert, confirm and prompt: system windows
// clash with the dark page and cannot be queued. Every alert, confirmation and prompt goes through
// one queue, so that two messages raised together show one after the other.
'use strict';

// Puts a job on the message-box queue; resolves with the answer when the job has been shown.
function smAsk(kind, text, initial) {
  return new Promise(function (resolve) {
    SM_Q.push({ kind: kind, text: text, initial: initial, resolve: resolve });
    if (!SM_BUSY) smNext();
  });
}

function sAlert(text) { return smAsk('alert', text); }
function sConfirm(text) { return smAsk('confirm', text); }
function sPrompt(text, initial) { return smAsk('prompt', text, initial); }

let smKeyHandler = null;

function smNext() {
  const job = SM_Q.shift();
  if (!job) {
    SM_BUSY = false;
    // A cell editor that was open under the message box goes on with what was typed.
    if (typeof refocusEditor === 'function') refocusEditor();
    return;
  }
  SM_BUSY = true;
  const box = byId('smodal');
  const input = byId('sminput');
  const yes = byId('smyes');
  const no = byId('smno');
  byId('smtext').textContent = String(job.text === undefined || job.text === null ? '' : job.text);
  const isPrompt = job.kind === 'prompt';
  input.style.display = isPrompt ? 'block' : 'none';
  input.value = isPrompt && job.initial !== undefined && job.initial !== null ? String(job.initial) : '';
  no.style.display = job.kind === 'alert' ? 'none' : '';
  yes.textContent = job.kind === 'confirm' ? 'Да' : 'Добре';
  no.textContent = job.kind === 'confirm' ? 'Не' : 'Отказ';
  byId('smhint').textContent = job.kind === 'alert' ? 'Enter затваря'
    : job.kind === 'confirm' ? 'Enter = да · Escape = не' : 'Enter потвърждава · Escape отказва';

  let answered = false;
  function finish(isYes) {
    if (answered) return;
    answered = true;
    let value;
    if (isYes) value = isPrompt ? input.value : true;
    else value = isPrompt ? null : job.kind === 'alert';
    box.classList.remove('on');
    document.removeEventListener('keydown', smKeyHandler, true);
    smKeyHandler = null;
    yes.onclick = null;
    no.onclick = null;
    SM_BUSY = false;
    job.resolve(value);
    smNext();
  }
  smKeyHandler = function (e) {
    if (e.key === 'Enter' || e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      e.stopImmediatePropagation();
      finish(e.key === 'Enter');
    }
  };
  document.addEventListener('keydown', smKeyHandler, true);
  yes.onclick = function () { finish(true); };
  no.onclick = function () { finish(false); };
  box.classList.add('on');
  setTimeout(function () {
    if (answered) return;
    if (isPrompt) { input.focus(); input.select(); } else yes.focus();
  }, 30);
}

// Host push: the overlay's line.
function setProgress(text) {
  const line = byId('ovtext');
  if (line) line.textContent = String(text === undefined || text === null ? '' : text);
}
window.setProgress = setProgress;

function showOverlay(text) {
  setProgress(text || 'Обработвам…');
  byId('overlay').classList.add('on');
}
function hideOverlay() { byId('overlay').classList.remove('on', 'run'); }

// A settings operation answers {ok: false, error} when its change could not be written (a
// read-only home folder, a full disk); the user is told, since the change is lost on restart.
function settingSaved(answer) {
  if (answer && answer.ok === false && answer.error) toast(answer.error);
  return answer;
}

let toastTimer = null;
function toast(text, ms) {
  const box = byId('toast');
  box.textContent = String(text);
  box.classList.add('on');
  if (toastTimer) clearTimeout(toastTimer);
  toastTimer = setTimeout(function () { box.classList.remove('on'); toastTimer = null; }, ms || 3800);
}

// Makes or resumes the audio context while the user's click is still fresh, so that the done
// signal may play once the run ends.
function wakeAudio() {
  try {
    const Ctx = window.AudioContext || window.webkitAudioContext;
    if (!audioCtx && Ctx) audioCtx = new Ctx();
    if (audioCtx && audioCtx.state === 'suspended') audioCtx.resume().catch(function () {});
  } catch (e) { /* the run goes on without sound */ }
}

function tone(freq, start, length) {
  const t0 = audioCtx.currentTime + start;
  const osc = audioCtx.createOscillator();
  const gain = audioCtx.createGain();
  osc.type = 'sine';
  osc.frequency.value = freq;
  gain.gain.setValueAtTime(0.0001, t0);
  gain.gain.exponentialRampToValueAtTime(0.25, t0 + 0.02);
  gain.gain.exponentialRampToValueAtTime(0.0001, t0 + length);
  osc.connect(gain);
  gain.connect(audioCtx.destination);
  osc.start(t0);
  osc.stop(t0 + length + 0.01);
}

function doneSignal(payload) {
  if (audioCtx) {
    try { tone(880, 0, 0.18); tone(1318.5, 0.12, 0.24); } catch (e) { /* silent */ }
  }
  const n = payload && payload.total !== undefined ? Number(payload.total) : 0;
  toast(n === 1 ? '✓ Готово — обработен 1 документ' : '✓ Готово — обработени ' + n + ' документа');
}

// Dialogs of class modal.
function showModal(id) { byId(id).style.display = 'flex'; }
function hideModal(id) { byId(id).style.display = 'none'; }

function openSettings() { showModal('settings'); }
function closeSettings() {
  hideModal('settings');
  hook('syncUserName');
  hook('refreshChartHint');
}

function toggleTheme() {
  const light = document.body.classList.toggle('light');
  byId('themebtn').textContent = light ? '🌙' : '☀';
}

async function clearReadCache() {
  const yes = await sConfirm('Ще изчистя запомнените резултати от разчитането.\n\n' +
    'След това същите документи ще се прочетат наново.\n\n' +
    'Смяна на фирмата (ЕИК) НЕ иска изчистване: смени ЕИК-а и пусни папката пак — всичко идва от ' +
    'кеша, обръщат се само посоките.\n\n' +
    'Бутонът е за документ, прочетен грешно, когато искаш изцяло ново разчитане на всичко. ' +
    'Един документ се чете отново с „Прочети отново“ на неговия ред.\n\nПродължавам?');
  if (!yes) return;
  if (!hasOp('clear_read_cache')) { await sAlert('Тази версия няма тази функция.'); return; }
  try {
    const r = await api.clear_read_cache();
    if (r && r.ok) await sAlert('Готово. Кешът е изчистен.\n\nПосочи папката отново, за да се прочете наново.');
    else await sAlert('Не успях: ' + ((r && r.error) || 'непозната грешка') + '\n\nЗатвори другите прозорци и пробвай пак.');
  } catch (e) {
    await sAlert('Не успях: ' + reasonOf(e));
  }
}

function wireShell() {
  byId('themebtn').addEventListener('click', toggleTheme);
  byId('setTheme').addEventListener('click', toggleTheme);
  byId('navSettings').addEventListener('click', openSettings);
  byId('topSettings').addEventListener('click', openSettings);
  byId('setDone').addEventListener('click', closeSettings);
  byId('setClearCache').addEventListener('click', clearReadCache);
  byId('setAccounts').addEventListener('click', function () {
    closeSettings();
    hook('openAccounts');
  });
  byId('navAcc').addEventListener('click', function () { hook('openAccounts'); });
  byId('helpbtn').addEventListener('click', function () { hook('openGuide'); });
  byId('livehelpbtn').addEventListener('click', function () { hook('openLiveHelp'); });
  byId('updbtn').addEventListener('click', function () { hook('manualUpdateCheck'); });
  // A click on the dimmed area outside the box closes the dialog; the chart question counts it as
  // "Не сега".
  document.querySelectorAll('.modal').forEach(function (modal) {
    modal.addEventListener('click', function (e) {
      if (e.target !== modal) return;
      if (modal.id === 'settings') closeSettings();
      else if (modal.id === 'accounts') hook('closeAccounts');
      else if (modal.id === 'chartask') hook('chartAnswer', 'later');
      else if (modal.id === 'guide') hook('hideGuide');
      else hideModal(modal.id);
    });
  });
}
